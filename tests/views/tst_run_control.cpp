// A project's run as the teacher steers it in the window, against the demo service on
// 127.0.0.1 and a real SQLite file: its progress on the home screen, "停止下载" and
// "继续下载" on the history screen, the question when the window closes mid-run, and a run
// that a fault ends, shown on both screens.

#include "../ui/ui_test_util.h"
#include "app/main_window.h"
#include "core/download/interrupted_downloads.h"
#include "core/download/project_download.h"
#include "core/download/runs.h"
#include "core/storage/download_database.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "views/download_record_row.h"
#include "views/history_download_page.h"
#include "views/home_page.h"
#include "views/project_row.h"
#include "views_test_util.h"
#include "widgets/confirm_dialog.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"

#include <QDirIterator>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace uitest;
using namespace viewstest;

namespace {
constexpr int kWait = 60000; // generous: the machine is shared
constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;
constexpr qint64 kProject = 1001; // 120 reports of two schools

Project midterm() {
    Project item;
    item.id = QStringLiteral("1001");
    item.title = QStringLiteral("期中作文");
    item.subject = QStringLiteral("1");
    item.score = QStringLiteral("30");
    item.scanCount = QStringLiteral("120");
    return item;
}

qint64 countWith(DownloadStatus status) {
    return value(DownloadDatabase::instance().getTotalCountByStatus(kUser, kProject, status)).value_or(-1);
}

// Every file under folder, hidden ones included: a stopped transfer must leave none behind.
QStringList filesUnder(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

QString runTextOf(ProjectRow *row) {
    return row ? row->runText() : QStringLiteral("(no row)");
}

// The question on the screen now (one answered before may still wait for its deletion).
ConfirmDialog *shownQuestion(QWidget *window) {
    for (ConfirmDialog *dialog : window->findChildren<ConfirmDialog *>())
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

QStringList rowStatuses(HistoryDownloadPage *page) {
    QStringList out;
    for (DownloadRecordRow *row : page->recordRows())
        out << row->statusLabel()->text();
    return out;
}
} // namespace

class TestRunControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void homeShowsTheRunAndCloseAsks();
    void stopThenContinue();
    void faultShownOnBothScreens();

private:
    void startApp(const QString &route);
    // Harvests project 1001 as "开始下载" does and leaves its run going.
    void startDownload();
    HistoryDownloadPage *openHistory();
    ProjectRow *homeRow();
    // The files hold back after `bodies` have gone, so the run cannot end by itself.
    void runUntilHeld(int bodies);

    testsupport::DemoFixture m_demo;
    std::unique_ptr<QTemporaryDir> m_saveDir;
    std::unique_ptr<MainWindow> m_app;
    std::unique_ptr<download::ProjectDownload> m_job;
    int m_testNumber = 0;
};

void TestRunControl::initTestCase() {
    Theme::initResources();
    QCOMPARE(m_demo.start(), QString());
    freshStore();
    DownloadDatabase::prepareEngine();
    HistoryDownloadPage::setReloadIntervalForTesting(300);
    QCOMPARE(m_demo.signIn(), QString());
}

void TestRunControl::init() {
    m_demo->clearSwitches();
    m_demo->resetCounters();
    QVERIFY(freshDatabase(QStringLiteral("run-control-%1").arg(++m_testNumber)));
    m_saveDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_saveDir->isValid());
}

void TestRunControl::cleanup() {
    m_demo->holdFileBodies(false);
    download::Runs::instance().stopAllForExit();
    QTRY_VERIFY_WITH_TIMEOUT(download::Runs::instance().running().isEmpty(), kWait);
    m_job.reset();
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestRunControl::startApp(const QString &route) {
    m_app = std::make_unique<MainWindow>(route, download::Options{});
    if (m_app->navigator()->depth() == 0) // "/blank": no screen of its own
        m_app->navigator()->replace(new QWidget);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

void TestRunControl::startDownload() {
    m_job = std::make_unique<download::ProjectDownload>(midterm(), m_saveDir->path(), download::Options{});
    lexoria::detach(m_job->start(download::RunMode::Detached), "test: download");
    QTRY_VERIFY_WITH_TIMEOUT(download::Runs::instance().isRunning(kProject), kWait);
}

void TestRunControl::runUntilHeld(int bodies) {
    m_demo->holdFileBodiesAfter(bodies);
    startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(countWith(DownloadStatus::Completed) == bodies && m_demo->downloadsInFlight() > 0,
                             kWait);
}

HistoryDownloadPage *TestRunControl::openHistory() {
    lexoria::detach(m_app->navigator()->push(new HistoryDownloadPage(kProject, midterm(), download::Options{})),
                    "test: history");
    HistoryDownloadPage *page = nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<HistoryDownloadPage *>(m_app->navigator()->top())) &&
                                     !page->isShowingLoadingView(),
                                 kWait);
    }();
    return page;
}

