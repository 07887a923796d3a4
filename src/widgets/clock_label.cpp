#include "widgets/clock_label.h"

#include "widgets/timer_utils.h"
#include "widgets/theme.h"

ClockLabel::ClockLabel(QWidget *parent) : QLabel(parent) {
    setObjectName(QStringLiteral("clockLine"));
    Theme::setTextStyle(this, 16, false, Theme::grey);
    updateTime();
    m_timer.setInterval(1000);
    // A coarse timer may fire late; the new minute must show within a second.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ClockLabel::updateTime);
    m_timer.start();
}

void ClockLabel::updateTime() {
    setText(TimerUtils::clockLine());
    emit ticked();
}
