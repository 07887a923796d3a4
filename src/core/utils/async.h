#pragma once

#include "core/utils/log.h"

#include <QCoroTask>
#include <exception>

namespace lexoria {

// A single-shot wait on a precise timer: a coarse timer may fire up to 5 % early, and the
// callers promise a minimum spacing (write retries, the pending run's empty reads).
QCoro::Task<> preciseSleep(int milliseconds);

// Starts a task nobody waits for. QCoro drops the exception of an unawaited task silently,
// so every fire-and-forget start goes through here and the error reaches the console.
template <typename T> void detach(QCoro::Task<T> task, const char *what) {
    [](QCoro::Task<T> t, const char *label) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            qCWarning(lcCore).noquote() << label << "failed:" << QString::fromUtf8(e.what());
        } catch (...) {
            qCWarning(lcCore).noquote() << label << "failed with an unknown error";
        }
    }(std::move(task), what);
}

} // namespace lexoria
