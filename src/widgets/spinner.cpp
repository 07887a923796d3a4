/*
 * Draws a turning arc over a faint ring, moved on by a timer that runs between the show and hide
 * events.
 */
#include "widgets/spinner.h"

#include <QPainter>

Spinner::Spinner(QWidget *parent, int diameter, const QColor &color)
    : QWidget(parent), m_diameter(diameter), m_color(color) {
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 40 ms make a full turn in 30 steps, or 1.2 seconds.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color) {
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const {
    return {m_diameter, m_diameter};
}

void Spinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = qMax(2.0, m_diameter / 10.0);
    // Half the pen's width falls outside the outline, so the inset keeps the ring from being
    // clipped.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    QColor track = m_color;
    track.setAlphaF(0.2);
    p.setPen(QPen(track, w));
    p.drawEllipse(r);
    p.setPen(QPen(m_color, w, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise.
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *) {
    m_timer.start();
}
void Spinner::hideEvent(QHideEvent *) {
    m_timer.stop();
}
