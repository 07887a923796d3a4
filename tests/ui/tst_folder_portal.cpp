// The folder picker through the desktop portal, against a file chooser of the test's own on a
// private D-Bus session (the test runs under dbus-run-session): what it asks, the folder it
// gives back, a cancel, and Qt's own dialog where no portal answers.

#include "widgets/portal_folder_picker.h"
#include "task_runner.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <QtTest>

namespace {
const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace

// The portal's file chooser, as far as the picker uses it: it answers each question with the
// reply it is given, from the request object the question named.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    explicit FakeFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) {}
    uint responseCode = 0;
    QStringList uris;
    QString parentWindow;
    QString title;
    QVariantMap options;
    QString requestPath;

public slots:
    QDBusObjectPath OpenFile(const QString &parent, const QString &dialogTitle, const QVariantMap &asked,
                             const QDBusMessage &message) {
        parentWindow = parent;
        title = dialogTitle;
        options = asked;
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        requestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                          .arg(sender, asked.value(QStringLiteral("handle_token")).toString());
        // The teacher chooses after the handle went back.
        QTimer::singleShot(0, this, [this] {
            QDBusMessage response = QDBusMessage::createSignal(requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << responseCode << QVariantMap{{QStringLiteral("uris"), uris}};
            m_bus.send(response);
        });
        return QDBusObjectPath(requestPath);
    }

private:
    QDBusConnection m_bus;
};

class TestFolderPortal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no D-Bus session bus (run under dbus-run-session)");
    }

    void throughThePortal_data() {
        QTest::addColumn<uint>("responseCode");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("a folder chosen") << 0u << true;
        QTest::newRow("cancelled") << 1u << false;
    }

    // The question names a folder dialog opening at the start folder; the chosen folder comes
    // back as a local path, a cancel as none.
    void throughThePortal() {
        QFETCH(uint, responseCode);
        QFETCH(bool, chosen);
        QTemporaryDir start;
        QTemporaryDir picked;
        const QString chosenFolder = picked.filePath(QStringLiteral("期中 作文"));
        QVERIFY(QDir().mkpath(chosenFolder));
        // The portal on a connection of its own, so every call passes the bus.
        QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
        FakeFileChooser chooser(portalBus);
        chooser.responseCode = responseCode;
        chooser.uris = {QUrl::fromLocalFile(chosenFolder).toString(QUrl::FullyEncoded)};
        QVERIFY(portalBus.registerObject(path, &chooser, QDBusConnection::ExportAllSlots));
        QVERIFY(portalBus.registerService(service));
        const auto unregister = qScopeGuard([&portalBus] {
            portalBus.unregisterService(service);
            portalBus.unregisterObject(path);
            QDBusConnection::disconnectFromBus("portal");
        });

        QWidget window;
        const auto answer = testsupport::runTask(
            PortalFolderPicker::ask(&window, QStringLiteral("选择保存位置"), start.filePath(QStringLiteral("尚未建立"))));
        QVERIFY2(answer.ok(), qPrintable(answer.error));
        QVERIFY(answer.value->answered);
        QCOMPARE(answer.value->folder, chosen ? std::optional<QString>(QDir::toNativeSeparators(chosenFolder))
                                              : std::optional<QString>());
        QCOMPARE(chooser.title, QStringLiteral("选择保存位置"));
        QCOMPARE(chooser.options.value(QStringLiteral("directory")).toBool(), true);
        QCOMPARE(chooser.options.value(QStringLiteral("modal")).toBool(), true);
        // A folder not made yet opens at its parent, as the portal wants it: bytes ending in NUL.
        QCOMPARE(chooser.options.value(QStringLiteral("current_folder")).toByteArray(),
                 QFile::encodeName(start.path()) + '\0');
    }

    // No portal on the bus: the picker says so, and the picker the program uses opens Qt's
    // own folder dialog instead.
    void withoutAPortalQtsDialog() {
        const auto answer = testsupport::runTask(PortalFolderPicker::ask(nullptr, QString(), QDir::tempPath()));
        QVERIFY2(answer.ok(), qPrintable(answer.error));
        QVERIFY(!answer.value->answered);

        PortalFolderPicker picker;
        QCoro::Task<std::optional<QString>> picking = picker.pick(nullptr, QStringLiteral("选择"), QDir::tempPath());
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        }());
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->reject();
        const auto picked = testsupport::runTask(std::move(picking));
        QVERIFY2(picked.ok(), qPrintable(picked.error));
        QCOMPARE(*picked.value, std::optional<QString>());
    }
};

QTEST_MAIN(TestFolderPortal)
#include "tst_folder_portal.moc"
