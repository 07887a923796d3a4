/*
 * Supplies the current time and the Chinese texts made from it. Code that needs the time goes
 * through now(), so one injected clock steers the period and the greeting together, while
 * clockLine formats whatever time it is handed.
 */
#include "core/utils/timer_utils.h"

namespace {
TimerUtils::Clock &injectedClock() {
    static TimerUtils::Clock c;
    return c;
}
} // namespace

void TimerUtils::setClock(Clock c) { injectedClock() = std::move(c); }

// An empty Clock means the system's local time, so setClock({}) undoes an injection.
QDateTime TimerUtils::now() { return injectedClock() ? injectedClock()() : QDateTime::currentDateTime(); }

QString TimerUtils::periodOfHour(int hour) {
    if (hour >= 6 && hour <= 11)
        return QStringLiteral("上午");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("下午");
    // Takes both ends of the day, 18 to 23 and 0 to 5.
    return QStringLiteral("晚上");
}

QString TimerUtils::getTimePeriod() { return periodOfHour(now().time().hour()); }

QString TimerUtils::getGreeting() { return getTimePeriod() + QStringLiteral("好"); }

QString TimerUtils::clockLine(const QDateTime &time) {
    const QDate d = time.date();
    const QTime t = time.time();
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(d.year())
        .arg(two(d.month()), two(d.day()), two(t.hour()), two(t.minute()));
}
