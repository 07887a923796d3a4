#include "core/download/interrupted_downloads.h"

#include "core/download/background_download_service.h"
#include "core/download/download_recovery.h"
#include "core/storage/download_database.h"
#include "core/utils/async.h"

namespace interrupted {

QCoro::Task<int> resumeDownloads(qint64 userId, download::Options options, std::optional<qint64> except) {
    auto reading = DownloadDatabase::instance().getProjectIdsWithStatus(userId, DownloadStatus::Downloading);
    const QList<qint64> projects = co_await reading;
    int takenUp = 0;
    for (qint64 projectId : projects) {
        if (except && *except == projectId)
            continue;
        // A run of this process that already works on the project keeps the links it has.
        if (!BackgroundDownloadService::isRunning(userId, projectId)) {
            auto refreshing = recovery::refreshStalePendingLinks(userId, projectId);
            co_await refreshing;
        }
        BackgroundDownloadService service(projectId, DownloadStatus::Downloading, options);
        auto running = service.startDownloadFromLocalDb();
        const int taken = co_await running;
        takenUp += taken;
    }
    co_return takenUp;
}

void startResuming(qint64 userId, const download::Options &options) {
    lexoria::detach(resumeDownloads(userId, options), "resuming interrupted downloads");
}

} // namespace interrupted
