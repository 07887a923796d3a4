#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "built_program.h"
#include "profile.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {
using testsupport::openProfile;

// What the secret service itself holds, asked through its own command-line client.
QString keyringEntry(const QString &service, const QString &key) {
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    if (!lookup.waitForFinished(30000))
        return QStringLiteral("<secret-tool did not answer>");
    return QString::fromUtf8(lookup.readAllStandardOutput());
}

// Whether the secret service holds an entry for key at all (an empty one included):
// secret-tool ends with 0 only when it found one.
bool keyringHas(const QString &service, const QString &key) {
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), key});
    return lookup.waitForFinished(30000) && lookup.exitStatus() == QProcess::NormalExit && lookup.exitCode() == 0;
}

// Whether the secret service takes a secret at all, asked independently of the code under test.
bool secretServiceStores() {
    if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
        return true; // cannot ask; the test finds out itself
    QProcess store;
    store.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=probe"),
                                                QStringLiteral("lexoria-probe"), QStringLiteral("1")});
    store.write("probe");
    store.closeWriteChannel();
    return store.waitForFinished(30000) && store.exitStatus() == QProcess::NormalExit &&
           store.exitCode() == 0;
}
} // namespace

// Every entry that the secret service holds for key: "<key>", "<key>.1", ... up to the first
// absent one.
QStringList storedParts(const QString &service, const QString &key) {
    QStringList parts;
    for (int index = 0; index < 20; ++index) {
        const QString entry = index == 0 ? key : key + QLatin1Char('.') + QString::number(index);
        const QString text = keyringEntry(service, entry);
        if (text.isEmpty())
            break;
        parts << text;
    }
    return parts;
}

