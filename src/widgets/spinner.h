/*
 * Declares a fixed-size widget that keeps its look and its current angle as state, with the timer
 * that advances the angle as a member.
 */
#pragma once

#include "widgets/theme.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

// An indeterminate circular progress indicator. It animates only while visible.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr, int diameter = 36, const QColor &color = Theme::accent);
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    int m_diameter;
    QColor m_color;
    // In degrees, kept within 0 to 359 by the timer's handler.
    int m_angle = 0;
    QTimer m_timer;
};
