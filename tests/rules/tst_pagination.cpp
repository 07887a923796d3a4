/*
 * Pins down the page arithmetic with tables: how many pages a total needs, which page numbers two
 * kinds of page bar show, and where the arrows of the history bar lead. Each data function feeds
 * the test of the same name, one run per row. Pages count from 1. The home rows start from a
 * number of projects, the history rows directly from a number of pages.
 */
#include <QtTest>

#include "core/utils/pagination.h"

using Entries = QList<int>;

class TestPagination : public QObject {
    Q_OBJECT

private slots:
    // Six entries fill a page and a started page counts whole: 6 gives 1 page, 7 gives 2, and
    // 6000001 gives 1000000 full pages plus one.
    void pageCount_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("pages");
        QTest::newRow("0") << qint64(0) << 0;
        QTest::newRow("1") << qint64(1) << 1;
        QTest::newRow("6") << qint64(6) << 1;
        QTest::newRow("7") << qint64(7) << 2;
        QTest::newRow("60") << qint64(60) << 10;
        QTest::newRow("66") << qint64(66) << 11;
        QTest::newRow("large") << qint64(6000001) << 1000001;
    }
    void pageCount() {
        QFETCH(qint64, total);
        QFETCH(int, pages);
        QCOMPARE(pagination::pageCount(total), pages);
    }

    // 0 stands for a gap.
    void homeEntries_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("current");
        QTest::addColumn<Entries>("entries");
        QTest::newRow("0 projects") << qint64(0) << 1 << Entries{};
        QTest::newRow("6 projects") << qint64(6) << 1 << Entries{1};
        QTest::newRow("7 projects p1") << qint64(7) << 1 << Entries{1, 2};
        QTest::newRow("7 projects p2") << qint64(7) << 2 << Entries{1, 2};
        // Ten pages are still listed in full; gaps begin with the eleventh page, at 66 projects.
        QTest::newRow("60 projects") << qint64(60) << 10 << Entries{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // Near the start the bar does not move: pages 1 to 4 share the first five numbers, a gap
        // and the last page.
        for (int c = 1; c <= 4; ++c) {
            QTest::addRow("66 projects p%d", c) << qint64(66) << c << Entries{1, 2, 3, 4, 5, 0, 11};
        }
        // From here to page 7 the current page stands between its two neighbours, with a gap on
        // either side.
        QTest::newRow("66 projects p5") << qint64(66) << 5 << Entries{1, 0, 4, 5, 6, 0, 11};
        QTest::newRow("66 projects p6") << qint64(66) << 6 << Entries{1, 0, 5, 6, 7, 0, 11};
        QTest::newRow("66 projects p7") << qint64(66) << 7 << Entries{1, 0, 6, 7, 8, 0, 11};
        // The mirror of the start: pages 8 to 11 share page 1, a gap and the last five numbers.
        for (int c = 8; c <= 11; ++c) {
            QTest::addRow("66 projects p%d", c) << qint64(66) << c << Entries{1, 0, 7, 8, 9, 10, 11};
        }
        QTest::newRow("120 projects p10") << qint64(120) << 10 << Entries{1, 0, 9, 10, 11, 0, 20};
    }
    void homeEntries() {
        QFETCH(qint64, total);
        QFETCH(int, current);
        QFETCH(Entries, entries);
        // The total passes through pageCount first, so a change to the page size breaks these rows
        // too.
        QCOMPARE(pagination::homeEntries(pagination::pageCount(total), current), entries);
    }

    // The bar holds the first page, the last page, and the current one with its neighbours; 0
    // marks a gap here too. A single page or none gives an empty bar.
    void historyEntries_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("current");
        QTest::addColumn<Entries>("entries");
        QTest::newRow("n1 empty bar") << 1 << 1 << Entries{};
        QTest::newRow("n0 empty bar") << 0 << 1 << Entries{};
        QTest::newRow("n2 c1") << 2 << 1 << Entries{1, 2};
        QTest::newRow("n2 c2") << 2 << 2 << Entries{1, 2};
        // A gap is used even where it hides a single page, here page 3.
        QTest::newRow("n4 c1") << 4 << 1 << Entries{1, 2, 0, 4};
        QTest::newRow("n4 c2") << 4 << 2 << Entries{1, 2, 3, 4};
        QTest::newRow("n4 c4") << 4 << 4 << Entries{1, 0, 3, 4};
        QTest::newRow("n20 c1") << 20 << 1 << Entries{1, 2, 0, 20};
        // Page 2 follows 1 directly, so no gap is put before the neighbours.
        QTest::newRow("n20 c3") << 20 << 3 << Entries{1, 2, 3, 4, 0, 20};
        QTest::newRow("n20 c7") << 20 << 7 << Entries{1, 0, 6, 7, 8, 0, 20};
        QTest::newRow("n20 c18") << 20 << 18 << Entries{1, 0, 17, 18, 19, 20};
        QTest::newRow("n20 c20") << 20 << 20 << Entries{1, 0, 19, 20};
    }
    void historyEntries() {
        QFETCH(int, pages);
        QFETCH(int, current);
        QFETCH(Entries, entries);
        QCOMPARE(pagination::historyEntries(pages, current), entries);
    }

    // The outer arrows jump five pages and stop at the ends: from 7 of 20 they lead to 2 and 12,
    // from 5 to 1 and 10, from 16 to 11 and 20. The previous arrow stops at page 1.
    void historyArrows_data() {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<int>("last");
        QTest::newRow("n20 c7") << 20 << 7 << 2 << 6 << 8 << true << 12;
        QTest::newRow("n20 c18") << 20 << 18 << 13 << 17 << 19 << true << 20;
        // On the last page next is not clamped: it says 21 of 20, and only nextEnabled tells that
        // there is no such page.
        QTest::newRow("n20 c20") << 20 << 20 << 15 << 19 << 21 << false << 20;
        QTest::newRow("n20 c1") << 20 << 1 << 1 << 1 << 2 << true << 6;
        QTest::newRow("n20 c5") << 20 << 5 << 1 << 4 << 6 << true << 10;
        QTest::newRow("n20 c6") << 20 << 6 << 1 << 5 << 7 << true << 11;
        QTest::newRow("n20 c15") << 20 << 15 << 10 << 14 << 16 << true << 20;
        QTest::newRow("n20 c16") << 20 << 16 << 11 << 15 << 17 << true << 20;
        QTest::newRow("n2 c1") << 2 << 1 << 1 << 1 << 2 << true << 2;
        QTest::newRow("n2 c2") << 2 << 2 << 1 << 1 << 3 << false << 2;
    }
    void historyArrows() {
        QFETCH(int, pages);
        QFETCH(int, current);
        const pagination::HistoryArrows arrows = pagination::historyArrows(pages, current);
        // QTEST reads the expected value from the named column, whose type must match the field's.
        // The first mismatch ends the row.
        QTEST(arrows.first, "first");
        QTEST(arrows.previous, "previous");
        QTEST(arrows.next, "next");
        QTEST(arrows.nextEnabled, "nextEnabled");
        QTEST(arrows.last, "last");
    }
};

QTEST_GUILESS_MAIN(TestPagination)
#include "tst_pagination.moc"
