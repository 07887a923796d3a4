/*
 * Runs the download command from project lookup to exit status. While the job is awaited,
 * pollCounts runs beside it as a second coroutine, sharing the progress bar and the Watch: the
 * job's runStarted signal sets running, and the end of the job sets done. The closing report takes
 * its counts from the database. A finished run gives 0 when nothing failed or is left and 1
 * otherwise; a stopped one gives 130.
 */
#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/errors.h"
#include "core/download/project_download.h"
#include "core/platform/platform.h"
#include "core/platform/terminal.h"
#include "core/projects/project_list.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "models/project.h"

#include <QCoroTimer>
#include <chrono>
#include <exception>
#include <memory>

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

namespace {

using namespace std::chrono_literals;

// Failed files count as done, unavailable ones are left out: 30 completed, 2 failed and 8 pending
// draw 32 / 40.
void showDownloadProgress(console::ProgressLine &bar, const StatusCounts &c) {
    const qint64 done = c.completed + c.failed;
    bar.update(
        done, done + c.pending,
        QStringLiteral("已下载 %1 / %2 个文件，失败 %3 个").arg(done).arg(done + c.pending).arg(c.failed));
}

constexpr int kFinalReadAttempts = 5;
// What a shell reports for a command Ctrl+C ended.
constexpr int kInterruptedExit = 130;

// SQLite keeps the primary code in the low byte, so extended codes match too: 517 & 0xff is 5, a
// busy database.
bool isLockError(const DbError &e) {
    const int primary = e.code() & 0xff;
    return primary == 5 /* SQLITE_BUSY */ || primary == 6 /* SQLITE_LOCKED */;
}

// An exception_ptr can only be inspected by rethrowing it; anything but a DbError is no lock.
bool isLockError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const DbError &e) {
        return isLockError(e);
    } catch (...) {
        return false;
    }
}

struct Watch {
    bool running = false; // the harvest has handed over; the run's counts are worth drawing
    bool done = false;
};

// Redraws the bar from the database every 500 ms until the run has ended; checks for the
// end more often so the command does not linger after it.
QCoro::Task<> pollCounts(Watch *watch, qint64 userId, qint64 projectId, console::ProgressLine *bar) {
    // watch and bar belong to the caller's frame, so the caller must set done and await this task
    // before it returns.
    while (!watch->done) {
        for (int slice = 0; slice < 10 && !watch->done; ++slice) {
            auto pause = QCoro::sleepFor(50ms);
            co_await pause;
        }
        if (watch->done)
            break;
        if (!watch->running)
            continue; // the harvest draws its own progress meanwhile
        bool readable = true;
        StatusCounts counts;
        // A failed read only skips one redraw; letting it escape would surface at the caller's
        // co_await and replace the run's own outcome.
        try {
            auto reading = readCounts(userId, projectId);
            const StatusCounts read = co_await reading;
            counts = read;
        } catch (const std::exception &e) {
            readable = false;
            qCWarning(lcCli).noquote() << "progress not readable:" << e.what();
        }
        // done may have been set during the read; the caller then draws the final counts itself.
        if (readable && !watch->done)
            showDownloadProgress(*bar, counts);
    }
}

// The deepest folder that holds every given folder.
QString commonFolder(const QStringList &folders, const QString &fallback) {
    if (folders.isEmpty())
        return fallback;
    const QChar sep = platform::separator();
    QStringList common = folders.first().split(sep);
    // Compares whole path parts, not characters, and cuts the common list at the first difference:
    // /a/b1 and /a/b2 give /a, not /a/b.
    for (const QString &folder : folders) {
        const QStringList parts = folder.split(sep);
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common.at(same) == parts.at(same))
            ++same;
        common = common.mid(0, same);
    }
    const QString joined = common.join(sep);
    // Unix paths that share only the root leave one empty part, which joins to an empty text and
    // gives the fallback.
    return joined.isEmpty() ? fallback : joined;
}

// The order is --save-dir, the stored folder, the platform default. Only the default is stored
// here; a folder from --save-dir is not written to the preferences.
QString resolveSaveFolder(const Invocation &inv) {
    if (inv.has(QStringLiteral("save-dir")))
        return absoluteFolder(inv.value(QStringLiteral("save-dir")));
    const QString stored = preferences::saveFolder();
    if (!stored.isEmpty())
        return stored;
    const QString folder = platform::defaultSaveFolder();
    preferences::setSaveFolder(folder);
    return folder;
}

} // namespace

