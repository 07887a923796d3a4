#pragma once

#include "core/download/download_options.h"
#include "core/storage/download_database.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

// The re-download of the history screen: recovery of records that had no PDF, then a retry
// of the failed records, then a pending run.
namespace recovery {

constexpr qsizetype chunkSize = 20;

// Consecutive chunks of `size` elements, in order; the last holds the rest; empty gives none.
template <typename T> QList<QList<T>> chunkList(const QList<T> &list, qsizetype size = chunkSize) {
    QList<QList<T>> chunks;
    for (qsizetype start = 0; start < list.size(); start += size)
        chunks.append(list.mid(start, size));
    return chunks;
}

// Looks the project's status-3 records up again, 20 ids a request, newest first, and fills
// those whose report now has a non-empty PDF file object (they go back to status 0). A file
// name that another record of the project already saves under is made distinct.
// Gives the filled count. Request errors propagate; a chunk refused with success false is
// passed over.
QCoro::Task<int> recoverUnavailableDownloads(qint64 userId, qint64 projectId, QObject *context = nullptr);

// One request of create-writing-reports (no overlay); the report objects, empty when the
// envelope says success false or data is null. Throws when data is not an array.
QCoro::Task<QJsonArray> fetchReportsByIds(QList<qint64> ids, QObject *context = nullptr);

// Writes one report's PDF file object, the file name and the present student fields into
// the record, which goes back to status 0; waited for through the write queue.
QCoro::Task<> updateDownloadFromReport(qint64 recordId, QJsonObject report, QJsonObject file,
                                       QString fileName);

} // namespace recovery

// The whole re-download after the screen has raised its flag: recovery, status-2 run,
// status-0 run, each waiting for the one before. When alive() is false after a step, the
// later steps are skipped and `ended` is set: the caller then shows nothing.
class RestartDownload {
public:
    struct Counts {
        int filled = 0;
        int retried = 0;
        int downloaded = 0;
        bool ended = false; // stopped early because the caller went away
    };

    RestartDownload(qint64 userId, qint64 projectId, download::Options options, QObject *context = nullptr);

    // Errors of any step propagate (show "重新下载失败：" + formatError(error)).
    QCoro::Task<Counts> run(std::function<bool()> alive);

    // "暂无需要重新下载的文件" when the sum is below 1, else
    // "已处理：补齐 X 条，重试 Y 条，下载 Z 条".
    static QString summaryText(int filled, int retried, int downloaded);
    // "接口请求失败(<status>)" for an HTTP error with a status, "网络请求失败" for one without,
    // else the error's text.
    static QString formatError(const std::exception &error);

private:
    static QCoro::Task<Counts> steps(qint64 userId, qint64 projectId, download::Options options,
                                     QPointer<QObject> context, std::function<bool()> alive);

    qint64 m_userId;
    qint64 m_projectId;
    download::Options m_options;
    QPointer<QObject> m_context;
};
