/*
 * Takes up pending downloads that an earlier run left in the database, for all eligible projects
 * of a user or for one chosen project. Either way the stale links are refreshed first and the
 * project then goes to download::Runs.
 */
#include "core/download/interrupted_downloads.h"

#include "core/download/runs.h"
#include "core/download/download_recovery.h"
#include "core/storage/download_database.h"
#include "core/utils/async.h"

namespace interrupted {

QCoro::Task<int> resumeDownloads(qint64 userId, download::Options options, std::optional<qint64> except) {
    auto reading = DownloadDatabase::instance().getProjectIdsWithStatus(userId, DownloadStatus::Downloading);
    const QList<qint64> projects = co_await reading;
    // Read once before the loop, while isRunning is asked anew for each project, since a run may
    // start during the waits.
    auto readingStops = download::Runs::stoppedProjects(userId);
    const QList<qint64> stopped = co_await readingStops;
    download::Runs &runs = download::Runs::instance();
    int takenUp = 0;
    for (qint64 projectId : projects) {
        // A project the teacher stopped waits for "继续下载"; one whose run is under way is left to it.
        if ((except && *except == projectId) || stopped.contains(projectId) || runs.isRunning(projectId))
            continue;
        auto refreshing = recovery::refreshStalePendingLinks(userId, projectId);
        co_await refreshing;
        auto running = runs.run(projectId, DownloadStatus::Downloading, options);
        const download::RunEnd end = co_await running;
        takenUp += end.takenUp;
    }
    co_return takenUp;
}

// Does not look at the stopped projects, so it also continues one that resumeDownloads passes
// over.
QCoro::Task<download::RunEnd> continueProject(qint64 userId, qint64 projectId, download::Options options) {
    auto refreshing = recovery::refreshStalePendingLinks(userId, projectId);
    co_await refreshing;
    auto running = download::Runs::instance().run(projectId, DownloadStatus::Downloading, std::move(options));
    const download::RunEnd end = co_await running;
    co_return end;
}

void startResuming(qint64 userId, const download::Options &options) {
    // The coroutine takes its options by value, so it does not depend on the caller's reference
    // after this returns.
    lexoria::detach(resumeDownloads(userId, options), "resuming interrupted downloads");
}

} // namespace interrupted