QCoro::Task<int> runDownload(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    auto lookingUp = projects::findProject(inv.positionals.at(0), session.context);
    const projects::Lookup found = co_await lookingUp;
    if (!found.ok())
        co_return projectNotFound(inv.positionals.at(0), found.refusal());
    const Project project = found.value();
    const qint64 projectId = project.numericId();
    const QString saveFolder = resolveSaveFolder(inv);

    console::ProgressLine bar;
    download::Options options = session.downloads;
    options.overwriteChangedFiles = inv.has(QStringLiteral("overwrite-changed"));
    download::ProjectDownload job(project, saveFolder, options, session.context);
    const download::Scope scope{inv.all(QStringLiteral("school")), inv.all(QStringLiteral("class"))};
    // bar is declared before job, so it is still there for as long as the job can emit.
    QObject::connect(&job, &download::ProjectDownload::progress, &job, [&bar](int processed, int total) {
        bar.update(processed, total, ReportHarvester::progressText(processed, total));
    });
    // The bar follows the run from the database once the harvest has handed over.
    Watch watch;
    Watch *const watching = &watch;
    QObject::connect(&job, &download::ProjectDownload::runStarted, &job, [watching] { watching->running = true; });
    auto polling = pollCounts(watching, *userId, projectId, &bar);
    // Ctrl+C stops the run as "停止下载" does: transfers end, the rest stays pending.
    const std::shared_ptr<void> interruptHold = terminal::onInterrupt([&bar, projectId] {
        // Only asks for the stop; the function keeps awaiting the job and then reports through the
        // Cancelled or Stopped path below.
        bar.finish();
        console::err(QStringLiteral("正在停止下载…（再按 Ctrl+C 立即退出）"));
        download::Runs::instance().stop(projectId);
    });
    std::exception_ptr runError;
    // A throw from the job leaves this success value in place, which is why runError is tested
    // before the refusal is read.
    HarvestResult harvest = Harvested{};
    try {
        auto downloading = job.start(download::RunMode::Awaited, scope);
        // Initialised, not assigned: GCC 12 destroys an assigned co_await result twice.
        HarvestResult finished = co_await downloading;
        harvest = std::move(finished);
    } catch (...) {
        runError = std::current_exception();
    }
    // done has to come before the await, or pollCounts would loop for ever; the await makes sure
    // it no longer uses watch or bar.
    watch.done = true;
    co_await polling;

    if (!runError && !harvest.ok()) {
        bar.finish();
        const HarvestRefusal &refusal = harvest.refusal();
        switch (refusal.kind) {
        case HarvestRefusal::NothingToDownload:
            console::err(QStringLiteral("没有可下载的pdf文件！"));
            break;
        case HarvestRefusal::Refused:
            console::err(QStringLiteral("下载失败：") + refusalText(refusal.reason));
            break;
        case HarvestRefusal::Busy:
            console::err(refusal.reason);
            break;
        case HarvestRefusal::NoMatch: // nothing recorded
            console::err(refusal.reason);
            break;
        case HarvestRefusal::Cancelled: // Ctrl+C while the list was read: nothing recorded
            console::err(QStringLiteral("已停止：报告列表未读完，未做任何更改"));
            // Returned directly, since the other refusals all end with 1 below.
            co_return kInterruptedExit;
        default:
            console::err(QStringLiteral("下载失败：") + refusal.reason);
            break;
        }
        co_return 1;
    }

    // The last reads wait out a lock another program holds for a moment.
    StatusCounts counts;
    // Up to five reads with 1 s between them: a lock on the fifth, or any other DbError, is thrown
    // on.
    for (int attempt = 1;; ++attempt) {
        bool locked = false;
        try {
            auto finalCounting = readCounts(*userId, projectId);
            const StatusCounts read = co_await finalCounting;
            counts = read;
        } catch (const DbError &e) {
            if (!isLockError(e) || attempt >= kFinalReadAttempts)
                throw;
            // co_await is not allowed inside a catch handler, so the handler sets a flag and the
            // pause follows after it.
            locked = true;
        }
        if (!locked)
            break;
        auto pause = QCoro::sleepFor(1s);
        co_await pause;
    }
    showDownloadProgress(bar, counts);
    bar.finish();
    // A lock met on the way that every record outlasted is no failure of the run.
    if (runError && !(isLockError(runError) && counts.failed == 0 && counts.pending == 0))
        std::rethrow_exception(runError);
    // Reached only for a lock error with failed and pending both 0; a single pending record would
    // have rethrown it above.
    if (runError)
        console::err(QStringLiteral("注意：下载时数据库曾被其他程序占用，所有记录均已完成"));

    auto reading = DownloadDatabase::instance().getDownloadsByUserIdAndStatus(*userId, projectId,
                                                                              DownloadStatus::Completed);
    const QList<DownloadRecord> completed = co_await reading;
    QStringList folders;
    for (const DownloadRecord &record : completed)
        folders << record.folder;
    folders.removeDuplicates();

    if (harvest.ok() && !harvest.value().countNotice.isEmpty())
        console::out(harvest.value().countNotice);
    console::out(QStringLiteral("下载结束：已完成 %1 个，下载失败 %2 个，无法下载 %3 个")
                     .arg(counts.completed)
                     .arg(counts.failed)
                     .arg(counts.unavailable));
    if (counts.pending > 0)
        console::out(QStringLiteral("未下载：%1 个").arg(counts.pending));
    auto countingKept = DownloadDatabase::instance().keptLocalCount(*userId, projectId);
    const qint64 kept = co_await countingKept;
    if (kept > 0)
        console::out(QStringLiteral("本地修改过的文件已保留：%1 个（新版另存在旁边；用 --overwrite-changed 替换）").arg(kept));
    console::out(QStringLiteral("文件位置：") + commonFolder(folders, saveFolder));
    // Tested before the counts, so a stopped run gives 130 and the retry hint and not a plain 1.
    if (const std::optional<download::RunEnd> end = job.runEnd(); end && end->kind == download::RunEnd::Kind::Stopped) {
        console::err(end->text() + QStringLiteral("；用 lexoria-cli retry %1 继续").arg(projectId));
        co_return kInterruptedExit;
    }
    if (job.failedWrites() > 0)
        console::err(QStringLiteral("有 %1 条记录未能写入数据库").arg(job.failedWrites()));
    // Unavailable files do not spoil the result: 10 completed and 3 unavailable still give 0,
    // while one failed write gives 1.
    const bool allWell = counts.failed == 0 && counts.pending == 0 && job.failedWrites() == 0;
    co_return allWell ? 0 : 1;
}

} // namespace cli
