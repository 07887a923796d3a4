/*
 * Checks how WriteQueue classifies busy errors, retries them with growing waits, shares work among
 * at most three workers and orders waiting writes. The helpers build actions whose outcome is
 * fixed by their arguments, and each run records into a Probe held by shared_ptr, so a test can
 * compare what the actions saw with the queue's own counters. The waits are timers, so after
 * enqueueing, work moves on once a test drives the event loop through runTask or waitFor. Counters
 * are therefore read either straight after enqueueing or once the tasks have settled.
 */
#include "core/storage/write_queue.h"
#include "core/utils/async.h"
#include "task_runner.h"

#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// What a scripted action saw: when each attempt started and how many ran at once.
struct Probe {
    // Must be started before scripted() runs, because attemptTimes holds offsets from that start;
    // timed() does not use it.
    QElapsedTimer clock;
    QList<qint64> attemptTimes;
    QStringList started;
    int running = 0;
    int maxRunning = 0;
};

// Fails `failures` times with `errorText` (numbered by attempt), then gives `value`.
// failures < 0 fails every time; errorText "<int>" throws something that is no std::exception.
QCoro::Task<QVariant> scripted(std::shared_ptr<Probe> probe, int failures, QString errorText,
                               QVariant value) {
    probe->attemptTimes.append(probe->clock.elapsed());
    // Each retry is a fresh call with a new coroutine frame, so the attempt number has to come
    // from the shared probe. With failures = 2, attempts 1 and 2 throw and attempt 3 returns the
    // value.
    const int attempt = int(probe->attemptTimes.size());
    auto pause = lexoria::preciseSleep(1);
    co_await pause;
    if (failures < 0 || attempt <= failures) {
        if (errorText == QLatin1String("<int>"))
            throw 42;
        throw DbError(QStringLiteral("%1 #%2").arg(errorText).arg(attempt));
    }
    co_return value;
}

// Logs its start, holds a worker for `ms`, then gives its name; optionally fails.
QCoro::Task<QVariant> timed(std::shared_ptr<Probe> probe, QString name, int ms, bool fail) {
    probe->started.append(name);
    probe->maxRunning = std::max(probe->maxRunning, ++probe->running);
    auto pause = lexoria::preciseSleep(ms);
    co_await pause;
    // Counted down before the possible throw, so a failing write does not leave running too high.
    --probe->running;
    if (fail)
        throw DbError(QStringLiteral("no such column: nope"));
    co_return name;
}

// The lambda is a plain function that passes copies into timed(), whose coroutine frame then owns
// them; the running write does not depend on the closure staying alive.
WriteQueue::Action timedAction(std::shared_ptr<Probe> probe, QString name, int ms, bool fail = false) {
    return [probe, name, ms, fail] { return timed(probe, name, ms, fail); };
}

// Awaits the tasks one after another, which keeps results[i] matched to tasks[i] whatever order
// they finish in. A throwing task becomes an Outcome that is not ok, so one failure does not cut
// the loop short.
QCoro::Task<QList<testsupport::Outcome<QVariant>>> settleAll(std::vector<QCoro::Task<QVariant>> tasks) {
    QList<testsupport::Outcome<QVariant>> results;
    for (auto &task : tasks) {
        auto settled = testsupport::settle(std::move(task));
        results.append(co_await settled);
    }
    co_return results;
}

} // namespace

