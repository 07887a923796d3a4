#include "widgets/keyboard_focus.h"

#include "widgets/theme.h"

#include <QAbstractButton>
#include <algorithm>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace {

constexpr int kRingWidth = 2;
constexpr int kRingGap = 2; // between the control and the ring
constexpr int kRingMargin = kRingWidth + kRingGap;

bool isEnter(const QKeyEvent *key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool wantsRing(const QWidget *widget) {
    return widget && (widget->focusPolicy() & Qt::TabFocus) && !widget->property("paintsOwnFocus").toBool() &&
           widget->window() != widget;
}

class KeyboardFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            auto *button = qobject_cast<QAbstractButton *>(watched);
            const auto *key = static_cast<QKeyEvent *>(event);
            // Push and tool buttons only: Enter on a check box or a radio button belongs to the
            // dialog's default button.
            if (button && (qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button)) &&
                button->hasFocus() && button->isEnabled() && isEnter(key) && !key->isAutoRepeat()) {
                button->click();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            auto *widget = qobject_cast<QWidget *>(watched);
            if (widget && widget->hasFocus())
                showRing(widget, static_cast<QFocusEvent *>(event)->reason());
        }
        return false;
    }

private:
    static void showRing(QWidget *widget, Qt::FocusReason reason) {
        QWidget *window = widget->window();
        FocusRing *ring = keyboard::ringOf(window);
        if (reason == Qt::MouseFocusReason || reason == Qt::PopupFocusReason) {
            // A click shows where the focus went.
            if (ring)
                ring->follow(nullptr);
            return;
        }
        if (!wantsRing(widget)) {
            if (ring)
                ring->follow(nullptr);
            return;
        }
        if (!ring)
            ring = new FocusRing(window);
        ring->follow(widget);
    }
};

} // namespace

FocusRing::FocusRing(QWidget *window) : QWidget(window) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::follow(QWidget *target) {
    watch(false);
    m_target = target;
    if (!m_target) {
        hide();
        return;
    }
    watch(true);
    place();
}

void FocusRing::watch(bool on) {
    for (const QPointer<QWidget> &w : std::as_const(m_watched))
        if (w)
            w->removeEventFilter(this);
    m_watched.clear();
    if (!on || !m_target)
        return;
    for (QWidget *w = m_target; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

void FocusRing::place() {
    if (!m_target || !m_target->isVisible() || !m_target->hasFocus()) {
        hide();
        return;
    }
    // Where the control shows: a control half scrolled away gets a ring around its visible
    // part, never one drawn over the rows around the scroll area.
    const QRect visible = m_target->visibleRegion().boundingRect();
    if (visible.isEmpty()) {
        hide();
        return;
    }
    const QRect area = visible.adjusted(-kRingMargin, -kRingMargin, kRingMargin, kRingMargin);
    setGeometry(QRect(m_target->mapTo(parentWidget(), area.topLeft()), area.size()));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event) {
    // Only the target and the widgets around it are watched (watch()).
    if (m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::FocusOut:
        case QEvent::LayoutRequest:
            // After the move has landed everywhere (a parent scrolls after the child moved).
            QMetaObject::invokeMethod(this, &FocusRing::place, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::focusRing, kRingWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = kRingWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 5, 5);
}

namespace keyboard {

void install() {
    static QPointer<QObject> filter;
    if (filter || !qApp)
        return;
    filter = new KeyboardFilter(qApp);
    qApp->installEventFilter(filter);
}

void orderByReading(QWidget *screen) {
    if (!screen)
        return;
    struct Stop {
        QWidget *widget;
        QRect area; // on the screen
    };
    QList<Stop> stops;
    for (QWidget *w : screen->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(screen) || !(w->focusPolicy() & Qt::TabFocus) || qobject_cast<FocusRing *>(w) ||
            w->window() != screen->window())
            continue;
        // A control whose focus goes to another (a combo box's line edit) is that one's stop.
        if (w->focusProxy())
            continue;
        stops.append({w, QRect(w->mapTo(screen, QPoint(0, 0)), w->size())});
    }
    // Two controls are on one line when either's middle lies within the other's height.
    const auto sameLine = [](const QRect &a, const QRect &b) {
        return (a.center().y() >= b.top() && a.center().y() <= b.bottom()) ||
               (b.center().y() >= a.top() && b.center().y() <= a.bottom());
    };
    // Lines from the top: a control joins the line of the one that opened it.
    std::stable_sort(stops.begin(), stops.end(),
                     [](const Stop &a, const Stop &b) { return a.area.center().y() < b.area.center().y(); });
    QList<int> lineOf(stops.size(), 0);
    int line = 0;
    qsizetype opener = 0;
    for (qsizetype i = 1; i < stops.size(); ++i) {
        if (!sameLine(stops.at(opener).area, stops.at(i).area)) {
            ++line;
            opener = i;
        }
        lineOf[i] = line;
    }
    QList<qsizetype> order(stops.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (lineOf.at(a) != lineOf.at(b))
            return lineOf.at(a) < lineOf.at(b);
        return stops.at(a).area.left() < stops.at(b).area.left();
    });
    QList<Stop> sorted;
    for (qsizetype i : order)
        sorted << stops.at(i);
    stops = sorted;
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops.at(i - 1).widget, stops.at(i).widget);
}

void orderByReadingSoon(QWidget *screen) {
    if (!screen)
        return;
    // Queued behind the layout requests of what was just made.
    QMetaObject::invokeMethod(
        screen, [guard = QPointer<QWidget>(screen)] { orderByReading(guard); }, Qt::QueuedConnection);
}

FocusRing *ringOf(QWidget *window) {
    if (!window)
        return nullptr;
    return window->findChild<FocusRing *>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly);
}

} // namespace keyboard
