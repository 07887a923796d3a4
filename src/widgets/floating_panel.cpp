#include "widgets/floating_panel.h"

#include <QEvent>

FloatingPanel::FloatingPanel(QWidget *window) : QFrame(window) {
    window->installEventFilter(this);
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
