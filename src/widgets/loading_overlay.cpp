/*
 * Shades a window and keeps input from it while requests run, and ties that to the calls of
 * UiBridge. Opening an overlay lists it, takes the keyboard focus and puts an event filter on the
 * whole application; close() undoes each of these and leaves the deletion to the event loop. The
 * filter drops the window's mouse and key events except those for the overlay and its cancel
 * button, and turns Esc into a cancel once that button shows. WidgetUiBridge holds one overlay at
 * a time and picks the window for it.
 */
#include "widgets/loading_overlay.h"

#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/toast.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace {
// The constructor appends, and both close() and the destructor remove: close() so that current()
// no longer finds an overlay that waits for its deletion, the destructor for one deleted with its
// window.
QList<LoadingOverlay *> &openOverlays() {
    static QList<LoadingOverlay *> list;
    return list;
}

bool isInputEvent(QEvent::Type t) {
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}
} // namespace

LoadingOverlay *LoadingOverlay::open(QWidget *anchor) {
    if (!anchor)
        return nullptr;
    auto *overlay = new LoadingOverlay(anchor->window());
    overlay->relayout();
    overlay->show();
    return overlay;
}

LoadingOverlay *LoadingOverlay::current(const QWidget *anchor) {
    for (LoadingOverlay *o : openOverlays())
        if (!anchor || o->parentWidget() == anchor->window())
            return o;
    return nullptr;
}

LoadingOverlay::LoadingOverlay(QWidget *window) : FloatingPanel(window) {
    setObjectName(QStringLiteral("loadingOverlay"));
    m_spinner = new Spinner(this, 44, Qt::white);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("overlayCancel"));
    Theme::setSecondaryButtonStyle(m_cancel);
    m_cancel->adjustSize();
    m_cancel->hide();
    connect(m_cancel, &QPushButton::clicked, this, &LoadingOverlay::cancel);
    // With this as the context, the timer is dropped when the overlay is deleted sooner, so the
    // lambda cannot run on a dead object.
    QTimer::singleShot(cancelDelayMs, this, [this] {
        m_cancel->show();
        m_cancel->raise();
    });
    openOverlays().append(this);
    // The window's own focus child, not the application's: at start the window is not active
    // yet (QApplication::focusWidget() is null then), and the sign-in screen's account field
    // must get its focus back when the first overlay closes.
    m_previousFocus = window->focusWidget();
    setFocusPolicy(Qt::StrongFocus);
    // Must come after m_previousFocus is read, as it makes the overlay itself the window's focus
    // child.
    setFocus();
    qApp->installEventFilter(this);
}

LoadingOverlay::~LoadingOverlay() {
    openOverlays().removeAll(this);
}

void LoadingOverlay::close() {
    openOverlays().removeAll(this);
    qApp->removeEventFilter(this);
    hide();
    if (m_previousFocus)
        m_previousFocus->setFocus();
    deleteLater();
}

void LoadingOverlay::cancel() {
    m_cancel->setEnabled(false); // once: the requests end as their replies abort
    LoadingUtil::cancelCovered();
}

void LoadingOverlay::place(const QRect &windowRect) {
    setGeometry(windowRect);
    const QPoint centre = rect().center();
    m_spinner->move(centre - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
    m_cancel->move(centre.x() - m_cancel->width() / 2, m_spinner->geometry().bottom() + 24);
}

void LoadingOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::overlayShade);
}

bool LoadingOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Input to anything in our window other than the overlay itself is swallowed: the screen
    // behind cannot be used while a request runs.
    if (isVisible() && isInputEvent(event->type()) && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
        // Esc is "取消" once it is offered.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
            w->window() == parentWidget() && m_cancel->isVisible() && m_cancel->isEnabled()) {
            cancel();
            return true;
        }
        // Comes after the Esc test because the overlay holds the focus, so Esc usually arrives at
        // the overlay itself and would pass through here.
        if (w == this || w == m_cancel)
            return FloatingPanel::eventFilter(watched, event);
        // Widgets in other windows, such as a separate dialog, keep their input.
        if (w->window() == parentWidget())
            return true;
    }
    return FloatingPanel::eventFilter(watched, event);
}

WidgetUiBridge::WidgetUiBridge(QWidget *mainWindow) : m_mainWindow(mainWindow) {}

QWidget *WidgetUiBridge::windowFor(QObject *context) const {
    if (auto *w = qobject_cast<QWidget *>(context))
        return w->window();
    if (m_mainWindow)
        return m_mainWindow->window();
    return QApplication::activeWindow();
}

void WidgetUiBridge::openLoadingOverlay(QObject *context) {
    // A second open while one overlay is up is ignored, even for another window.
    if (m_overlay)
        return;
    m_overlay = LoadingOverlay::open(windowFor(context));
}

void WidgetUiBridge::closeLoadingOverlay(QObject *) {
    if (m_overlay)
        m_overlay->close();
    // Cleared by hand: close() only schedules the deletion, so the pointer would still be set and
    // the next openLoadingOverlay() would do nothing.
    m_overlay = nullptr;
}

void WidgetUiBridge::showToast(const QString &text) {
    QWidget *window = QApplication::activeWindow();
    if (!window)
        window = m_mainWindow;
    Toast::show(window, text);
}
