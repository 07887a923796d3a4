/*
 * Runs RestartDownload for one project and turns the way it ended into an exit code. An exception
 * gives 1, a run stopped by the user 130, records still failed 1, and otherwise 0. The interrupt
 * handler and the check after the run meet in download::Runs: one stops the project there, the
 * other reads how its last run ended.
 */
#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/download/download_recovery.h"
#include "core/download/runs.h"
#include "core/platform/terminal.h"

#include <functional>

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

QCoro::Task<int> runRetry(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    const qint64 projectId = projectNumber(inv);
    RestartDownload restart(*userId, projectId, session.downloads, session.context);
    const std::function<bool()> always = [] { return true; };
    RestartDownload::Counts counts;
    std::optional<QString> failure;
    // Kept in a local until the command returns. The project id is captured by value, so the
    // handler doesn't depend on this coroutine's variables.
    const std::shared_ptr<void> interruptHold = terminal::onInterrupt([projectId] {
        console::err(QStringLiteral("正在停止下载…（再按 Ctrl+C 立即退出）"));
        download::Runs::instance().stop(projectId);
    });
    try {
        auto restarting = restart.run(always);
        const RestartDownload::Counts done = co_await restarting;
        counts = done;
    } catch (const std::exception &e) {
        failure = RestartDownload::formatError(e);
    }
    if (failure) {
        console::err(QStringLiteral("重新下载失败：") + *failure);
        co_return 1;
    }
    // Checked before the summary, so a stopped run prints its end text instead of totals that look
    // like a finished retry.
    if (const std::optional<download::RunEnd> end = download::Runs::instance().lastEnd(projectId);
        end && end->kind == download::RunEnd::Kind::Stopped) {
        console::err(end->text());
        co_return 130; // as a shell reports a command Ctrl+C ended
    }
    console::out(RestartDownload::summaryText(counts.filled, counts.retried, counts.downloaded));
    auto counting = readCounts(*userId, projectId);
    const StatusCounts after = co_await counting;
    // The counts cover all the project's records, so a run that threw nothing still gives 1 if
    // even one record is failed.
    if (after.failed > 0) {
        console::err(QStringLiteral("仍有 %1 个文件下载失败").arg(after.failed));
        co_return 1;
    }
    co_return 0;
}

} // namespace cli