ProjectRow *TestRunControl::homeRow() {
    auto *home = qobject_cast<HomePage *>(m_app->navigator()->top());
    if (!home)
        return nullptr;
    for (ProjectRow *row : home->findChildren<ProjectRow *>())
        if (row->item().numericId() == kProject && row->isVisible())
            return row;
    return nullptr;
}

// The home row follows the run; closing the window asks, "继续下载" keeps it open, "退出"
// stops the transfers cleanly and leaves the rest pending for the next start, not stopped.
void TestRunControl::homeShowsTheRunAndCloseAsks() {
    startApp(QStringLiteral("/home"));
    QTRY_VERIFY_WITH_TIMEOUT(homeRow() != nullptr, kWait);
    QCOMPARE(runTextOf(homeRow()), QString());
    runUntilHeld(7);
    QTRY_COMPARE_WITH_TIMEOUT(runTextOf(homeRow()), QStringLiteral("正在下载 7/120"), kWait);
    screenshot(m_app.get(), QStringLiteral("run_home_running"));

    m_app->close();
    ConfirmDialog *question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = shownQuestion(m_app.get())) != nullptr, kWait);
    QCOMPARE(MainWindow::closeQuestion(), QStringLiteral("下载仍在进行（7/120）。退出后剩余的下次启动时继续。"));
    QVERIFY(question->findChildren<QLabel *>().size() > 0);
    bool asked = false;
    for (QLabel *label : question->findChildren<QLabel *>())
        asked = asked || label->text() == MainWindow::closeQuestion();
    QVERIFY(asked);
    QCOMPARE(question->cancelButton()->text(), QStringLiteral("继续下载"));
    screenshot(m_app.get(), QStringLiteral("run_close_question"));
    question->cancelButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownQuestion(m_app.get()) == nullptr, kWait);
    QVERIFY(m_app->isVisible());
    QVERIFY(download::Runs::instance().isRunning(kProject));

    // Closed again (as soon as the answer has been taken in).
    QTRY_VERIFY_WITH_TIMEOUT((m_app->close(), (question = shownQuestion(m_app.get())) != nullptr), kWait);
    QCOMPARE(question->confirmButton()->text(), QStringLiteral("退出"));
    question->confirmButton()->click();
    m_app->close(); // pressed again while the stop is under way: still one clean stop
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->isVisible(), kWait);
    QVERIFY(download::Runs::instance().running().isEmpty());
    QCOMPARE(countWith(DownloadStatus::Completed), 7);
    QCOMPARE(countWith(DownloadStatus::Downloading), 113);
    QCOMPARE(filesUnder(m_saveDir->path()).size(), 7);
    // Leaving is no stop of the teacher's: the next start continues the run.
    QCOMPARE(value(download::Runs::stoppedProjects(kUser)), std::optional<QList<qint64>>(QList<qint64>{}));
}

