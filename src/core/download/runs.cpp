/*
 * Carries a project's download from waiting for an earlier run to announcing its end, and lets
 * callers queue, follow or stop it by project id. run() registers an Entry in m_runs, builds the
 * service inside it, awaits the transfer, reads the counts, then removes the Entry and emits
 * ended. startPending() and stop() steer a run under way through flags in that shared Entry, which
 * run() reads at fixed points. The ended signal also wakes waiting runs and allEnded(), so it has
 * to come after the Entry is gone. The hashes carry no lock, so calls belong on one thread.
 */
#include "core/download/runs.h"

#include "core/download/background_download_service.h"
#include "core/errors.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "core/utils/log.h"

#include <QCoroSignal>

// Awaited calls are stored in locals first and no handler contains co_return: see the
// coroutine rules in docs/architecture.md.

namespace download {

namespace {

// What the teacher reads of a fault that ended a run.
QString reasonOf(const std::exception_ptr &error) {
    // Rethrowing is how the type behind an exception_ptr is found. Handlers are tried from top to
    // bottom, so a DbError gets its own wording before the broader ones are considered.
    try {
        std::rethrow_exception(error);
    } catch (const DbError &e) {
        return QStringLiteral("无法写入下载记录（%1）").arg(e.text());
    } catch (const LexoriaError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

QString RunEnd::text() const {
    switch (kind) {
    case Kind::Stopped:
        return QStringLiteral("已停止：已完成 %1 个，剩余 %2 个").arg(completed).arg(remaining);
    case Kind::Failed:
        // With nothing left, or with counts that could not be read and stayed 0, the bracket is
        // dropped instead of saying that 0 are pending.
        if (remaining > 0)
            return QStringLiteral("下载中断：%1（剩余 %2 个待下载）").arg(reason).arg(remaining);
        return QStringLiteral("下载中断：%1").arg(reason);
    case Kind::Completed:
        break;
    }
    return QStringLiteral("下载结束：已完成 %1 个").arg(completed);
}

QString RunProgress::text() const {
    // A total of 0 means no progress has been reported yet; 0 of 120 already reads "正在下载 0/120".
    if (total <= 0)
        return QStringLiteral("正在下载");
    return QStringLiteral("正在下载 %1/%2").arg(done).arg(total);
}

// Held by both m_runs and the frame of run(), so its flags can still be read after the entry has
// left the hash. The service is null until the stop mark has been cleared.
struct Runs::Entry {
    std::unique_ptr<BackgroundDownloadService> service;
    RunProgress progress;
    bool stopping = false;
    // A pending run asked for while this one was under way: it follows unless it stopped.
    bool again = false;
    Options againOptions;
    std::shared_ptr<RunClaim> againClaim;
};

Runs &Runs::instance() {
    static Runs *runs = [] {
        // RunEnd has to be registered before a queued connection can carry it as the argument of
        // ended; the static initializer does this once.
        qRegisterMetaType<download::RunEnd>();
        return new Runs; // lives as long as the process: runs may end as the program goes
    }();
    return *runs;
}

QCoro::Task<RunEnd> Runs::run(qint64 projectId, DownloadStatus status, Options options,
                              std::shared_ptr<RunClaim> claim) {
    // Checked again after each wake-up, because ended fires for other projects too and, of several
    // waiters, the first to resume registers its own run. Nothing suspends between the last check
    // and the insert below, so two waiters cannot both get through.
    while (m_runs.contains(projectId)) {
        auto ending = qCoro(this, &Runs::ended);
        co_await ending;
    }
    auto entry = std::make_shared<Entry>();
    m_runs.insert(projectId, entry);
    m_lastEnds.remove(projectId);
    emit started(projectId);

    // Read once, so the stop mark and the counts belong to the same user even if the preference
    // changes during the run.
    const std::optional<qint64> userId = preferences::userId();
    RunEnd end;
    try {
        if (userId) {
            auto forgetting = DownloadDatabase::instance().setRunStopped(*userId, projectId, false);
            co_await forgetting;
        }
        entry->service = std::make_unique<BackgroundDownloadService>(projectId, status, options);
        entry->service->holdClaim(std::move(claim));
        // A stop() during the await above found no service to call and could only set the flag, so
        // it is passed on here.
        if (entry->stopping) // stopped while the stop mark was being forgotten
            entry->service->stop();
        // The entry owns the service, which is given this callback; a strong pointer in it could
        // make a cycle that keeps both alive.
        std::weak_ptr<Entry> weak = entry;
        entry->service->onProgress([this, projectId, weak](int done, int total) {
            if (const std::shared_ptr<Entry> held = weak.lock()) {
                held->progress = {done, total};
                emit progressed(projectId, done, total);
            }
        });
        auto running = entry->service->startDownloadFromLocalDb();
        const int takenUp = co_await running;
        end.takenUp = takenUp;
    } catch (...) {
        end.kind = RunEnd::Kind::Failed;
        end.error = std::current_exception();
        end.reason = reasonOf(end.error);
    }
    // A fault outranks a stop: a run that threw stays Failed even if it was being stopped, so its
    // reason is not lost.
    if (end.kind != RunEnd::Kind::Failed && entry->stopping)
        end.kind = RunEnd::Kind::Stopped;
    if (end.kind == RunEnd::Kind::Failed)
        qCWarning(lcDownload).noquote() << "the run of project" << projectId << "ended by a fault:" << end.reason;
    if (userId) {
        try {
            auto countingDone = DownloadDatabase::instance().completedCount(*userId, projectId);
            const qint64 completed = co_await countingDone;
            auto countingLeft =
                DownloadDatabase::instance().getTotalCountByStatus(*userId, projectId, DownloadStatus::Downloading);
            const qint64 remaining = co_await countingLeft;
            // Assigned only once both reads have succeeded, so a failure in the second leaves both
            // at 0 rather than one real count beside an empty one.
            end.completed = completed;
            end.remaining = remaining;
        } catch (const std::exception &e) {
            qCWarning(lcDownload).noquote() << "the counts after the run of project" << projectId
                                            << "are not readable:" << QString::fromUtf8(e.what());
        }
    }
    // Both hashes are up to date before the signal goes out: a slot that asks isRunning() gets
    // false, and lastEnd() gives this end.
    m_runs.remove(projectId);
    m_lastEnds.insert(projectId, end);
    emit ended(projectId, end);
    // A request noted by startPending() is honoured after a fault as well; only a stop drops it.
    if (entry->again && !entry->stopping)
        lexoria::detach(runPendingAgain(projectId, entry->againOptions, entry->againClaim), "download run");
    co_return end;
}

// Takes its arguments by value because the detached coroutine outlives the caller's variables. The
// RunEnd is dropped here; listeners get it through ended.
QCoro::Task<> Runs::runPendingAgain(qint64 projectId, Options options, std::shared_ptr<RunClaim> claim) {
    auto running = instance().run(projectId, DownloadStatus::Downloading, std::move(options), std::move(claim));
    co_await running;
}

void Runs::startPending(qint64 projectId, Options options, std::shared_ptr<RunClaim> claim) {
    const std::shared_ptr<Entry> entry = m_runs.value(projectId);
    // Requests made during one run collapse into a single follow-up with the latest options and
    // claim. If the run is already stopping, a new one is detached instead, and it waits inside
    // run() for the old one to end.
    if (entry && !entry->stopping) {
        entry->again = true;
        entry->againOptions = std::move(options);
        entry->againClaim = std::move(claim);
        return;
    }
    lexoria::detach(runPendingAgain(projectId, std::move(options), std::move(claim)), "download run");
}

std::shared_ptr<void> Runs::holdHarvest(qint64 projectId, std::function<void()> cancel) {
    m_harvests.insert(projectId, std::move(cancel));
    // A shared_ptr built from nullptr with a deleter still calls that deleter when the last copy
    // goes. The holder therefore tests as null although it is live, so don't check it for success.
    return std::shared_ptr<void>(nullptr, [this, projectId](void *) { m_harvests.remove(projectId); });
}

void Runs::stop(qint64 projectId) {
    // value() returns a copy, so the function stays valid even if cancelling releases the holder
    // and removes the hash entry.
    if (const std::function<void()> cancel = m_harvests.value(projectId))
        cancel();
    const std::shared_ptr<Entry> entry = m_runs.value(projectId);
    // Cancelling a harvest with no run under way ends here, so no stop is remembered; a second
    // stop of the same run does nothing more.
    if (!entry || entry->stopping)
        return;
    entry->stopping = true;
    entry->again = false;
    if (entry->service)
        entry->service->stop();
    if (const std::optional<qint64> userId = preferences::userId())
        lexoria::detach(DownloadDatabase::instance().setRunStopped(*userId, projectId, true), "remembering a stop");
}

void Runs::stopAllForExit() {
    // Looped over as a copy, since a cancel that releases its holder removes an entry from
    // m_harvests.
    const auto harvests = m_harvests;
    for (const std::function<void()> &cancel : harvests)
        cancel();
    for (const std::shared_ptr<Entry> &entry : std::as_const(m_runs)) {
        entry->stopping = true;
        entry->again = false;
        if (entry->service)
            entry->service->stop();
    }
}

QCoro::Task<> Runs::allEnded() {
    // One signal reports one run: with three under way, the loop goes round until the third has
    // left m_runs.
    while (!m_runs.isEmpty()) {
        auto ending = qCoro(this, &Runs::ended);
        co_await ending;
    }
}

bool Runs::isRunning(qint64 projectId) const {
    // Stays true while a run is stopping, until run() has read the counts and removed the entry.
    return m_runs.contains(projectId);
}

bool Runs::isHarvesting(qint64 projectId) const {
    return m_harvests.contains(projectId);
}

bool Runs::isStopping(qint64 projectId) const {
    const std::shared_ptr<Entry> entry = m_runs.value(projectId);
    return entry && entry->stopping;
}

QList<qint64> Runs::running() const {
    // QHash keeps no order, so the ids come in an arbitrary sequence.
    return m_runs.keys();
}

std::optional<RunProgress> Runs::progress(qint64 projectId) const {
    const std::shared_ptr<Entry> entry = m_runs.value(projectId);
    // No value means no run; a run that has reported nothing yet gives 0 of 0.
    if (!entry)
        return std::nullopt;
    return entry->progress;
}

std::optional<RunEnd> Runs::lastEnd(qint64 projectId) const {
    const auto found = m_lastEnds.constFind(projectId);
    if (found == m_lastEnds.constEnd())
        return std::nullopt;
    return *found;
}

QCoro::Task<QList<qint64>> Runs::stoppedProjects(qint64 userId) {
    auto reading = DownloadDatabase::instance().stoppedProjects(userId);
    const QList<qint64> projects = co_await reading;
    co_return projects;
}

} // namespace download
