/*
 * Checks the time-of-day greeting and the clock line against a clock the test supplies, so results
 * do not depend on when it runs. Each slot installs its clock through setClock before reading.
 * That clock is shared by the whole program, so it is put back after every test function and data
 * row.
 */
#include "widgets/timer_utils.h"

#include <QTest>

class TestTimerUtils : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { TimerUtils::setClock({}); }

    // Rows sit on both sides of each boundary: 05:59 is still 晚上 and 06:00 is 上午. 晚上 spans
    // midnight, from 18:00 to 05:59.
    void periodAndGreeting_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("period");
        QTest::addRow("00:00") << QTime(0, 0) << QStringLiteral("晚上");
        QTest::addRow("05:59") << QTime(5, 59) << QStringLiteral("晚上");
        QTest::addRow("06:00") << QTime(6, 0) << QStringLiteral("上午");
        QTest::addRow("11:59") << QTime(11, 59) << QStringLiteral("上午");
        QTest::addRow("12:00") << QTime(12, 0) << QStringLiteral("下午");
        QTest::addRow("17:59") << QTime(17, 59) << QStringLiteral("下午");
        QTest::addRow("18:00") << QTime(18, 0) << QStringLiteral("晚上");
        QTest::addRow("23:59") << QTime(23, 59) << QStringLiteral("晚上");
    }
    void periodAndGreeting() {
        QFETCH(QTime, time);
        QFETCH(QString, period);
        TimerUtils::setClock([time] { return QDateTime(QDate(2025, 3, 5), time); });
        QCOMPARE(TimerUtils::getTimePeriod(), period);
        QCOMPARE(TimerUtils::getGreeting(), period + QStringLiteral("好"));
    }

    // Nothing is cached between reads: the greeting turns with the clock.
    void greetingFollowsTheClock() {
        QDateTime current(QDate(2025, 3, 14), QTime(11, 59, 59));
        // Captured by reference, so moving current below also moves the installed clock.
        TimerUtils::setClock([&current] { return current; });
        QCOMPARE(TimerUtils::getGreeting(), QStringLiteral("上午好"));
        current = current.addSecs(1);
        QCOMPARE(TimerUtils::getGreeting(), QStringLiteral("下午好"));
        QCOMPARE(TimerUtils::clockLine(), QStringLiteral("2025.03.14 12:00"));
    }

    void clockLine_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("line");
        QTest::addRow("padded") << QDateTime(QDate(2025, 1, 5), QTime(7, 3, 59)) << "2025.01.05 07:03";
        QTest::addRow("midnight") << QDateTime(QDate(2024, 12, 31), QTime(0, 0)) << "2024.12.31 00:00";
        // Seconds are cut, not rounded: rounding 23:59:30 up would show 00:00 of the next day.
        QTest::addRow("no seconds") << QDateTime(QDate(2026, 10, 20), QTime(23, 59, 30))
                                    << "2026.10.20 23:59";
        // The year is not padded to four digits, while month and day still get their zero.
        QTest::addRow("short year") << QDateTime(QDate(999, 2, 3), QTime(4, 5)) << "999.02.03 04:05";
    }
    void clockLine() {
        QFETCH(QDateTime, time);
        QFETCH(QString, line);
        QCOMPARE(TimerUtils::clockLine(time), line);
    }

    void injectedClockDrivesNow() {
        const QDateTime fixed(QDate(2025, 1, 5), QTime(7, 3));
        TimerUtils::setClock([fixed] { return fixed; });
        QCOMPARE(TimerUtils::clockLine(), QStringLiteral("2025.01.05 07:03"));
        TimerUtils::setClock({});
        // An empty function brings back the system clock; the margin covers the time between the
        // two reads.
        QVERIFY(qAbs(TimerUtils::now().secsTo(QDateTime::currentDateTime())) < 5);
    }
};

QTEST_GUILESS_MAIN(TestTimerUtils)
#include "tst_timer_utils.moc"
