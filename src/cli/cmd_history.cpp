/*
 * Prints one project's stored download records for the signed-in user as tab-separated lines. One
 * path asks the database for counts per class and returns early; the other reads a single page, by
 * status alone or by name and status, then prints the rows and the totals. The session parameter
 * is unused, since the figures come from DownloadDatabase.
 */
#include "cli/command_support.h"
#include "cli/commands.h"
#include "core/storage/download_database.h"
#include "core/files/local_path.h"
#include "core/utils/pagination.h"

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

QCoro::Task<int> runHistory(Invocation inv, Session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    const qint64 projectId = projectNumber(inv);
    // Stays empty without --status, and the database calls below then get no status to filter by;
    // readCounts passes the same empty value to count all records.
    std::optional<DownloadStatus> status; // checked by the parser
    if (inv.has(QStringLiteral("status")))
        parseStatus(inv.value(QStringLiteral("status")), &status);
    const QString name = inv.value(QStringLiteral("name")).trimmed();
    const int page = static_cast<int>(inv.number(QStringLiteral("page")).value_or(1));

    DownloadDatabase &db = DownloadDatabase::instance();
    // This branch returns before status, name and page are used, so those options don't narrow the
    // class table.
    if (inv.has(QStringLiteral("by-class"))) {
        auto reading = db.getCountsByClass(*userId, projectId);
        const QList<DownloadDatabase::ClassCounts> classes = co_await reading;
        console::out(QStringLiteral("学校\t班级\t已完成\t失败\t无文件\t待下载\t合计"));
        for (const DownloadDatabase::ClassCounts &c : classes)
            console::out(QStringList{c.schoolName, c.className, QString::number(c.completed),
                                     QString::number(c.failed), QString::number(c.unavailable),
                                     QString::number(c.pending), QString::number(c.total())}
                             .join(QLatin1Char('\t')));
        console::out(QStringLiteral("共 %1 个班级").arg(classes.size()));
        co_return 0;
    }
    qint64 total = 0;
    QList<DownloadRecord> records;
    if (name.isEmpty()) {
        // The count calls take the user id first, the page reads take it last. Both ids are
        // qint64, so swapping them still compiles and asks for the wrong records.
        auto counting = db.getTotalCountByStatus(*userId, projectId, status);
        const qint64 counted = co_await counting;
        total = counted;
        // Pages count from 1 for the user and from 0 in the query: --page 1 reads page 0.
        auto reading = db.getDownloadsByStatus(projectId, page - 1, status, *userId);
        QList<DownloadRecord> read = co_await reading;
        records = std::move(read);
    } else {
        auto counting = db.getTotalCountByNameAndStatus(*userId, projectId, name, status);
        const qint64 counted = co_await counting;
        total = counted;
        auto reading = db.getDownloadsByNameAndStatus(projectId, name, page - 1, status, *userId);
        QList<DownloadRecord> read = co_await reading;
        records = std::move(read);
    }
    // Takes neither status nor name, so this figure covers the whole project even when the rows
    // above are filtered.
    auto countingCompleted = db.completedCount(*userId, projectId);
    const qint64 completed = co_await countingCompleted;

    for (const DownloadRecord &record : records) {
        QStringList cells{downloadStatusText(record.status), record.className, record.studentName,
                          record.createdAt, record.title};
        // Rows have five cells, and only these two cases add more: a completed record gets its
        // path and perhaps a note, a failed one its reason if stored.
        if (record.status == DownloadStatus::Completed) {
            cells << localpath::joinPath(record.folder, record.fileName);
            if (!record.errorMsg.value_or(QString()).trimmed().isEmpty())
                cells << record.errorMsg->trimmed(); // the teacher's changed file was kept
        } else if (record.status == DownloadStatus::Failed && !record.errorMsg.value_or(QString()).isEmpty())
            cells << record.errorMsg->trimmed(); // why it failed
        console::out(cells.join(QLatin1Char('\t')));
    }
    console::out(QStringLiteral("共 %1 条").arg(total));
    // The floor of 1 keeps an empty result from reading as page 1 of 0.
    console::out(QStringLiteral("第 %1/%2 页")
                     .arg(page)
                     .arg(qMax(pagination::pageCount(total, DownloadDatabase::pageSize), 1)));
    console::out(QStringLiteral("已完成 %1 条").arg(completed));
    co_return 0;
}

} // namespace cli
