#include "widgets/navigator.h"

#include "widgets/awaitable.h"
#include "widgets/floating_panel.h"

#include <QCoroSignal>
#include <memory>

Navigator::Navigator(QWidget *parent) : QStackedWidget(parent) {}

Navigator::~Navigator() {
    // Screens waiting for a result get a null one; the pages die with us as children.
    for (const Entry &e : std::as_const(m_stack)) {
        if (e.page)
            e.page->disconnect(this);
        if (e.relay)
            e.relay->resolve(QVariant());
    }
}

Navigator *Navigator::of(const QWidget *widget) {
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *nav = qobject_cast<Navigator *>(w))
            return nav;
    return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page) {
    auto relay = std::make_unique<ResultRelay>();
    add(page, relay.get());
    auto resolved = qCoro(relay.get(), &ResultRelay::resolved);
    const QVariant result = co_await resolved;
    co_return result;
}

void Navigator::replace(QWidget *page) {
    if (!m_stack.isEmpty())
        discard(m_stack.takeLast(), QVariant());
    add(page, nullptr);
}

void Navigator::removeAllAndPush(QWidget *page) {
    while (!m_stack.isEmpty())
        discard(m_stack.takeLast(), QVariant());
    add(page, nullptr);
}

void Navigator::pop(QWidget *page, const QVariant &result) {
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
        if (m_stack[i].page == page) {
            discard(m_stack.takeAt(i), result);
            showTop();
            return;
        }
    }
}

QWidget *Navigator::top() const {
    return m_stack.isEmpty() ? nullptr : m_stack.last().page.data();
}

QList<QWidget *> Navigator::pages() const {
    QList<QWidget *> out;
    for (const Entry &e : m_stack)
        out << e.page.data();
    return out;
}

void Navigator::add(QWidget *page, ResultRelay *relay) {
    m_stack.append({page, relay});
    addWidget(page);
    // A page deleted by someone else leaves the stack and releases its waiter.
    connect(page, &QObject::destroyed, this, [this, page] {
        for (qsizetype i = 0; i < m_stack.size(); ++i) {
            if (m_stack[i].page == nullptr || m_stack[i].page == page) {
                if (m_stack[i].relay)
                    m_stack[i].relay->resolve(QVariant());
                m_stack.removeAt(i);
                showTop();
                return;
            }
        }
    });
    showTop();
}

void Navigator::discard(const Entry &entry, const QVariant &result) {
    if (entry.relay)
        entry.relay->resolve(result);
    if (entry.page) {
        entry.page->disconnect(this);
        removeWidget(entry.page);
        entry.page->hide();
        entry.page->deleteLater();
    }
}

void Navigator::showTop() {
    // Messages belong to the screen that raised them.
    FloatingPanel::dismissScreenMessagesIn(window());
    if (QWidget *t = top()) {
        setCurrentWidget(t);
        // The control the screen focused as it showed (the sign-in screen's account field), or
        // the one it had when it was left, keeps the focus; else the screen takes it, so that
        // no control of a hidden screen keeps it.
        QWidget *f = t->focusWidget();
        if (f && f != t && t->isAncestorOf(f) && f->isVisible() && f->isEnabled())
            f->setFocus();
        else
            t->setFocus();
    }
    emit topChanged(top());
}
