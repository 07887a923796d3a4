#pragma once

#include <QList>

// Page-number entries of the two page bars. An entry of 0 stands for a gap ("...").
namespace pagination {

// ceil(total / pageSize).
int pageCount(qint64 total, int pageSize = 6);
// Home screen: all pages up to 10; beyond that 1..5 … n, 1 … c-1 c c+1 … n, or 1 … n-4..n.
QList<int> homeEntries(int pageCount, int current);
// History screen: 1, c-1, c, c+1, n within 1..n, each once, ascending, gaps between jumps;
// empty when n <= 1 (the bar is then not shown at all).
QList<int> historyEntries(int pageCount, int current);

struct HistoryArrows {
    int first;    // "<<"
    int previous; // "<"
    int next;     // ">"
    bool nextEnabled;
    int last; // ">>"
};
HistoryArrows historyArrows(int pageCount, int current);

} // namespace pagination
