#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QWidget;

// A notice on the desktop, outside the window: org.freedesktop.Notifications over D-Bus where
// a notification service answers, else a tray balloon where there is a tray (Windows, and
// desktops with one), else nothing. Behind an interface so tests can read what was shown.
class DesktopNotice : public QObject {
    Q_OBJECT
public:
    // The best notice the desktop offers, for window (whose icon the tray uses).
    static std::unique_ptr<DesktopNotice> create(QWidget *window);

    virtual void show(const QString &title, const QString &text) = 0;

signals:
    // The teacher clicked the notice.
    void activated();

protected slots:
    // The notification service's "ActionInvoked" (D-Bus calls a slot by name; the D-Bus notice
    // overrides it, so its file needs no meta-object of its own where D-Bus is left out).
    virtual void serviceActionInvoked(uint, const QString &) {}
};
