// The desktop notice against a notification service on a private D-Bus session (the test
// runs under dbus-run-session): what it sends, that a later notice replaces the shown one,
// and that the service's click comes back as activated().

#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QVariantMap>
#include <QWidget>
#include <QtTest>
#include <memory>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The desktop's notification service, as far as the notice uses it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app;
        uint replacesId;
        QString summary;
        QString body;
        QStringList actions;
        int timeout;
    };
    QList<Call> calls;

public slots:
    uint Notify(const QString &app, uint replacesId, const QString &, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &, int timeout) {
        calls << Call{app, replacesId, summary, body, actions, timeout};
        return replacesId ? replacesId : ++m_lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

signals:
    void ActionInvoked(uint id, const QString &actionKey);

private:
    uint m_lastId = 40;
};

class TestDesktopNotice : public QObject {
    Q_OBJECT

private slots:
    void throughTheNotificationService() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus (run under dbus-run-session)");
        // The service on a connection of its own, so every call passes the bus.
        QDBusConnection serviceBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notifications");
        FakeNotifications fake;
        QVERIFY(serviceBus.registerObject(
            path, &fake, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(serviceBus.registerService(service));

        QWidget window;
        std::unique_ptr<DesktopNotice> notice = DesktopNotice::create(&window);
        QSignalSpy activated(notice.get(), &DesktopNotice::activated);
        notice->show(QStringLiteral("Lexoria"),
                     QStringLiteral("下载完成：期中作文，已完成 118 个，失败 2 个"));
        QTRY_COMPARE(fake.calls.size(), 1);
        const FakeNotifications::Call first = fake.calls.first();
        QCOMPARE(first.app, QStringLiteral("Lexoria"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("Lexoria"));
        QCOMPARE(first.body, QStringLiteral("下载完成：期中作文，已完成 118 个，失败 2 个"));
        QVERIFY(first.actions.contains(QStringLiteral("default")));
        QCOMPARE(first.timeout, -1);

        // The service's click on another notice is not ours; on ours it is.
        // The notice knows its id once it has read the service's reply; the watcher of that
        // reply goes away right after.
        QTRY_VERIFY(!notice->findChild<QDBusPendingCallWatcher *>());
        emit fake.ActionInvoked(7, QStringLiteral("default"));
        QTest::qWait(200);
        QCOMPARE(activated.count(), 0);
        emit fake.ActionInvoked(41, QStringLiteral("default"));
        QTRY_COMPARE(activated.count(), 1);

        // A later notice takes the place of the one still shown.
        notice->show(QStringLiteral("Lexoria"),
                     QStringLiteral("下载完成：期中作文，已完成 120 个，失败 0 个"));
        QTRY_COMPARE(fake.calls.size(), 2);
        QCOMPARE(fake.calls.last().replacesId, 41u);

        serviceBus.unregisterService(service);
        QDBusConnection::disconnectFromBus("notifications");
    }
};

QTEST_MAIN(TestDesktopNotice)
#include "tst_desktop_notice.moc"
