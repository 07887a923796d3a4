/*
 * Draws the numbered paging row for two screens and reports the page asked for. Each setState call
 * rebuilds the row in a fixed order: holdFocus, clearRow, the add functions, then restoreFocus.
 * The widgets go into both the layout and m_items, and every lookup reads m_items, so it sees the
 * present row alone. A click only emits pageRequested; the row changes when setState is called
 * again. Properties on the widgets (pageItem, page, current) tell the lookups what each one is.
 */
#include "widgets/page_bar.h"

#include "core/utils/pagination.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kEntrySize = 36;

// Square for short numbers, wider for long ones: page 166667 of a million records must be
// read whole. Measured in the entry's styled font made bold, the current entry's face, so no
// entry is clipped and the row does not shift when the current page moves.
int entryWidth(QPushButton *entry) {
    // The style sheet's font reaches the button only when it is polished; measuring earlier would
    // use the default font.
    entry->ensurePolished();
    QFont font = entry->font();
    font.setBold(true);
    // The 16 is room beside the digits: a number 30 wide gives 46, while one 8 wide gives 24 and
    // is raised to 36.
    return qMax(kEntrySize, QFontMetrics(font).horizontalAdvance(entry->text()) + 16);
}

// What a screen reader says for an arrow: its glyph alone reads as "less than".
QString arrowName(const QString &glyph) {
    // The double arrows jump five pages (pagination::historyArrows), not to the ends.
    if (glyph == QLatin1String("<<"))
        return QStringLiteral("向前五页");
    if (glyph == QLatin1String("<"))
        return QStringLiteral("上一页");
    if (glyph == QLatin1String(">"))
        return QStringLiteral("下一页");
    return QStringLiteral("向后五页");
}
} // namespace

PageBarBase::PageBarBase(QWidget *parent) : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 6, 16, 6);
    m_row->setSpacing(6);
}

// Must run before clearRow: hiding the focused button would let Qt pass the focus to another
// control. The spot is also kept in m_held, so a rebuild that ends with an empty row can be
// followed by a later one that still restores it.
PageBarBase::FocusSpot PageBarBase::holdFocus() {
    QWidget *focused = QApplication::focusWidget();
    // Still held from a rebuild that showed no entries (a reload under way): the same spot.
    if (focused == this)
        return m_held;
    // The focus is not on the bar itself, so an older spot is out of date, for instance when the
    // teacher has since moved to another field.
    m_held = {};
    if (!focused || !isAncestorOf(focused))
        return m_held;
    m_held.held = true;
    if (focused->objectName() == QLatin1String("pageArrow"))
        m_held.arrow = static_cast<QPushButton *>(focused)->text();
    setFocus(Qt::OtherFocusReason);
    return m_held;
}

// Acts only while the bar still has the focus, so it never takes it from a control chosen in the
// meantime. A disabled arrow cannot take it: going from page 2 to 1 with "<" on the home bar
// disables that arrow, and the focus lands on entry 1. With no target, m_held stays for the next
// rebuild.
void PageBarBase::restoreFocus(const FocusSpot &spot) {
    if (!spot.held || !hasFocus())
        return;
    QPushButton *target = nullptr;
    if (!spot.arrow.isEmpty()) {
        target = button(spot.arrow);
        if (target && !target->isEnabled())
            target = nullptr;
    }
    if (!target) {
        for (QPushButton *entry : entryButtons())
            if (entry->property("current").toBool())
                target = entry;
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
        m_held = {};
    }
}

// The rebuild may be running inside the clicked signal of one of these buttons, so deletion waits
// for the event loop. Hiding takes them off the screen until then, and clearing m_items keeps
// button() from finding an outgoing widget.
void PageBarBase::clearRow() {
    for (QWidget *w : std::as_const(m_items)) {
        w->hide();
        w->deleteLater();
    }
    m_items.clear();
    // Deleting a layout item leaves its widget alone, so nothing is deleted twice.
    while (QLayoutItem *item = m_row->takeAt(0))
        delete item; // widgets are deleted above; spacers and stretches here
}

// Widgets without the pageItem mark are left out, even when they are tracked for clearRow.
QStringList PageBarBase::texts() const {
    QStringList out;
    for (QWidget *w : m_items) {
        if (auto *b = qobject_cast<QPushButton *>(w); b && b->property("pageItem").toBool())
            out << b->text();
        else if (auto *l = qobject_cast<QLabel *>(w); l && l->property("pageItem").toBool())
            out << l->text();
    }
    return out;
}

// Arrows carry "target" rather than "page", which is what keeps them out of this list.
QList<QPushButton *> PageBarBase::entryButtons() const {
    QList<QPushButton *> out;
    for (QWidget *w : m_items)
        if (auto *b = qobject_cast<QPushButton *>(w); b && b->property("page").isValid())
            out << b;
    return out;
}

QPushButton *PageBarBase::button(const QString &text) const {
    for (QWidget *w : m_items)
        if (auto *b = qobject_cast<QPushButton *>(w); b && b->text() == text)
            return b;
    return nullptr;
}

