#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

class ResultRelay;

// The stack of screens of the main window. Only the top screen is shown; the screens below
// stay alive (their clocks keep running). A pushed screen hands a result back with pop().
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // The navigator holding this widget (walking up the parents), or nullptr.
    static Navigator *of(const QWidget *widget);

    // Shows page on top and completes with the result given to pop(page, result); with a
    // null QVariant when the page leaves the stack otherwise (replaced, removed, destroyed).
    QCoro::Task<QVariant> push(QWidget *page);
    // Puts page in the place of the top screen, which leaves the stack for good.
    void replace(QWidget *page);
    // Clears the stack and shows page as its only screen.
    void removeAllAndPush(QWidget *page);
    // Closes page (normally the top one) with a result for the screen that pushed it.
    void pop(QWidget *page, const QVariant &result = {});

    int depth() const { return int(m_stack.size()); }
    QWidget *top() const;
    QList<QWidget *> pages() const;

signals:
    // The shown screen changed (after push, pop, replace, removeAllAndPush).
    void topChanged(QWidget *page);

private:
    struct Entry {
        QPointer<QWidget> page;
        QPointer<ResultRelay> relay;
    };
    void add(QWidget *page, ResultRelay *relay);
    void discard(const Entry &entry, const QVariant &result);
    void showTop();

    QList<Entry> m_stack;
};
