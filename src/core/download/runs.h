#pragma once

#include "core/download/download_options.h"
#include "core/download/run_claim.h"
#include "models/download_record.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BackgroundDownloadService;

namespace download {

// How a run of a project ended, as the screens and the console say it.
struct RunEnd {
    enum class Kind { Completed, Failed, Stopped };
    Kind kind = Kind::Completed;
    int takenUp = 0;        // records the run downloaded or marked failed
    qint64 completed = 0;   // the project's completed records when it ended
    qint64 remaining = 0;   // the project's pending records when it ended
    QString reason;         // why a failed run ended
    std::exception_ptr error; // of a failed run, for a caller that reports faults itself

    // "已停止：已完成 114 个，剩余 386 个", "下载中断：<reason>（剩余 5 个待下载）", "下载完成".
    QString text() const;
};

struct RunProgress {
    int done = 0;  // records marked so far
    int total = 0; // records the run has taken up so far

    // "正在下载 37/120", or "正在下载" before the run has taken anything up.
    QString text() const;
};

// The one owner of the project runs of this process: at most one run per project, started,
// followed and stopped here by the window and the console alike. Across processes the
// project's RunClaim still keeps two programs apart.
//
// A run that ends by a fault is caught here: its reason is kept (lastEnd) and announced
// (ended), and its records stay pending, never shown as downloading without a run.
class Runs : public QObject {
    Q_OBJECT
public:
    static Runs &instance();

    // Runs the project's records with `status` (Downloading: the pending run, which also takes
    // up what lands while it runs; Failed: one pass over the failed records) and tells how it
    // ended. A run of the project under way is waited for first. Starting a run forgets an
    // earlier stop of the project.
    QCoro::Task<RunEnd> run(qint64 projectId, DownloadStatus status, Options options,
                            std::shared_ptr<RunClaim> claim = nullptr);
    // The pending run, started without waiting; while one is under way it takes up the new
    // records itself, and a run that is ending is followed by another.
    void startPending(qint64 projectId, Options options, std::shared_ptr<RunClaim> claim = nullptr);

    // A harvest of the project is reading its list: stop() cancels it (nothing is written).
    // The returned holder unregisters it when it goes.
    std::shared_ptr<void> holdHarvest(qint64 projectId, std::function<void()> cancel);

    // "停止下载": the harvest reading the list is cancelled; the run's transfers stop (no file
    // is left), its pending records stay pending, and the stop is remembered, so the next start
    // does not take them up by itself ("继续下载" does).
    void stop(qint64 projectId);
    // Leaving the program: every run stops as stop() does, but nothing is remembered, so the
    // next start continues them.
    void stopAllForExit();
    // Waits until no run is under way.
    QCoro::Task<> allEnded();

    bool isRunning(qint64 projectId) const;
    bool isHarvesting(qint64 projectId) const;
    bool isStopping(qint64 projectId) const;
    QList<qint64> running() const;
    std::optional<RunProgress> progress(qint64 projectId) const;
    // How the project's last run in this process ended, until the next starts.
    std::optional<RunEnd> lastEnd(qint64 projectId) const;

    // The projects whose run the teacher stopped (remembered in the history).
    static QCoro::Task<QList<qint64>> stoppedProjects(qint64 userId);

signals:
    void started(qint64 projectId);
    void progressed(qint64 projectId, int done, int total);
    void ended(qint64 projectId, const download::RunEnd &end);

private:
    Runs() = default;
    struct Entry;
    static QCoro::Task<> runPendingAgain(qint64 projectId, Options options, std::shared_ptr<RunClaim> claim);

    QHash<qint64, std::shared_ptr<Entry>> m_runs;
    QHash<qint64, std::function<void()>> m_harvests;
    QHash<qint64, RunEnd> m_lastEnds;
};

} // namespace download

Q_DECLARE_METATYPE(download::RunEnd)
