#pragma once

#include <QDateTime>
#include <QString>
#include <functional>

// Period of the day, greeting and clock line. The clock is injectable so tests control time.
class TimerUtils {
public:
    using Clock = std::function<QDateTime()>;
    static void setClock(Clock clock); // empty restores the system clock
    static QDateTime now();

    static QString getTimePeriod(); // "上午" 6-11, "下午" 12-17, "晚上" otherwise
    static QString getGreeting();   // period + "好"
    static QString periodOfHour(int hour);
    // yyyy.MM.dd HH:mm, year unpadded.
    static QString clockLine(const QDateTime &time);
    static QString clockLine() { return clockLine(now()); }
};
