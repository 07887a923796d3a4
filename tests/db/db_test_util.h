/*
 * Lets plain synchronous test code run a coroutine to its end and read the outcome as data.
 * runTask wraps the task in settle, which awaits it, catches what it throws and returns a Settled;
 * waitFor spins the event loop until that result is there.
 */
#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QString>
#include <QTimer>
#include <optional>

// QCoro::waitFor hangs on an exception, so every awaited task is settled into a value or
// the error's text and type here, and the test slot asserts on that.
template <typename T> struct Settled {
    std::optional<T> value;
    QString error;
    bool isDbError = false;
    bool ok() const { return value.has_value(); }
};

namespace settle_detail {
template <typename T> QCoro::Task<Settled<T>> settle(QCoro::Task<T> task) {
    Settled<T> result;
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            result.value = co_await task;
    } catch (const LexoriaError &e) {
        result.error = e.text();
        result.isDbError = dynamic_cast<const DbError *>(&e) != nullptr;
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    } catch (...) {
        result.error = QStringLiteral("unknown error");
    }
    co_return result;
}

// A task without a result has no T to store, so true in value stands for having finished, and ok()
// works alike for both overloads.
inline QCoro::Task<Settled<bool>> settle(QCoro::Task<> task) {
    Settled<bool> result;
    try {
        co_await task;
        result.value = true;
    } catch (const LexoriaError &e) {
        result.error = e.text();
        result.isDbError = dynamic_cast<const DbError *>(&e) != nullptr;
    } catch (const std::exception &e) {
        result.error = QString::fromUtf8(e.what());
    } catch (...) {
        result.error = QStringLiteral("unknown error");
    }
    co_return result;
}
} // namespace settle_detail

template <typename T> auto runTask(QCoro::Task<T> task) {
    return QCoro::waitFor(settle_detail::settle(std::move(task)));
}

inline QCoro::Task<> sleepMs(int ms) {
    // The timer is a local of the coroutine's frame, so it stays alive across the await.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}
