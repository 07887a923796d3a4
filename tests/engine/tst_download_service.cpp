#include "core/files/folders.h"
#include "core/download/background_download_service.h"
#include "core/download/runs.h"
#include "core/proxy/proxy_setting.h"
#include "engine_fixture.h"
#include "log_capture.h"
#include "record_builder.h"
#include "raw_fault_server.h"
#include "unreachable_proxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace engine_test;

namespace {

constexpr qint64 kUser = 1203;
constexpr qint64 kProject = 88;

struct Record {
    qint64 id;
    QString json;
    QString folder;
    int status = 0;
    QString storedName;
};

QString pdfJson(const QString &fileName, const QString &link) {
    return compactJson(QJsonObject{{"id", 1}, {"fileName", fileName}, {"linkUrl", link}});
}

DownloadRecord downloadRecord(qint64 id, int status, const QString &studentName, const QString &json,
                              const QString &folder, const QString &storedName) {
    return testsupport::RecordBuilder(id)
        .studentNo(QStringLiteral("S%1").arg(id))
        .project(kProject, QStringLiteral("期中作文"))
        .user(kUser)
        .status(status)
        .student(studentName)
        .inClass(QStringLiteral("三班"))
        .subject(QStringLiteral("1"))
        .pdf(json)
        .savedAs(folder, storedName);
}

bool insert(const Record &r) {
    return run(DownloadDatabase::instance().insertOrReplaceRecord(
                   downloadRecord(r.id, r.status, QStringLiteral("学生"), r.json, r.folder, r.storedName)))
        .ok();
}

int statusOf(qint64 id) {
    return int(records(kUser, kProject).value(id).status);
}

QString reasonOf(qint64 id) {
    return records(kUser, kProject).value(id).errorMsg.value_or(QStringLiteral("(NULL)"));
}

BackgroundDownloadService::Options quickOptions() {
    BackgroundDownloadService::Options options;
    // One try per record: these tests follow a single transfer's fault; the automatic retries
    // have tests of their own.
    options.retryDelaysMs.clear();
    return options;
}

Outcome<int> runDownload(int status, const BackgroundDownloadService::Options &options = quickOptions()) {
    BackgroundDownloadService service(kProject, static_cast<DownloadStatus>(status), options);
    return run(service.startDownloadFromLocalDb());
}

} // namespace

class TestDownloadService : public QObject {
    Q_OBJECT

private:
    demo::DemoServer *server = nullptr;
    QTemporaryDir *saveRoot = nullptr;
    int testNumber = 0;

    QString folder(const QString &name) const { return saveRoot->filePath(name); }
    QString link(const QString &file) const { return server->baseUrl() + QStringLiteral("files/") + file; }

private slots:
    void initTestCase() {
        QVERIFY(freshStorage());
        StorageService::setInt(QStringLiteral("uId"), kUser);
    }

    void init() {
        server = new demo::DemoServer;
        server->start();
        saveRoot = new QTemporaryDir;
        QVERIFY(saveRoot->isValid());
        QVERIFY(freshDatabase(QStringLiteral("download-%1").arg(++testNumber)));
    }

    void cleanup() {
        delete server;
        delete saveRoot;
        QVERIFY(download::Runs::instance().running().isEmpty());
    }

