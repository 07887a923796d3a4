#include "core/export/project_export.h"

#include "core/export/excel_export.h"
#include "core/storage/download_database.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace excel {

QCoro::Task<QList<DownloadRecord>> exportRecords(qint64 userId, qint64 projectId) {
    return DownloadDatabase::instance().getDownloadsByUserId(userId, projectId);
}

QCoro::Task<QString> writeProjectExport(QList<DownloadRecord> records, ExportProject project, QString folder,
                                        QDateTime now) {
    const QString fullPath = exportFullPath(folder, exportFileName(project.title, project.id, now));
    // A document of thousands of records takes a while to build.
    QFuture<QByteArray> building = QtConcurrent::run(
        [records, subject = project.subject] { return exportBytes(buildExcelHtml(records, subject)); });
    const QByteArray bytes = co_await building;
    auto writing = writeExportFileInBackground(fullPath, bytes);
    co_await writing;
    co_return fullPath;
}

QCoro::Task<std::optional<QString>> exportProject(ExportProject project, QString folder, QDateTime now) {
    auto reading = exportRecords(project.userId, project.id);
    QList<DownloadRecord> records = co_await reading;
    if (records.isEmpty())
        co_return std::nullopt;
    auto writing = writeProjectExport(std::move(records), project, folder, now);
    const QString fullPath = co_await writing;
    co_return fullPath;
}

} // namespace excel
