#include "core/files/report_naming.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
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
    QString name = jsonText(fileNameValue);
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
    return windowsRules ? mendForWindows(name) : name;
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
        QString school = jsonText(report.value(QStringLiteral("schoolName")));
        if (school.isEmpty()) {
            school = QString::number(today.year()) + QString::number(today.month()) +
                     QString::number(today.day()) + QLatin1Char('-') + projectId;
        }
        QString className = jsonText(report.value(QStringLiteral("className")));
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
        const QString cleaned = replaceForbidden(part);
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
