/*
 * Follows secrets through a real keyring: they are saved, looked for in the preference file, and
 * read back after a simulated restart. openProfile() plays the restart by dropping the store's
 * state in memory and opening a profile again. Where no keyring can be used the test is skipped,
 * since it would prove nothing.
 */
#include "core/storage/storage_service.h"

#include <QCoroTask>
#include <QFile>
#include <QTest>

namespace {
QString openProfile(const QString &profile) {
    StorageService::resetForTesting();
    StorageService::setProfile(profile);
    // The exception is caught inside the coroutine and handed out as a text, so waitFor() always
    // gets a normal result; an empty text means success.
    return QCoro::waitFor([]() -> QCoro::Task<QString> {
        try {
            co_await StorageService::init();
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    }());
}
} // namespace

// Runs under with_keyring.sh: a private D-Bus session with an unlocked gnome-keyring.
class TestCredentials : public QObject {
    Q_OBJECT
private slots:
    void tokenGoesThroughTheSecretService() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING"))
            QSKIP("no secret service could be started (dbus-run-session / gnome-keyring-daemon missing)");
        QCOMPARE(openProfile(QStringLiteral("keyring")), QString());
        if (StorageService::credentialsInMemoryOnly())
            QSKIP("gnome-keyring started but did not answer; the in-memory fallback is covered elsewhere");

        StorageService::saveSpString(QStringLiteral("accessToken"), QStringLiteral("tok-from-keyring-1"));
        StorageService::saveSpString(QStringLiteral("pwd"), QStringLiteral("pw-from-keyring-2"));
        StorageService::saveSpString(QStringLiteral("account"), QStringLiteral("teacher"));
        // Saved values may still be waiting to be written, so the file is read only after the
        // flush.
        QCoro::waitFor(StorageService::flush());

        QFile prefs(StorageService::preferenceFilePath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray bytes = prefs.readAll();
        // The ordinary value proves that the file was written; only then does the absence of the
        // two secrets mean anything.
        QVERIFY(bytes.contains("teacher"));
        QVERIFY(!bytes.contains("tok-from-keyring-1"));
        QVERIFY(!bytes.contains("pw-from-keyring-2"));

        // A restart reads the secrets back from the keyring, not from memory.
        QCOMPARE(openProfile(QStringLiteral("keyring")), QString());
        // Checked again because each opening may fall back to memory, and the reads below are
        // meant to come from the keyring.
        QVERIFY(!StorageService::credentialsInMemoryOnly());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok-from-keyring-1"));
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QStringLiteral("pw-from-keyring-2"));

        // Another profile sees its own, empty entries.
        QCOMPARE(openProfile(QStringLiteral("other")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "test_credentials.moc"
