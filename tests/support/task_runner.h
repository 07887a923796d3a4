#pragma once

// Runs a coroutine to its end from a test slot and hands back its value or its error.
// QCoro::waitFor (0.8) hangs when the awaited task throws, and QVERIFY does not compile
// inside a coroutine: the task is settled here and the slot asserts on the outcome.

#include "core/errors.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>

namespace testsupport {

template <typename T> struct Outcome {
    std::optional<T> value; // true for a task without a value
    QString error;          // the error's text
    std::exception_ptr exception;
    bool isDbError = false;
    bool ok() const { return value.has_value(); }
};

template <typename T> using OutcomeOf = Outcome<std::conditional_t<std::is_void_v<T>, bool, T>>;

// Awaits the task and records how it ended; never throws.
template <typename T> QCoro::Task<OutcomeOf<T>> settle(QCoro::Task<T> task) {
    OutcomeOf<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome.value = true;
        } else {
            outcome.value = co_await task;
        }
    } catch (const LexoriaError &e) {
        outcome.error = e.text();
        outcome.exception = std::current_exception();
        outcome.isDbError = dynamic_cast<const DbError *>(&e) != nullptr;
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
        outcome.exception = std::current_exception();
    } catch (...) {
        outcome.error = QStringLiteral("unknown error");
        outcome.exception = std::current_exception();
    }
    co_return outcome;
}

// The task's outcome; the event loop runs meanwhile.
template <typename T> OutcomeOf<T> runTask(QCoro::Task<T> task) {
    return QCoro::waitFor(settle(std::move(task)));
}

} // namespace testsupport
