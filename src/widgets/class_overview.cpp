/*
 * Paints a table of class rows and turns clicks and keys into classClicked(). setCounts() takes
 * the data; painting, size hints, hit testing and key handling then read m_counts afresh, so a new
 * list needs no other preparation. rowRect() is the geometry that painting, the focus frame and
 * scrolling share. Two marks are kept apart: m_current is the keyboard's row and moves through
 * setCurrent(), while m_selected comes from setSelected() alone. Emitting classClicked() changes
 * neither.
 */
#include "widgets/class_overview.h"

#include "core/merge/class_merge.h"
#include "widgets/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

namespace {
constexpr int labelWidth = 140;
constexpr int gap = 12;
const QColor noFileColour = Theme::grey;
const QColor pendingColour = Theme::divider;
} // namespace

ClassOverview::ClassOverview(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("classOverview"));
    setAccessibleName(QStringLiteral("按班级统计"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // It frames the class the keyboard is on itself (widgets/keyboard_focus.h).
    setProperty("paintsOwnFocus", true);
}

void ClassOverview::setCounts(const QList<DownloadDatabase::ClassCounts> &counts) {
    m_counts = counts;
    QList<DownloadDatabase::ClassKey> keys;
    for (const auto &c : counts)
        keys << DownloadDatabase::ClassKey{c.schoolName, c.className};
    // Must come before the labels are built below, because labelText() reads m_withSchool.
    m_withSchool = merge::spansSchools(keys);
    // Keeps the keyboard on a row that exists: with row 2 current and a new list of two, it moves
    // to row 1. An empty list gives -1, which means no row.
    if (m_current >= counts.size())
        m_current = int(counts.size()) - 1;
    // The rows are painted, not child widgets, so assistive tools get their texts through the
    // description.
    QStringList lines;
    for (int i = 0; i < counts.size(); ++i)
        lines << labelText(i) + QStringLiteral("：") + countsText(counts.at(i));
    setAccessibleDescription(lines.join(QStringLiteral("；")));
    // Both size hints depend on the number of rows and the widest counts text, so the layout has
    // to ask for them again; update() alone would repaint at the old size.
    updateGeometry();
    update();
}

void ClassOverview::setSelected(const std::optional<DownloadDatabase::ClassKey> &selected) {
    if (selected == m_selected)
        return; // the screen sets it at every redraw
    m_selected = selected;
    update();
}

QString ClassOverview::labelText(int i) const {
    if (i < 0 || i >= m_counts.size())
        return {};
    const DownloadDatabase::ClassCounts &c = m_counts.at(i);
    return merge::classLabel({c.schoolName, c.className}, m_withSchool);
}

// Each arg() fills the lowest marker still left, so the calls must stay in the order of the text.
QString ClassOverview::countsText(const DownloadDatabase::ClassCounts &c) {
    return QStringLiteral("已完成 %1 · 失败 %2 · 无文件 %3 · 待下载 %4")
        .arg(c.completed)
        .arg(c.failed)
        .arg(c.unavailable)
        .arg(c.pending);
}

// Does not check i. Row 2 starts 60 pixels below the top of the contents. mouseReleaseEvent()
// divides by the same rowHeight, so the two must change together.
QRect ClassOverview::rowRect(int i) const {
    const QRect area = contentsRect();
    return QRect(area.left(), area.top() + i * rowHeight, area.width(), rowHeight);
}

// Side margins of 16 and 10 widen the row by 5 on both sides: the smaller margin counts, so the
// frame stays symmetrical.
QRect ClassOverview::focusFrame(int i) const {
    const QRect row = rowRect(i);
    // Half the side margins on either side, within the widget.
    const int side = qMax(0, qMin(contentsMargins().left(), contentsMargins().right()) / 2);
    return row.adjusted(-side, 0, side, 0) & rect();
}

// Measured over all rows so that the counts start at one common x. The result includes the gap
// between bar and text.
int ClassOverview::countsWidth() const {
    int widest = 0;
    for (const auto &c : m_counts)
        widest = qMax(widest, fontMetrics().horizontalAdvance(countsText(c)));
    return widest + gap;
}

QSize ClassOverview::sizeHint() const {
    const QMargins m = contentsMargins();
    return {labelWidth + countsWidth() + 200 + m.left() + m.right(),
            int(m_counts.size()) * rowHeight + m.top() + m.bottom()};
}

QSize ClassOverview::minimumSizeHint() const {
    // Every class shows whole; the screen scrolls when they do not fit.
    return {labelWidth + countsWidth() + 80, sizeHint().height()};
}

void ClassOverview::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // QRect::right() is the last pixel inside, hence the + 1. With contents from 0 to 599 and a
    // widest text of 200, countsWidth() is 212, the counts start at 400 and the bar is 400 - 12 -
    // 140 = 248 wide.
    const int countsAt = contentsRect().right() + 1 - countsWidth() + gap;
    const int barWidth = qMax(40, countsAt - gap - contentsRect().left() - labelWidth);
    for (int i = 0; i < m_counts.size(); ++i) {
        const auto &c = m_counts.at(i);
        const QRect row = rowRect(i);
        // An empty m_selected equals no key, so nothing is highlighted then. The fill comes first
        // because the texts and the bar are drawn over it.
        if (m_selected == DownloadDatabase::ClassKey{c.schoolName, c.className})
            p.fillRect(focusFrame(i), Theme::accentPale);
        p.setPen(Theme::text);
        p.drawText(QRect(row.left(), row.top(), labelWidth - 8, row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(labelText(i), Qt::ElideMiddle, labelWidth - 8));
        const QRect bar(row.left() + labelWidth, row.top() + 8, barWidth, row.height() - 16);
        // The ground of the bar stands for the pending part: the other parts are laid over it and
        // what stays uncovered is pending. A class with a total of 0 shows just this ground.
        p.fillRect(bar, pendingColour);
        const qint64 total = c.total();
        int x = bar.left();
        const std::pair<qint64, QColor> parts[] = {
            {c.completed, Theme::accent}, {c.failed, Theme::statusFailed}, {c.unavailable, noFileColour}};
        for (const auto &[count, colour] : parts) {
            // Widths are rounded one by one and can add up to more than the bar. In a bar 41 wide,
            // two parts of 1 out of 2 both round to 21; the second is cut to the 20 pixels left.
            const int w = total > 0 ? int(double(count) * bar.width() / double(total) + 0.5) : 0;
            p.fillRect(QRect(x, bar.top(), qMin(w, bar.right() - x + 1), bar.height()), colour);
            x += w;
        }
        p.setPen(Theme::secondaryText);
        p.drawText(QRect(countsAt, row.top(), row.right() + 1 - countsAt, row.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, countsText(c));
        if (hasFocus() && i == m_current) {
            p.setPen(QPen(Theme::focusRing, 2));
            p.setBrush(Qt::NoBrush);
            // A pen 2 wide is centred on its line, so the inset of 1 keeps the whole stroke inside
            // focusFrame().
            p.drawRoundedRect(QRectF(focusFrame(i)).adjusted(1, 1, -1, -1), 4, 4);
        }
    }
}

void ClassOverview::setCurrent(int row) {
    m_current = row;
    update();
    if (row < 0 || row >= m_counts.size())
        return;
    // Inside the screen's scroll area, the framed class is brought into view.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        // A QScrollArea holds its content in a viewport, so it is not the direct parent and the
        // loop has to climb to it. ensureVisible() takes coordinates of the content widget, hence
        // mapTo().
        if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
            const QRect r = rowRect(row);
            const QPoint centre = mapTo(scroll->widget(), r.center());
            // The margins count from the row's centre: 30 up and down shows the row and 15 pixels
            // of its neighbours.
            scroll->ensureVisible(centre.x(), centre.y(), r.width() / 2, r.height());
            break;
        }
    }
}

