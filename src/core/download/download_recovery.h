#pragma once

#include "core/download/download_options.h"
#include "core/storage/download_database.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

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
// envelope says success false or data is null. Throws when data is not an array. Quiet: no
// toast when it fails.
QCoro::Task<QJsonArray> fetchReportsByIds(QList<qint64> ids, QObject *context = nullptr, bool quiet = false);

// How long a link handed out with a report is taken to work. The record's datetime, written
// when the harvest stored the record with its link, stands for the link's age; a link that
// recovery gave later keeps that datetime, so it reads older than it is and is at worst asked
// for once more.
constexpr std::chrono::hours linkLifetime{1};

// Fresh links for records about to be downloaded again (links may be signed and expire): the
// project's records with `status`, only those harvested before `harvestedBefore` when given
// (a datetime that does not read counts as old), are asked for again through
// create-writing-reports, 20 ids a request, newest first. Only the link ("linkUrl") inside each
// record's stored PDF file object changes; folder, file name and status stay, so the file goes
// where it always would. A record keeps its stored link where the request fails, the envelope
// refuses, or the answer has no link for it; that is said on the log (info), with counts only.
// Gives the number of records whose link changed. The end of the sign-in and database errors
// propagate; a failed request does not.
QCoro::Task<int> refreshLinks(qint64 userId, qint64 projectId, DownloadStatus status,
                              std::optional<QDateTime> harvestedBefore = std::nullopt,
                              QObject *context = nullptr);

// refreshLinks for the project's pending (status 0) records harvested more than linkLifetime
// ago: before a pending run takes up what an earlier one left.
QCoro::Task<int> refreshStalePendingLinks(qint64 userId, qint64 projectId, QObject *context = nullptr);

// Writes one report's PDF file object, the file name and the present student fields into
// the record, which goes back to status 0; waited for through the write queue.
QCoro::Task<> updateDownloadFromReport(qint64 recordId, QJsonObject report, QJsonObject file,
                                       QString fileName);

} // namespace recovery

// The whole re-download after the screen has raised its flag: fresh links for pending records
// older than linkLifetime, recovery, fresh links for the failed records and the status-2 run,
// then the status-0 run, each waiting for the one before. When alive() is false after a step,
// the later steps are skipped and `ended` is set: the caller then shows nothing.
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
