#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/merge/class_merge.h"

// Awaited calls are stored in locals first: see the coroutine rules in docs/architecture.md.

namespace cli {

// One merged PDF per chosen class, from what is on disk: nothing is asked of the service.
QCoro::Task<int> runMerge(Invocation inv, Session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    merge::Request request;
    request.userId = *userId;
    request.projectId = projectNumber(inv);
    request.classNames = inv.all(QStringLiteral("class"));
    if (inv.has(QStringLiteral("school")))
        request.schoolName = inv.value(QStringLiteral("school"));
    request.blankAfterOdd = inv.has(QStringLiteral("blank-after-odd"));

    console::ProgressLine bar;
    console::ProgressLine *shown = &bar;
    const merge::Progress progress = [shown](int done, int total) {
        shown->update(done, total, QStringLiteral("合并报告 %1/%2").arg(done).arg(total));
    };
    auto merging = merge::mergeClasses(request, progress);
    const merge::Outcome outcome = co_await merging;
    bar.finish();
    if (!outcome.ok()) {
        console::err(outcome.refusal().reason);
        co_return 1;
    }
    bool everyClassWritten = true;
    for (const merge::ClassOutcome &c : outcome.value()) {
        for (const QString &line : c.summaryLines())
            console::out(line);
        everyClassWritten = everyClassWritten && c.written();
    }
    co_return everyClassWritten ? 0 : 1;
}

} // namespace cli
