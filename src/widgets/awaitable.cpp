/*
 * Turns a dialog's end into an awaitable result: finished and destroyed both feed one relay, whose
 * queued signal resumes the coroutine.
 */
#include "widgets/awaitable.h"

#include <QTimer>

void ResultRelay::resolve(const QVariant &value) {
    if (m_resolved)
        return;
    // Set before the emit is queued, so a destroyed following finished cannot replace the code.
    m_resolved = true;
    QTimer::singleShot(0, this, [this, value] { emit resolved(value); });
}

QCoro::Task<int> openAndWait(QDialog *dialog) {
    auto relay = std::make_unique<ResultRelay>();
    ResultRelay *r = relay.get();
    QObject::connect(dialog, &QDialog::finished, r, [r](int code) { r->resolve(code); });
    QObject::connect(dialog, &QObject::destroyed, r, [r] { r->resolve(int(QDialog::Rejected)); });
    dialog->open();
    auto resolved = qCoro(r, &ResultRelay::resolved);
    const QVariant result = co_await resolved;
    co_return result.toInt();
}
