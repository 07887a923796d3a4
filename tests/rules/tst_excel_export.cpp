/*
 * Checks the Excel export from the text of a single table cell up to an .xls file that LibreOffice
 * opens. Table-driven slots compare documents with golden files, and cells and file names with
 * literal strings. Other slots write real files into temporary folders, directly and through a
 * coroutine. The widest test stores records in a database, exports them, converts the export to
 * CSV and compares it with the stored records cell by cell.
 */
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/errors.h"
#include "core/export/excel_export.h"
#include "core/export/project_export.h"
#include "core/storage/download_database.h"
#include "core/files/local_path.h"
#include "models/project.h"
#include "record_builder.h"
#include "task_runner.h"

namespace {

const QChar win = QLatin1Char('\\');
const QChar native = QLatin1Char('/');

// Opened without the Text flag, so a changed line ending counts as a difference too. A missing
// file ends the whole test program.
QByteArray golden(const QString &name) {
    QFile file(QStringLiteral(RULES_GOLDEN_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("golden file missing: %s", qPrintable(name));
    }
    return file.readAll();
}

// Points at the first difference, since a mismatch of a few blanks is hard to see.
QString firstDifference(const QByteArray &actual, const QByteArray &expected) {
    // i stops at the first unequal byte or at the end of the shorter array. For "abc" against
    // "abcd" it is 3 and the actual part prints as empty. Equal arrays give two empty parts.
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) {
        ++i;
    }
    const int line = int(expected.left(i).count('\n')) + 1;
    // The excerpts are 40 bytes, not characters, so a Chinese character may be cut at either end.
    // Both go in with one arg call, so a percent sign and digit inside the first are not taken for
    // a placeholder.
    return QStringLiteral("first difference at byte %1 (line %2): actual [%3] expected [%4]")
        .arg(i)
        .arg(line)
        .arg(QString::fromUtf8(actual.mid(i, 40)), QString::fromUtf8(expected.mid(i, 40)));
}

// The ampersand in the name needs escaping. Subject 3 differs from the project subject 1 that the
// tests pass along with this record, so mixing up the two can show.
DownloadRecord firstRecord() {
    return testsupport::RecordBuilder(101)
        .project(12, QStringLiteral("期中作文"))
        .user(9)
        .subject(QStringLiteral("3"))
        .school(QStringLiteral("实验中学"))
        .inClass(QStringLiteral("三班"))
        .studentNo(QStringLiteral("S001"))
        .student(QStringLiteral("张&三"))
        .status(DownloadStatus::Completed)
        .error(QString())
        .savedAs(QStringLiteral("/home/t/pdf/期中作文"), QStringLiteral("a.pdf"))
        .createdAt(QStringLiteral("2024-05-07 09:03:05"));
}

// Absent and NULL columns, an unknown status, Windows and mixed separators.
QList<DownloadRecord> threeRecords() {
    const DownloadRecord a = testsupport::RecordBuilder(201)
                                 .project(12, QStringLiteral("作文<一>"))
                                 .inClass(QStringLiteral("一班"))
                                 .studentNo(QStringLiteral("S1"))
                                 .student(QStringLiteral("O'Neil"))
                                 .status(5)
                                 .error(QStringLiteral("HTTP \"404\""))
                                 .savedAs(QStringLiteral("D:\\download\\pdf\\期中作文\\一中\\三班"),
                                          QStringLiteral("ry_9.pdf"))
                                 .createdAt(QStringLiteral("2024-05-07 09:03:05"));
    const DownloadRecord b = testsupport::RecordBuilder(202)
                                 .project(12, QStringLiteral("期中作文"))
                                 .subject(QStringLiteral("3"))
                                 .school(QStringLiteral("一中"))
                                 .inClass(QStringLiteral("三班"))
                                 .studentNo(QStringLiteral("S2"))
                                 .student(QStringLiteral("李四"))
                                 .status(DownloadStatus::Unavailable)
                                 .error(QStringLiteral(""))
                                 .savedAs(QStringLiteral("D:/download/pdf/a/b"), QString())
                                 .createdAt(QStringLiteral("2024-05-07 09:03:04"));
    // The folder is empty and the file name is an absolute Windows path, so the name alone makes
    // the full path.
    const DownloadRecord c = testsupport::RecordBuilder(203)
                                 .project(12, QStringLiteral("期中作文"))
                                 .student(QStringLiteral("王五"))
                                 .status(DownloadStatus::Failed)
                                 .error(QStringLiteral("timeout"))
                                 .savedAs(QString(), QStringLiteral("E:\\reports\\a.pdf"));
    return {a, b, c};
}

// RFC 4180 fields: quoted fields may hold commas, doubled quotes and line breaks.
QList<QStringList> parseCsv(const QString &text) {
    // One pass with one flag: inside quotes only a quote is special, outside them a comma ends the
    // field and a line feed ends the row. The line a,"b ""x"", c" gives the two fields a and b
    // "x", c.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // The doubled quote has to be tested before the lone one, or its first half would
            // close the field. The size check keeps the look ahead inside the text.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\n')) {
            row << field;
            rows << row;
            row.clear();
            field.clear();
        } else if (c != QLatin1Char('\r')) {
            field += c;
        }
    }
    // Text without a final line feed still has a row pending. After a final line feed both are
    // empty and no blank row is added.
    if (!field.isEmpty() || !row.isEmpty())
        rows << (row << field);
    return rows;
}

