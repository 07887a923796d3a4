// bench_ui [--reports N] [--screenshots DIR]
// Signs in to the demo service on 127.0.0.1, opens the scope screen of a project of N
// reports (5000 by default), presses "开始下载" and waits until the history screen has
// followed every download to the end. A 10 ms timer records how late each tick arrives;
// the longest stall and the 99th percentile are printed (target: below 50 ms).

#include "core/download/runs.h"
#include "core/api/http_client.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "demo_server.h"
#include "app/main_window.h"
#include "views/harvest_progress_dialog.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "views/scope_page.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Lets the event loop run until done() holds or the bound passes; false on the bound.
bool waitUntil(const std::function<bool()> &done, int boundMs) {
    // The condition is tested before the bound, so a done() that already holds returns true
    // without running any event. Each pass handles what is pending for up to 20 ms and returns
    // early when nothing is, so the loop polls rather than sleeps. One long handler can overrun
    // boundMs, as the clock is read only between passes.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// An empty dir means that no screenshots were asked for, which lets callers call this without
// checking the option themselves.
void grab(QWidget *window, const QString &dir, const QString &name) {
    if (dir.isEmpty())
        return;
    QPixmap shot = window->grab();
    // A modal dialog is a window of its own: paint it over the screen where it stands.
    if (auto *dialog = window->findChild<HarvestProgressDialog *>(); dialog && dialog->isVisible()) {
        QPainter painter(&shot);
        painter.fillRect(shot.rect(), QColor(0, 0, 0, 80));
        const QPixmap inner = dialog->grab();
        painter.drawPixmap((shot.width() - inner.width()) / 2, (shot.height() - inner.height()) / 2, inner);
    }
    shot.save(QDir(dir).filePath(name));
    std::printf("screenshot %s\n", qPrintable(QDir(dir).filePath(name)));
}

// The system's monotonic clock, the one `perf record -k CLOCK_MONOTONIC` stamps its samples with.
double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("reports"), QStringLiteral("reports of the project"), QStringLiteral("n"), QStringLiteral("5000")});
    parser.addOption({QStringLiteral("screenshots"), QStringLiteral("folder for PNGs"), QStringLiteral("dir")});
    parser.addOption({QStringLiteral("show-stalls"), QStringLiteral("print every stall longer than ms, with when and on which screen"), QStringLiteral("ms")});
    parser.addHelpOption();
    parser.process(app);
    const int reports = parser.value(QStringLiteral("reports")).toInt();
    const QString shots = parser.value(QStringLiteral("screenshots"));
    // A negative value switches the stall printout off. An explicit 0 is a real threshold and
    // prints each tick that came late at all.
    const double showStallsMs = parser.isSet(QStringLiteral("show-stalls")) ? parser.value(QStringLiteral("show-stalls")).toDouble() : -1;
    Theme::initResources();
    Theme::apply(app);

    // Declared before the server and the window, so it is destroyed after them and the folder
    // outlives whatever they keep in it. Making it the current directory sends relative paths
    // there too.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    // The profile is chosen before its preference file is looked up and removed, and init() comes
    // last, so a run does not start from an earlier run's preferences.
    StorageService::setProfile(QStringLiteral("bench-ui"));
    QFile::remove(StorageService::preferenceFilePath());
    QCoro::waitFor(StorageService::init());
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(work.filePath(QStringLiteral("data/report.db")));

    demo::DemoServer server;
    server.start();
    server.seedBench(reports, 4);
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(server.baseUrl());
    HttpClient::init(settings);
    // waitFor runs a nested event loop until the coroutine ends, which keeps main() sequential. A
    // refused login returns false before the profile is requested, so true means that both steps
    // succeeded.
    const bool signedIn = QCoro::waitFor([]() -> QCoro::Task<bool> {
        QCoro::Task<LoginResult> login = signin::login(nullptr, QStringLiteral("demo"), QStringLiteral("demo123"), false);
        const LoginResult r = co_await login;
        if (!r.ok())
            co_return false;
        QCoro::Task<bool> profile = signin::getUserProfile(nullptr);
        co_return co_await profile;
    }());
    if (!signedIn) {
        std::fprintf(stderr, "sign-in to the demo service failed\n");
        return 1;
    }
    StorageService::setString(QStringLiteral("last_save_path"), work.filePath(QStringLiteral("pdf")));
    const qint64 userId = StorageService::getInt(QStringLiteral("uId")).value_or(0);

    MainWindow window(QStringLiteral("/none"));
    window.resize(1280, 800);
    // An empty page becomes the bottom of the navigator, so the scope screen is pushed over
    // something as in normal use.
    window.navigator()->replace(new QWidget);
    window.show();
    Project item;
    item.id = QStringLiteral("9001");
    item.title = QStringLiteral("基准测试");
    item.subject = QStringLiteral("1");
    item.score = QStringLiteral("30");
    item.scanCount = QString::number(reports);
    lexoria::detach(window.navigator()->push(new ScopePage(item)), "bench: scope screen");
    // No events run between push() and top(), so this relies on the detached task having placed
    // the page before it first suspends.
    auto *scope = qobject_cast<ScopePage *>(window.navigator()->top());
    // The condition never holds, so this is a plain 300 ms of running events for the screen to
    // settle; the false result is expected and ignored.
    waitUntil([] { return false; }, 300);
    grab(&window, shots, QStringLiteral("scope.png"));

    // The lateness probe.
    std::vector<double> lateMs;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QElapsedTimer total;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // Lateness is the time since the previous tick less the 10 ms interval: a gap of 63 ms
        // counts as 53 ms. A tick that comes early after a stall would go negative and is clamped
        // to 0.
        const double late = std::max(0.0, sinceTick.nsecsElapsed() / 1e6 - 10.0);
        lateMs.push_back(late);
        if (showStallsMs >= 0 && late > showStallsMs)
            std::printf("stall %.1f ms at %.3f s (monotonic clock %.6f s at its end) on %s\n", late,
                        total.elapsed() / 1000.0, monotonicSeconds(),
                        window.navigator()->top() ? window.navigator()->top()->metaObject()->className() : "-");
        // Restarted last, so the probe's own bookkeeping and printing are not charged to the next
        // tick.
        sinceTick.restart();
    });
    // Must be running before the probe, because the first tick already reads it.
    sinceTick.start();
    probe.start();

    total.start();
    bool progressShot = false;
    QObject::connect(scope, &ScopePage::progressTextChanged, [&](const QString &text) {
        // Waits for a text that carries the full total and a count other than 0, for example "/
        // 5000" with at least one report done, so the picture shows work under way. The flag
        // limits it to one picture per run.
        if (!progressShot && text.contains(QStringLiteral("/ %1").arg(reports)) && !text.startsWith(QStringLiteral("已下载 0 "))) {
            progressShot = true;
            grab(&window, shots, QStringLiteral("progress.png"));
            sinceTick.restart(); // the grab is the bench's own work, not the application's
        }
    });
    scope->startButton()->click();
    HistoryDownloadPage *history = nullptr;
    // The condition also assigns history: the cast gives null while another screen is on top,
    // which keeps the wait going for up to ten minutes. Past this point history is not null.
    if (!waitUntil([&] { return (history = qobject_cast<HistoryDownloadPage *>(window.navigator()->top())); }, 600000)) {
        std::fprintf(stderr, "the harvest did not hand over to the history screen\n");
        return 1;
    }
    const double harvestSec = total.elapsed() / 1000.0;
    qint64 completed = 0;
    QElapsedTimer lastCount;
    lastCount.start();
    bool historyShot = false;
    // The wait ends when the completed count reaches the number of reports and no run is active. A
    // download that never completes keeps the count short, so the wait then runs to its 30-minute
    // bound and finished is false.
    const bool finished = waitUntil(
        [&] {
            if (!historyShot && history->model()->completedCount().toLongLong() > 0 && !history->model()->isLoading()) {
                historyShot = true;
                history->render(); // totals otherwise wait for the clock's next tick
                QCoreApplication::processEvents();
                grab(&window, shots, QStringLiteral("history.png"));
                sinceTick.restart();
            }
            completed = history->model()->completedCount().toLongLong();
            return completed >= reports && download::Runs::instance().running().isEmpty();
        },
        1800000);
    // Stopped before the figures are taken, so opening the second history screen below adds
    // nothing to the stall statistics.
    probe.stop();
    const double allSec = total.elapsed() / 1000.0;

    std::sort(lateMs.begin(), lateMs.end());
    const double worst = lateMs.empty() ? 0 : lateMs.back();
    // The index is 99% of the count, rounded down: 150 ticks give 148, the second largest value.
    // With no ticks both figures are 0.
    const double p99 = lateMs.empty() ? 0 : lateMs[std::min(lateMs.size() - 1, size_t(lateMs.size() * 0.99))];
    std::printf("reports %d, harvest %.1f s, all downloads %.1f s (%s), completed %lld, user %lld\n", reports,
                harvestSec, allSec, finished ? "finished" : "NOT finished", completed, userId);
    // The verdict rests on the longest stall alone; p99 is printed for information.
    std::printf("event loop lateness over %zu ticks of 10 ms: longest stall %.1f ms, p99 %.1f ms (target < 50 ms): %s\n",
                lateMs.size(), worst, p99, worst < 50 ? "met" : "NOT met");

    // The history screen opened afresh on the finished project: until its first page is drawn.
    QElapsedTimer opening;
    // Started before the page is constructed, so the figure covers building it as well as loading
    // its first rows.
    opening.start();
    auto *again = new HistoryDownloadPage(item.numericId(), item);
    lexoria::detach(window.navigator()->push(again), "bench: history again");
    const bool shown = waitUntil([&] { return !again->isShowingLoadingView() && !again->recordRows().isEmpty(); }, 60000);
    std::printf("history screen's first page of %d records: %.1f ms (target < 100 ms): %s\n", reports,
                opening.nsecsElapsed() / 1e6, shown && opening.elapsed() < 100 ? "met" : "NOT met");
    // Only unfinished downloads give exit code 2. A missed timing target is printed but leaves the
    // code at 0.
    return finished ? 0 : 2;
}
