/*
 * Helpers shared by the commands: they read the project id and user, word common failures,
 * normalise folders and count records by status. The two functions that report a failure print to
 * standard error and return the exit code, so a caller can co_return their result directly.
 */
#include "cli/command_support.h"

#include "cli/console.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"

#include <QDir>
#include <QFileInfo>

Q_LOGGING_CATEGORY(lcCli, "lexoria.cli")

namespace cli {

qint64 projectNumber(const Invocation &inv) {
    // Needs at least one positional, as at(0) doesn't check in release builds; text that is no
    // number would become 0.
    return inv.positionals.at(0).toLongLong();
}

std::optional<qint64> signedInUser() {
    return preferences::userId();
}

int notSignedIn() {
    console::err(QStringLiteral("尚未登录：请先运行 lexoria-cli login"));
    return 1;
}

int projectNotFound(const QString &id, const QString &refusal) {
    // An empty refusal means the lookup worked but the project wasn't there; otherwise the list
    // itself couldn't be fetched.
    console::err(refusal.isEmpty() ? QStringLiteral("找不到项目：") + id
                                   : QStringLiteral("获取项目列表失败：") + refusal);
    return 1;
}

QString refusalText(const QString &msg) {
    return msg.isEmpty() ? QStringLiteral("服务未返回结果") : msg;
}

QString absoluteFolder(const QString &path) {
    // A relative path is resolved against the working directory: from /home/a, "x/../out" becomes
    // /home/a/out.
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QCoro::Task<StatusCounts> readCounts(qint64 userId, qint64 projectId) {
    DownloadDatabase &db = DownloadDatabase::instance();
    StatusCounts counts;
    auto completed = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Completed);
    const qint64 completedCount = co_await completed;
    counts.completed = completedCount;
    auto failed = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Failed);
    const qint64 failedCount = co_await failed;
    counts.failed = failedCount;
    auto unavailable = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Unavailable);
    const qint64 unavailableCount = co_await unavailable;
    counts.unavailable = unavailableCount;
    // Pending is what remains of all records, read last: a record that completes between
    // the reads still counts once, so the total stays steady.
    auto all = db.getTotalCountByStatus(userId, projectId, std::nullopt);
    const qint64 total = co_await all;
    // With 10 records, 6 completed, 1 failed and 1 unavailable, 2 are pending. The floor of 0
    // covers a total that shrank between the reads.
    counts.pending = qMax<qint64>(0, total - counts.completed - counts.failed - counts.unavailable);
    co_return counts;
}

} // namespace cli