    // Every pending record is downloaded, six at a time; a record inserted while the run is
    // under way belongs to it, and the run ends at the first read that finds nothing more.
    void pendingRunDownloadsEverythingSixAtATime() {
        const int count = 14;
        const qint64 size = 20 * 1024;
        const QString target = folder(QStringLiteral("期中作文/一中/三班"));
        for (int i = 0; i < count; ++i) {
            const QString file = QStringLiteral("p%1.pdf").arg(i);
            server->addFile(file, size);
            QVERIFY(insert({100 + i, pdfJson(QStringLiteral("成绩%1").arg(i), link(file)), target, 0,
                            QStringLiteral("成绩%1.pdf").arg(i)}));
        }
        // The harvest's name ends in .PDF.pdf; the service writes its own name back first.
        server->addFile(QStringLiteral("upper.pdf"), size);
        QVERIFY(insert({200, pdfJson(QStringLiteral("report.PDF"), link(QStringLiteral("upper.pdf"))), target,
                        0, QStringLiteral("report.PDF.pdf")}));
        server->addFile(QStringLiteral("late.pdf"), size);
        // The bodies wait until six transfers are open: six at once is seen however the
        // machine schedules the slots' starts.
        server->holdFileBodies(true);

        BackgroundDownloadService service(kProject, DownloadStatus::Downloading, download::Options());
        QElapsedTimer clock;
        clock.start();
        std::optional<QCoro::Task<qint64>> lateInsert;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            // (Released after 30 s regardless, so a run that never opens six fails the count
            // below instead of hanging.)
            const bool six = server->downloadsInFlight() == BackgroundDownloadService::parallelDownloads;
            // Inserted while the run's first six transfers hold: the run has read its list already.
            if (six && !lateInsert)
                lateInsert = DownloadDatabase::instance().insertOrReplaceRecord(
                    downloadRecord(300, 0, QStringLiteral("迟到"),
                                   pdfJson(QStringLiteral("迟到"), link(QStringLiteral("late.pdf"))), target,
                                   QStringLiteral("迟到.pdf")));
            if ((six && lateInsert) || clock.elapsed() > 30000)
                server->holdFileBodies(false);
        });
        watch.start();
        const Outcome<int> taken = run(service.startDownloadFromLocalDb());
        watch.stop();

        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, count + 2);
        QVERIFY(lateInsert.has_value());
        QCOMPARE(server->maxConcurrentDownloads(), BackgroundDownloadService::parallelDownloads);
        QCOMPARE(server->downloadsServed(), count + 2);

        const auto rows = records(kUser, kProject);
        QCOMPARE(rows.size(), count + 2);
        for (const DownloadRecord &record : rows)
            QCOMPARE(record.status, DownloadStatus::Completed);
        for (int i = 0; i < count; ++i)
            QCOMPARE(readAll(target + QStringLiteral("/成绩%1.pdf").arg(i)),
                     demo::makePdf(QStringLiteral("p%1.pdf").arg(i), size));
        QCOMPARE(rows.value(200).fileName, QStringLiteral("report.PDF"));
        QCOMPARE(readAll(target + "/report.PDF"), demo::makePdf(QStringLiteral("upper.pdf"), size));
        QVERIFY(!QFile::exists(target + "/report.PDF.pdf"));
        QCOMPARE(readAll(target + "/迟到.pdf"), demo::makePdf(QStringLiteral("late.pdf"), size));
    }

    void automaticRetries_data() {
        QTest::addColumn<int>("failStatus"); // 0: half the body, then the connection closes
        QTest::addColumn<int>("failures");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("reason"); // empty: completed
        // Every wait the pipeline announced before a next try lies within these (the schedule
        // below is 20, 40, 80 ms with a quarter of jitter; a Retry-After of 1 s is honoured up
        // to the 1.5 s cap).
        QTest::addColumn<int>("minWaitMs");
        QTest::addColumn<int>("maxWaitMs");
        QTest::newRow("503 with Retry-After, then the file") << 503 << 2 << QByteArray("1") << 3 << "" << 1000 << 1000;
        QTest::newRow("cut body twice, then the file") << 0 << 2 << QByteArray() << 3 << "" << 15 << 50;
        QTest::newRow("429 three times, then the file") << 429 << 3 << QByteArray() << 4 << "" << 15 << 100;
        QTest::newRow("Retry-After of days is capped") << 503 << 1 << QByteArray("864000") << 2 << "" << 1500 << 1500;
        QTest::newRow("negative Retry-After is ignored") << 503 << 1 << QByteArray("-5") << 2 << "" << 15 << 25;
        QTest::newRow("garbage Retry-After is ignored") << 503 << 1 << QByteArray("soon, maybe") << 2 << "" << 15
                                                        << 25;
        QTest::newRow("a 500 that never heals") << 500 << 99 << QByteArray() << 4 << "服务器出错，已尝试 4 次（HTTP 500）" << 15
                                                << 100;
        QTest::newRow("404 is tried once") << 404 << 99 << QByteArray() << 1 << "服务器上没有这份报告（HTTP 404）" << 0 << 0;
        QTest::newRow("403 is tried once") << 403 << 99 << QByteArray() << 1 << "服务器拒绝下载这份报告，下载链接可能已过期（HTTP 403）" << 0 << 0;
    }

    // A transfer that fails in a way waiting can mend is tried again by itself after the wait
    // the schedule or the server's Retry-After gives, and the run ends only once nothing
    // waits; what cannot heal fails at its first try.
    void automaticRetries() {
        QFETCH(int, failStatus);
        QFETCH(int, failures);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, requests);
        QFETCH(QString, reason);
        QFETCH(int, minWaitMs);
        QFETCH(int, maxWaitMs);
        const qint64 size = 32 * 1024;
        const QString target = folder("retry");
        server->addFile("flaky.pdf", size);
        server->failFileTimes("flaky.pdf", failStatus, failures, retryAfter);
        server->addFile("fine.pdf", size);
        QVERIFY(insert({1, pdfJson("flaky", link("flaky.pdf")), target, 0, "flaky.pdf"}));
        QVERIFY(insert({2, pdfJson("fine", link("fine.pdf")), target, 0, "fine.pdf"}));

        BackgroundDownloadService::Options options = quickOptions();
        options.retryDelaysMs = {20, 40, 80};
        options.maxRetryAfterMs = 1500; // a Retry-After of 1 s is honoured, days are not
        const testsupport::LogCapture log("lexoria.core.transfer");
        const Outcome<int> taken = runDownload(0, options);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 2);
        QCOMPARE(server->fileRequests("flaky.pdf"), requests);
        const QStringList waits =
            log.matches(QRegularExpression(QStringLiteral("^record 1 try \\d+ failed: .* next try in (\\d+) ms$")));
        QCOMPARE(waits.size(), requests - 1);
        for (const QString &wait : waits)
            QVERIFY2(wait.toInt() >= minWaitMs && wait.toInt() <= maxWaitMs, qPrintable(waits.join(' ')));
        QCOMPARE(statusOf(2), int(DownloadStatus::Completed));
        if (reason.isEmpty()) {
            QCOMPARE(statusOf(1), int(DownloadStatus::Completed));
            QCOMPARE(readAll(target + "/flaky.pdf"), demo::makePdf("flaky.pdf", size));
        } else {
            QCOMPARE(statusOf(1), int(DownloadStatus::Failed));
            QCOMPARE(reasonOf(1), reason);
            QVERIFY(!QFile::exists(target + "/flaky.pdf"));
        }
    }

    void linkShareBoundsTheRun_data() {
        QTest::addColumn<int>("maxKilobytesPerSecond");
        QTest::newRow("two at once, 256 KB/s") << 256;
        QTest::newRow("two at once, no cap") << 0;
    }

    // The teacher's share of the link: never more transfers at once than set, and a cap on the
    // rate that pauses the transfers (its arithmetic has a table of its own, rules_transfer_pacing).
    void linkShareBoundsTheRun() {
        QFETCH(int, maxKilobytesPerSecond);
        const int count = 8;
        const qint64 size = 64 * 1024;
        const QString target = folder("share");
        for (int i = 0; i < count; ++i) {
            const QString file = QStringLiteral("s%1.pdf").arg(i);
            server->addFile(file, size);
            QVERIFY(insert({300 + i, pdfJson(file, link(file)), target, 0, file}));
        }
        server->holdFileBodies(true);
        QTimer release;
        release.setInterval(10);
        connect(&release, &QTimer::timeout, this, [&] {
            if (server->downloadsInFlight() == 2)
                server->holdFileBodies(false);
        });
        release.start();
        BackgroundDownloadService::Options options = quickOptions();
        options.parallelTransfers = 2;
        options.maxKilobytesPerSecond = maxKilobytesPerSecond; // 512 KB in all: about two seconds at 256
        const testsupport::LogCapture log("lexoria.core.transfer");
        const Outcome<int> taken = runDownload(0, options);
        release.stop();
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, count);
        QCOMPARE(server->maxConcurrentDownloads(), 2);
        // One line per transfer, each with the times the cap paused it: a transfer of 64 KB over
        // loopback outruns a bucket of 32 KB at the start and 64 KB at most.
        const QStringList pauses =
            log.matches(QRegularExpression(QStringLiteral(" paused by the rate cap (\\d+) ok$")));
        QCOMPARE(pauses.size(), count);
        int paused = 0;
        for (const QString &times : pauses)
            paused += times.toInt();
        if (maxKilobytesPerSecond > 0)
            QVERIFY2(paused > 0, qPrintable(pauses.join(' ')));
        else
            QCOMPARE(paused, 0);
        for (int i = 0; i < count; ++i)
            QCOMPARE(statusOf(300 + i), int(DownloadStatus::Completed));
    }

    void failedTransfersLeaveNoPartialFile_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("oldFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("404, no file before") << "404" << false << "服务器上没有这份报告（HTTP 404）";
        QTest::newRow("500 keeps the old file") << "500" << true << "服务器出错（HTTP 500）";
        QTest::newRow("dropped mid-body, no file before") << "drop" << false << "网络异常：数据不完整";
        QTest::newRow("dropped mid-body keeps the old file") << "drop" << true << "网络异常：数据不完整";
    }

    // A failure never leaves a part under the final name, nor replaces a good file.
    void failedTransfersLeaveNoPartialFile() {
        QFETCH(QString, failure);
        QFETCH(bool, oldFile);
        QFETCH(QString, reason);
        const QString target = folder(QStringLiteral("班"));
        QVERIFY(QDir().mkpath(target));
        server->addFile(QStringLiteral("bad.pdf"), 512 * 1024);
        server->addFile(QStringLiteral("good.pdf"), 8 * 1024);
        if (failure == "drop")
            server->dropFileMidBody(QStringLiteral("bad.pdf"));
        else
            server->failFile(QStringLiteral("bad.pdf"), failure.toInt());
        const QByteArray oldBytes = "%PDF- an earlier good download";
        if (oldFile) {
            QFile file(target + "/bad.pdf");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(oldBytes);
        }
        QVERIFY(insert({1, pdfJson("bad.pdf", link("bad.pdf")), target, 0, "bad.pdf"}));
        QVERIFY(insert({2, pdfJson("good.pdf", link("good.pdf")), target, 0, "good.pdf"}));

        const Outcome<int> taken = runDownload(0);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 2);
        QCOMPARE(statusOf(1), 2);
        QCOMPARE(statusOf(2), 1);
        QCOMPARE(reasonOf(1), reason);
        QCOMPARE(reasonOf(2), QString());
        QCOMPARE(QFile::exists(target + "/bad.pdf"), oldFile);
        if (oldFile)
            QCOMPARE(readAll(target + "/bad.pdf"), oldBytes);
        // No temporary part is left behind either.
        const QStringList expected = oldFile ? QStringList{"bad.pdf", "good.pdf"} : QStringList{"good.pdf"};
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    void recordsThatCannotBeFetched_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("withFolder");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("reason");
        QTest::newRow("file: scheme")
            << pdfJson("a", "file://" + QFINDTESTDATA("engine_fixture.h")) << true << "a.pdf"
            << "链接无效：不支持的协议";
        QTest::newRow("ftp: scheme") << pdfJson("a", "ftp://127.0.0.1/files/a.pdf") << true << "a.pdf"
                                     << "链接无效：不支持的协议";
        QTest::newRow("empty link") << pdfJson("a", "") << true << "a.pdf"
                                    << "链接无效：没有下载地址";
        QTest::newRow("empty object") << "{}" << true << "ry_.pdf"
                                      << "链接无效：没有下载地址";
        QTest::newRow("json not an object") << "[1]" << true << "a.pdf"
                                            << "链接无效：记录数据损坏";
        QTest::newRow("json empty") << "" << true << ""
                                    << "链接无效：记录数据损坏";
        QTest::newRow("no folder") << "LINK" << false << "a.pdf"
                                   << "报告数据不完整：缺少文件路径";
    }

    // Status 2 without a request and without a file; the record still counts as taken up.
    void recordsThatCannotBeFetched() {
        QFETCH(QString, json);
        QFETCH(bool, withFolder);
        QFETCH(QString, storedName);
        QFETCH(QString, reason);
        server->addFile("a.pdf", 1024);
        if (json == "LINK")
            json = pdfJson("a", link("a.pdf"));
        const QString target = withFolder ? folder("x") : QString();
        QVERIFY(insert({7, json, target, 0, storedName}));

        const Outcome<int> taken = runDownload(0);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 1);
        QCOMPARE(statusOf(7), 2);
        QCOMPARE(reasonOf(7), reason);
        QCOMPARE(server->fileRequests("a.pdf"), 0);
        QVERIFY(QDir(folder("x")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void redirects_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("status");
        QTest::newRow("three hops followed") << 3 << 1;
        QTest::newRow("five hops followed") << 5 << 1;
        QTest::newRow("six hops are too many") << 6 << 2;
    }

    void redirects() {
        QFETCH(int, hops);
        QFETCH(int, status);
        server->addFile("moved.pdf", 4096);
        server->redirectFile("moved.pdf", hops);
        QVERIFY(insert({9, pdfJson("moved", link("moved.pdf")), folder("r"), 0, "moved.pdf"}));
        const Outcome<int> taken = runDownload(0);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(statusOf(9), status);
        if (status == 1)
            QCOMPARE(readAll(folder("r/moved.pdf")), demo::makePdf("moved.pdf", 4096));
        else
            QVERIFY(!QFile::exists(folder("r/moved.pdf")));
        QCOMPARE(reasonOf(9), status == 1 ? QString() : QStringLiteral("网络异常：重定向次数过多"));
    }

    // One run of a project at a time: a second pending run and a retry started through the run
    // owner wait for the first to end, so no record is fetched twice.
    void oneRunPerProject() {
        server->addFile("slow.pdf", 4096);
        server->setFileDelayMs(3000);
        QVERIFY(insert({11, pdfJson("slow", link("slow.pdf")), folder("s"), 0, "slow.pdf"}));
        download::Runs &runs = download::Runs::instance();

        QCoro::Task<download::RunEnd> firstRun = runs.run(kProject, DownloadStatus::Downloading, quickOptions());
        QVERIFY(waitUntil([&] { return server->fileRequests("slow.pdf") == 1; })); // record 11 is under way
        QVERIFY(runs.isRunning(kProject));
        QCoro::Task<download::RunEnd> second = runs.run(kProject, DownloadStatus::Downloading, quickOptions());
        QCoro::Task<download::RunEnd> retry = runs.run(kProject, DownloadStatus::Failed, quickOptions());
        QVERIFY(!second.isReady() && !retry.isReady());

        const Outcome<download::RunEnd> firstEnd = run(std::move(firstRun));
        QVERIFY2(firstEnd.ok(), qPrintable(firstEnd.error));
        QCOMPARE(firstEnd.value->takenUp, 1);
        QCOMPARE(firstEnd.value->kind, download::RunEnd::Kind::Completed);
        const Outcome<download::RunEnd> secondEnd = run(std::move(second));
        const Outcome<download::RunEnd> retryEnd = run(std::move(retry));
        QVERIFY(secondEnd.ok() && retryEnd.ok());
        QCOMPARE(secondEnd.value->takenUp, 0);
        QCOMPARE(retryEnd.value->takenUp, 0);
        QCOMPARE(statusOf(11), 1);
        QCOMPARE(server->fileRequests("slow.pdf"), 1);
    }

    // Records added while a pending run is under way come with a start of the pending run:
    // whether the run under way takes them or the one that follows it, each is fetched once
    // and no run is left waiting for more.
    void pendingStartWhileRunningTakesNewRecords() {
        server->addFile("slow.pdf", 4096);
        server->addFile("new.pdf", 4096);
        server->setFileDelayMs(1500);
        QVERIFY(insert({11, pdfJson("slow", link("slow.pdf")), folder("s"), 0, "slow.pdf"}));
        download::Runs &runs = download::Runs::instance();
        QSignalSpy ended(&runs, &download::Runs::ended);

        runs.startPending(kProject, quickOptions());
        QVERIFY(waitUntil([&] { return server->fileRequests("slow.pdf") == 1; }));
        QVERIFY(insert({12, pdfJson("new", link("new.pdf")), folder("s"), 0, "new.pdf"}));
        runs.startPending(kProject, quickOptions());

        QVERIFY(waitUntil([&] { return runs.running().isEmpty() && statusOf(12) == 1; }));
        QCOMPARE(statusOf(11), 1);
        QCOMPARE(server->fileRequests("slow.pdf"), 1);
        QCOMPARE(server->fileRequests("new.pdf"), 1);
        QVERIFY(ended.size() >= 1);
    }

    // The retry run sets each failed record to 0 while it runs, then to 1 or 2.
    void retryRunGoesThroughDownloading() {
        server->addFile("r1.pdf", 2048);
        server->addFile("r2.pdf", 2048);
        server->setFileDelayMs(2500);
        QVERIFY(insert({21, pdfJson("r1", link("r1.pdf")), folder("t"), 2, "r1.pdf"}));
        QVERIFY(insert({22, pdfJson("r2", link("r2.pdf")), folder("t"), 2, "r2.pdf"}));
        QVERIFY(insert({23, pdfJson("r3", link("missing.pdf")), folder("t"), 2, "r3.pdf"}));
        QVERIFY(insert({24, pdfJson("r4", link("r1.pdf")), folder("t"), 1, "r4.pdf"})); // not failed
        for (const qint64 id : {21, 22, 23})
            QVERIFY(run(DownloadDatabase::instance().updateStatusAndReason(id, DownloadStatus::Failed,
                                                                           QStringLiteral("连接超时")))
                        .ok());

        BackgroundDownloadService retry(kProject, DownloadStatus::Failed, quickOptions());
        QCoro::Task<int> retryRun = retry.startDownloadFromLocalDb();
        QVERIFY(
            waitUntil([&] { return server->fileRequests("r1.pdf") + server->fileRequests("r2.pdf") == 2; }));
        QCOMPARE(statusOf(21), 0); // downloading while the transfer runs, the old reason gone
        QCOMPARE(statusOf(22), 0);
        QCOMPARE(reasonOf(21), QString());
        QVERIFY(!retryRun.isReady());

        const Outcome<int> taken = run(std::move(retryRun));
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 3);
        QCOMPARE(statusOf(21), 1);
        QCOMPARE(statusOf(22), 1);
        QCOMPARE(statusOf(23), 2);
        QCOMPARE(statusOf(24), 1);
        QCOMPARE(reasonOf(21), QString());
        QCOMPARE(reasonOf(23), QStringLiteral("服务器上没有这份报告（HTTP 404）"));
        QVERIFY(!QFile::exists(folder("t/r4.pdf")));
    }

    void faultsEndAsTheyShould_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain file") << "none" << 1 << "";
        QTest::newRow("gzip body is decoded") << "gzip" << 1 << "";
        QTest::newRow("unknown content encoding")
            << "unknown-encoding" << 2 << "不是PDF文件：无法解码的内容编码";
        QTest::newRow("empty 200 body") << "empty-body" << 2 << "不是PDF文件：内容为空";
        QTest::newRow("HTML page with 200") << "html" << 2 << "不是PDF文件：缺少PDF文件头";
        QTest::newRow("closed without a length") << "no-length" << 2 << "不是PDF文件：文件不完整";
        QTest::newRow("chunked body cut") << "chunked-cut" << 2 << "网络异常：数据不完整";
        QTest::newRow("length shorter than the file") << "short-length" << 2 << "不是PDF文件：文件不完整";
        QTest::newRow("dropped mid-body") << "drop" << 2 << "网络异常：数据不完整";
        QTest::newRow("404") << "404" << 2 << "服务器上没有这份报告（HTTP 404）";
        QTest::newRow("500") << "500" << 2 << "服务器出错（HTTP 500）";
        QTest::newRow("headers, then silence") << "silence" << 2 << "连接超时";
        QTest::newRow("one byte every 3 s") << "drip" << 2 << "连接超时";
        QTest::newRow("ten bytes a second") << "drip:100" << 2 << "网络太慢";
        QTest::newRow("network login page on another host")
            << "portal" << 2 << "网络需要认证（可能是校园网登录页面）";
        QTest::newRow("redirect to file:") << "raw:redirect-file" << 2 << "链接无效：不支持的协议";
        QTest::newRow("redirect to ftp:") << "raw:redirect-ftp" << 2 << "链接无效：不支持的协议";
        QTest::newRow("endless header") << "raw:huge-header" << 2 << "网络异常：响应头过大";
        QTest::newRow("headers byte by byte") << "raw:header-drip" << 2 << "连接超时";
        QTest::newRow("endless chunked body") << "raw:endless-chunked" << 2 << "不是PDF文件：文件过大";
    }

    // Whatever a link does, the record ends completed with the whole PDF, or failed with its
    // reason and no file; an earlier good file under the same name stays as it was.
    void faultsEndAsTheyShould() {
        QFETCH(QString, fault);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const qint64 size = 64 * 1024;
        server->addFile("f.pdf", size);
        QString address = link("f.pdf");
        demo::RawFaultServer raw(fault == "raw:header-drip" ? 500 : 0);
        if (fault.startsWith("raw:")) {
            raw.start();
            address = raw.baseUrl() + fault.mid(4);
        } else if (fault == "drop") {
            server->dropFileMidBody("f.pdf");
        } else if (fault == "404" || fault == "500") {
            server->failFile("f.pdf", fault.toInt());
        } else if (fault == "portal") {
            server->sendFileToPortal("f.pdf");
        } else if (fault == "drip:100") {
            server->setFileFault("f.pdf", demo::FileFault::Drip, 100);
        } else if (fault != "none") {
            server->setFileFault("f.pdf", *demo::fileFaultFromName(fault), fault == "drip" ? 3000 : 0);
        }
        const QString target = folder("f");
        QVERIFY(QDir().mkpath(target));
        const QByteArray oldBytes = demo::makePdf("an earlier download", 2048);
        QFile old(target + "/old.pdf");
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(oldBytes) == oldBytes.size());
        old.close();
        QVERIFY(insert({1, pdfJson("old", address), target, 0, "old.pdf"}));
        QVERIFY(insert({2, pdfJson("new", address), target, 0, "new.pdf"}));

        BackgroundDownloadService::Options options = quickOptions();
        options.stallTimeoutSec = 2;
        options.maxBodyBytes = 1024 * 1024;
        const Outcome<int> taken = runDownload(0, options);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 2);
        const auto rows = records(kUser, kProject);
        for (const qint64 id : {1, 2}) {
            QCOMPARE(int(rows.value(id).status), status);
            QCOMPARE(rows.value(id).errorMsg.value_or(QString()), reason);
        }
        const QByteArray whole = demo::makePdf("f.pdf", size);
        if (status == 1) {
            QCOMPARE(readAll(target + "/old.pdf"), whole);
            QCOMPARE(readAll(target + "/new.pdf"), whole);
        } else {
            QCOMPARE(readAll(target + "/old.pdf"), oldBytes);
            QVERIFY(!QFile::exists(target + "/new.pdf"));
        }
        // Nothing else: no temporary file is left behind.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), status == 1 ? 2 : 1);
        if (fault.startsWith("raw:redirect"))
            QCOMPARE(raw.connectionsAccepted(), 2); // the redirect itself only
    }

    void pdfsOfOtherProducers_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("LibreOffice Calc, soffice --convert-to pdf") << "libreoffice-calc.pdf";
        QTest::newRow("poppler pdfunite, two documents") << "poppler-pdfunite.pdf";
        QTest::newRow("poppler pdfseparate, one page") << "poppler-pdfseparate.pdf";
        QTest::newRow("poppler pdftocairo") << "poppler-pdftocairo.pdf";
    }

    // Real PDFs of other writers pass the body checks (PDF header first, "%%EOF" in the last
    // kilobyte) and are saved byte for byte.
    void pdfsOfOtherProducers() {
        QFETCH(QString, file);
        const QByteArray bytes = readAll(QFINDTESTDATA("pdfs/" + file));
        QVERIFY(bytes.size() > 1024);
        server->addFileContent(file, bytes);
        QVERIFY(insert({1, pdfJson(file, link(file)), folder("p"), 0, file}));
        const Outcome<int> taken = runDownload(0);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(statusOf(1), 1);
        QCOMPARE(readAll(folder("p/") + file), bytes);
    }

    // Six stalled transfers do not hold up the rest: each frees its slot at the stall deadline,
    // the request is never sent again, and the other records are downloaded meanwhile.
    void stalledTransfersFreeTheirSlots() {
        const QString target = folder("s");
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("stall%1.pdf").arg(i);
            server->addFile(name, 4096);
            server->setFileFault(name, demo::FileFault::HeadersThenSilence);
            QVERIFY(insert({100 + i, pdfJson(name, link(name)), target, 0, name}));
        }
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("ok%1.pdf").arg(i);
            server->addFile(name, 4096);
            QVERIFY(insert({200 + i, pdfJson(name, link(name)), target, 0, name}));
        }
        BackgroundDownloadService::Options options = quickOptions();
        options.stallTimeoutSec = 2;
        const Outcome<int> taken = runDownload(0, options);
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        QCOMPARE(*taken.value, 12);
        const auto rows = records(kUser, kProject);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(int(rows.value(100 + i).status), 2);
            QCOMPARE(rows.value(100 + i).errorMsg.value_or(QString()), QStringLiteral("连接超时"));
            QCOMPARE(server->fileRequests(QStringLiteral("stall%1.pdf").arg(i)), 1);
            QCOMPARE(int(rows.value(200 + i).status), 1);
        }
    }

    void noUserIdGivesZero() {
        StorageService::resetForTesting();
        QFile::remove(StorageService::preferenceFilePath());
        QVERIFY(runVoid(StorageService::init()).ok());
        QVERIFY(insert({31, pdfJson("a", link("a.pdf")), folder("u"), 0, "a.pdf"}));
        const Outcome<int> taken = runDownload(0);
        StorageService::setInt(QStringLiteral("uId"), kUser);
        QVERIFY(taken.ok());
        QCOMPARE(*taken.value, 0);
        QCOMPARE(statusOf(31), 0);
    }

    void folderThatCannotBeCreated() {
        QFile blocker(folder("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        files::createFolder(folder("a/b/c"));
        QVERIFY(QFileInfo(folder("a/b/c")).isDir());
        files::createFolder(folder("a/b/c"));
        QVERIFY_THROWS_EXCEPTION(FileError, files::createFolder(folder("file/sub")));
    }

    // Links on an https service with a self-signed certificate: refused until the certificate is
    // trusted; a redirect down to http is never followed.
    void httpsLinks() {
        if (!demo::DemoServer::tlsAvailable())
            QSKIP("the demo service of this build has no TLS (cpp-httplib without OpenSSL on Windows)");
        QTemporaryDir certDir;
        QString cert, key;
        if (!makeCertificate(certDir.path(), &cert, &key))
            QSKIP("openssl cannot make a certificate here");
        delete server;
        server = new demo::DemoServer;
        server->enableTls(cert, key);
        server->start();
        QVERIFY(server->baseUrl().startsWith("https://"));
        server->addFile("tls.pdf", 4096);
        server->addFile("down.pdf", 4096);
        server->redirectFile("down.pdf", 2, true);
        QVERIFY(insert({41, pdfJson("tls", link("tls.pdf")), folder("h"), 0, "tls.pdf"}));
        QVERIFY(insert({42, pdfJson("down", link("down.pdf")), folder("h"), 0, "down.pdf"}));

        const Outcome<int> untrusted = runDownload(0);
        QVERIFY(untrusted.ok());
        QCOMPARE(statusOf(41), 2);
        QCOMPARE(statusOf(42), 2);
        QCOMPARE(reasonOf(41), QStringLiteral("网络异常：证书不受信任（127.0.0.1）"));

        BackgroundDownloadService::Options trusted = quickOptions();
        trusted.caCertificateFile = cert;
        const Outcome<int> retried = runDownload(2, trusted);
        QVERIFY2(retried.ok(), qPrintable(retried.error));
        QCOMPARE(*retried.value, 2);
        QCOMPARE(statusOf(41), 1);
        QCOMPARE(readAll(folder("h/tls.pdf")), demo::makePdf("tls.pdf", 4096));
        QCOMPARE(statusOf(42), 2);
        QCOMPARE(reasonOf(42), QStringLiteral("链接无效：不支持的协议"));
        QVERIFY(!QFile::exists(folder("h/down.pdf")));
        QVERIFY(server->fileRequests("down.pdf") >= 2); // the https hops were followed, the http one not
    }

    // A proxy that refuses connections is said once, as the run's end, and the run stops there:
    // no record is failed one by one for it, every record stays pending, and once the proxy is
    // mended the same records download.
    void refusingProxyEndsTheRun() {
        const int count = 24;
        for (int i = 0; i < count; ++i) {
            const QString file = QStringLiteral("x%1.pdf").arg(i);
            server->addFile(file, 2048);
            QVERIFY(insert({500 + i, pdfJson(QStringLiteral("x%1").arg(i), link(file)), folder("x"), 0, file}));
        }
        const testsupport::UnreachableProxy refusing;
        QVERIFY(refusing.port() != 0);
        const quint16 port = refusing.port();

        download::Runs &runs = download::Runs::instance();
        QSignalSpy ended(&runs, &download::Runs::ended);
        BackgroundDownloadService::Options options = quickOptions();
        options.retryDelaysMs = {20, 40, 80}; // retries on: the proxy is still not tried per record
        const Outcome<download::RunEnd> end = run(runs.run(kProject, DownloadStatus::Downloading, options));
        QVERIFY2(end.ok(), qPrintable(end.error));
        const QString reason = QStringLiteral("无法连接代理服务器 127.0.0.1:%1").arg(port);
        QCOMPARE(end.value->kind, download::RunEnd::Kind::Failed);
        QCOMPARE(end.value->reason, reason);
        QCOMPARE(end.value->text(), QStringLiteral("下载中断：%1（剩余 %2 个待下载）").arg(reason).arg(count));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(runs.lastEnd(kProject)->reason, reason);
        QCOMPARE(server->downloadsServed(), 0);
        const auto rows = records(kUser, kProject);
        QCOMPARE(rows.size(), count);
        for (const DownloadRecord &record : rows) {
            QCOMPARE(record.status, DownloadStatus::Downloading);
            QCOMPARE(record.errorMsg.value_or(QString()), QString());
        }

        proxy::use(proxy::Setting{proxy::Setting::Mode::None, {}, 0, {}, {}});
        const Outcome<download::RunEnd> mended = run(runs.run(kProject, DownloadStatus::Downloading, options));
        QVERIFY2(mended.ok(), qPrintable(mended.error));
        QCOMPARE(mended.value->kind, download::RunEnd::Kind::Completed);
        QCOMPARE(mended.value->takenUp, count);
        for (const DownloadRecord &record : records(kUser, kProject))
            QCOMPARE(record.status, DownloadStatus::Completed);
    }
};

QTEST_GUILESS_MAIN(TestDownloadService)
#include "tst_download_service.moc"
