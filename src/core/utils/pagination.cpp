/*
 * Works out which page numbers a page bar offers, purely from the page count n and the current
 * page c, with pages counted from 1. No state is kept, so a bar asks again after each change of
 * page or total.
 */
#include "core/utils/pagination.h"

namespace pagination {

int pageCount(qint64 total, int pageSize) {
    if (total <= 0 || pageSize <= 0) {
        return 0;
    }
    // Adding pageSize - 1 rounds the division up: 13 items at 6 a page give 18 / 6 = 3.
    return static_cast<int>((total + pageSize - 1) / pageSize);
}

namespace {
void appendRange(QList<int> &entries, int from, int to) {
    for (int page = from; page <= to; ++page) {
        entries.append(page);
    }
}
} // namespace

QList<int> homeEntries(int n, int c) {
    QList<int> entries;
    if (n <= 10) {
        appendRange(entries, 1, n);
    } else if (c <= 4) {
        appendRange(entries, 1, 5);
        entries << 0 << n;
    } else if (c < n - 3) {
        entries << 1 << 0 << c - 1 << c << c + 1 << 0 << n;
    } else {
        entries << 1 << 0;
        appendRange(entries, n - 4, n);
    }
    return entries;
}

QList<int> historyEntries(int n, int c) {
    QList<int> entries;
    if (n <= 1) {
        return entries;
    }
    int previous = 0;
    // The candidates already ascend, so comparing with the last page taken drops duplicates: n =
    // 10, c = 1 gives 1 2 0 10.
    for (int page : {1, c - 1, c, c + 1, n}) {
        if (page < 1 || page > n || page <= previous) {
            continue;
        }
        if (previous != 0 && page > previous + 1) {
            entries.append(0);
        }
        entries.append(page);
        previous = page;
    }
    return entries;
}

HistoryArrows historyArrows(int n, int c) {
    return HistoryArrows{
        c <= 5 ? 1 : c - 5,
        c <= 1 ? 1 : c - 1,
        c + 1,
        c<n, c + 5> n ? n : c + 5,
    };
}

} // namespace pagination
