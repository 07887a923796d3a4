/*
 * Picks one way of showing a desktop notice when the object is created and keeps to it: the D-Bus
 * notification service if it is compiled in and registered, else the system tray, else an object
 * that does nothing. Callers use show() and the activated() signal without knowing which they
 * hold. On D-Bus the id returned for one notice is sent with the next, and is also what recognises
 * a click as ours.
 */
#include "app/desktop_notice.h"

#include "widgets/ui_log.h"

#include <QSystemTrayIcon>
#include <QWidget>

#ifdef LEXORIA_USE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

namespace {

#ifdef LEXORIA_USE_DBUS
// The same string serves as service name and as interface name in the calls below.
const QString notificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationsPath = QStringLiteral("/org/freedesktop/Notifications");

// The desktop's notification service (GNOME, KDE, XFCE, ...). A later notice replaces the
// one still shown; its default action is the click.
class DBusNotice : public DesktopNotice {
public:
    // interface() is checked for null before it is used. A service that the bus could start on
    // demand but is not running counts as absent.
    static bool available() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        return bus.isConnected() && bus.interface() &&
               bus.interface()->isServiceRegistered(notificationsService).value();
    }

    DBusNotice() {
        QDBusConnection::sessionBus().connect(notificationsService, notificationsPath, notificationsService,
                                              QStringLiteral("ActionInvoked"), this,
                                              SLOT(serviceActionInvoked(uint, QString)));
    }

    void show(const QString &title, const QString &text) override {
        QDBusMessage call = QDBusMessage::createMethodCall(notificationsService, notificationsPath,
                                                           notificationsService, QStringLiteral("Notify"));
        // The arguments must keep this order and these types to match Notify. An id of 0 asks for
        // a new notice: the first call sends 0, and if the service answers 7, the next sends 7 and
        // replaces it. The final -1 leaves the display time to the service.
        call << QStringLiteral("Lexoria") << m_shownId << QStringLiteral("lexoria") << title << text
             << QStringList{QStringLiteral("default"), QStringLiteral("打开")} << QVariantMap() << -1;
        // Sent without waiting, so a slow service does not block the window. The watcher is a
        // child of this notice and goes with it if no reply comes.
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError())
                qCWarning(lcUi).noquote() << "desktop notice refused:" << reply.error().message();
            else
                m_shownId = reply.value();
            w->deleteLater();
        });
    }

protected:
    void serviceActionInvoked(uint id, const QString &) override {
        // The signal reports clicks on other programs' notices too, so only the id last given to
        // us counts.
        if (id == m_shownId)
            emit activated();
    }

private:
    uint m_shownId = 0;
};
#endif

// The tray's balloon (the Windows toast); the icon stays in the tray for the run.
class TrayNotice : public DesktopNotice {
public:
    explicit TrayNotice(QWidget *window) : m_tray(window->windowIcon(), this) {
        m_tray.setToolTip(QStringLiteral("Lexoria"));
        connect(&m_tray, &QSystemTrayIcon::messageClicked, this, &DesktopNotice::activated);
        // A click on the tray icon itself is treated like a click on the balloon, whatever the
        // activation reason.
        connect(&m_tray, &QSystemTrayIcon::activated, this, &DesktopNotice::activated);
    }
    void show(const QString &title, const QString &text) override {
        // The icon must be visible before a message can be shown, so it first appears with the
        // first notice.
        m_tray.show();
        m_tray.showMessage(title, text, m_tray.icon());
    }

private:
    QSystemTrayIcon m_tray;
};

// Stands in where the desktop offers nothing, so create() never returns null.
class NoNotice : public DesktopNotice {
public:
    void show(const QString &, const QString &) override {}
};

} // namespace

std::unique_ptr<DesktopNotice> DesktopNotice::create(QWidget *window) {
#ifdef LEXORIA_USE_DBUS
    if (DBusNotice::available())
        return std::make_unique<DBusNotice>();
#endif
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages())
        return std::make_unique<TrayNotice>(window);
    return std::make_unique<NoNotice>();
}
