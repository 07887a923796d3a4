#include <QtTest>

#include "core/download/transfer/download_pipeline.h"
#include "core/download/transfer/rate_bucket.h"

#include <limits>

// A take of the rate bucket at a moment, and what it must answer.
struct BucketStep {
    qint64 atMs = 0;
    qint64 length = 0;
    bool passes = false;
    int waitMs = 0; // after a refusal: the wait it names
};
using BucketSteps = QList<BucketStep>;
Q_DECLARE_METATYPE(BucketSteps)

namespace {

constexpr qint64 KB = 1024;

BucketStep passes(qint64 atMs, qint64 length) {
    return {atMs, length, true, 0};
}

BucketStep refused(qint64 atMs, qint64 length, int waitMs) {
    return {atMs, length, false, waitMs};
}

} // namespace

// The pacing of the PDF transfers as pure rules: the wait before a next try, and the rate cap's
// token bucket, fed with the times a table gives.
class TestTransferPacing : public QObject {
    Q_OBJECT

private slots:
    void retryDelay_data() {
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<int>("maxRetryAfterMs");
        QTest::addColumn<int>("tries");
        QTest::addColumn<qint64>("retryAfterSeconds");
        QTest::addColumn<double>("spread");
        QTest::addColumn<int>("delayMs");
        const QList<int> standard{2000, 8000, 30000};
        QTest::newRow("first try, no jitter") << standard << 120000 << 1 << qint64(-1) << 0.0 << 2000;
        QTest::newRow("first try, a quarter shorter") << standard << 120000 << 1 << qint64(-1) << -1.0 << 1500;
        QTest::newRow("first try, a quarter longer") << standard << 120000 << 1 << qint64(-1) << 1.0 << 2500;
        QTest::newRow("second try") << standard << 120000 << 2 << qint64(-1) << 0.0 << 8000;
        QTest::newRow("third try, half way up") << standard << 120000 << 3 << qint64(-1) << 0.5 << 33750;
        QTest::newRow("past the schedule: its last step") << standard << 120000 << 9 << qint64(-1) << 0.0 << 30000;
        QTest::newRow("no try yet: the first step") << standard << 120000 << 0 << qint64(-1) << 0.0 << 2000;
        QTest::newRow("spread beyond 1 holds at a quarter") << standard << 120000 << 1 << qint64(-1) << 7.0 << 2500;
        QTest::newRow("spread below -1 holds at a quarter") << standard << 120000 << 1 << qint64(-1) << -7.0 << 1500;
        QTest::newRow("no schedule") << QList<int>{} << 120000 << 1 << qint64(-1) << 1.0 << 0;
        QTest::newRow("a step too short to jitter") << QList<int>{3} << 120000 << 1 << qint64(-1) << 1.0 << 3;
        QTest::newRow("Retry-After longer than the step") << standard << 120000 << 1 << qint64(10) << 1.0 << 10000;
        QTest::newRow("Retry-After shorter than the step") << standard << 120000 << 2 << qint64(1) << -1.0 << 6000;
        QTest::newRow("Retry-After of 0 is no Retry-After") << standard << 120000 << 1 << qint64(0) << 0.0 << 2000;
        QTest::newRow("Retry-After of days: the cap") << standard << 120000 << 1 << qint64(864000) << 0.0 << 120000;
        QTest::newRow("Retry-After at the top of qint64: the cap")
            << standard << 120000 << 1 << std::numeric_limits<qint64>::max() << 0.0 << 120000;
        QTest::newRow("a cap between whole seconds") << QList<int>{20} << 1500 << 1 << qint64(2) << -1.0 << 1500;
        QTest::newRow("Retry-After under a cap between whole seconds")
            << QList<int>{20} << 1500 << 1 << qint64(1) << 1.0 << 1000;
    }
    void retryDelay() {
        QFETCH(QList<int>, steps);
        QFETCH(int, maxRetryAfterMs);
        QFETCH(int, tries);
        QFETCH(qint64, retryAfterSeconds);
        QFETCH(double, spread);
        QFETCH(int, delayMs);
        DownloadPipeline::Settings settings;
        settings.retryDelaysMs = steps;
        settings.maxRetryAfterMs = maxRetryAfterMs;
        QCOMPARE(DownloadPipeline::retryDelayMs(settings, tries, retryAfterSeconds, spread), delayMs);
    }

