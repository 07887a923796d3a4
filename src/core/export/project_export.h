#pragma once

#include "core/storage/download_database.h"
#include "models/download_record.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The export of one project's download records to an .xls file, for the history screen and
// the console client alike.
namespace excel {

// The project as the export names and fills the file: its title and id name the file, its
// subject stands in for records that have none. The records go in the order the history shows
// them; a class export names its class after the title ("期末作文_一中 三班_12_….xls").
struct ExportProject {
    qint64 userId = 0;
    qint64 id = 0;
    QString title;
    QString subject;
    DownloadDatabase::RecordOrder order = DownloadDatabase::RecordOrder::Newest;
    std::optional<DownloadDatabase::ClassKey> inClass; // the whole project when absent
    QString classLabel;                                // as the overview names inClass
};

// Every record of the user's project (or of its class), in the order asked for, whatever
// filter, search and page a screen shows.
QCoro::Task<QList<DownloadRecord>> exportRecords(ExportProject project);

// Writes the records to <folder>/<title>_<id>_<time>.xls, replacing a file of that name;
// the document is built and written off the calling thread. Gives the full path; throws
// FileError when the file cannot be written.
QCoro::Task<QString> writeProjectExport(QList<DownloadRecord> records, ExportProject project, QString folder,
                                        QDateTime now);

// Both steps; no file and std::nullopt when the project has no records.
QCoro::Task<std::optional<QString>> exportProject(ExportProject project, QString folder, QDateTime now);

} // namespace excel
