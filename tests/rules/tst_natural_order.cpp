/*
 * Sorts class names and similar labels with natural::less and compares the result with
 * hand-written orders, in which numbers, Arabic or Chinese, rank by value. The sorting test runs
 * once per table row; a pairwise test then checks that the comparison never contradicts itself,
 * which std::stable_sort relies on.
 */
#include <QtTest>

#include "core/utils/natural_order.h"

#include <algorithm>

class TestNaturalOrder : public QObject {
    Q_OBJECT

private slots:
    // Each row is the expected order; the test shuffles it and sorts it back.
    void sortsAsCounted_data() {
        QTest::addColumn<QStringList>("ordered");
        QTest::newRow("chinese numerals")
            << QStringList{"一班", "二班", "三班", "四班", "五班", "十班", "十一班", "二十班"};
        QTest::newRow("digits") << QStringList{"1班", "2班", "9班", "10班", "12班", "100班"};
        QTest::newRow("grade and class")
            << QStringList{"高一(1)班", "高一(2)班", "高一(12)班", "高二(1)班", "高三(3)班"};
        QTest::newRow("hundreds") << QStringList{"九十九班", "一百班", "一百零五班", "一百一十班"};
        QTest::newRow("empty and prefix") << QStringList{"", "班", "班级"};
        QTest::newRow("numbers before letters") << QStringList{"2", "10", "a", "b"};
        QTest::newRow("leading zero ties") << QStringList{"03班", "3班", "4班"};
        // Thirty digits do not fit in a 64-bit integer, and the two long numbers differ only in
        // their last digit.
        QTest::newRow("very long digit runs")
            << QStringList{"9班", "123456789012345678901234567890班", "123456789012345678901234567891班"};
    }
    void sortsAsCounted() {
        QFETCH(QStringList, ordered);
        for (int shift = 0; shift < ordered.size(); ++shift) {
            QStringList shuffled = ordered;
            std::rotate(shuffled.begin(), shuffled.begin() + shift, shuffled.end());
            std::reverse(shuffled.begin(), shuffled.end());
            // Ties keep their input order, and shift 0 hands over the full reverse, so a tie
            // between 03班 and 3班 would fail the row.
            std::stable_sort(shuffled.begin(), shuffled.end(), natural::less);
            QCOMPARE(shuffled, ordered);
        }
    }

    // A strict weak order: never both a < b and b < a, and never a < a.
    void strict() {
        // Several spellings of one number are mixed in, such as 一, 1 and 01. A pair may tie or go
        // either way.
        const QStringList names{"一班", "1班", "01班", "班", "", "十", "10", "a1", "a01", "零班", "〇班"};
        for (const QString &a : names) {
            QVERIFY(!natural::less(a, a));
            for (const QString &b : names)
                QVERIFY2(!(natural::less(a, b) && natural::less(b, a)), qPrintable(a + " / " + b));
        }
    }
};

QTEST_APPLESS_MAIN(TestNaturalOrder)
#include "tst_natural_order.moc"
