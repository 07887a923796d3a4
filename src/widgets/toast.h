#pragma once

#include "widgets/floating_panel.h"

#include <QTimer>

class QLabel;

// A short message docked at the bottom of a window (the HTTP client's failure texts). One per
// window; it disappears by itself.
class Toast : public FloatingPanel {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 2500;
    static Toast *show(QWidget *anchor, const QString &text, int durationMs = defaultDurationMs);
    static Toast *current(const QWidget *anchor);
    QString text() const;

protected:
    bool docksAtBottom() const override { return true; }
    int dockOrder() const override { return 1; } // above a snack bar

private:
    Toast(QWidget *window, const QString &text, int durationMs);
    QLabel *m_label;
    QTimer m_timer;
};
