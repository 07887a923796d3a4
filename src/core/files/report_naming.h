#pragma once

#include <QChar>
#include <QDate>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/platform/platform.h"

// Naming of report folders and PDF files. Pure functions; the separator is a parameter so
// the Windows form is tested on every platform.
namespace naming {

// The three places that name a report file differ in small, deliberate ways.
enum class Variant { Harvest, Recovery, DownloadService };

// Every \ / : * ? " < > | replaced by one "_"; shared by every file-name rule.
QString replaceForbidden(QString text);

// Trim, replace \ / : * ? " < > | by "_", "download.pdf" when nothing is left.
QString safeFileName(const QString &name);

// The report file name from a PDF file object. recordId is the fallback id of the recovery.
// Throws TypeError in the Harvest variant when "fileName" is present and not a text.
// With windowsRules, a stem that is a reserved device name or ends in a dot or blank gets a
// leading "_".
QString reportFileName(const QJsonObject &pdfFile, Variant variant,
                       std::optional<qint64> recordId = std::nullopt,
                       bool windowsRules = platform::reservedDeviceNamesMatter());

// The text form of a JSON value as the naming rules read it (numbers without ".0").
QString jsonText(const QJsonValue &value);

// The report folder of the harvest: save folder, title, then filePath (or school\class),
// every part below the save folder cleaned and "", "." and ".." segments dropped.
// Throws TypeError when "filePath" is missing or not a text.
QString reportFolder(const QString &saveFolder, const QString &projectTitle, const QString &projectId,
                     const QJsonObject &report, const QDate &today, QChar sep = platform::separator());

// folder + sep + name.
QString targetPath(const QString &folder, const QString &fileName, QChar sep = platform::separator());

} // namespace naming
