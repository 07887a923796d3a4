// bench_home_idle [--minutes N] [--warm-up N]
// The home screen left open, signed in to the demo service on 127.0.0.1 with the default
// projects and a finished history of the first one: the clock ticks every second and every
// tick re-reads the rows' completed counts, as in the window. Prints the heap in use (glibc's
// mallinfo2) and the resident size once a minute; exits 1 when the heap grew by more than
// 1 MB from the end of the warm-up (2 minutes by default) to the end (60 minutes by default).
// Bounded: it ends after N minutes.

#include "app/main_window.h"
#include "core/api/http_client.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "idle_memory.h"
#include "core/storage/storage_service.h"
#include "demo_server.h"
#include "views/home_page.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv) {
    qputenv("LEXORIA_NO_KEYCHAIN", "1");
    qputenv("QT_LOGGING_RULES", "lexoria.*.debug=false");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Minutes to stay open."), QStringLiteral("N"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("warm-up"), QStringLiteral("Minutes before the first figure."), QStringLiteral("N"), QStringLiteral("2")});
    parser.process(app);
    const int minutes = parser.value(QStringLiteral("minutes")).toInt();
    const int warmUp = parser.value(QStringLiteral("warm-up")).toInt();
    if (minutes <= warmUp || warmUp < 1) {
        std::fprintf(stderr, "--minutes must be larger than --warm-up, and --warm-up at least 1\n");
        return 2;
    }

    QTemporaryDir work;
    qputenv("XDG_CONFIG_HOME", work.filePath(QStringLiteral("config")).toUtf8());
    Theme::initResources();
    Theme::apply(app);
    StorageService::setProfile(QStringLiteral("bench-home-idle"));
    QCoro::waitFor(StorageService::init());
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(work.filePath(QStringLiteral("report.db")));

    demo::DemoServer server;
    server.start();
    server.seedDefault();
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(server.baseUrl());
    HttpClient::init(settings);
    const bool signedIn = QCoro::waitFor([]() -> QCoro::Task<bool> {
        QCoro::Task<LoginResult> login = signin::login(nullptr, QStringLiteral("demo"), QStringLiteral("demo123"), false);
        const LoginResult r = co_await login;
        if (!r.ok())
            co_return false;
        QCoro::Task<bool> profile = signin::getUserProfile(nullptr);
        const bool read = co_await profile;
        co_return read;
    }());
    if (!signedIn) {
        std::fprintf(stderr, "sign-in to the demo service failed\n");
        return 1;
    }
    const qint64 userId = StorageService::getInt(QStringLiteral("uId")).value_or(0);
    QCoro::waitFor(
        DownloadDatabase::instance().insertOrReplaceRecords(idlebench::finishedRecords(userId, 1001, 700000, 120)));

    MainWindow window(QStringLiteral("/home"));
    window.resize(1280, 800);
    window.show();

    // The application's own loop, as in the window: deferred deletions run only there.
    idlebench::Memory atWarmUp;
    int minute = 0;
    int status = 0;
    QTimer everyMinute;
    everyMinute.setInterval(60000);
    QObject::connect(&everyMinute, &QTimer::timeout, &app, [&] {
        ++minute;
        const idlebench::Memory now = idlebench::measure();
        if (minute == warmUp)
            atWarmUp = now;
        std::printf("minute %3d  heap in use %9.1f KB  resident %6.1f MB  project rows %lld\n", minute,
                    now.heapBytes / 1024.0, now.residentBytes / 1048576.0,
                    qlonglong(window.findChildren<QWidget *>(QStringLiteral("projectRow")).size()));
        std::fflush(stdout);
        if (minute < minutes)
            return;
        const qint64 grown = now.heapBytes - atWarmUp.heapBytes;
        std::printf("home screen open %d minutes: heap %+.1f KB from minute %d to minute %d, resident %.1f MB -> %.1f MB\n",
                    minutes, grown / 1024.0, warmUp, minutes, atWarmUp.residentBytes / 1048576.0,
                    now.residentBytes / 1048576.0);
        status = grown > 1024 * 1024 ? 1 : 0;
        QCoreApplication::exit(0);
    });
    everyMinute.start();
    app.exec();
    return status;
}
