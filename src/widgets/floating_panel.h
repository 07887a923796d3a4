#pragma once

#include <QFrame>

// A panel drawn over a window (snack bar, toast, loading overlay) that follows the window's
// size. It is a child of the window, so it dies with it.
class FloatingPanel : public QFrame {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget *window);

protected:
    // Puts the panel in its place within the window's rectangle.
    virtual void place(const QRect &windowRect) = 0;
    void relayout();
    bool eventFilter(QObject *watched, QEvent *event) override;
};