QString repeated(const QString &unit, qsizetype count) {
    QString text;
    for (qsizetype i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Runs under with_keyring.sh: a private D-Bus session with an unlocked gnome-keyring.
class TestCredentials : public QObject {
    Q_OBJECT
private slots:
    // The Windows credential store takes at most 2,560 bytes per entry; longer secrets are kept
    // in numbered parts on every platform and come back whole after a restart.
    void longSecretsAreKeptInParts_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("parts");
        // Text that changes along its length, so parts joined in the wrong order differ.
        QString token;
        for (int i = 0; token.size() < 10240; ++i)
            token += QStringLiteral("eyJ%1.").arg(i, 5, 10, QLatin1Char('0'));
        token.truncate(10240);
        QTest::newRow("10 KB token") << QStringLiteral("accessToken") << token << 4;
        QTest::newRow("exactly one entry")
            << QStringLiteral("accessToken") << repeated(QStringLiteral("a"), 2560) << 1;
        QTest::newRow("one byte over")
            << QStringLiteral("accessToken") << repeated(QStringLiteral("a"), 2561) << 2;
        // 3-byte characters: 2,560 is no multiple of 3, so a cut by bytes would split one.
        QTest::newRow("Chinese password")
            << QStringLiteral("pwd") << repeated(QStringLiteral("批改"), 1000) << 3;
        // 4-byte characters (surrogate pairs in UTF-16) across a border, after one ASCII byte.
        QTest::newRow("emoji across a border")
            << QStringLiteral("pwd") << QStringLiteral("x") + repeated(QStringLiteral("\U0001F4DA"), 700)
            << 2;
    }
    void longSecretsAreKeptInParts() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING") || !secretServiceStores())
            QSKIP("no secret service could be started (dbus-run-session / gnome-keyring-daemon missing)");
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool is needed to look at the stored entries");
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, parts);
        const QString service = QStringLiteral("Lexoria/parts");
        QCOMPARE(openProfile(QStringLiteral("parts")), QString());
        QVERIFY(!StorageService::credentialsInMemoryOnly());

        StorageService::setString(key, value);
        QCoro::waitFor(StorageService::flush());
        QVERIFY(!StorageService::credentialsInMemoryOnly());
        const QStringList stored = storedParts(service, key);
        QCOMPARE(stored.size(), parts);
        for (const QString &part : stored)
            QVERIFY2(part.toUtf8().size() <= 2560, qPrintable(QString::number(part.toUtf8().size())));
        QCOMPARE(stored.join(QString()), value);

        QCOMPARE(openProfile(QStringLiteral("parts")), QString());
        QCOMPARE(StorageService::getString(key), value);

        // A shorter value afterwards leaves no part of the longer one behind.
        StorageService::setString(key, QStringLiteral("short"));
        QCoro::waitFor(StorageService::flush());
        QCOMPARE(storedParts(service, key), QStringList{QStringLiteral("short")});
        QCOMPARE(openProfile(QStringLiteral("parts")), QString());
        QCOMPARE(StorageService::getString(key), QStringLiteral("short"));
    }

    void tokenGoesThroughTheSecretService() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING"))
            QSKIP("no secret service could be started (dbus-run-session / gnome-keyring-daemon missing)");
        if (!secretServiceStores())
            QSKIP("the secret service started but does not store secrets (no unlocked collection)");
        QCOMPARE(openProfile(QStringLiteral("keyring")), QString());
        QVERIFY2(!StorageService::credentialsInMemoryOnly(), "a working secret service was not used");

        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-from-keyring-1"));
        StorageService::setString(QStringLiteral("pwd"), QStringLiteral("pw-from-keyring-2"));
        StorageService::setString(QStringLiteral("account"), QStringLiteral("teacher"));
        QCoro::waitFor(StorageService::flush());

        QFile prefs(StorageService::preferenceFilePath());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QByteArray bytes = prefs.readAll();
        QVERIFY(bytes.contains("teacher"));
        QVERIFY(!bytes.contains("tok-from-keyring-1"));
        QVERIFY(!bytes.contains("pw-from-keyring-2"));

        // A restart reads the secrets back from the keyring, not from memory.
        QCOMPARE(openProfile(QStringLiteral("keyring")), QString());
        QVERIFY(!StorageService::credentialsInMemoryOnly());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")),
                 QStringLiteral("tok-from-keyring-1"));
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QStringLiteral("pw-from-keyring-2"));

        // The entries live in the secret service under the profile's service name.
        if (!QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QCOMPARE(keyringEntry(QStringLiteral("Lexoria/keyring"), QStringLiteral("accessToken")),
                     QStringLiteral("tok-from-keyring-1"));

        // Writes in a row reach the keyring in order: the newest survives a restart.
        for (int i = 0; i < 5; ++i)
            StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-%1").arg(i));
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok-4"));
        QCoro::waitFor(StorageService::flush());
        QCOMPARE(openProfile(QStringLiteral("keyring")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok-4"));

        // Another profile sees its own, empty entries.
        QCOMPARE(openProfile(QStringLiteral("other")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
    }

    // "记住密码" decides whether the password reaches the secret service at all; a sign-in
    // without it removes the one an earlier sign-in kept, whatever its length.
    void passwordKeptOnlyWhenRemembered_data() {
        QTest::addColumn<QString>("password");
        QTest::newRow("short") << QStringLiteral("pw-remembered");
        QTest::newRow("in three parts") << repeated(QStringLiteral("批改"), 1000);
    }
    void passwordKeptOnlyWhenRemembered() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING") || !secretServiceStores())
            QSKIP("no secret service could be started (dbus-run-session / gnome-keyring-daemon missing)");
        if (QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty())
            QSKIP("secret-tool is needed to look at the stored entries");
        QFETCH(QString, password);
        const QString profile = QStringLiteral("remember");
        const QString service = QStringLiteral("Lexoria/") + profile;
        QCOMPARE(openProfile(profile), QString());
        QVERIFY(!StorageService::credentialsInMemoryOnly());

        // Never remembered: no entry, only the token.
        preferences::storeSignIn(false, QStringLiteral("teacher"), QStringLiteral("pw-forgotten"),
                                 QStringLiteral("tok-1"), QStringLiteral("iv"));
        QCoro::waitFor(StorageService::flush());
        QVERIFY(!keyringHas(service, QStringLiteral("pwd")));
        QCOMPARE(keyringEntry(service, QStringLiteral("accessToken")), QStringLiteral("tok-1"));

        preferences::storeSignIn(true, QStringLiteral("teacher"), password, QStringLiteral("tok-2"),
                                 QStringLiteral("iv"));
        QCoro::waitFor(StorageService::flush());
        QCOMPARE(storedParts(service, QStringLiteral("pwd")).join(QString()), password);

        // A restart knows the stored parts; then a sign-in without "记住密码" removes them all.
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(preferences::password(), password);
        preferences::storeSignIn(false, QStringLiteral("teacher"), password, QStringLiteral("tok-3"),
                                 QStringLiteral("iv"));
        QCoro::waitFor(StorageService::flush());
        QVERIFY(!StorageService::credentialsInMemoryOnly());
        for (const QString &entry : {QStringLiteral("pwd"), QStringLiteral("pwd.1"), QStringLiteral("pwd.2")})
            QVERIFY2(!keyringHas(service, entry), qPrintable(entry));
        QCOMPARE(keyringEntry(service, QStringLiteral("accessToken")), QStringLiteral("tok-3"));
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(preferences::password(), QString());
        QVERIFY(!preferences::rememberPassword());
    }

    // The sign-in's keys go together: another program signs in as someone else while this one
    // keeps its copy; whatever this one writes next, the account, uId and token read at the
    // next start are all one sign-in's.
    void signInKeysStayTogether_data() {
        QTest::addColumn<bool>("rewritesItsUserId"); // this program writes a sign-in key next
        QTest::newRow("this program writes its uId again") << true;
        QTest::newRow("this program writes another key") << false;
    }
    void signInKeysStayTogether() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING") || !secretServiceStores())
            QSKIP("no secret service could be started (dbus-run-session / gnome-keyring-daemon missing)");
        QFETCH(bool, rewritesItsUserId);
        const QString profile = QStringLiteral("together-%1").arg(rewritesItsUserId);
        QCOMPARE(openProfile(profile), QString());
        QVERIFY(!StorageService::credentialsInMemoryOnly());
        preferences::storeSignIn(false, QStringLiteral("first"), QString(), QStringLiteral("tok-first"),
                                 QStringLiteral("iv"));
        preferences::setProfileNumber(preferences::ProfileField::UserId, 1);
        QCoro::waitFor(StorageService::flush());

        QProcess other;
        other.start(testsupport::builtProgram(LEXORIA_PREFERENCES_CHILD),
                    {profile, QStringLiteral("signin"), QStringLiteral("second"), QStringLiteral("tok-second"),
                     QStringLiteral("2")});
        QVERIFY(other.waitForFinished(60000));
        QVERIFY2(other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0,
                 other.readAllStandardError().constData());

        if (rewritesItsUserId)
            preferences::setProfileNumber(preferences::ProfileField::UserId, 1);
        else
            preferences::setSaveFolder(QStringLiteral("/reports"));
        QCoro::waitFor(StorageService::flush());

        QCOMPARE(openProfile(profile), QString());
        const QString expected = rewritesItsUserId ? QStringLiteral("first") : QStringLiteral("second");
        QCOMPARE(preferences::account(), expected);
        QCOMPARE(preferences::accessToken(), QStringLiteral("tok-") + expected);
        QCOMPARE(preferences::userId(), std::optional<qint64>(rewritesItsUserId ? 1 : 2));
        QCOMPARE(preferences::saveFolder(), rewritesItsUserId ? QString() : QStringLiteral("/reports"));
    }

    // A secret service that stops answering (here: its daemon is suspended) must not hold up
    // start-up or flush beyond the bound; the values then live in memory for the run.
    void unresponsiveSecretServiceIsBounded() {
        if (qEnvironmentVariableIsSet("LEXORIA_KEYRING_MISSING") || !secretServiceStores())
            QSKIP("no secret service daemon of our own to suspend");
        // On the private bus of with_keyring.sh the owner is the daemon that script started.
        const QDBusReply<uint> owner =
            QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        QVERIFY2(owner.isValid(), qPrintable(owner.error().message()));
        const pid_t daemon = pid_t(owner.value());
        QVERIFY(daemon > 1 && daemon != ::getpid());
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        // Resumed on every way out, or it would outlive the test's D-Bus session.
        const auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        const QString opened = openProfile(QStringLiteral("suspended"));
        const qint64 initMs = clock.elapsed();
        const bool fellBack = StorageService::credentialsInMemoryOnly();
        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-memory"));
        const QString readBack = StorageService::getString(QStringLiteral("accessToken"));
        QCoro::waitFor(StorageService::flush());
        const qint64 totalMs = clock.elapsed();

        QCOMPARE(opened, QString());
        QVERIFY2(initMs >= 2000 && initMs < 15000, qPrintable(QString::number(initMs)));
        QVERIFY2(totalMs < 20000, qPrintable(QString::number(totalMs)));
        QVERIFY(fellBack);
        QCOMPARE(readBack, QStringLiteral("tok-memory"));
    }
};

QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
