#pragma once

#include <QLabel>
#include <QTimer>

// The clock line of a screen (grey, size 16). Filled when constructed, so the first frame
// already shows the time, and renewed every second by its own timer, which dies with it.
class ClockLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClockLabel(QWidget *parent = nullptr);
    // Sets the text to TimerUtils::clockLine() now and emits ticked(); the timer calls it
    // every second.
    void updateTime();
    QTimer &timer() { return m_timer; }

signals:
    // After every renewal; screens hang their once-a-second work here.
    void ticked();

private:
    QTimer m_timer;
};
