#include "core/download/project_download.h"

#include "core/download/run_claim.h"
#include "core/download/runs.h"
#include "core/storage/preferences.h"

#include <QPointer>

// Awaited calls are stored in locals first: see the coroutine rules in docs/architecture.md.

namespace download {

ProjectDownload::ProjectDownload(Project project, QString saveFolder, Options options, QObject *context,
                                 std::function<bool()> alive, QObject *parent)
    : QObject(parent), m_project(project), m_options(std::move(options)),
      m_harvester(new ReportHarvester(std::move(project), std::move(saveFolder), context, std::move(alive), this)) {
    connect(m_harvester, &ReportHarvester::progress, this, &ProjectDownload::progress);
    connect(m_harvester, &ReportHarvester::students, this, &ProjectDownload::students);
}

ProjectDownload::~ProjectDownload() = default;

std::optional<RunEnd> ProjectDownload::runEnd() const {
    return m_runEnd;
}

int ProjectDownload::failedWrites() const {
    return m_harvester->failedWrites();
}

void ProjectDownload::cancel() {
    m_harvester->cancel();
}

QCoro::Task<HarvestResult> ProjectDownload::start(RunMode mode, Scope scope, std::optional<ReportList> known) {
    QPointer<ProjectDownload> self = this;
    const qint64 projectId = m_project.numericId();
    const Options options = m_options;
    // One run of a project at a time, across processes: held from the harvest to the run's end.
    std::shared_ptr<RunClaim> claim;
    if (const std::optional<qint64> userId = preferences::userId())
        claim = RunClaim::take(*userId, projectId);
    if (!claim)
        co_return HarvestResult::refuse({HarvestRefusal::Busy, RunClaim::busyText()});
    // "停止下载" while the list is read cancels the harvest, as "取消" does.
    std::shared_ptr<void> harvestHold =
        Runs::instance().holdHarvest(projectId, [self] { if (self) self->cancel(); });
    auto harvesting = m_harvester->run(std::move(scope), std::move(known));
    const HarvestResult harvest = co_await harvesting;
    harvestHold.reset();
    if (!harvest.ok())
        co_return harvest;
    // A caller that went away meanwhile (its screen closed) wants nothing started; its records
    // wait at status 0 for the next resumption of interrupted runs.
    if (!self)
        co_return harvest;
    // Every record is written by now, so the run finds them all at its first read.
    emit runStarted();
    if (mode == RunMode::Detached) {
        Runs::instance().startPending(projectId, options, std::move(claim));
        co_return harvest;
    }
    auto running = Runs::instance().run(projectId, DownloadStatus::Downloading, options, std::move(claim));
    const RunEnd end = co_await running;
    if (self)
        self->m_runEnd = end;
    if (end.error)
        std::rethrow_exception(end.error);
    co_return harvest;
}

} // namespace download
