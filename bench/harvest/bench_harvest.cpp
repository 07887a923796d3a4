// bench_harvest: the harvest of a large project (report list read, every record written in one
// transaction), one report page after the other against a few at a time, on loopback and
// through a relay that delays each direction (a school link's round trip).
//
//   bench_harvest --service PATH/bench_service --relay PATH/bench/relay/delay_relay.py
//                 [--reports 20000] [--rounds 3] [--delay-ms 100]
//
// The service runs in a process of its own, so the CPU seconds printed are the client's alone.
// Prints every round and the medians.
#include "core/api/http_client.h"
#include "core/download/report_harvester.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

// Measures how long, and with how much processor time, a full harvest runs over a direct and a
// delayed link, with one page at once and with the fetcher's own number. main starts the service
// and then the relay in front of it, and for each link points HttpClient at it and signs in before
// the rounds begin. harvestOnce gives each round an empty database, so no round profits from the
// one before. The processor time is user plus system time of this process with all its threads;
// the helpers are separate processes and not included.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. An even count gives the
// upper middle value: 4 rounds of 1, 2, 3 and 4 s report 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

// Starts a helper that prints "LISTENING <port>"; 0 when it did not.
int startListening(QProcess &process, const QString &program, const QStringList &arguments) {
    // The helper's errors go straight to the console, which keeps its standard output free for the
    // one line read below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return 0;
    // Waits for a complete line, since output can arrive in pieces. 600 tries of 100 ms bound the
    // wait to about a minute.
    for (int tries = 0; tries < 600 && !process.canReadLine(); ++tries)
        process.waitForReadyRead(100);
    const QByteArray line = process.readLine().trimmed();
    // The prefix is 10 characters long, so "LISTENING 8080" yields 8080. Text that is not a number
    // also becomes 0, the same answer as a failed start.
    return line.startsWith("LISTENING ") ? line.mid(10).toInt() : 0;
}

// Times are in seconds; records is -1 after a refused harvest.
struct Round {
    double wall = 0;
    double cpu = 0;
    int records = 0;
};

Round harvestOnce(const QString &database, int pagesAtOnce) {
    // The connection must be closed before the files go, or it would keep working on the deleted
    // database. The -wal and -shm files go too, because they belong to the old database and must
    // not meet a new one.
    QCoro::waitFor(DownloadDatabase::instance().closeForTesting());
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(database + suffix);
    DownloadDatabase::instance().setDatabasePath(database);
    // Opening creates the new database before the clock starts, so its set-up is not part of the
    // figures.
    QCoro::waitFor(DownloadDatabase::instance().ensureOpen());
    Project item;
    item.id = QStringLiteral("9001");
    item.title = QStringLiteral("基准测试");
    item.subject = QStringLiteral("1");
    ReportHarvester harvester(item, QFileInfo(database).absolutePath() + QStringLiteral("/pdf"));
    harvester.setPagesAtOnce(pagesAtOnce);
    Round round;
    // Both clocks start after the harvester is configured and enclose just the run.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // waitFor wants a value it can make empty; the result is read inside.
    round.records = QCoro::waitFor([](ReportHarvester &h) -> QCoro::Task<int> {
        auto running = h.run();
        const HarvestResult result = co_await running;
        if (!result.ok())
            std::fprintf(stderr, "harvest refused: %s\n", qPrintable(result.refusal().reason));
        co_return result.ok() ? result.value().records : -1;
    }(harvester));
    round.wall = clock.elapsed() / 1000.0;
    round.cpu = cpuSeconds() - cpuBefore;
    return round;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("service"), QStringLiteral("bench_service"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("relay"), QStringLiteral("delay_relay.py"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("reports"), QStringLiteral("reports"), QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("rounds"), QStringLiteral("n"), QStringLiteral("3")});
    parser.addOption({QStringLiteral("delay-ms"), QStringLiteral("relay delay each way"), QStringLiteral("ms"),
                      QStringLiteral("100")});
    parser.addHelpOption();
    parser.process(app);
    const int reports = parser.value(QStringLiteral("reports")).toInt();
    // A value of 0, or one that is not a number, becomes 1, so there is a round to take the median
    // of.
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

    QTemporaryDir work;
    // The helpers inherit this directory. A relative --relay path is therefore looked up inside
    // the temporary folder, so pass absolute paths.
    QDir::setCurrent(work.path());
    qputenv("LEXORIA_NO_KEYCHAIN", "1");
    StorageService::setProfile(QStringLiteral("bench-harvest"));
    // Preferences left by an earlier run are deleted before init can read them. The profile is set
    // first so that the path asked for is this benchmark's.
    QFile::remove(StorageService::preferenceFilePath());
    QCoro::waitFor(StorageService::init());
    DownloadDatabase::prepareEngine();

    QProcess service;
    const int servicePort = startListening(
        service, parser.value(QStringLiteral("service")),
        {"--reports", QString::number(reports), "--size-kb", "1", "--files-dir", work.filePath("files"),
         "--file-base", "http://127.0.0.1:9/"});
    QProcess relay;
    // The relay forwards to the service's port, so it has to start second. If the service failed,
    // it is given port 0 and the check below ends the run.
    const int relayPort = startListening(relay, QStringLiteral("python3"),
                                         {parser.value(QStringLiteral("relay")), "--target",
                                          QString::number(servicePort), "--delay-ms",
                                          parser.value(QStringLiteral("delay-ms"))});
    if (!servicePort || !relayPort) {
        std::fprintf(stderr, "bench_harvest: the service or the relay did not start\n");
        return 1;
    }

    struct Link {
        const char *name;
        int port;
    };
    std::printf("%d reports, %d rounds; wall and CPU seconds of the client\n", reports, rounds);
    for (const Link &link : {Link{"loopback", servicePort}, Link{"relay", relayPort}}) {
        HttpClient::Settings settings;
        settings.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(link.port));
        settings.receiveTimeoutMs = 120000;
        // Done again for each link, so that the sign-in and the harvests after it use that link's
        // address.
        HttpClient::init(settings);
        const LoginResult login = QCoro::waitFor(
            signin::login(nullptr, QStringLiteral("demo"), QStringLiteral("demo123"), false));
        // The profile is requested only after a successful sign-in.
        const bool profiled = login.ok() && QCoro::waitFor(signin::getUserProfile(nullptr));
        if (!profiled) {
            std::fprintf(stderr, "bench_harvest: sign-in over %s failed\n", link.name);
            return 1;
        }
        // 1 is the baseline of one page after the other; the constant is the number taken from
        // ReportListFetch.
        for (const int atOnce : {1, download::ReportListFetch::pagesAtOnce}) {
            std::vector<double> walls, cpus;
            for (int r = 1; r <= rounds; ++r) {
                const Round round = harvestOnce(work.filePath(QStringLiteral("data/report.db")), atOnce);
                std::printf("%-8s %d page(s) at once, round %d: %.2f s, CPU %.2f s, %d records\n", link.name,
                            atOnce, r, round.wall, round.cpu, round.records);
                // Output to a pipe or file is buffered, so without the flush a long run would show
                // nothing until the buffer fills.
                std::fflush(stdout);
                walls.push_back(round.wall);
                cpus.push_back(round.cpu);
            }
            std::printf("%-8s %d page(s) at once: median %.2f s, CPU %.2f s\n", link.name, atOnce, median(walls),
                        median(cpus));
        }
    }
    // The relay stops before the service it connects to. Waiting lets both processes end before
    // their QProcess objects are destroyed.
    relay.kill();
    relay.waitForFinished(10000);
    service.terminate();
    service.waitForFinished(10000);
    return 0;
}
