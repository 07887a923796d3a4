// Printing a class (merge::mergeClasses): a project of the demo service on 127.0.0.1 harvested
// and downloaded for real, then merged; classes of reports written by the test itself for page
// counts, damaged files, missing students and hostile names. Every merged document is read back
// with poppler's pdfinfo and pdftotext, never with the library that wrote it.
#include "core/download/project_download.h"
#include "core/files/report_naming.h"
#include "core/merge/class_merge.h"
#include "core/projects/project_list.h"
#include "core/storage/download_database.h"
#include "demo_fixture.h"
#include "profile.h"
#include "record_builder.h"
#include "task_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <numeric>

namespace {

// The same user id goes into the written records, the merge requests and the database queries; if
// one of them differed, a test would look at another user's records and find none.
constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;
const QString kEnding = QStringLiteral("_全部报告.pdf");

// The -1 stays unless the process ended normally, so a program that did not start, hung or crashed
// looks the same to callers: not 0, hence failed.
struct Tool {
    int exitCode = -1;
    QByteArray out;
};

// Runs a program to its end and blocks until then, so callers may read the files it wrote, or
// delete its inputs, as soon as this returns. Only standard output is kept.
Tool runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    Tool tool;
    if (!process.waitForStarted(30000))
        return tool;
    // After the kill a short second wait lets the process really end before the QProcess object is
    // destroyed at the return.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return tool;
    }
    // QProcess's exit code means something only after a normal exit; a crash is turned into -1
    // here so that it cannot pass for 0.
    tool.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    tool.out = process.readAllStandardOutput();
    return tool;
}