// The export's cells as a spreadsheet shows them, computed from a record read back from the
// database.
QStringList expectedCells(int position, const DownloadRecord &r, const QString &projectSubject) {
    // The order must match the header row checked in exportOpensInSpreadsheet. The texts are
    // unescaped, since the spreadsheet has turned entities back into characters. The project's
    // subject steps in only when the record has none; an empty one is kept.
    return {QString::number(position),
            QString::number(r.projectId),
            QString::number(r.id),
            r.title,
            subjectText(r.subject.value_or(projectSubject)),
            r.schoolName.value_or(QString()),
            r.className,
            r.studentNo,
            r.studentName,
            downloadStatusText(r.status),
            r.errorMsg.value_or(QString()),
            r.folder,
            r.fileName,
            localpath::joinPath(r.folder, r.fileName),
            r.createdAt};
}

DownloadRecord spreadsheetRecord(qint64 id, const QString &studentNo, const QString &name, int status,
                                 std::optional<QString> subject, const QString &fileName) {
    // exportOpensInSpreadsheet queries by user 9 and project 5400, so changing the ids here alone
    // would break it. The title holds characters that need escaping in a cell.
    return testsupport::RecordBuilder(id)
        .studentNo(studentNo)
        .project(5400, QStringLiteral("期中作文 <第1/2期> & \"复习\""))
        .user(9)
        .status(status)
        .student(name)
        .inClass(QStringLiteral("三班"))
        .subject(subject)
        .savedAs(QStringLiteral("/srv/二中/三班"), fileName);
}

struct WriteOutcome {
    bool ok = false;
    QString error;
};

// No co_return inside the handler (docs/architecture.md, coroutine rules).
QCoro::Task<WriteOutcome> writeInBackground(QString path, QByteArray bytes) {
    // The parameters are taken by value, so the coroutine frame owns its copies and they stay
    // valid while it is suspended.
    WriteOutcome outcome;
    try {
        co_await excel::writeExportFileInBackground(path, bytes);
        outcome.ok = true;
    } catch (const FileError &e) {
        outcome.error = e.text();
    }
    co_return outcome;
}

} // namespace

class TestExcelExport : public QObject {
    Q_OBJECT

private slots:
    void document_data() {
        QTest::addColumn<QList<DownloadRecord>>("records");
        QTest::addColumn<QString>("projectSubject");
        QTest::addColumn<QChar>("sep");
        QTest::addColumn<QString>("goldenFile");
        QTest::newRow("no records") << QList<DownloadRecord>{} << "3" << native << "export_0.html";
        QTest::newRow("one record, native")
            << QList<DownloadRecord>{firstRecord()} << "1" << native << "export_1.html";
        QTest::newRow("three records, windows") << threeRecords() << "1" << win << "export_3.html";
    }
    void document() {
        QFETCH(QList<DownloadRecord>, records);
        QFETCH(QString, projectSubject);
        QFETCH(QChar, sep);
        QFETCH(QString, goldenFile);
        const QByteArray actual = excel::buildExcelHtml(records, projectSubject, sep).toUtf8();
        const QByteArray expected = golden(goldenFile);
        QVERIFY2(actual == expected, qPrintable(firstDifference(actual, expected)));
        // exportBytes must put the three bytes of the UTF-8 byte order mark in front and leave the
        // rest alone. The golden files hold the document without it.
        QCOMPARE(excel::exportBytes(QString::fromUtf8(expected)), QByteArray("\xEF\xBB\xBF") + expected);
    }

