/*
 * Turns run-end signals into desktop notices. Each signal adds its project to m_ended and restarts
 * the m_settle timer; when that fires, noticeEnded takes the whole set, drops projects still
 * running and starts one notify coroutine per remaining project, which reads the counts and shows
 * the text.
 */
#include "app/run_end_notifier.h"

#include "app/desktop_notice.h"
#include "core/download/runs.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "widgets/ui_log.h"

#include <utility>

RunEndNotifier::RunEndNotifier(QWidget *window, std::unique_ptr<DesktopNotice> notice)
    : QObject(window), m_window(window), m_notice(std::move(notice)) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &RunEndNotifier::noticeEnded);
    connect(&DownloadEvents::instance(), &DownloadEvents::runEnded, this, [this](qint64 projectId) {
        m_ended.insert(projectId);
        // start() restarts a timer already counting, so the wait runs from the last end: ends at 0
        // ms and 600 ms give one pass at 1600 ms.
        m_settle.start();
    });
    connect(m_notice.get(), &DesktopNotice::activated, this, &RunEndNotifier::bringWindowForward);
}

RunEndNotifier::~RunEndNotifier() = default;

QString RunEndNotifier::noticeText(const QString &title, qint64 completed, qint64 failed, qint64 kept) {
    QString text = QStringLiteral("下载完成：%1，已完成 %2 个，失败 %3 个").arg(title).arg(completed).arg(failed);
    if (kept > 0)
        text += QStringLiteral("，保留本地修改 %1 个").arg(kept);
    return text;
}

void RunEndNotifier::noticeEnded() {
    // The set is emptied before the checks, so ends seen while the window is in front are dropped,
    // not announced later.
    const QSet<qint64> ended = std::exchange(m_ended, {});
    // The teacher is looking at the window: its own screens show the end.
    if (!m_window || (m_window->isActiveWindow() && !m_window->isMinimized()))
        return;
    const std::optional<qint64> userId = preferences::userId();
    if (!userId)
        return;
    for (qint64 projectId : ended) {
        // Another run of the project goes on: it will say it.
        if (download::Runs::instance().isRunning(projectId))
            continue;
        lexoria::detach(notify(*userId, projectId), "run end notice");
    }
}

QCoro::Task<> RunEndNotifier::notify(qint64 userId, qint64 projectId) {
    // The notifier can be destroyed during a co_await, so the reads use only locals and the
    // singleton database; members are touched only after self is checked.
    QPointer<RunEndNotifier> self = this;
    DownloadDatabase &db = DownloadDatabase::instance();
    QCoro::Task<qint64> completedCount =
        db.getTotalCountByStatus(userId, projectId, DownloadStatus::Completed);
    const qint64 completed = co_await completedCount;
    QCoro::Task<qint64> failedCount = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Failed);
    const qint64 failed = co_await failedCount;
    QCoro::Task<qint64> keptCount = db.keptLocalCount(userId, projectId);
    const qint64 kept = co_await keptCount;
    QCoro::Task<QList<DownloadRecord>> firstPage =
        db.getDownloadsByStatus(projectId, 0, std::nullopt, userId);
    const QList<DownloadRecord> records = co_await firstPage;
    // Without a record there is no title to show.
    if (!self || records.isEmpty())
        co_return;
    m_notice->show(QStringLiteral("Lexoria"), noticeText(records.first().title, completed, failed, kept));
}

void RunEndNotifier::bringWindowForward() {
    if (!m_window)
        return;
    // show() alone leaves a minimised window minimised, so it is restored first.
    if (m_window->isMinimized())
        m_window->showNormal();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
