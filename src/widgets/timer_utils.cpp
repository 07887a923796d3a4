#include "widgets/timer_utils.h"

namespace {
TimerUtils::Clock &clockSlot() {
    static TimerUtils::Clock clock;
    return clock;
}
} // namespace

void TimerUtils::setClock(Clock clock) {
    clockSlot() = std::move(clock);
}

QDateTime TimerUtils::now() {
    const Clock &clock = clockSlot();
    return clock ? clock() : QDateTime::currentDateTime();
}

QString TimerUtils::periodOfHour(int hour) {
    if (hour >= 6 && hour <= 11)
        return QStringLiteral("上午");
    if (hour >= 12 && hour <= 17)
        return QStringLiteral("下午");
    return QStringLiteral("晚上");
}

QString TimerUtils::getTimePeriod() {
    return periodOfHour(now().time().hour());
}

QString TimerUtils::getGreeting() {
    return getTimePeriod() + QStringLiteral("好");
}

QString TimerUtils::clockLine(const QDateTime &time) {
    const QDate d = time.date();
    const QTime t = time.time();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // The year is written as a plain number: "yyyy" would pad years below 1000.
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(QString::number(d.year()), two(d.month()), two(d.day()), two(t.hour()), two(t.minute()));
}
