#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/errors.h"
#include "core/export/project_export.h"
#include "core/storage/preferences.h"
#include "core/projects/project_list.h"

#include <QDateTime>
#include <QDir>

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

// The project's title and subject come from the project list, as on the history screen: the
// subject stands in for records that have none.
QCoro::Task<int> runExport(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    auto lookingUp = projects::findProject(inv.positionals.at(0), session.context);
    const projects::Lookup found = co_await lookingUp;
    if (!found.ok())
        co_return projectNotFound(inv.positionals.at(0), found.refusal());
    excel::ExportProject project{*userId, projectNumber(inv), found->title, found->subject};
    // In the order the teacher chose for the history.
    if (preferences::historyByClass())
        project.order = DownloadDatabase::RecordOrder::ByClass;
    const QString folder = absoluteFolder(inv.value(QStringLiteral("out")));

    std::optional<QString> fullPath;
    QString failure;
    try {
        auto exporting = excel::exportProject(project, folder, QDateTime::currentDateTime());
        std::optional<QString> written = co_await exporting;
        fullPath = std::move(written);
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        console::err(QStringLiteral("导出失败：") + failure);
        co_return 1;
    }
    if (!fullPath) {
        console::err(QStringLiteral("暂无可导出的数据"));
        co_return 1;
    }
    // Said with the system's separators: the folder as typed, the file name joined natively.
    console::out(QStringLiteral("导出成功：") + QDir::toNativeSeparators(*fullPath));
    co_return 0;
}

} // namespace cli
