#include "core/files/report_naming.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <cmath>

namespace naming {

namespace {

bool isReservedDeviceName(const QString &stem) {
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    const QString upper = stem.toUpper();
    if (plain.contains(upper)) {
        return true;
    }
    return upper.size() == 4 &&
           (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))) &&
           upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

// Windows refuses device names and silently drops a trailing dot or blank of a name part.
QString mendForWindows(const QString &fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? fileName : fileName.left(dot);
    const bool badEnd =
        !stem.isEmpty() && (stem.back() == QLatin1Char('.') || stem.back() == QLatin1Char(' '));
    if (isReservedDeviceName(stem) || badEnd) {
        return QLatin1Char('_') + fileName;
    }
    return fileName;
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

void PathClaims::reserve(const QString &folder, const QString &savedAs) {
    m_keys.insert(pathKey(targetPath(folder, savedAs)));
}

bool PathClaims::taken(const QString &folder, const QString &name) const {
    return m_keys.contains(pathKey(targetPath(folder, name)));
}

QString PathClaims::claim(const QString &folder, const QString &savedAs, const QString &studentNo) {
    const QString name =
        distinctFileName(savedAs, studentNo, [&](const QString &n) { return taken(folder, n); });
    reserve(folder, name);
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
                     const QJsonObject &report, const QDate &today, QChar sep) {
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
        const QString cleaned = fitName(replaceForbidden(removeInvisible(part)));
        if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")) {
            continue;
        }
        folder << cleaned;
    }
    return folder.join(sep);
}

QString targetPath(const QString &folder, const QString &fileName, QChar sep) {
    return folder + sep + fileName;
}

} // namespace naming
