/*
 * Keeps panels in place over a window. relayout() either stacks the docking panels through
 * layoutDock() or lets a panel place itself, and the window's resize and layout events trigger it
 * again. Docking also sets the Navigator's bottom margin, which dockedHeight() reads back.
 */
#include "widgets/floating_panel.h"

#include "widgets/navigator.h"

#include <QEvent>
#include <algorithm>

namespace {
constexpr int dockGap = 8;
constexpr char reservedProperty[] = "lexoriaReservedMessageSpace";
}

void FloatingPanel::reserveMessageSpace(QWidget *screen, int height) {
    screen->setProperty(reservedProperty, height);
}

FloatingPanel::FloatingPanel(QWidget *window) : QFrame(window) {
    window->installEventFilter(this);
}

void FloatingPanel::dismiss() {
    // Set before layoutDock(), which skips dismissed panels: the others close the gap at once,
    // although deletion comes later.
    m_dismissed = true;
    hide();
    if (docksAtBottom() && parentWidget())
        layoutDock(parentWidget());
    deleteLater();
}

void FloatingPanel::showInsteadOfOthers() {
    // Comparing meta-objects matches the exact class, so a snack bar does not dismiss a toast.
    for (FloatingPanel *other : parentWidget()->findChildren<FloatingPanel *>(Qt::FindDirectChildrenOnly))
        if (other != this && other->metaObject() == metaObject() && !other->m_dismissed)
            other->dismiss();
    show();
    relayout();
}

QSize FloatingPanel::dockedSize(int) const {
    return sizeHint();
}

void FloatingPanel::relayout() {
    if (!parentWidget())
        return;
    if (docksAtBottom()) {
        layoutDock(parentWidget());
    } else {
        place(parentWidget()->rect());
        raise();
    }
}

void FloatingPanel::layoutDock(QWidget *window) {
    QList<FloatingPanel *> docked;
    for (FloatingPanel *panel : window->findChildren<FloatingPanel *>(Qt::FindDirectChildrenOnly))
        if (!panel->m_dismissed && panel->docksAtBottom())
            docked << panel;
    // Stable, so panels of equal order do not swap places between two layouts.
    std::stable_sort(docked.begin(), docked.end(), [](const FloatingPanel *a, const FloatingPanel *b) {
        return a->dockOrder() < b->dockOrder();
    });
    // In a window 600 high, bottom is 591. A panel 40 high covers 552 to 591, and the next one
    // ends at 543.
    int bottom = window->rect().bottom() - dockGap;
    int used = 0;
    for (FloatingPanel *panel : std::as_const(docked)) {
        const QSize size = panel->dockedSize(window->width());
        panel->setGeometry(window->rect().center().x() - size.width() / 2, bottom - size.height() + 1,
                           size.width(), size.height());
        panel->raise();
        bottom -= size.height() + dockGap;
        used += size.height() + dockGap;
    }
    if (auto *navigator = window->findChild<Navigator *>()) {
        const QWidget *screen = navigator->currentWidget();
        const int reserved = screen ? screen->property(reservedProperty).toInt() : 0;
        // One such panel makes a strip of 48 + 8 = 56. A screen that reserves 60 keeps its size;
        // one that reserves 40 gives up the full 56, not the difference. Without docked panels the
        // margin returns to 0.
        const int strip = used > 0 ? used + dockGap : 0;
        navigator->setContentsMargins(0, 0, 0, strip > reserved ? strip : 0);
    }
}

void FloatingPanel::dismissScreenMessagesIn(QWidget *window) {
    if (!window)
        return;
    for (FloatingPanel *panel : window->findChildren<FloatingPanel *>(Qt::FindDirectChildrenOnly))
        if (!panel->m_dismissed && panel->belongsToScreen())
            panel->dismiss();
}

int FloatingPanel::dockedHeight(const QWidget *window) {
    const auto *navigator = window ? window->findChild<Navigator *>() : nullptr;
    return navigator ? navigator->contentsMargins().bottom() : 0;
}

bool FloatingPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && !m_dismissed &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        relayout();
    return QFrame::eventFilter(watched, event);
}
