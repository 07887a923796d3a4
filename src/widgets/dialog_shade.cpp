/*
 * Lays a coloured veil over a window for as long as a dialog is visible. coverWhileShown() creates
 * the shade as a child of the window; after that the dialog's Show and Hide events, seen through
 * an event filter, switch it on and off, and the dialog's destruction dismisses it.
 */
#include "widgets/dialog_shade.h"

#include "widgets/theme.h"

#include <QDialog>
#include <QEvent>
#include <QPainter>

void DialogShade::coverWhileShown(QDialog *dialog) {
    if (dialog && dialog->parentWidget())
        new DialogShade(dialog->parentWidget()->window(), dialog);
}

DialogShade *DialogShade::shown(const QWidget *anchor) {
    if (!anchor)
        return nullptr;
    // A shade outlasts the hiding of its dialog, so finding one is not enough; it must be visible.
    for (DialogShade *shade : anchor->window()->findChildren<DialogShade *>(Qt::FindDirectChildrenOnly))
        if (shade->isVisible())
            return shade;
    return nullptr;
}

DialogShade::DialogShade(QWidget *window, QDialog *dialog) : FloatingPanel(window), m_dialog(dialog) {
    setObjectName(QStringLiteral("dialogShade"));
    hide();
    dialog->installEventFilter(this);
    connect(dialog, &QObject::destroyed, this, [this] {
        m_dialog = nullptr;
        dismiss();
    });
    // A dialog already on screen has had its Show event, so the shade catches up here.
    if (dialog->isVisible()) {
        show();
        relayout();
    }
}

void DialogShade::place(const QRect &windowRect) {
    setGeometry(windowRect);
}

void DialogShade::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::dialogShade);
}

bool DialogShade::eventFilter(QObject *watched, QEvent *event) {
    if (m_dialog && watched == m_dialog) {
        if (event->type() == QEvent::Show) {
            show();
            relayout();
        } else if (event->type() == QEvent::Hide) {
            hide();
        }
    }
    // The base class follows the window's size through this same filter, so events must reach it.
    return FloatingPanel::eventFilter(watched, event);
}