QLabel *PageBarBase::addTotal(qint64 total) {
    auto *label = new QLabel(QStringLiteral("共 %1 条").arg(total), this);
    label->setObjectName(QStringLiteral("pageTotal"));
    label->setProperty("pageItem", true);
    Theme::setPageTotalStyle(label);
    m_row->addWidget(label);
    m_items << label;
    return label;
}

// The target may lie outside the pages, such as 0 for "<" on page 1 of the home bar; the caller
// then passes enabled as false, and a disabled button emits no click.
QPushButton *PageBarBase::addArrow(const QString &text, int target, bool enabled, bool bold, int fontSize) {
    auto *b = new QPushButton(text, this);
    b->setObjectName(QStringLiteral("pageArrow"));
    b->setAccessibleName(arrowName(text));
    b->setProperty("pageItem", true);
    b->setProperty("target", target);
    b->setEnabled(enabled);
    b->setFlat(true);
    b->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    b->setFixedSize(36, 36);
    Theme::setPageArrowStyle(b, fontSize, bold);
    connect(b, &QPushButton::clicked, this, [this, target] { emit pageRequested(target); });
    m_row->addWidget(b);
    m_items << b;
    return b;
}

// The current entry stays clickable too and asks for its own page again.
QPushButton *PageBarBase::addEntry(int page, bool current, const QColor &currentColor) {
    auto *b = new QPushButton(QString::number(page), this);
    b->setObjectName(QStringLiteral("pageEntry"));
    b->setAccessibleName(QStringLiteral("第 %1 页").arg(page));
    b->setProperty("pageItem", true);
    b->setProperty("page", page);
    b->setProperty("current", current);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    Theme::setPageEntryStyle(b, current, currentColor);
    // Comes after the style is set, because entryWidth measures with the styled font.
    b->setFixedSize(entryWidth(b), kEntrySize);
    connect(b, &QPushButton::clicked, this, [this, page] { emit pageRequested(page); });
    m_row->addWidget(b);
    m_items << b;
    return b;
}

void PageBarBase::addGap() {
    auto *gap = new QLabel(QStringLiteral("..."), this);
    gap->setObjectName(QStringLiteral("pageGap"));
    gap->setProperty("pageItem", true);
    gap->setAlignment(Qt::AlignCenter);
    gap->setFixedWidth(24);
    m_row->addWidget(gap);
    m_items << gap;
}

// The list 1, 0, 5 with current 5 gives entry 1, a gap, then 5 in bold.
void PageBarBase::addEntries(const QList<int> &entries, int current, const QColor &currentColor) {
    for (int page : entries) {
        if (page == 0)
            addGap();
        else
            addEntry(page, page == current, currentColor);
    }
}

HomePageBar::HomePageBar(QWidget *parent) : PageBarBase(parent) {
    setState(0, 1);
}

void HomePageBar::setState(qint64 total, int currentPage) {
    const FocusSpot spot = holdFocus();
    clearRow();
    // clearRow has scheduled this button for deletion; without the reset, settingsButton() would
    // hand out a dangling pointer when the row stays empty.
    m_settings = nullptr;
    if (total <= 0)
        return;
    const int pages = pagination::pageCount(total, 6);

    m_settings = Theme::settingsEntry(this);
    connect(m_settings, &QPushButton::clicked, this, &HomePageBar::settingsClicked);
    row()->addWidget(m_settings);
    // The button is added to the layout directly, so it has to be tracked or it would outlive the
    // next rebuild.
    track(m_settings);

    row()->addStretch(1);
    addTotal(total);
    // With 3 pages and page 3 current, "<" leads to 2 and ">" is disabled. Both arrows are worked
    // out here, unlike those of the history bar.
    addArrow(QStringLiteral("<"), currentPage - 1, currentPage >= 2, false, 18);
    addEntries(pagination::homeEntries(pages, currentPage), currentPage, Theme::currentPage);
    addArrow(QStringLiteral(">"), currentPage + 1, currentPage < pages, false, 18);
    row()->addStretch(1);
    row()->addSpacing(100);
    restoreFocus(spot);
}

HistoryPageBar::HistoryPageBar(QWidget *parent) : PageBarBase(parent) {
    setState(0, 0, 1);
}

// The page count comes from the caller and is not derived from total. With one page or none the
// row stays empty, so the total is not shown either.
void HistoryPageBar::setState(qint64 total, int pageCount, int currentPage) {
    const FocusSpot spot = holdFocus();
    clearRow();
    if (pageCount <= 1)
        return;
    const pagination::HistoryArrows arrows = pagination::historyArrows(pageCount, currentPage);
    row()->addStretch(1);
    addTotal(total);
    // Only ">" can be disabled here; the other three stay enabled and go wherever historyArrows
    // points them.
    addArrow(QStringLiteral("<<"), arrows.first, true, true, 20);
    addArrow(QStringLiteral("<"), arrows.previous, true, true, 20);
    addEntries(pagination::historyEntries(pageCount, currentPage), currentPage, Theme::text);
    addArrow(QStringLiteral(">"), arrows.next, arrows.nextEnabled, true, 20);
    addArrow(QStringLiteral(">>"), arrows.last, true, true, 20);
    row()->addStretch(1);
    restoreFocus(spot);
}
