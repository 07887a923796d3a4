#include "core/files/report_naming.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <cmath>

namespace naming {

namespace {

// Windows reads a device name into any name whose part before the first dot (blanks at its
// end ignored) is one: "CON", "con.txt" and "LPT1 .tar.gz" all name a device.
bool isReservedDeviceName(const QString &name) {
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    QString base = name.left(name.indexOf(QLatin1Char('.'))).toUpper();
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    if (plain.contains(base)) {
        return true;
    }
    return base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9');
}

bool endsInDotOrBlank(const QString &name) {
    return !name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' '));
}

// Windows refuses device names and silently drops a trailing dot or blank of a name part.
QString mendForWindows(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    if (isReservedDeviceName(stem) || endsInDotOrBlank(stem)) {
        return QLatin1Char('_') + fileName;
    }
    return fileName;
}

// A folder has no ending to keep: its trailing dots and blanks become "_" (so "作文." and
// "作文" stay two folders), and a device name gets a leading "_".
QString mendFolderForWindows(QString folder) {
    for (qsizetype i = folder.size() - 1; i >= 0 && (folder[i] == QLatin1Char('.') || folder[i] == QLatin1Char(' '));
         --i)
        folder[i] = QLatin1Char('_');
    return isReservedDeviceName(folder) ? QLatin1Char('_') + folder : folder;
}

// One folder part as every folder below the save folder is named; empty when nothing is left
// of it, or it is "." or "..".
QString folderPart(const QString &part, bool windowsRules) {
    const QString cleaned = fitName(replaceForbidden(removeInvisible(part)));
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return QString();
    // The mended form may be one character longer; fitting again keeps its leading "_".
    return windowsRules ? fitName(mendFolderForWindows(cleaned)) : cleaned;
}

} // namespace

QString replaceForbidden(QString text) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (QChar &c : text) {
        if (forbidden.contains(c)) {
            c = QLatin1Char('_');
        }
    }
    return text;
}

QString removeInvisible(QString text) {
    const auto invisible = [](QChar c) {
        const char16_t u = c.unicode();
        return c.category() == QChar::Other_Control || u == 0x061C || u == 0x200E || u == 0x200F ||
               (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    };
    text.removeIf(invisible);
    return text;
}

QString fitName(const QString &stem, const QString &ending, int reserve) {
    const qsizetype budget = maxNameBytes - reserve - ending.toUtf8().size();
    if (stem.toUtf8().size() <= budget)
        return stem + ending;
    // Cut between graphemes, so neither a surrogate pair nor a base and its marks are split.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, stem);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        bytes += QStringView(stem).mid(kept, next - kept).toUtf8().size();
        if (bytes > budget)
            break;
        kept = next;
    }
    return stem.left(kept) + ending;
}

QString fitFileName(const QString &fileName) {
    const bool pdf = fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const qsizetype endingSize = pdf ? 4 : 0;
    return fitName(fileName.chopped(endingSize), fileName.right(endingSize), tempSuffixReserve);
}

QString distinctFileName(const QString &fileName, const QString &studentNo,
                         const std::function<bool(const QString &)> &taken) {
    if (!taken(fileName))
        return fileName;
    const bool pdf = fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const QString stem = fileName.chopped(pdf ? 4 : 0);
    const QString ending = fileName.right(pdf ? 4 : 0);
    // Whatever the service sends as a student number, it leaves room for the name it marks.
    const QString student =
        fitName(replaceForbidden(removeInvisible(studentNo).trimmed()), {}, maxNameBytes - 64);
    QString base = student.isEmpty() ? QString() : QLatin1Char('_') + student;
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? base : base + QLatin1Char('_') + QString::number(n);
        if (suffix.isEmpty())
            continue;
        const QString candidate = fitName(stem, suffix + ending, tempSuffixReserve);
        if (!taken(candidate))
            return candidate;
    }
}

QString fileNameForDownload(const QJsonObject &pdfFile, const QString &storedName, bool windowsRules) {
    const QString own = reportFileName(pdfFile, Variant::DownloadService, std::nullopt, windowsRules);
    const auto ending = [](const QString &name) {
        return name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ? name.right(4) : QString();
    };
    if (storedName == own || ending(storedName) != ending(own))
        return own;
    // A distinct name is the own stem, possibly shortened, then "_" and a suffix.
    const QString ownStem = own.chopped(ending(own).size());
    const QString storedStem = storedName.chopped(ending(storedName).size());
    for (qsizetype at = storedStem.indexOf(QLatin1Char('_')); at >= 0;
         at = storedStem.indexOf(QLatin1Char('_'), at + 1)) {
        const QString prefix = storedStem.left(at);
        const bool wholeStem = prefix == ownStem;
        const bool shortenedStem =
            ownStem.startsWith(prefix) && storedName.toUtf8().size() + tempSuffixReserve > maxNameBytes - 8;
        if ((wholeStem || shortenedStem) && at + 1 < storedStem.size())
            return storedName;
    }
    return own;
}

QString pathKey(const QString &path) {
    return path.toCaseFolded();
}

void PathClaims::reserve(const QString &folder, const QString &savedAs, qint64 owner) {
    m_owners.insert(pathKey(targetPath(folder, savedAs)), owner);
}

