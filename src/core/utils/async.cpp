/*
 * Delays a coroutine while its thread's event loop keeps running.
 */
#include "core/utils/async.h"

#include <QCoroTimer>
#include <QTimer>

namespace lexoria {

QCoro::Task<> preciseSleep(int milliseconds) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(milliseconds);
    // The coroutine frame keeps this local timer alive during the suspension.
    co_await timer;
}

} // namespace lexoria
