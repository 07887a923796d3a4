#pragma once

#include <QByteArray>
#include <QChar>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include "core/platform/platform.h"
#include "models/download_record.h"

// The export of a project's download records as an HTML table that Excel opens as .xls.
namespace excel {

// The text form of a database value: integers as digits, null or absent as "".
QString valueText(const QVariant &value);

// "<td>" + escaped text + "</td>"; an absent or null value gives "<td></td>".
QString excelCell(const QVariant &value);

// yyyyMMdd_HHmmss, the year without leading zeros.
QString formatExportTime(const QDateTime &time);

// Trimmed, \ / : * ? " < > | replaced by "_", "下载详情" when nothing is left.
QString exportSafeFileName(const QString &text);

// <safe title>_<project id>_<time>.xls
QString exportFileName(const QString &title, qint64 projectId, const QDateTime &now);

// folder + sep + name.
QString exportFullPath(const QString &folder, const QString &fileName, QChar sep = platform::separator());

// The whole document for the records in their order. projectSubject is the subject code used
// for records that have none.
QString buildExcelHtml(const QList<DownloadRecord> &records, const QString &projectSubject,
                       QChar sep = platform::separator());

// The UTF-8 byte order mark followed by the document in UTF-8.
QByteArray exportBytes(const QString &html);

// Writes the bytes in one write, replacing any file of that name, flushed to disk before it
// returns. Throws FileError with the system's text when the file cannot be written.
void writeExportFile(const QString &fullPath, const QByteArray &bytes);

// writeExportFile on a worker thread, so a large export does not stall the screen.
QCoro::Task<> writeExportFileInBackground(QString fullPath, QByteArray bytes);

} // namespace excel
