#pragma once

#include <QPointer>
#include <QWidget>

// Keyboard use of every screen and dialog, installed once for the application:
// - Enter (Return or the keypad's) on a focused button presses it, as Space does; in a field,
//   Enter is left to the field and then to the dialog's default button.
// - A ring around the control that has the keyboard focus, drawn over the window: the
//   screens' style sheets take the platform's own focus frame away (filled buttons above all).
//   It follows focus that arrives by keyboard, by code or with a window (a dialog's first
//   control) and hides when a click moves the focus. A widget that marks itself with the property "paintsOwnFocus" (the per-class
//   overview, which frames one class of its own) gets no ring.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    explicit FocusRing(QWidget *window);
    // Frames target (a widget of this ring's window), or hides when target is null.
    void follow(QWidget *target);
    QWidget *target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void watch(bool on);
    QPointer<QWidget> m_target;
    // The target and the widgets around it up to the window: any of them moving or resizing
    // (the window laid out again once it is placed on the screen) moves the control.
    QList<QPointer<QWidget>> m_watched;
};

namespace keyboard {

// Installs the behaviour above on the running application; a second call does nothing.
void install();

// The ring of window (a top-level widget), or nullptr while nothing there had keyboard focus.
FocusRing *ringOf(QWidget *window);

// Sets the Tab order of screen's shown controls to reading order: line by line from the top,
// left to right within a line. Qt's order is the order of making, and a screen that makes its
// rows and page entries again on every reload would otherwise put them after everything else.
// Screens call it (deferred) after such a rebuild.
void orderByReading(QWidget *screen);
// orderByReading once the layouts have placed what was just made.
void orderByReadingSoon(QWidget *screen);

} // namespace keyboard
