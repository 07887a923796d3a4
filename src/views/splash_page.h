#pragma once

#include "core/download/download_options.h"
#include <QCoroTask>
#include <QWidget>

class ClockLabel;

// The first screen: the clock, the title, and after 1500 ms the move to "/home" (stored
// "isLogin" true) or "/login".
class SplashPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDelayMs = 1500;
    // Tests shorten the wait of splash screens made afterwards; 0 restores the default.
    static void setDelayForTesting(int milliseconds);
    static int delayMs();

    explicit SplashPage(download::Options options = {}, QWidget *parent = nullptr);
    ClockLabel *clock() const { return m_clock; }

private:
    const download::Options m_options; // handed to the next screen
    QCoro::Task<> checkLoginStatus();
    ClockLabel *m_clock;
};
