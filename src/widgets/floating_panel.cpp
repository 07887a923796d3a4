#include "widgets/floating_panel.h"

#include <QEvent>

FloatingPanel::FloatingPanel(QWidget *window) : QFrame(window) {
    window->installEventFilter(this);
}

void FloatingPanel::dismiss() {
    m_dismissed = true;
    hide();
    deleteLater();
}

void FloatingPanel::showInsteadOfOthers() {
    for (FloatingPanel *other : parentWidget()->findChildren<FloatingPanel *>(Qt::FindDirectChildrenOnly))
        if (other != this && other->metaObject() == metaObject() && !other->m_dismissed)
            other->dismiss();
    relayout();
    show();
}

void FloatingPanel::relayout() {
    if (parentWidget()) {
        place(parentWidget()->rect());
        raise();
    }
}

bool FloatingPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        relayout();
    return QFrame::eventFilter(watched, event);
}
