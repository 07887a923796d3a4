#pragma once

#include "core/utils/log.h"

#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <tuple>
#include <type_traits>

namespace lexoria {

// A single-shot wait on a precise timer: a coarse timer may fire up to 5 % early, and the
// callers promise a minimum spacing (write retries, a transfer's next try).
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

// Frees what a job built for tens of thousands of reports (lists, records, path claims) on a
// worker thread: freed where it was last used, the UI thread, it stalls the window. The values
// must be held by nobody else, or the last holder frees them wherever it is.
template <typename... T> void releaseOnWorker(T &&...values) {
    static_assert((!std::is_lvalue_reference_v<T> && ...), "hand the values over with std::move");
    (void)QtConcurrent::run([held = std::make_tuple(std::move(values)...)]() mutable {
        auto gone = std::move(held);
    });
}

} // namespace lexoria
