/*
 * Exports a project's records in two awaited steps: the rows are read from the download database,
 * then the HTML table is built on a worker thread and its bytes are written to disk. exportProject
 * chains the two and stops after the first when it gives no records, so an empty project leaves no
 * file. A FileError from the write reaches the caller through the awaits.
 */
#include "core/export/project_export.h"

#include "core/export/excel_export.h"
#include "core/storage/download_database.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace excel {

QCoro::Task<QList<DownloadRecord>> exportRecords(ExportProject project) {
    DownloadDatabase::RecordQuery query;
    query.order = project.order;
    query.inClass = project.inClass;
    return DownloadDatabase::instance().records(project.userId, project.id, query);
}

QCoro::Task<QString> writeProjectExport(QList<DownloadRecord> records, ExportProject project, QString folder,
                                        QDateTime now) {
    // The title is trimmed before the label is joined on, since trimming the finished name would
    // leave a blank sitting before the "_".
    const QString named = project.inClass && !project.classLabel.isEmpty()
                              ? project.title.trimmed() + QLatin1Char('_') + project.classLabel
                              : project.title;
    const QString fullPath = exportFullPath(folder, exportFileName(named, project.id, now));
    // A document of thousands of records takes a while to build.
    QFuture<QByteArray> building = QtConcurrent::run(
        [records, subject = project.subject] { return exportBytes(buildExcelHtml(records, subject)); });
    const QByteArray bytes = co_await building;
    auto writing = writeExportFileInBackground(fullPath, bytes);
    co_await writing;
    co_return fullPath;
}

QCoro::Task<std::optional<QString>> exportProject(ExportProject project, QString folder, QDateTime now) {
    auto reading = exportRecords(project);
    QList<DownloadRecord> records = co_await reading;
    if (records.isEmpty())
        co_return std::nullopt;
    auto writing = writeProjectExport(std::move(records), project, folder, now);
    const QString fullPath = co_await writing;
    co_return fullPath;
}

} // namespace excel
