#pragma once

#include "widgets/floating_panel.h"

class QDialog;

// Dims the window behind a modal dialog while the dialog is shown, so the dialog stands out
// from the white cards beneath it. The dialog blocks the window's input itself.
class DialogShade : public FloatingPanel {
    Q_OBJECT
public:
    // Shades dialog's parent window whenever dialog is shown; nothing for a dialog without one.
    static void coverWhileShown(QDialog *dialog);
    // The shade over anchor's window while a dialog is shown, or nullptr.
    static DialogShade *shown(const QWidget *anchor);

protected:
    void place(const QRect &windowRect) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    DialogShade(QWidget *window, QDialog *dialog);
    QDialog *m_dialog;
};