    void cell_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("cell");
        QTest::newRow("absent") << QVariant() << "<td></td>";
        QTest::newRow("null text") << QVariant(QMetaType(QMetaType::QString)) << "<td></td>";
        QTest::newRow("empty") << QVariant(QString()) << "<td></td>";
        // Catches a wrong order of replacements: were & replaced after <, the cell would hold
        // &amp;lt; where &lt; is expected.
        QTest::newRow("all six") << QVariant(QStringLiteral("&\"'<>/"))
                                 << "<td>&amp;&quot;&#39;&lt;&gt;&#47;</td>";
        QTest::newRow("already escaped") << QVariant(QStringLiteral("&amp;")) << "<td>&amp;amp;</td>";
        QTest::newRow("others untouched")
            << QVariant(QStringLiteral("中文 a\\b;#")) << "<td>中文 a\\b;#</td>";
        QTest::newRow("int") << QVariant(42) << "<td>42</td>";
        // Nine billion is above 2147483647, the largest 32-bit int, so a conversion through int
        // would give another number.
        QTest::newRow("int64") << QVariant(qint64(9000000000)) << "<td>9000000000</td>";
        QTest::newRow("integral double") << QVariant(3.0) << "<td>3</td>";
        QTest::newRow("fraction") << QVariant(2.5) << "<td>2.5</td>";
    }
    void cell() {
        QFETCH(QVariant, value);
        QFETCH(QString, cell);
        QCOMPARE(excel::excelCell(value), cell);
    }

    // The length limit counts UTF-8 bytes, not characters. In the long title U+9898 takes 3 bytes,
    // so the 72 that stay are 216, and the 23 bytes of id, time and suffix make 239. One more
    // character would make 242.
    void fileName_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<qint64>("projectId");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("name");
        const QDateTime may7(QDate(2024, 5, 7), QTime(9, 3, 5));
        QTest::newRow("plain") << "期中作文" << qint64(12) << may7 << "期中作文_12_20240507_090305.xls";
        QTest::newRow("forbidden") << "作文:第1/2期" << qint64(12) << may7
                                   << "作文_第1_2期_12_20240507_090305.xls";
        QTest::newRow("blank title") << "   " << qint64(7) << may7 << "下载详情_7_20240507_090305.xls";
        // Two underscores meet here: the question mark turns into one, and the separator before
        // the id adds another.
        QTest::newRow("trimmed") << " a*b? " << qint64(0) << may7 << "a_b__0_20240507_090305.xls";
        QTest::newRow("end of year") << "t" << qint64(3) << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59))
                                     << "t_3_20241231_235959.xls";
        // The year is not padded to four digits: 999 gives 9990102, seven digits instead of eight.
        QTest::newRow("short year") << "t" << qint64(3) << QDateTime(QDate(999, 1, 2), QTime(0, 0, 0))
                                    << "t_3_9990102_000000.xls";
        // 255 bytes less the temporary suffix's room: the title gives way, the rest stays.
        QTest::newRow("100-character title") << QString(100, QChar(0x9898)) << qint64(12) << may7
                                             << QString(72, QChar(0x9898)) + "_12_20240507_090305.xls";
        // A name starting with a dot is hidden in file managers: the teacher would not find it.
        QTest::newRow("title \"..\"") << ".." << qint64(5) << may7 << "下载详情_5_20240507_090305.xls";
        // Leading dots are stripped, not replaced. Of a title made of dots nothing remains, so it
        // gets the same word as a blank title.
        QTest::newRow("title \".\"") << "." << qint64(5) << may7 << "下载详情_5_20240507_090305.xls";
        QTest::newRow("leading dots") << "..期中" << qint64(5) << may7 << "期中_5_20240507_090305.xls";
        // CON alone is a device name on Windows. With the id and time behind it the name is no
        // longer reserved, so it stays.
        QTest::newRow("reserved Windows name") << "CON" << qint64(5) << may7 << "CON_5_20240507_090305.xls";
        // U+202E reverses the direction of the text after it. It and the NUL vanish without
        // leaving an underscore, unlike the forbidden characters above.
        QTest::newRow("marks and NUL removed") << QStringLiteral("期中\u202E作文") + QChar(0) << qint64(12)
                                               << may7 << "期中作文_12_20240507_090305.xls";
    }
    void fileName() {
        QFETCH(QString, title);
        QFETCH(qint64, projectId);
        QFETCH(QDateTime, now);
        QFETCH(QString, name);
        QCOMPARE(excel::exportFileName(title, projectId, now), name);
    }

    void fullPath() {
        QCOMPARE(excel::exportFullPath(QStringLiteral("D:\\out"), QStringLiteral("a.xls"), win),
                 QStringLiteral("D:\\out\\a.xls"));
        QCOMPARE(excel::exportFullPath(QStringLiteral("/home/t/out"), QStringLiteral("a.xls"), native),
                 QStringLiteral("/home/t/out/a.xls"));
    }

    void writeCreatesThenReplaces() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("期中作文_12_20240507_090305.xls"));
        const QByteArray first =
            excel::exportBytes(excel::buildExcelHtml({firstRecord()}, QStringLiteral("1"), native));
        excel::writeExportFile(path, first);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), first);
        // Needed before the second write: an open QFile refuses to be opened again, and Windows
        // may refuse to replace a file in use.
        file.close();

        // A second export of the same name within one second replaces the first file whole.
        const QByteArray second = excel::exportBytes(excel::buildExcelHtml({}, QStringLiteral("1"), native));
        // The second export must be the shorter one: if the file were overwritten without being
        // cut, the tail of the first would remain and fail the comparison.
        QVERIFY(second.size() < first.size());
        excel::writeExportFile(path, second);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), second);
        // The export must be alone in the folder. The Hidden flag also lists a leftover temporary
        // file whose name starts with a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
    }

    // Permissions mean nothing to root, so the failures use paths no one can write to.
    void writeFailures_data() {
        QTest::addColumn<QString>("relativePath");
        QTest::newRow("parent is a regular file") << "plain.txt/out.xls";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("parent missing") << "missing/out.xls";
    }
    void writeFailures() {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QFile plain(dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const QString path = dir.filePath(relativePath);
        // Stays empty if nothing is thrown, so the check below covers a missing exception as well
        // as one without a text.
        QString text;
        try {
            excel::writeExportFile(path, QByteArray("\xEF\xBB\xBFx"));
        } catch (const FileError &e) {
            text = e.text();
        }
        QVERIFY2(!text.isEmpty(), "expected a FileError with a text");
        // A failed write must leave the file or folder that stood in its way as it was.
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("plain.txt"))).isFile());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());

        // On the same path the background version has to pass the FileError through the awaited
        // task. waitFor runs an event loop until the task is done.
        const WriteOutcome outcome = QCoro::waitFor(writeInBackground(path, QByteArray("x")));
        QVERIFY(!outcome.ok);
        QVERIFY(!outcome.error.isEmpty());
    }

    // A spreadsheet program reads the export back: LibreOffice converts it to UTF-8 CSV and every
    // cell must equal the record in the database (escaping, Chinese text, absent values, the
    // subject of the project for records without one, unknown status values).
    void exportOpensInSpreadsheet() {
        QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty())
            office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice (soffice) is not installed: scripts/install-deps.sh installs "
                  "libreoffice-calc-nogui");

        QTemporaryDir work;
        QVERIFY(work.isValid());
        DownloadDatabase &db = DownloadDatabase::instance();
        DownloadDatabase::prepareEngine();
        // The database is one instance shared by the whole program. It is closed before its path
        // moves to the temporary folder, and both happen before the first insert, so the records
        // go into report.db.
        QVERIFY(testsupport::runTask(db.closeForTesting()).ok());
        db.setDatabasePath(work.filePath(QStringLiteral("report.db")));
        const QList<DownloadRecord> inserted = {
            spreadsheetRecord(540001, QStringLiteral("A007"), QStringLiteral("张&三"), 1, QStringLiteral("3"),
                              QStringLiteral("张&三.pdf")),
            spreadsheetRecord(540002, QStringLiteral("20240002"), QStringLiteral("O'Neil, \"Jr\""), 2,
                              std::nullopt, QStringLiteral("b.pdf")),
            spreadsheetRecord(540003, QStringLiteral("S3"), QStringLiteral("王<五>/六"), 3,
                              QStringLiteral(""), QString()),
            spreadsheetRecord(540004, QStringLiteral("S4"), QStringLiteral("李四"), 7, QStringLiteral("1"),
                              QStringLiteral("d.pdf")),
        };
        for (const DownloadRecord &record : inserted)
            QVERIFY(testsupport::runTask(db.insertOrReplaceRecord(record)).ok());
        // spreadsheetRecord sets no school, so this passes one for the last record and the others
        // go without.
        QVERIFY(testsupport::runTask(db.updateDownloadFromReport(
                                         540004, QStringLiteral("{}"), QStringLiteral("d.pdf"), std::nullopt,
                                         std::nullopt, std::nullopt, QStringLiteral("实验中学")))
                    .ok());
        // The expected cells come from the records as read back, not from the inserted list, so
        // order and columns are taken as the database gives them.
        const auto stored = testsupport::runTask(db.getDownloadsByUserId(9, 5400));
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        QCOMPARE(stored.value->size(), inserted.size());

        // Subject 3 is the fallback for record 540002, which has none. Record 540004 has subject 1
        // and must keep it.
        const excel::ExportProject project{9, 5400, inserted.first().title, QStringLiteral("3")};
        const QDateTime now(QDate(2024, 5, 7), QTime(9, 3, 5));
        const auto exported = testsupport::runTask(excel::exportProject(project, work.path(), now));
        QVERIFY2(exported.ok() && exported.value->has_value(), qPrintable(exported.error));
        // The first star opens the result, the second the optional path inside it. The check above
        // made sure that both hold a value.
        const QString xls = **exported.value;

        // A private profile, so the test neither needs nor touches a user's LibreOffice settings.
        const QString profile =
            QUrl::fromLocalFile(work.filePath(QStringLiteral("office-profile"))).toString();
        const QString outDir = work.filePath(QStringLiteral("csv"));
        QProcess convert;
        convert.setProcessChannelMode(QProcess::MergedChannels);
        // The arguments go as a list without a shell, so blanks in paths need no quoting. The
        // filter string must keep the output as parseCsv and fromUtf8 expect it: commas, double
        // quotes and UTF-8.
        convert.start(office,
                      {QStringLiteral("--headless"), QStringLiteral("-env:UserInstallation=") + profile,
                       QStringLiteral("--convert-to"),
                       QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"),
                       QStringLiteral("--outdir"), outDir, xls});
        // Four minutes, since the first start has to build the new profile. That stays below the
        // five minutes Qt Test by default allows one test function.
        QVERIFY2(convert.waitForFinished(240000), "LibreOffice did not finish the conversion");
        const QString log = QString::fromUtf8(convert.readAll());
        QFile csv(QDir(outDir).filePath(QFileInfo(xls).completeBaseName() + QStringLiteral(".csv")));
        QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(log));
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(csv.readAll()));

        QCOMPARE(rows.size(), 1 + stored.value->size());
        QCOMPARE(rows.first(),
                 (QStringList{"序号", "作文ID", "记录id", "标题", "学科", "学校", "班级", "学生考号",
                              "学生姓名", "状态", "错误信息", "保存目录", "文件名", "完整路径", "时间"}));
        // Row 0 is the header, so record i is in row i + 1, which is also the number in its first
        // column. The size check above keeps rows.at in range.
        for (int i = 0; i < stored.value->size(); ++i)
            QCOMPARE(rows.at(i + 1), expectedCells(i + 1, stored.value->at(i), project.subject));
    }

    void writeInBackgroundSucceeds() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("a.xls"));
        const QByteArray bytes = excel::exportBytes(QStringLiteral("<html>中文</html>"));
        const WriteOutcome outcome = QCoro::waitFor(writeInBackground(path, bytes));
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }
};

// waitFor needs an application object for its event loop, but no window system is used.
QTEST_GUILESS_MAIN(TestExcelExport)
#include "tst_excel_export.moc"