// poppler reads what was written, never the library that wrote it; the Windows build has no
// poppler to start, so the checks that read a PDF back skip there.
bool popplerInstalled() {
    // All three are needed even where a test only reads: pdfunite builds the reports of several
    // pages, the other two read the merged file back.
    for (const char *tool : {"pdfinfo", "pdftotext", "pdfunite"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return false;
    return true;
}
// A macro and not a function, because QSKIP leaves the function it stands in: inside a helper it
// would end the helper and the test would run on. It has to stand directly in the test's body.
#define REQUIRE_POPPLER()                                                                          \
    if (!popplerInstalled())                                                                       \
    QSKIP("poppler's pdfinfo, pdftotext and pdfunite are not installed")

// The page count pdfinfo reads; -1 when it cannot read the file.
int pdfPages(const QString &path) {
    const Tool info = runTool(QStringLiteral("pdfinfo"), {path});
    // pdfinfo prints many lines, so the multiline option is what lets ^ and $ match around the one
    // "Pages:" line in the middle.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.out));
    return info.exitCode == 0 && m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The text of each page, as pdftotext reads it (pages end with a form feed), simplified.
QStringList pageTexts(const QString &path) {
    // The final "-" sends the text to standard output, and the encoding is fixed because the bytes
    // are decoded as UTF-8 below; the Chinese student names depend on it.
    const Tool text = runTool(QStringLiteral("pdftotext"), {"-enc", "UTF-8", path, "-"});
    // A marker instead of an empty list, so that a failing comparison shows that the tool failed
    // and not that the file had no text.
    if (text.exitCode != 0)
        return {QStringLiteral("<pdftotext failed>")};
    // The form feed after the last page leaves one empty piece at the end, and just that one is
    // dropped. "a\f\f", a page and a blank page, splits into "a", "", "" and stays "a", "", so a
    // blank sheet at the end of a merged file is still counted.
    QStringList pages = QString::fromUtf8(text.out).split(QChar('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString &page : pages)
        page = page.simplified();
    return pages;
}

// Creates the folder first, as the class folders do not exist before their first report. Opening
// for writing alone truncates, so when a test replaces a report with damaged bytes nothing of the
// old one is left behind them.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A report PDF of `pages` pages, each carrying the student's name (the demo service's one-page
// PDFs joined by pdfunite).
bool writeReport(const QString &path, const QString &student, int pages) {
    // The text of a single page starts with "page.pdf", that of several pages with "page1.pdf",
    // "page2.pdf" and so on. The expected texts in pageCountsAndBlankSheets are built by the same
    // rule, so both must change together.
    if (pages == 1)
        return writeFile(path, demo::makePdf(QStringLiteral("page.pdf"), 4096, student));
    // Holds the single pages until pdfunite has joined them; the folder is removed on return,
    // which is late enough because runTool waits for the program.
    QTemporaryDir pageFiles;
    QStringList arguments;
    for (int i = 1; i <= pages; ++i) {
        const QString page = pageFiles.filePath(QStringLiteral("%1.pdf").arg(i));
        if (!writeFile(page, demo::makePdf(QStringLiteral("page%1.pdf").arg(i), 4096, student)))
            return false;
        arguments << page;
    }
    // pdfunite does not create the folder of its output. It takes the inputs in page order and the
    // output as the last argument.
    QDir().mkpath(QFileInfo(path).path());
    return runTool(QStringLiteral("pdfunite"), arguments << path).exitCode == 0;
}

// A one-page PDF whose page content is Flate-compressed; with `broken`, the compressed data
// starts with a block of a type that does not exist, as a damaged disk block would leave it.
QByteArray flatePdf(bool broken) {
    // qCompress puts a four-byte length before the zlib stream. FlateDecode expects the bare zlib
    // stream, so those four bytes are cut off.
    QByteArray data = qCompress(QByteArray("BT /F1 18 Tf 72 760 Td (compressed) Tj ET\n")).mid(4);
    // Bytes 0 and 1 are the zlib header and stay valid; byte 2 opens the first deflate block. The
    // low three bits of 0xFF say "last block" and type 3, which is reserved, so unpacking fails
    // there while the PDF around the stream stays well formed.
    if (broken)
        data[2] = char(0xFF);
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // Notes where the object starts before appending it and numbers it by the count of offsets so
    // far, beginning with 1. The order of the calls below therefore fixes the numbers, and
    // references such as "4 0 R" in the bodies rely on it.
    const auto object = [&](const QByteArray &body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
    // The damage overwrites a byte and does not remove one, so the length is right for both
    // variants and the broken one differs in its compressed data alone.
    object("<< /Length " + QByteArray::number(data.size()) + " /Filter /FlateDecode >>\nstream\n" + data +
           "\nendstream");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // Taken before the table is appended, because startxref must give the position of the word
    // "xref" itself.
    const qsizetype xref = pdf.size();
    // Six entries: the free entry 0 and the five objects above. Each entry must be exactly 20
    // bytes long, which is why the offsets are padded to ten digits and a space stands before each
    // line end. Adding an object means changing this 6 and the /Size below.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Every file below dir.
QStringList filesBelow(const QString &dir) {
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Joined into one string, so that a failed comparison prints both orders in full; an empty list
// becomes an empty string.
QString names(const QStringList &list) {
    return list.join(QLatin1Char(','));
}

} // namespace

// The tests share one database, which initTestCase sets up and fills with project 1001 before any
// of them runs. Tests that write their own classes take a new project number for each data row, so
// no row sees the records or files of another and rows can be run singly.
class TestClassMerge : public QObject {
    Q_OBJECT

private:
    // A member, so that the demo service lives as long as the test object and not just for
    // initTestCase.
    testsupport::DemoFixture m_demo;
    QTemporaryDir m_save; // project 1001, downloaded once
    QTemporaryDir m_own;  // the classes the tests write themselves
    // Incremented before use, so the first own project is 7101. Every row takes the next number
    // because the database and m_own are not emptied between rows.
    qint64 m_nextProject = 7100;
    // Also incremented before use and never reset. The id is part of the file name, so two
    // students of the same name in one class still get separate files.
    qint64 m_nextRecord = 900000;

    // A completed (or not) record of one of the test's own projects with its PDF on disk.
    struct Student {
        // The defaults make {"甲同学"} alone a completed report of one page.
        QString name;
        int pages = 1;
        DownloadStatus status = DownloadStatus::Completed;
    };
    // The class folder as the harvest names it: <root>/自建<project>/<school>/<class>.
    QString classFolder(qint64 project, const QString &school, const QString &className) const {
        const QJsonObject report{{"filePath", ""}, {"schoolName", school}, {"className", className}};
        return naming::reportFolder(m_own.path(), QStringLiteral("自建%1").arg(project),
                                    QString::number(project), report, QDate(2024, 5, 7));
    }
    // Returns an empty string on success and otherwise the reason. The callers compare it with
    // QString(), since a QCOMPARE in here would end this helper but not the test. It stops at the
    // first failure and leaves the earlier students in place.
    QString addStudents(qint64 project, const QString &school, const QString &className,
                        const QList<Student> &students) {
        const QString folder = classFolder(project, school, className);
        for (int i = 0; i < students.size(); ++i) {
            const Student &s = students.at(i);
            const qint64 id = ++m_nextRecord;
            const QString fileName = QStringLiteral("%1_%2.pdf").arg(s.name).arg(id);
            // A student who is not completed gets a record with a file name but no file on disk.
            if (s.status == DownloadStatus::Completed &&
                !writeReport(folder + "/" + fileName, s.name, s.pages))
                return QStringLiteral("report of %1 not written").arg(s.name);
            const QString json = QString::fromUtf8(
                QJsonDocument(QJsonObject{{"fileName", fileName}, {"linkUrl", "http://127.0.0.1:1/x.pdf"}})
                    .toJson(QJsonDocument::Compact));
            // Student numbers follow the place in the list, N1, N2 and so on, and the tests expect
            // the merged order to be the list order. Keep a class below ten students: as text, N10
            // would sort before N2.
            const QString error = testsupport::RecordBuilder(id)
                                      .studentNo(QStringLiteral("N%1").arg(i + 1))
                                      .project(project, QStringLiteral("自建"))
                                      .user(kUser)
                                      .status(s.status)
                                      .student(s.name)
                                      .inClass(className)
                                      .school(school)
                                      .pdf(json)
                                      .savedAs(folder, fileName)
                                      .insert();
            if (!error.isEmpty())
                return error;
        }
        return {};
    }
    // No class names means every class of the project, and no school means all schools. A school
    // that is set to an empty string is not the same as no school, so callers must pass nullopt,
    // or {}, to leave it out.
    static merge::Request request(qint64 project, QStringList classes = {},
                                  std::optional<QString> school = std::nullopt, bool blanks = false) {
        merge::Request r;
        r.userId = kUser;
        r.projectId = project;
        r.classNames = std::move(classes);
        r.schoolName = std::move(school);
        r.blankAfterOdd = blanks;
        return r;
    }

private slots:
    void initTestCase() {
        QCOMPARE(testsupport::openEmptyProfile(), QString());
        DownloadDatabase::prepareEngine();
        // The database has to be closed before its files are deleted and before the path is
        // changed further down.
        QVERIFY(testsupport::runTask(DownloadDatabase::instance().closeForTesting()).ok());
        // A database left by an earlier run would still hold its records and spoil the counts, so
        // it is removed together with the -wal and -shm files SQLite keeps beside it; a stale log
        // must not meet a new database.
        const QString db = QDir::current().absoluteFilePath(QStringLiteral("data/merge.db"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(db + suffix);
        DownloadDatabase::instance().setDatabasePath(db);
        QCOMPARE(m_demo.startSignedIn(), QString());

        // Project 1001 of the demo service as "开始下载" fetches it: two schools, two classes each.
        const auto found = testsupport::runTask(projects::findProject(QStringLiteral("1001"), nullptr));
        // Two levels are checked: whether the task itself ran, and whether its result is a value
        // or a refusal. The order matters, as the inner result may be looked at only when the task
        // succeeded. The same pattern follows each merge.
        QVERIFY2(found.ok() && found.value->ok(), qPrintable(found.error));
        download::Options options;
        download::ProjectDownload job(found.value->value(), m_save.path(), options);
        // The job and the options are locals, which works because runTask comes back with the
        // finished result before they go out of scope.
        const auto harvested = testsupport::runTask(job.start(download::RunMode::Awaited));
        QVERIFY2(harvested.ok() && harvested.value->ok(), qPrintable(harvested.error));
        const auto completed = testsupport::runTask(
            DownloadDatabase::instance().getTotalCountByStatus(kUser, 1001, DownloadStatus::Completed));
        // Two schools with two classes of 30 students each. The later tests on project 1001 count
        // on exactly this, so a partial download stops the run here instead of failing them one by
        // one.
        QCOMPARE(completed.value.value_or(-1), 120);
    }

    // One class of the demo project: every student's report in student-number order, page for
    // page, beside the class folder.
    void demoClassInOneFile_data() {
        QTest::addColumn<QString>("school");
        QTest::addColumn<QString>("className");
        QTest::addColumn<bool>("blanks");
        // Both schools have a 三班 and a 四班, so the class name alone would match two classes; the
        // school given in each row is what narrows it to one.
        QTest::newRow("一中 三班") << "一中"
                                   << "三班" << false;
        QTest::newRow("二中 四班, a new sheet each") << "二中"
                                                     << "四班" << true;
    }
    // Builds the expected text of every page from the database records and the files on disk, then
    // compares it with what poppler reads from the merged file. The numbers the merge reports are
    // checked against poppler as well.
    void demoClassInOneFile() {
        REQUIRE_POPPLER();
        QFETCH(QString, school);
        QFETCH(QString, className);
        QFETCH(bool, blanks);
        const auto outcome =
            testsupport::runTask(merge::mergeClasses(request(1001, {className}, school, blanks)));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        QCOMPARE(outcome.value->value().size(), 1);
        const merge::ClassOutcome c = outcome.value->value().first();
        QCOMPARE(c.label, school + " " + className);
        // Written out by hand instead of asking the naming code, so a change in the naming is
        // noticed. The file lies in the school's folder, beside the class folder and not in it.
        const QString expectedPath =
            m_save.path() + "/期中作文/" + school + "/" + school + " " + className + kEnding;
        QCOMPARE(c.path, expectedPath);

        // The class's students as the service lists them, by student number (S<report id>).
        const auto read =
            testsupport::runTask(DownloadDatabase::instance().getDownloadsByUserId(kUser, 1001));
        QVERIFY(read.ok());
        QList<DownloadRecord> records;
        for (const DownloadRecord &r : *read.value)
            if (r.schoolName == school && r.className == className)
                records << r;
        // The student number is "S" and the report id, so sorting by id gives the student-number
        // order without relying on the order the query returns.
        std::sort(records.begin(), records.end(),
                  [](const DownloadRecord &a, const DownloadRecord &b) { return a.id < b.id; });
        QCOMPARE(records.size(), 30);
        QStringList expectedNames;
        QStringList expectedPages; // the text of every page of the merged file
        int sourcePages = 0;
        for (const DownloadRecord &r : records) {
            expectedNames << r.studentName;
            const int pages = pdfPages(r.folder + "/" + r.fileName);
            // The expected list below has one text for each report, so it holds only if each
            // source file really has one page.
            QCOMPARE(pages, 1);
            sourcePages += pages;
            expectedPages << QStringLiteral("r%1.pdf %2").arg(r.id).arg(r.studentName);
            // One page is odd, so a blank follows every student, the last one included: 30 reports
            // give 60 pages.
            if (blanks)
                expectedPages << QString();
        }
        QCOMPARE(names(c.merged), names(expectedNames));
        QVERIFY(c.missing.isEmpty() && c.damaged.isEmpty());
        QCOMPARE(pdfPages(expectedPath), sourcePages + (blanks ? 30 : 0));
        QCOMPARE(c.pages, pdfPages(expectedPath));
        QCOMPARE(c.blankPages, blanks ? 30 : 0);
        // The strictest check here: it fails on a wrong order, a lost or doubled page and a blank
        // in the wrong place, even when the page count is right.
        QCOMPARE(pageTexts(expectedPath), expectedPages);
        QVERIFY2(c.summaryLines().first().startsWith(QStringLiteral("%1 %2：已合并 30 名学生的报告，共 %3 页")
                                                         .arg(school, className)
                                                         .arg(c.pages)),
                 qPrintable(c.summaryLines().join('\n')));
    }

    // Without a class named, every class of the project, in the overview's order, with progress.
    void everyClassOfTheProject() {
        REQUIRE_POPPLER();
        // Filled by the callback through a reference, so it must outlive the merge; runTask
        // returns only after the merge is done.
        QList<std::pair<int, int>> progress;
        const auto outcome =
            testsupport::runTask(merge::mergeClasses(request(1001), [&](int done, int total) {
                progress.append({done, total});
            }));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        QStringList labels;
        for (const merge::ClassOutcome &c : outcome.value->value()) {
            labels << c.label;
            QCOMPARE(c.merged.size(), 30);
            QCOMPARE(pdfPages(c.path), 30);
            QCOMPARE(QFileInfo(c.path).path(), m_save.path() + "/期中作文/" + c.key.schoolName);
        }
        // Sorted by school first and by class within the school. The school is part of each label
        // because the project has more than one.
        QCOMPARE(labels, (QStringList{"一中 三班", "一中 四班", "二中 三班", "二中 四班"}));
        // One call with 0 before the first report and one for each of the 120 reports. The total
        // covers all four classes, so the progress does not start again with each class.
        QCOMPARE(progress.size(), 121);
        QCOMPARE(progress.first(), (std::pair<int, int>{0, 120}));
        QCOMPARE(progress.last(), (std::pair<int, int>{120, 120}));
    }

    // Reports of several pages: the file has their sum, plus one blank page after each odd one
    // when every student is to start on a new sheet.
    void pageCountsAndBlankSheets_data() {
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<bool>("blanks");
        // The rows come to 6 pages without blanks, then 1+1+2+3+1 = 8, then 3+1+1+1 = 6, and 2+2 =
        // 4, where blanks are asked for but none is due.
        QTest::newRow("1, 2, 3 pages") << QList<int>{1, 2, 3} << false;
        QTest::newRow("1, 2, 3 pages, a new sheet each") << QList<int>{1, 2, 3} << true;
        QTest::newRow("3, 1 pages, a new sheet each") << QList<int>{3, 1} << true;
        QTest::newRow("even pages need no blank") << QList<int>{2, 2} << true;
    }
    void pageCountsAndBlankSheets() {
        REQUIRE_POPPLER();
        QFETCH(QList<int>, pages);
        QFETCH(bool, blanks);
        const qint64 project = ++m_nextProject;
        // A name is taken for each page count, so a row can have at most three entries unless
        // names are added here.
        const QStringList who{"甲同学", "乙同学", "丙同学"};
        QList<Student> students;
        QStringList expectedPages;
        int blankCount = 0;
        for (int i = 0; i < pages.size(); ++i) {
            students << Student{who.at(i), pages.at(i)};
            for (int p = 1; p <= pages.at(i); ++p)
                expectedPages << (pages.at(i) == 1 ? QStringLiteral("page.pdf %1").arg(who.at(i))
                                                   : QStringLiteral("page%1.pdf %2").arg(p).arg(who.at(i)));
            // The blank is expected directly after the student's own pages, also after the last
            // student.
            if (blanks && pages.at(i) % 2 == 1) {
                expectedPages << QString();
                ++blankCount;
            }
        }
        QCOMPARE(addStudents(project, "一中", "一班", students), QString());
        const auto outcome = testsupport::runTask(merge::mergeClasses(request(project, {}, {}, blanks)));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        const merge::ClassOutcome c = outcome.value->value().first();
        QCOMPARE(pdfPages(c.path), int(std::accumulate(pages.begin(), pages.end(), 0)) + blankCount);
        QCOMPARE(c.blankPages, blankCount);
        QCOMPARE(pageTexts(c.path), expectedPages);
        if (blanks) {
            // Printed on both sides, every student's first page is the front of a sheet.
            int page = 1;
            // Adding n + n % 2 moves on by an even number, so the start stays odd: for 1, 2 and 3
            // pages the students begin on pages 1, 3 and 5.
            for (int i = 0; i < pages.size(); ++i) {
                QVERIFY2(page % 2 == 1, qPrintable(who.at(i)));
                page += pages.at(i) + pages.at(i) % 2;
            }
        }
    }

    // A damaged file on disk: that student is skipped with the reason, the others are merged.
    // An empty reason: the file is whole and merged with the others.
    void damagedReportSkipped_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        // This row guards against refusing too much: the same hand-made PDF as in the next row,
        // but undamaged, must be merged. Without it, a merge that rejected all compressed pages
        // would pass the broken case.
        QTest::newRow("compressed page content, whole") << "flate-whole"
                                                        << "";
        QTest::newRow("compressed page content broken") << "flate-broken"
                                                        << "PDF 已损坏";
        QTest::newRow("cut in half") << "cut"
                                     << "PDF 已损坏";
        QTest::newRow("an HTML page") << "html"
                                      << "PDF 已损坏";
        QTest::newRow("empty") << "empty"
                               << "PDF 已损坏";
        QTest::newRow("objects moved, offsets stale") << "shifted"
                                                      << "PDF 已损坏";
        QTest::newRow("file gone") << "gone"
                                   << "文件不存在";
    }
    void damagedReportSkipped() {
        REQUIRE_POPPLER();
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        const qint64 project = ++m_nextProject;
        // The damaged student is the middle one of three, so the test shows both that the merge
        // goes on after a bad file and that what came before it is kept.
        QCOMPARE(addStudents(project, "一中", "二班", {{"甲同学"}, {"乙同学"}, {"丙同学"}}), QString());
        const auto read =
            testsupport::runTask(DownloadDatabase::instance().getDownloadsByUserId(kUser, project));
        QVERIFY(read.ok());
        const auto damaged = std::find_if(read.value->begin(), read.value->end(),
                                          [](const DownloadRecord &r) { return r.studentName == "乙同学"; });
        QVERIFY(damaged != read.value->end());
        const QString path = damaged->folder + "/" + damaged->fileName;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        // The record still says completed although the file is gone, so the merge can learn of it
        // only from the disk.
        if (damage == "gone") {
            QVERIFY(QFile::remove(path));
        } else {
            // Stays empty for "empty", which has no branch below. "cut" loses the end of the file,
            // where a PDF's cross-reference data is found. "shifted" puts 64 spaces after the
            // first nine bytes, so the objects behind them move while the recorded offsets keep
            // their old values.
            QByteArray bytes;
            if (damage == "cut")
                bytes = whole.left(whole.size() / 2);
            else if (damage == "html")
                bytes = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
            else if (damage == "shifted")
                bytes = whole.left(9) + QByteArray(64, ' ') + whole.mid(9);
            else if (damage.startsWith("flate"))
                bytes = flatePdf(damage == "flate-broken");
            QVERIFY(writeFile(path, bytes));
        }

        const auto outcome = testsupport::runTask(merge::mergeClasses(request(project)));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        const merge::ClassOutcome c = outcome.value->value().first();
        // The whole compressed file takes the place of the middle report, so its own text,
        // "compressed", must appear between the other two.
        if (reason.isEmpty()) {
            QCOMPARE(names(c.merged), QStringLiteral("甲同学,乙同学,丙同学"));
            QVERIFY(c.damaged.isEmpty());
            QCOMPARE(pageTexts(c.path), (QStringList{"page.pdf 甲同学", "compressed", "page.pdf 丙同学"}));
            return;
        }
        QCOMPARE(names(c.merged), QStringLiteral("甲同学,丙同学"));
        QCOMPARE(c.damaged.size(), 1);
        QCOMPARE(c.damaged.first().studentName, QStringLiteral("乙同学"));
        // Only the beginning is compared, so the reason may go on with details.
        QVERIFY2(c.damaged.first().reason.startsWith(reason), qPrintable(c.damaged.first().reason));
        QCOMPARE(pageTexts(c.path), (QStringList{"page.pdf 甲同学", "page.pdf 丙同学"}));
        const QString summary = c.summaryLines().join('\n');
        // The reason must also reach the summary the user reads, directly after the student's
        // name.
        QVERIFY2(summary.contains(QStringLiteral("跳过 1 份无法使用的报告：乙同学（") + reason),
                 qPrintable(summary));
    }

    // Only completed reports are merged; the others are named in the result.
    void missingStudentsListed_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("merged");
        QTest::addColumn<QString>("missingLine");
        // The numbers are DownloadStatus values, cast in the test. 1 is the completed one, at the
        // first and last place, so 甲 and 戊 are merged and the three between them are named as
        // missing in class order.
        QTest::newRow("failed, pending, no file") << QList<int>{1, 2, 0, 3, 1} << "甲,戊"
                                                  << "缺少 3 名学生的报告：乙、丙、丁";
        QTest::newRow("none completed") << QList<int>{2, 0} << ""
                                        << "缺少 2 名学生的报告：甲、乙";
    }
    void missingStudentsListed() {
        REQUIRE_POPPLER();
        QFETCH(QList<int>, statuses);
        QFETCH(QString, merged);
        QFETCH(QString, missingLine);
        const qint64 project = ++m_nextProject;
        const QStringList who{"甲", "乙", "丙", "丁", "戊"};
        QList<Student> students;
        for (int i = 0; i < statuses.size(); ++i)
            students << Student{who.at(i), 1, static_cast<DownloadStatus>(statuses.at(i))};
        QCOMPARE(addStudents(project, "一中", "三班", students), QString());
        const QString parent = QFileInfo(classFolder(project, "一中", "三班")).path();
        // Taken after the students are written, so any difference later comes from the merge. With
        // no completed student no report was written, and the list may be empty.
        const QStringList before = filesBelow(parent);

        const auto outcome = testsupport::runTask(merge::mergeClasses(request(project, {"三班"})));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        const merge::ClassOutcome c = outcome.value->value().first();
        QCOMPARE(names(c.merged), merged);
        // Compares a whole line of the summary, not a part of it, so neither the count nor the
        // list of names may differ.
        QVERIFY2(c.summaryLines().contains(missingLine), qPrintable(c.summaryLines().join('\n')));
        // With nothing to merge the call still succeeds and returns the class, but without a file:
        // no empty PDF may appear. The label is the class name alone, as this project has one
        // school.
        if (merged.isEmpty()) {
            QVERIFY(!c.written());
            QCOMPARE(filesBelow(parent), before);
            QCOMPARE(c.summaryLines().first(), QStringLiteral("三班：没有可合并的报告，未生成文件"));
        } else {
            QCOMPARE(pdfPages(c.path), 2);
        }
    }

    // Class and school names the service sent: the merged file's name is cleaned as report names
    // are and lands beside the class folder, never in a folder a "/" would make.
    void hostileClassNames_data() {
        QTest::addColumn<QString>("school");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("fileName");
        // Added as a QChar because a NUL inside a plain string literal would end the text there.
        // The expected names show the two ways of cleaning: slashes become "_", while NUL and the
        // direction override are dropped.
        const QChar nul(0);
        QTest::newRow("slash") << "一中"
                               << "三/班"
                               << "三_班" + kEnding;
        QTest::newRow("backslash") << "一中"
                                   << "三\\班"
                                   << "三_班" + kEnding;
        QTest::newRow("NUL") << "一中"
                             << "三" + QString(nul) + "班"
                             << "三班" + kEnding;
        QTest::newRow("right-to-left override") << "一中" << QStringLiteral("\u202E三班") << "三班" + kEnding;
        // Each of these characters takes 3 bytes in UTF-8, so the class name has 300. In the
        // expected name 74 of them take 222 bytes and the ending 17, together 239; a 75th would
        // make 242. The cut falls between characters and spares the ending.
        QTest::newRow("300 bytes") << "一中" << QString(100, QChar(0x957F))
                                   << QString(74, QChar(0x957F)) + kEnding;
        QTest::newRow("school with a slash, beside another school") << "a/b"
                                                                    << "三班"
                                                                    << "a_b 三班" + kEnding;
    }
    void hostileClassNames() {
        REQUIRE_POPPLER();
        QFETCH(QString, school);
        QFETCH(QString, className);
        QFETCH(QString, fileName);
        const qint64 project = ++m_nextProject;
        QCOMPARE(addStudents(project, school, className, {{"甲"}}), QString());
        if (school != "一中") // a second school: the school goes into the label
            QCOMPARE(addStudents(project, "一中", "五班", {{"乙"}}), QString());
        // The parent of the cleaned class folder. A "/" taken literally from the class name would
        // put the merged file one folder deeper, and the listing below would not find it.
        const QString parent = QFileInfo(classFolder(project, school, className)).path();

        const auto outcome = testsupport::runTask(merge::mergeClasses(request(project, {className}, school)));
        QVERIFY2(outcome.ok() && outcome.value->ok(), qPrintable(outcome.error));
        const merge::ClassOutcome c = outcome.value->value().first();
        QCOMPARE(c.path, parent + "/" + fileName);
        // Listing by the ending shows that there is one merged file here and no second one under
        // an uncleaned name.
        QCOMPARE(QDir(parent).entryList({"*" + kEnding}, QDir::Files), QStringList{fileName});
        QCOMPARE(pdfPages(c.path), 1);
    }

    // A school or class that matches nothing: a reason, and no file written anywhere.
    void unknownNamesRefused_data() {
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("school");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown class") << QStringList{"九班"} << QString() << int(merge::Refusal::NoSuchClass)
                                       << "本项目没有班级“九班”。可选的班级：一中 三班、二中 四班";
        // One unknown class refuses the whole request: 三班 exists, yet nothing may be written for
        // it either.
        QTest::newRow("one known, one unknown") << QStringList{"三班", "九班"} << QString()
                                                << int(merge::Refusal::NoSuchClass) << "本项目没有班级“九班”";
        // The class exists, but in the other school. The classes offered are then those of the
        // named school only.
        QTest::newRow("class of another school")
            << QStringList{"四班"} << "一中" << int(merge::Refusal::NoSuchClass)
            << "学校“一中”没有班级“四班”。可选的班级：一中 三班";
        QTest::newRow("unknown school") << QStringList{} << "三中" << int(merge::Refusal::NoSuchSchool)
                                        << "本项目没有学校“三中”。本项目的学校：一中、二中";
    }
    void unknownNamesRefused() {
        QFETCH(QStringList, classes);
        QFETCH(QString, school);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const qint64 project = ++m_nextProject;
        QCOMPARE(addStudents(project, "一中", "三班", {{"甲"}}), QString());
        QCOMPARE(addStudents(project, "二中", "四班", {{"乙"}}), QString());
        const QStringList before = filesBelow(m_own.path());
        // The table uses an empty text for "no school given"; it must become nullopt, or the
        // request would ask for a school with an empty name.
        const std::optional<QString> inSchool =
            school.isEmpty() ? std::nullopt : std::optional<QString>(school);
        const auto outcome = testsupport::runTask(merge::mergeClasses(request(project, classes, inSchool)));
        // A refusal is a regular result: the task itself succeeds, and the reason is in the value,
        // not in the task's error.
        QVERIFY2(outcome.ok(), qPrintable(outcome.error));
        QVERIFY(!outcome.value->ok());
        QCOMPARE(int(outcome.value->refusal().kind), kind);
        QVERIFY2(outcome.value->refusal().reason.startsWith(reason),
                 qPrintable(outcome.value->refusal().reason));
        // Looks below the whole root and not just this project's folder, so a file written to a
        // wrong place is found too.
        QCOMPARE(filesBelow(m_own.path()), before);

        // The next project number has no records at all, which must be told apart from a project
        // that lacks the class or school asked for.
        const auto nothing = testsupport::runTask(merge::mergeClasses(request(++m_nextProject)));
        QVERIFY(nothing.ok() && !nothing.value->ok());
        QCOMPARE(nothing.value->refusal().kind, merge::Refusal::NoRecords);
    }

    // A second merge of the class replaces the first file whole; nothing temporary stays behind.
    void mergeAgainReplacesTheFile() {
        REQUIRE_POPPLER();
        const qint64 project = ++m_nextProject;
        QCOMPARE(addStudents(project, "一中", "六班", {{"甲", 1}, {"乙", 3}}), QString());
        const QString parent = QFileInfo(classFolder(project, "一中", "六班")).path();
        // With blanks the 1 and 3 pages become 1+1+3+1 = 6; the second merge, without them, gives
        // 4. The different counts show that the new file replaced the old one and was neither
        // skipped nor appended.
        const auto first = testsupport::runTask(merge::mergeClasses(request(project, {}, {}, true)));
        QVERIFY(first.ok() && first.value->ok());
        const QString path = first.value->value().first().path;
        QCOMPARE(pdfPages(path), 6);
        const auto second = testsupport::runTask(merge::mergeClasses(request(project)));
        QVERIFY(second.ok() && second.value->ok());
        QCOMPARE(second.value->value().first().path, path);
        QCOMPARE(pdfPages(path), 4);
        // The reports lie in the class folder below, so the merged file must be the only file
        // here, hidden ones included.
        QCOMPARE(QDir(parent).entryList(QDir::Files | QDir::Hidden), QStringList{"六班" + kEnding});
    }
};

// Starts a core application without a GUI, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClassMerge)
#include "tst_class_merge.moc"
