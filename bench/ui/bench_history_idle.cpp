// bench_history_idle [--reloads N] [--interval MS] [--records N]
// The history screen left open on a finished project (120 completed records by default): its
// timed reload made every MS milliseconds (20 by default) instead of every 10 s, N times (360
// by default). Prints the heap in use (glibc's mallinfo2) and the resident size after a
// warm-up of 40 reloads and at the end; exits 1 when the heap grew by more than 1 MB.
// Bounded: the reloads stop at N, and the whole run at 10 minutes.

#include "core/storage/download_database.h"
#include "idle_memory.h"
#include "core/storage/storage_service.h"
#include "models/project.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

constexpr qint64 kUser = 1203;
constexpr qint64 kProject = 1001;

} // namespace

int main(int argc, char **argv) {
    qputenv("LEXORIA_NO_KEYCHAIN", "1");
    qputenv("QT_LOGGING_RULES", "lexoria.*.debug=false");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("reloads"), QStringLiteral("Reloads to make."), QStringLiteral("N"), QStringLiteral("360")});
    parser.addOption({QStringLiteral("interval"), QStringLiteral("Reload interval (ms)."), QStringLiteral("MS"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("records"), QStringLiteral("Completed records."), QStringLiteral("N"), QStringLiteral("120")});
    parser.process(app);
    const int reloads = parser.value(QStringLiteral("reloads")).toInt();
    const int warmUp = 40;

    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toUtf8());
    Theme::initResources();
    StorageService::setProfile(QStringLiteral("bench-history-idle"));
    QCoro::waitFor(StorageService::init());
    StorageService::setInt(QStringLiteral("uId"), kUser);
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(work.filePath(QStringLiteral("report.db")));
    QCoro::waitFor(DownloadDatabase::instance().insertOrReplaceRecords(
        idlebench::finishedRecords(kUser, kProject, 500000, parser.value(QStringLiteral("records")).toInt())));

    HistoryDownloadPage::setReloadIntervalForTesting(parser.value(QStringLiteral("interval")).toInt());
    Project project;
    project.id = QString::number(kProject);
    project.title = QStringLiteral("期中作文");
    project.subject = QStringLiteral("1");
    auto *page = new HistoryDownloadPage(kProject, project, download::Options{});
    page->resize(1280, 800);
    page->show();
    HistoryListModel *model = page->model();

    // The application's own loop, as in the window: deferred deletions run only there.
    const quint64 start = model->rowsVersion();
    idlebench::Memory before;
    idlebench::Memory after;
    bool warm = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const quint64 done = model->rowsVersion() - start;
        if (!warm && done >= quint64(warmUp)) {
            warm = true;
            before = idlebench::measure();
        } else if (done >= quint64(reloads)) {
            after = idlebench::measure();
            QCoreApplication::exit(0);
        }
    });
    watch.start();
    QTimer::singleShot(600000, &app, [] { QCoreApplication::exit(2); });
    if (app.exec() != 0) {
        std::fprintf(stderr, "the reloads did not end within 10 minutes\n");
        return 2;
    }
    const qint64 grown = after.heapBytes - before.heapBytes;
    std::printf("reloads %d (warm-up %d), heap in use %.1f KB -> %.1f KB (%+.1f KB, %+.2f KB a reload), "
                "resident %.1f MB -> %.1f MB\n",
                reloads, warmUp, before.heapBytes / 1024.0, after.heapBytes / 1024.0, grown / 1024.0,
                grown / 1024.0 / (reloads - warmUp), before.residentBytes / 1048576.0,
                after.residentBytes / 1048576.0);
    delete page;
    return grown > 1024 * 1024 ? 1 : 0;
}