// "停止下载" ends the transfers (no file left), says the counts, keeps the rest pending and
// not resumed by itself; "继续下载" downloads the rest.
void TestRunControl::stopThenContinue() {
    startApp(QStringLiteral("/blank"));
    runUntilHeld(5);
    HistoryDownloadPage *page = openHistory();
    QVERIFY(page);
    // Shown once the screen has read the run's state (the button starts hidden).
    QTRY_VERIFY_WITH_TIMEOUT(page->runButton()->isVisible() && page->runButton()->text() == QStringLiteral("停止下载"),
                             kWait);
    QTRY_VERIFY_WITH_TIMEOUT(page->runStateText()->text().startsWith(QStringLiteral("正在下载 5/")), kWait);

    page->runButton()->click();
    page->runButton()->click(); // twice: the same stop
    QTRY_VERIFY_WITH_TIMEOUT(!download::Runs::instance().isRunning(kProject), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(page->runStateText()->text(), QStringLiteral("已停止：已完成 5 个，剩余 115 个"), kWait);
    QVERIFY(!page->endLine()->isVisible()); // a stop is no "下载完成"
    QTRY_COMPARE_WITH_TIMEOUT(page->runButton()->text(), QStringLiteral("继续下载"), kWait);
    QCOMPARE(filesUnder(m_saveDir->path()).size(), 5);
    QCOMPARE(countWith(DownloadStatus::Downloading), 115);
    // No row says "下载中" without a run.
    QTRY_VERIFY_WITH_TIMEOUT(!rowStatuses(page).contains(QStringLiteral("下载中")) &&
                                 rowStatuses(page).contains(DownloadRecordRow::waitingText),
                             kWait);
    // The next start's resumption leaves a stopped project alone.
    screenshot(m_app.get(), QStringLiteral("run_stopped"));
    QCOMPARE(value(download::Runs::stoppedProjects(kUser)), std::optional<QList<qint64>>(QList<qint64>{kProject}));
    QCOMPARE(value(interrupted::resumeDownloads(kUser, download::Options{})), std::optional<int>(0));
    QCOMPARE(countWith(DownloadStatus::Downloading), 115);

    m_demo->holdFileBodies(false);
    m_demo->clearSwitches();
    page->runButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(countWith(DownloadStatus::Completed), 120, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!download::Runs::instance().isRunning(kProject), kWait);
    QCOMPARE(value(download::Runs::stoppedProjects(kUser)), std::optional<QList<qint64>>(QList<qint64>{}));
    QTRY_VERIFY_WITH_TIMEOUT(!page->runButton()->isVisible(), kWait);
    QCOMPARE(filesUnder(m_saveDir->path()).size(), 120);
}

// A mark that cannot be written ends the run: its reason is on the history and home screens,
// and its records wait, none shown as downloading.
void TestRunControl::faultShownOnBothScreens() {
    const auto planted = value(DownloadDatabase::instance().writeGroup(
        {{"CREATE TRIGGER refuse_marks BEFORE UPDATE OF status ON download_list WHEN NEW.status = 1 "
          "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END",
          {}}},
        DbTaskPriority::medium));
    QVERIFY(planted);
    startApp(QStringLiteral("/home"));
    QTRY_VERIFY_WITH_TIMEOUT(homeRow() != nullptr, kWait);
    startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(!download::Runs::instance().isRunning(kProject), kWait);
    const std::optional<download::RunEnd> end = download::Runs::instance().lastEnd(kProject);
    QVERIFY(end);
    QCOMPARE(end->kind, download::RunEnd::Kind::Failed);
    QVERIFY2(end->reason.contains(QStringLiteral("disk I/O error")), qPrintable(end->reason));
    QTRY_VERIFY_WITH_TIMEOUT(runTextOf(homeRow()).startsWith(QStringLiteral("下载中断：")), kWait);
    screenshot(m_app.get(), QStringLiteral("run_fault_home"));

    HistoryDownloadPage *page = openHistory();
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->runStateText()->text().startsWith(QStringLiteral("下载中断：无法写入下载记录")),
                             kWait);
    QCOMPARE(page->runButton()->text(), QStringLiteral("继续下载"));
    QVERIFY(countWith(DownloadStatus::Downloading) > 0);
    screenshot(m_app.get(), QStringLiteral("run_fault_history"));
    QTRY_VERIFY_WITH_TIMEOUT(!rowStatuses(page).isEmpty() && !rowStatuses(page).contains(QStringLiteral("下载中")),
                             kWait);
    QVERIFY(value(DownloadDatabase::instance().writeGroup({{"DROP TRIGGER refuse_marks", {}}},
                                                          DbTaskPriority::medium)));
}

QTEST_MAIN(TestRunControl)
#include "tst_run_control.moc"
