#pragma once

#include <QFrame>

// A panel drawn over a window (snack bar, toast, loading overlay) that follows the window's
// size. It is a child of the window, so it dies with it.
class FloatingPanel : public QFrame {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget *window);
    // Hides the panel for good; it is deleted soon and shownIn() no longer finds it.
    void dismiss();

protected:
    // The Panel shown in anchor's window, or nullptr.
    template <typename Panel> static Panel *shownIn(const QWidget *anchor) {
        if (!anchor)
            return nullptr;
        for (Panel *panel : anchor->window()->template findChildren<Panel *>(Qt::FindDirectChildrenOnly))
            if (!panel->m_dismissed)
                return panel;
        return nullptr;
    }
    // Shows the panel in its place, dismissing the one of the same kind shown before it: one
    // snack bar and one toast per window.
    void showInsteadOfOthers();
    // Puts the panel in its place within the window's rectangle.
    virtual void place(const QRect &windowRect) = 0;
    void relayout();
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_dismissed = false;
};
