#pragma once

#include <QCoroTask>
#include <QWidget>

class ClockLabel;

// The first screen: the clock, the title, and after 1500 ms the move to "/home" (stored
// "isLogin" true) or "/login".
class SplashPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int delayMs = 1500;
    explicit SplashPage(QWidget *parent = nullptr);
    ClockLabel *clock() const { return m_clock; }

private:
    QCoro::Task<> checkLoginStatus(); // _checkLoginStatus
    ClockLabel *m_clock;
};