bool PathClaims::taken(const QString &folder, const QString &name, qint64 owner) const {
    const auto found = m_owners.constFind(pathKey(targetPath(folder, name)));
    return found != m_owners.constEnd() && (owner == noOwner || *found != owner);
}

QString PathClaims::claim(const QString &folder, const QString &savedAs, const QString &studentNo, qint64 owner) {
    const QString name =
        distinctFileName(savedAs, studentNo, [&](const QString &n) { return taken(folder, n, owner); });
    reserve(folder, name, owner);
    return name;
}

QString safeFileName(const QString &name) {
    const QString cleaned = replaceForbidden(name.trimmed());
    return cleaned.isEmpty() ? QStringLiteral("download.pdf") : cleaned;
}

QString jsonText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        // Whole numbers keep all 64 bits (JSON ids can exceed a double's exact range); the
        // two defaults differ, so equal answers mean the value really is a whole number.
        if (value.toInteger(0) == value.toInteger(1))
            return QString::number(value.toInteger());
        const double d = value.toDouble();
        // Integral values within the exact range of a double read as integers (987, not 987.0).
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

QString reportFileName(const QJsonObject &pdfFile, Variant variant, std::optional<qint64> recordId,
                       bool windowsRules) {
    const QJsonValue fileNameValue = pdfFile.value(QStringLiteral("fileName"));
    if (variant == Variant::Harvest && !fileNameValue.isUndefined() && !fileNameValue.isNull() &&
        !fileNameValue.isString()) {
        throw TypeError(QStringLiteral("pdfFile.fileName is not a text"));
    }
    QString name = removeInvisible(jsonText(fileNameValue));
    if (name.isEmpty()) {
        const QJsonValue id = pdfFile.value(QStringLiteral("id"));
        QString idText = jsonText(id);
        if ((id.isUndefined() || id.isNull()) && variant == Variant::Recovery && recordId) {
            idText = QString::number(*recordId);
        }
        name = QStringLiteral("ry_") + idText;
    }
    name = safeFileName(name);
    const bool hasPdfEnd = variant == Variant::Harvest ? name.endsWith(QLatin1String(".pdf"))
                                                       : name.toLower().endsWith(QLatin1String(".pdf"));
    if (!hasPdfEnd) {
        name += QStringLiteral(".pdf");
    }
    name = fitFileName(name);
    // The mended form is one character longer; fitting again keeps its leading "_".
    return windowsRules ? fitFileName(mendForWindows(name)) : name;
}

QString labelledFileName(const QString &label, const QString &ending, bool windowsRules) {
    const QString name =
        fitName(replaceForbidden(removeInvisible(label)).trimmed(), ending, tempSuffixReserve);
    return windowsRules ? fitFileName(mendForWindows(name)) : name;
}

QString reportFolder(const QString &saveFolder, const QString &projectTitle, const QString &projectId,
                     const QJsonObject &report, const QDate &today, QChar sep, bool windowsRules) {
    const QJsonValue filePath = report.value(QStringLiteral("filePath"));
    if (!filePath.isString()) {
        throw TypeError(QStringLiteral("report filePath is missing or not a text"));
    }

    QStringList parts{projectTitle};
    const QString relative = filePath.toString();
    if (relative.isEmpty()) {
        QString school = removeInvisible(jsonText(report.value(QStringLiteral("schoolName"))));
        if (school.isEmpty()) {
            school = QString::number(today.year()) + QString::number(today.month()) +
                     QString::number(today.day()) + QLatin1Char('-') + projectId;
        }
        QString className = removeInvisible(jsonText(report.value(QStringLiteral("className"))));
        if (className.isEmpty()) {
            className = QStringLiteral("默认班级");
        }
        parts << school << className;
    } else {
        QString converted = relative;
        converted.replace(QLatin1Char('/'), sep);
        parts << converted.split(sep);
    }

    QStringList folder{saveFolder};
    for (const QString &part : std::as_const(parts)) {
        const QString cleaned = folderPart(part, windowsRules);
        if (!cleaned.isEmpty())
            folder << cleaned;
    }
    return folder.join(sep);
}

QStringList projectFolderNames(const QString &projectTitle, const QString &projectId, bool windowsRules) {
    // A title that cleans to nothing (only dots, blanks or invisible characters) still names a
    // folder of the project's own, never the save folder itself.
    QString title = folderPart(projectTitle, windowsRules);
    if (title.isEmpty())
        title = folderPart(QStringLiteral("项目") + projectId, windowsRules);
    const QString marked = QStringLiteral("（%1）").arg(projectId);
    QStringList names{title, fitName(title, marked)};
    for (int n = 2; n <= 9; ++n)
        names << fitName(title, marked + QLatin1Char('_') + QString::number(n));
    return names;
}

QString newVersionFileName(const QString &fileName, int n) {
    const bool pdf = fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const QString stem = fileName.chopped(pdf ? 4 : 0);
    const QString mark = n <= 1 ? QStringLiteral("（新版）") : QStringLiteral("（新版 %1）").arg(n);
    return fitName(stem, mark + fileName.right(pdf ? 4 : 0), tempSuffixReserve);
}

QString targetPath(const QString &folder, const QString &fileName, QChar sep) {
    return folder + sep + fileName;
}

} // namespace naming