// Returning true keeps the focus here. On the last of three rows Tab gives target 3, which is out
// of range, so the base class passes the focus on; Shift+Tab does the same from row 0.
bool ClassOverview::focusNextPrevChild(bool next) {
    if (hasFocus() && !m_counts.isEmpty()) {
        const int target = m_current + (next ? 1 : -1);
        if (target >= 0 && target < m_counts.size()) {
            setCurrent(target);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

void ClassOverview::focusInEvent(QFocusEvent *event) {
    if (!m_counts.isEmpty()) {
        // Tab enters at the first row and Shift+Tab at the last, so walking through works in both
        // directions. Other reasons, such as a click, keep the row of the last visit.
        if (event->reason() == Qt::TabFocusReason)
            setCurrent(0);
        else if (event->reason() == Qt::BacktabFocusReason)
            setCurrent(int(m_counts.size()) - 1);
        else if (m_current < 0)
            setCurrent(0);
    }
    QWidget::focusInEvent(event);
    update();
}

void ClassOverview::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

void ClassOverview::keyPressEvent(QKeyEvent *event) {
    const int count = int(m_counts.size());
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (m_current >= 0 && m_current < count) {
            emit classClicked(m_counts.at(m_current).schoolName, m_counts.at(m_current).className);
            return;
        }
        break;
    case Qt::Key_Up:
        if (m_current > 0) {
            setCurrent(m_current - 1);
            return;
        }
        break;
    case Qt::Key_Down:
        if (m_current + 1 < count) {
            setCurrent(m_current + 1);
            return;
        }
        break;
    default:
        break;
    }
    // Keys without effect here, Up on the first row and Down on the last among them, go to the
    // base class, which leaves them to the parent widget.
    QWidget::keyPressEvent(event);
}

void ClassOverview::mouseReleaseEvent(QMouseEvent *event) {
    const int y = int(event->position().y()) - contentsRect().top();
    // Integer division rounds towards zero, so -10 / 30 would hit row 0; the test for y < 0
    // prevents that. A y of 65 gives row 2.
    const int i = y < 0 ? -1 : y / rowHeight;
    if (event->button() == Qt::LeftButton && i >= 0 && i < m_counts.size())
        emit classClicked(m_counts.at(i).schoolName, m_counts.at(i).className);
    QWidget::mouseReleaseEvent(event);
}
