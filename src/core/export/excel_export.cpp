/*
 * Turns a list of download records into an HTML table saved under an .xls name, which Excel opens
 * as a sheet. The text comes from buildExcelHtml, exportBytes encodes it, and
 * writeExportFileInBackground stores it off the calling thread. The file name is made separately
 * from the project's title, id and a time, then joined to the folder. Failures while writing reach
 * the caller as FileError.
 */
#include "core/export/excel_export.h"

#include "core/errors.h"
#include "core/files/report_naming.h"
#include "core/files/local_path.h"
#include "models/project.h"

#include <QCoroFuture>
#include <QSaveFile>
#include <QStringList>
#include <QtConcurrent>
#include <cmath>

namespace excel {

namespace {

// The order must match the values in rowBlock: cells are placed by position alone, so a column
// added or moved here needs the same change there.
const char *const kColumnTitles[] = {"序号",     "作文ID",   "记录id",   "标题",     "学科",
                                     "学校",     "班级",     "学生考号", "学生姓名", "状态",
                                     "错误信息", "保存目录", "文件名",   "完整路径", "时间"};

// Works character by character in one pass, so the ampersand of an entity just added is not
// escaped again, as it would be with successive replacements.
QString escapeHtml(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '/':
            out += QLatin1String("&#47;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool isAbsent(const QVariant &value) {
    return !value.isValid() || value.isNull();
}

// Leaves the table, body and html elements open for the rows; kTail closes them. The
// mso-number-format style makes Excel treat cells as text, so a student number such as 00123 keeps
// its leading zeros and a long one is not shown in exponent form.
QString head() {
    QString text = QStringLiteral("      <html>\n"
                                  "        <head>\n"
                                  "          <meta charset=\"UTF-8\">\n"
                                  "          <style>\n"
                                  "            table { border-collapse: collapse; }\n"
                                  "            th, td { border: 1px solid #999999; padding: 6px 10px; "
                                  "mso-number-format:\"\\@\"; }\n"
                                  "            th { background-color: #EAF7F5; font-weight: bold; }\n"
                                  "          </style>\n"
                                  "        </head>\n"
                                  "        <body>\n"
                                  "          <table>\n"
                                  "            <tr>\n");
    for (const char *title : kColumnTitles) {
        text += QStringLiteral("              <th>") + QString::fromUtf8(title) + QStringLiteral("</th>\n");
    }
    text += QStringLiteral("            </tr>\n            ");
    return text;
}

QString rowBlock(int position, const DownloadRecord &record, const QString &projectSubject, QChar sep) {
    // The project's subject fills in only when the record has none set; a subject that is set but
    // empty stays empty.
    const QString subjectCode = record.subject.value_or(projectSubject);
    const QString fullPath = localpath::joinPath(record.folder, record.fileName, sep);
    const QList<QVariant> values = {
        position,
        record.projectId,
        record.id,
        record.title,
        subjectText(subjectCode),
        record.schoolName.value_or(QString()),
        record.className,
        record.studentNo,
        record.studentName,
        downloadStatusText(record.status),
        record.errorMsg.value_or(QString()),
        record.folder,
        record.fileName,
        fullPath,
        record.createdAt,
    };
    QStringList cells;
    for (const QVariant &value : values) {
        cells << QStringLiteral("          ") + excelCell(value);
    }
    return QStringLiteral("        <tr>\n") + cells.join(QLatin1Char('\n')) +
           QStringLiteral("\n        </tr>\n      ");
}

const QString kTail = QStringLiteral("\n          </table>\n        </body>\n      </html>\n    ");

} // namespace

QString valueText(const QVariant &value) {
    if (isAbsent(value)) {
        return QString();
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double d = value.toDouble();
        // Whole numbers print as integers, so 3.0 gives "3" and large ones get no exponent. The
        // bound is 2 to the power 53, up to which a double holds every integer exactly; it also
        // keeps the cast within qint64. Infinity equals its own floor, hence the isfinite test
        // first. Others, such as 0.1, take the shortest text that reads back as the same double.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    if (value.typeId() == QMetaType::QByteArray) {
        return QString::fromUtf8(value.toByteArray());
    }
    return value.toString();
}

QString excelCell(const QVariant &value) {
    if (isAbsent(value)) {
        return QStringLiteral("<td></td>");
    }
    return QStringLiteral("<td>") + escapeHtml(valueText(value)) + QStringLiteral("</td>");
}

// Month, day and clock parts are padded to two digits, so names sort by time: 5 March 2024,
// 09:07:02 gives 20240305_090702. There is no colon, which Windows forbids in file names.
QString formatExportTime(const QDateTime &time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return QString::number(date.year()) + two(date.month()) + two(date.day()) + QLatin1Char('_') +
           two(clock.hour()) + two(clock.minute()) + two(clock.second());
}

// Invisible characters go before the trim, so spaces they shielded at the ends are trimmed too. A
// title with nothing left gets the fallback name.
QString exportSafeFileName(const QString &text) {
    QString name = naming::replaceForbidden(naming::removeInvisible(text).trimmed());
    // Leading dots would hide the file (and "." or ".." name no file at all).
    while (name.startsWith(QLatin1Char('.')))
        name = name.mid(1).trimmed();
    return name.isEmpty() ? QStringLiteral("下载详情") : name;
}

// The id and time are handed over apart from the title, so that fitting the length can treat the
// title separately from the ending that identifies the export.
QString exportFileName(const QString &title, qint64 projectId, const QDateTime &now) {
    return naming::fitName(exportSafeFileName(title),
                           QLatin1Char('_') + QString::number(projectId) + QLatin1Char('_') +
                               formatExportTime(now) + QStringLiteral(".xls"),
                           naming::tempSuffixReserve);
}

// The separator is added without looking at the folder's end, so the folder must come without a
// trailing one.
QString exportFullPath(const QString &folder, const QString &fileName, QChar sep) {
    return folder + sep + fileName;
}

// Rows are numbered from 1 in the order of the list. An empty list still gives a valid table
// holding just the header row.
QString buildExcelHtml(const QList<DownloadRecord> &records, const QString &projectSubject, QChar sep) {
    QString html = head();
    int position = 0;
    for (const DownloadRecord &record : records) {
        html += rowBlock(++position, record, projectSubject, sep);
    }
    html += kTail;
    return html;
}

QByteArray exportBytes(const QString &html) {
    // The UTF-8 byte order mark tells Excel the encoding; without it, Chinese text may be read in
    // the system's code page.
    return QByteArrayLiteral("\xEF\xBB\xBF") + html.toUtf8();
}

// QSaveFile writes to a temporary file, so an earlier export at this path stays intact unless
// commit() succeeds.
void writeExportFile(const QString &fullPath, const QByteArray &bytes) {
    QSaveFile file(fullPath);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileError(file.errorString());
    }
    // A short write counts as a failure, since committing it would put a truncated file in place.
    // The error text is copied before cancelWriting() touches the file object.
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        throw FileError(error);
    }
    // commit() syncs the data to disk before it renames the file into place.
    if (!file.commit()) {
        throw FileError(file.errorString());
    }
}

// The parameters are taken by value because the coroutine may outlive the caller's arguments while
// suspended; the lambda holds its own copies for the worker thread.
QCoro::Task<> writeExportFileInBackground(QString fullPath, QByteArray bytes) {
    // Exceptions do not cross QFuture unless they derive from QException: carry the text back.
    QFuture<QString> future = QtConcurrent::run([fullPath, bytes]() -> QString {
        try {
            writeExportFile(fullPath, bytes);
            return QString();
        } catch (const FileError &e) {
            // An empty string means success here, so a failure without a text is given one;
            // otherwise it would pass for a finished export.
            return e.text().isEmpty() ? QStringLiteral("write failed") : e.text();
        }
    });
    const QString error = co_await future;
    if (!error.isEmpty()) {
        throw FileError(error);
    }
}

} // namespace excel