// Qt Test calls each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. A failed QCOMPARE or QVERIFY returns from its slot, so later lines may
// rely on earlier checks.
class TestWriteQueue : public QObject {
    Q_OBJECT

private slots:
    void busyErrorTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::newRow("engine locked") << "database is locked (code 5 SQLITE_BUSY)" << true;
        // Mixed case here and lower case two rows below pin that matching ignores case.
        QTest::newRow("table locked") << "Database Table Is Locked" << true;
        QTest::newRow("result name only") << "step failed: SQLITE_BUSY" << true;
        QTest::newRow("locked name lower case") << "sqlite_locked_sharedcache" << true;
        QTest::newRow("missing column") << "no such column: foo (code 1 SQLITE_ERROR)" << false;
        QTest::newRow("not a database") << "file is not a database (code 26 SQLITE_NOTADB)" << false;
        QTest::newRow("empty") << "" << false;
    }
    void busyErrorTexts() {
        QFETCH(QString, text);
        QFETCH(bool, busy);
        QCOMPARE(WriteQueue::isSqliteBusyError(text), busy);
        // The same text must give the same answer as a plain string, as a DbError and as another
        // std::exception.
        QCOMPARE(WriteQueue::isSqliteBusyError(DbError(text)), busy);
        QCOMPARE(WriteQueue::isSqliteBusyError(std::runtime_error(text.toStdString())), busy);
    }

    void retry_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("succeeds");
        // Four attempts are the first try plus three retries; an error that is not busy gets one
        // attempt.
        QTest::newRow("busy every time") << -1 << "SQLITE_BUSY" << 4 << false;
        QTest::newRow("locked twice, then a value") << 2 << "database is locked" << 3 << true;
        QTest::newRow("table locked once") << 1 << "database table is locked" << 2 << true;
        QTest::newRow("missing column") << -1 << "no such column: foo" << 1 << false;
        QTest::newRow("not a std::exception") << -1 << "<int>" << 1 << false;
    }
    void retry() {
        QFETCH(int, failures);
        QFETCH(QString, errorText);
        QFETCH(int, attempts);
        QFETCH(bool, succeeds);

        WriteQueue queue;
        auto probe = std::make_shared<Probe>();
        probe->clock.start();
        const auto result = testsupport::runTask(
            queue.enqueue([=] { return scripted(probe, failures, errorText, QStringLiteral("done")); },
                          DbTaskPriority::medium));

        // These two checks come first because result.value may be dereferenced only when the
        // result is ok.
        QCOMPARE(probe->attemptTimes.size(), attempts);
        QCOMPARE(result.ok(), succeeds);
        if (succeeds) {
            QCOMPARE(result.value->toString(), QStringLiteral("done"));
        } else if (errorText != QLatin1String("<int>")) {
            // The submitter gets the last attempt's error, with its type.
            QCOMPARE(result.error, QStringLiteral("%1 #%2").arg(errorText).arg(attempts));
            QVERIFY(result.isDbError);
        }
        // Waits of 80, 160 and 240 ms before the second, third and fourth attempt.
        for (int i = 1; i < probe->attemptTimes.size(); ++i)
            QVERIFY2(probe->attemptTimes[i] - probe->attemptTimes[i - 1] >= i * 80,
                     qPrintable(QStringLiteral("gap %1 before attempt %2")
                                    .arg(probe->attemptTimes[i] - probe->attemptTimes[i - 1])
                                    .arg(i + 1)));
        QCOMPARE(queue.runningWorkers(), 0);
    }

    void oneWriteStartsOneWorker() {
        WriteQueue queue;
        auto probe = std::make_shared<Probe>();
        auto task = queue.enqueue(timedAction(probe, "only", 10), DbTaskPriority::low);
        // Taken at once by the one worker it started.
        QCOMPARE(queue.runningWorkers(), 1);
        QCOMPARE(queue.queuedCount(), 0);
        QCOMPARE(probe->started, QStringList{"only"});
        const auto result = testsupport::runTask(std::move(task));
        QCOMPARE(result.value->toString(), QStringLiteral("only"));
        QCOMPARE(queue.runningWorkers(), 0);
    }

    void tenWritesOnThreeWorkers() {
        WriteQueue queue;
        auto probe = std::make_shared<Probe>();
        std::vector<QCoro::Task<QVariant>> tasks;
        for (int i = 0; i < 10; ++i)
            tasks.push_back(
                queue.enqueue(timedAction(probe, QString::number(i), 20, i == 4), DbTaskPriority::low));
        // Three of the ten writes start inside enqueue(), which leaves seven waiting.
        QCOMPARE(queue.runningWorkers(), 3);
        QCOMPARE(queue.queuedCount(), 7);

        const auto results = QCoro::waitFor(settleAll(std::move(tasks)));
        QCOMPARE(results.size(), 10);
        for (int i = 0; i < 10; ++i) {
            if (i == 4) {
                // A failing write reaches its own submitter and does not stop its worker.
                QVERIFY(!results[i].ok());
                QCOMPARE(results[i].error, QStringLiteral("no such column: nope"));
            } else {
                QCOMPARE(results[i].value->toString(), QString::number(i));
            }
        }
        // Equality checks both sides: the cap was never exceeded, and three writes really did
        // overlap.
        QCOMPARE(probe->maxRunning, 3);
        QCOMPARE(probe->started.size(), 10);
        QCOMPARE(queue.runningWorkers(), 0);
        QCOMPARE(queue.queuedCount(), 0);
    }

    // landed() waits for every write queued before it, failed ones included, and not for one
    // queued after it: the pending run reads once it completes and sees all earlier inserts.
    void landedWaitsForEarlierWritesOnly() {
        WriteQueue queue;
        QVERIFY(testsupport::runTask(queue.landed()).ok()); // an idle queue: at once
        auto probe = std::make_shared<Probe>();
        std::vector<QCoro::Task<QVariant>> tasks;
        for (int i = 0; i < 5; ++i)
            tasks.push_back(queue.enqueue(timedAction(probe, QString::number(i), 20, i == 1),
                                          i == 4 ? DbTaskPriority::high : DbTaskPriority::low));
        // Called between the fifth and sixth enqueue, because its position in this sequence
        // decides which writes it covers.
        auto landing = queue.landed();
        auto gate = std::make_shared<OneShotEvent>();
        auto laterEnded = std::make_shared<bool>(false);
        // High priority lets this write overtake low ones still waiting, so landing must go by
        // arrival, not by serving order. The lambda is itself a coroutine and reads its captures
        // through the closure, which must therefore outlive the body.
        auto later = queue.enqueue(
            [gate, laterEnded]() -> QCoro::Task<QVariant> {
                co_await *gate;
                *laterEnded = true;
                co_return QVariant(QStringLiteral("later"));
            },
            DbTaskPriority::high);

        // The gate is still closed here, so a landed() that also waited for the later write would
        // never finish.
        QVERIFY(testsupport::runTask(std::move(landing)).ok());
        QCOMPARE(probe->started.size(), 5);
        // The later write does not touch the probe, so zero means the five earlier writes have all
        // ended.
        QCOMPARE(probe->running, 0);
        QVERIFY(!*laterEnded);
        gate->set();
        QCOMPARE(testsupport::runTask(std::move(later)).value->toString(), QStringLiteral("later"));
        const auto results = QCoro::waitFor(settleAll(std::move(tasks)));
        QVERIFY(!results[1].ok());
    }

    void servedByPriorityThenArrival() {
        WriteQueue queue;
        auto probe = std::make_shared<Probe>();
        std::vector<QCoro::Task<QVariant>> tasks;
        auto submit = [&](const QString &name, DbTaskPriority priority) {
            // The busy writes last 100 ms so that they hold all three workers while the rest are
            // queued; otherwise arrival alone would settle the order.
            tasks.push_back(
                queue.enqueue(timedAction(probe, name, name.startsWith("busy") ? 100 : 10), priority));
        };
        for (int i = 0; i < 3; ++i)
            submit(QStringLiteral("busy%1").arg(i), DbTaskPriority::low);
        submit("L1", DbTaskPriority::low);
        submit("L2", DbTaskPriority::low);
        submit("M1", DbTaskPriority::medium);
        submit("H1", DbTaskPriority::high);
        // A medium write that arrives while M1 runs still goes before the queued low ones.
        std::shared_ptr<std::optional<QCoro::Task<QVariant>>> late =
            std::make_shared<std::optional<QCoro::Task<QVariant>>>();
        tasks.push_back(queue.enqueue(
            [probe, late, &queue]() -> QCoro::Task<QVariant> {
                // Queued before timed() logs M2, yet M3 starts after it because the workers are
                // all taken. The task is kept in late, as dropping it would leave the test nothing
                // to wait on.
                late->emplace(queue.enqueue(timedAction(probe, "M3", 10), DbTaskPriority::medium));
                return timed(probe, "M2", 10, false);
            },
            DbTaskPriority::medium));

        const auto results = QCoro::waitFor(settleAll(std::move(tasks)));
        for (const auto &result : results)
            QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(late->has_value());
        // M3 is not in tasks, so it is awaited separately before the final order and worker count
        // are read.
        QVERIFY(testsupport::runTask(std::move(**late)).ok());
        QCOMPARE(probe->started,
                 (QStringList{"busy0", "busy1", "busy2", "H1", "M1", "M2", "M3", "L1", "L2"}));
        QCOMPARE(queue.runningWorkers(), 0);
    }
};

// Provides a QCoreApplication, whose event loop the timers need, without any GUI. The moc include
// below is required because a Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWriteQueue)
#include "tst_write_queue.moc"
