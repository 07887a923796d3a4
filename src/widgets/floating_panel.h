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
    // Puts the panel in its place within the window's rectangle (panels that do not dock).
    virtual void place(const QRect &) {}
    // Messages dock at the bottom in a strip of their own: the window's screens shrink by it,
    // so a message never lies over a control. Lower order sits nearer the edge.
    virtual bool docksAtBottom() const { return false; }
    virtual int dockOrder() const { return 0; }
    // A screen's own message (dismissed when another screen shows), not the application's.
    virtual bool belongsToScreen() const { return false; }
    virtual QSize dockedSize(int windowWidth) const;
    void relayout();
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    // Dismisses the screens' messages shown in window (a new screen shows).
    static void dismissScreenMessagesIn(QWidget *window);
    // The strip the docked messages take at the bottom of window's screens.
    static int dockedHeight(const QWidget *window);
    // A screen that keeps height pixels free at its bottom for messages (the sign-in screen,
    // whose centred card must not move under the mouse): messages that fit there leave the
    // screen's size as it is; taller ones shrink it as on any screen.
    static void reserveMessageSpace(QWidget *screen, int height);

private:
    static void layoutDock(QWidget *window);

    bool m_dismissed = false;
};
