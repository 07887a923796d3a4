#include "widgets/loading_overlay.h"

#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/toast.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace {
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
    openOverlays().append(this);
    // The window's own focus child, not the application's: at start the window is not active
    // yet (QApplication::focusWidget() is null then), and the sign-in screen's account field
    // must get its focus back when the first overlay closes.
    m_previousFocus = window->focusWidget();
    setFocusPolicy(Qt::StrongFocus);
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

void LoadingOverlay::place(const QRect &windowRect) {
    setGeometry(windowRect);
    m_spinner->move(windowRect.center() - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
}

void LoadingOverlay::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::overlayShade);
}

bool LoadingOverlay::eventFilter(QObject *watched, QEvent *event) {
    // Input to anything in our window other than the overlay itself is swallowed: the screen
    // behind cannot be used while a request runs.
    if (isVisible() && isInputEvent(event->type()) && watched != this && watched->isWidgetType()) {
        auto *w = static_cast<QWidget *>(watched);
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
    if (m_overlay)
        return;
    m_overlay = LoadingOverlay::open(windowFor(context));
}

void WidgetUiBridge::closeLoadingOverlay(QObject *) {
    if (m_overlay)
        m_overlay->close();
    m_overlay = nullptr;
}

void WidgetUiBridge::showToast(const QString &text) {
    QWidget *window = QApplication::activeWindow();
    if (!window)
        window = m_mainWindow;
    Toast::show(window, text);
}
