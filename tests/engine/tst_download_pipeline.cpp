#include "core/download/transfer/download_pipeline.h"
#include "engine_fixture.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace engine_test;
using namespace std::chrono_literals;

namespace {

// Marks that wait behind a gate, so a test can see what runs while marks are slow.
struct MarkLog {
    bool open = false;
    int calls = 0;
    QList<qint64> marked;
    QStringList missingAtMark; // files a mark found not yet under their final name
    int failures = 0;
};

// Six slots, as the download service runs them, over ids 0..count-1.
QCoro::Task<bool> runSlots(std::shared_ptr<DownloadPipeline> pipeline, QStringList links, QString folder) {
    auto next = std::make_shared<qsizetype>(0);
    auto slot = [](std::shared_ptr<DownloadPipeline> p, std::shared_ptr<qsizetype> position, QStringList urls,
                   QString dir) -> QCoro::Task<> {
        while (*position < urls.size()) {
            const qsizetype id = (*position)++;
            transfer::Request request;
            request.url = urls.at(id).toUtf8();
            request.target = dir + QStringLiteral("/f%1.pdf").arg(id);
            auto fetching = p->fetch(id, request);
            co_await fetching;
        }
    };
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < 6; ++i)
        workers.push_back(slot(pipeline, next, links, folder));
    for (auto &s : workers)
        co_await s;
    auto finishing = pipeline->finish();
    co_await finishing;
    co_return true;
}

} // namespace

class TestDownloadPipeline : public QObject {
    Q_OBJECT

private:
    demo::DemoServer *server = nullptr;
    QTemporaryDir *saveRoot = nullptr;

    static QCoro::Task<> holdMarks(std::shared_ptr<MarkLog> log, QString folder,
                                   QList<DownloadPipeline::Mark> marks) {
        ++log->calls;
        // Durable and named before the mark: the file is there when its record is marked.
        for (const DownloadPipeline::Mark &mark : marks) {
            if (!mark.failure && !QFileInfo::exists(folder + QStringLiteral("/f%1.pdf").arg(mark.id)))
                log->missingAtMark << QString::number(mark.id);
            if (mark.failure)
                ++log->failures;
        }
        while (!log->open) {
            auto wait = QCoro::sleepFor(5ms);
            co_await wait;
        }
        for (const DownloadPipeline::Mark &mark : marks)
            log->marked << mark.id;
    }

    std::shared_ptr<DownloadPipeline> makePipeline(std::shared_ptr<MarkLog> log, QString folder) {
        return DownloadPipeline::create([log, folder](QList<DownloadPipeline::Mark> marks) {
            return holdMarks(log, folder, std::move(marks));
        });
    }

    QStringList serveFiles(int count, qint64 size) {
        QStringList links;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("p%1.pdf").arg(i);
            server->addFile(name, size);
            links << server->baseUrl() + QStringLiteral("files/") + name;
        }
        return links;
    }

private slots:
    void init() {
        server = new demo::DemoServer;
        server->start();
        saveRoot = new QTemporaryDir;
        QVERIFY(saveRoot->isValid());
    }

    void cleanup() {
        delete server;
        delete saveRoot;
    }

    // A slot is free as soon as its body is in: with every mark held back, all transfers still
    // run to the end, six at a time; the held marks then come in a few groups, not one by one.
    void slotsDoNotWaitForMarks() {
        const int count = 40;
        const QStringList links = serveFiles(count, 16 * 1024);
        // The bodies wait until six transfers are open, so six at once is seen whatever the
        // machine's load; then everything runs to the end.
        server->holdFileBodies(true);
        auto log = std::make_shared<MarkLog>();
        auto pipeline = makePipeline(log, saveRoot->path());
        QCoro::Task<bool> running = runSlots(pipeline, links, saveRoot->path());

        QVERIFY(waitUntil([&] { return server->downloadsInFlight() == 6; }, 60000));
        server->holdFileBodies(false);
        QVERIFY(waitUntil([&] { return server->downloadsServed() == count; }, 120000));
        QVERIFY(log->marked.isEmpty());
        QCOMPARE(server->maxConcurrentDownloads(), 6);
        log->open = true;
        const Outcome<bool> done = run(std::move(running));
        QVERIFY2(done.ok(), qPrintable(done.error));
        QCOMPARE(log->marked.size(), count);
        QCOMPARE(log->failures, 0);
        QVERIFY2(log->missingAtMark.isEmpty(), qPrintable(log->missingAtMark.join(',')));
        QVERIFY2(log->calls < count / 2, qPrintable(QString::number(log->calls)));
        for (int i = 0; i < count; ++i)
            QCOMPARE(readAll(saveRoot->filePath(QStringLiteral("f%1.pdf").arg(i))),
                     demo::makePdf(QStringLiteral("p%1.pdf").arg(i), 16 * 1024));
        // Nothing but the finished files: no temporary name is left behind.
        QCOMPARE(QDir(saveRoot->path()).entryList(QDir::Files | QDir::Hidden).size(), count);
    }

    // While marks are held back, transfers stop once the backlog is full, and go on after.
    void backlogIsBounded() {
        const int count = DownloadPipeline::backlogLimit + 40;
        const QStringList links = serveFiles(count, 1024);
        auto log = std::make_shared<MarkLog>();
        auto pipeline = makePipeline(log, saveRoot->path());
        QCoro::Task<bool> running = runSlots(pipeline, links, saveRoot->path());

        QVERIFY(waitUntil([&] { return server->fileRequests(QStringLiteral("p255.pdf")) == 1; }, 120000));
        // The last body that fits is in once the backlog is full; a while more for a transfer
        // that should not start.
        QVERIFY(waitUntil([&] { return pipeline->unmarked() >= DownloadPipeline::backlogLimit; }, 60000));
        pump(300);
        QCOMPARE(pipeline->unmarked(), DownloadPipeline::backlogLimit);
        QCOMPARE(server->fileRequests(QStringLiteral("p256.pdf")), 0);
        log->open = true;
        const Outcome<bool> done = run(std::move(running));
        QVERIFY2(done.ok(), qPrintable(done.error));
        QCOMPARE(log->marked.size(), count);
        QCOMPARE(pipeline->unmarked(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadPipeline)
#include "tst_download_pipeline.moc"
