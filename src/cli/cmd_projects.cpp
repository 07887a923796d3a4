/*
 * Fetches one page of the project list through the session's context and prints it as a
 * tab-separated table. Each row joins what the service returned with a completed count from the
 * local download database, so the table mixes remote and local data. A refused fetch ends the
 * command with 1 before the header is printed.
 */
#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/projects/project_list.h"
#include "core/storage/download_database.h"
#include "core/utils/pagination.h"
#include "models/project.h"

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

QCoro::Task<int> runProjects(Invocation inv, Session session) {
    const int page = static_cast<int>(inv.number(QStringLiteral("page")).value_or(1));
    auto fetch = projects::fetchPage(page, session.context);
    const projects::ListPage result = co_await fetch;
    if (!result.ok()) {
        console::err(QStringLiteral("获取项目列表失败：") + result.refusal());
        co_return 1;
    }
    // Without a stored user id the counts are asked for user 0, so the list is still printed.
    const qint64 userId = signedInUser().value_or(0);
    console::out(QStringLiteral("ID\t标题\t学科\t分数\t已完成/扫描\t创建日期"));
    for (const Project &item : result->items) {
        // Awaited row by row, which keeps the lines in the order of the fetched page.
        auto counting = DownloadDatabase::instance().completedCount(userId, item.numericId());
        const qint64 completed = co_await counting;
        console::out(
            QStringList{item.id, item.title, subjectText(item.subject), item.score + QStringLiteral(" 分"),
                        QStringLiteral("%1/%2").arg(completed).arg(item.scanCount), item.createdDate()}
                .join(QLatin1Char('\t')));
    }
    const int pages = pagination::pageCount(result->total, projects::pageSize);
    console::out(QStringLiteral("共 %1 条").arg(result->total));
    console::out(QStringLiteral("第 %1/%2 页").arg(page).arg(qMax(pages, 1)));
    co_return 0;
}

} // namespace cli