    void rateBucket_data() {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<BucketSteps>("steps");
        // 8000 B/s: an eighth of a second (1000 B) to start with, a quarter second (2000 B) at
        // most saved up, 8 B a millisecond.
        QTest::newRow("no cap: everything passes")
            << qint64(0) << BucketSteps{passes(0, 100 * KB * KB), passes(0, 100 * KB * KB)};
        QTest::newRow("the first chunk has an eighth of a second")
            << qint64(8000) << BucketSteps{passes(0, 1000), refused(0, 1, 1)};
        QTest::newRow("more than an eighth at first waits")
            << qint64(8000) << BucketSteps{refused(0, 1001, 1), passes(1, 1001)};
        QTest::newRow("refills at the rate")
            << qint64(8000)
            << BucketSteps{passes(0, 1000), passes(100, 800), refused(100, 800, 101), passes(200, 800)};
        QTest::newRow("saves up a quarter second at most")
            << qint64(8000) << BucketSteps{passes(0, 1000), passes(60000, 2000), refused(60000, 1, 1)};
        // 4000 B/s: a burst of 1000 B. A chunk larger than a burst passes once the bucket is full
        // and leaves a debt that is paid, at the rate, before the next passes.
        QTest::newRow("a chunk over a burst passes when full, then its debt is paid")
            << qint64(4000)
            << BucketSteps{passes(0, 500), passes(250, 64 * KB), refused(250, 1, 1000), refused(16384, 1, 1),
                           passes(16385, 1)};
        // 1000 B/s: 125 B at first, a burst of 250 B; a debt of 9.75 s is waited out a second at
        // a time.
        QTest::newRow("a long debt is waited a second at a time")
            << qint64(1000)
            << BucketSteps{refused(0, 10000, 126), passes(126, 10000), refused(126, 1, 1000), refused(1126, 1, 1000)};
    }
    void rateBucket() {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(BucketSteps, steps);
        transfer::RateBucket bucket;
        bucket.setBytesPerSecond(bytesPerSecond);
        for (int i = 0; i < steps.size(); ++i) {
            const BucketStep &step = steps.at(i);
            const QByteArray where = QByteArray::number(i + 1);
            QVERIFY2(bucket.take(step.length, step.atMs) == step.passes, "step " + where);
            if (!step.passes)
                QVERIFY2(bucket.waitMs(step.length) == step.waitMs,
                         "step " + where + ": wait " + QByteArray::number(bucket.waitMs(step.length)));
        }
    }

    void rateOverTime_data() {
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("chunk");
        QTest::addColumn<int>("seconds");
        QTest::newRow("256 KB/s in 16 KB chunks") << 256 * KB << 16 * KB << 60;
        QTest::newRow("1 KB/s in 16 KB chunks, each over a burst") << KB << 16 * KB << 60;
        QTest::newRow("10 MB/s in 64 KB chunks") << 10 * KB * KB << 64 * KB << 10;
    }
    // A transfer that takes a chunk whenever the bucket lets it and otherwise waits what the
    // bucket says, on a clock the test moves: over the run it gets the rate, no more than one
    // chunk and the first eighth of a second above it, and not 5% below it.
    void rateOverTime() {
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, chunk);
        QFETCH(int, seconds);
        transfer::RateBucket bucket;
        bucket.setBytesPerSecond(bytesPerSecond);
        const qint64 endMs = qint64(seconds) * 1000;
        qint64 nowMs = 0;
        qint64 passed = 0;
        for (int step = 0; step < 1000000 && nowMs < endMs; ++step) {
            if (bucket.take(chunk, nowMs))
                passed += chunk;
            else
                nowMs += bucket.waitMs(chunk);
        }
        QVERIFY(nowMs >= endMs);
        const qint64 rated = bytesPerSecond * seconds;
        QVERIFY2(passed <= rated + bytesPerSecond / 8 + chunk, qPrintable(QString::number(passed)));
        QVERIFY2(passed >= rated * 95 / 100, qPrintable(QString::number(passed)));
    }
};

QTEST_APPLESS_MAIN(TestTransferPacing)
#include "tst_transfer_pacing.moc"
