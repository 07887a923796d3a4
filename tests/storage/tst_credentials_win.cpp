#include "core/storage/storage_service.h"
#include "profile.h"

#include <QCoroTask>
#include <QTest>

#include <optional>

#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>

// The Windows Credential Manager as the program uses it, looked at with Windows' own calls
// (CredReadW), not through QtKeychain.
namespace {
using testsupport::openProfile;

std::wstring wide(const QString &text) {
    return text.toStdWString();
}

// The secret of the generic credential named target; nullopt when there is none. An entry of
// 2,560 bytes or more QtKeychain keeps encrypted for the account (CryptProtectData), spread
// over the blob and the entry's attributes: that one is decrypted with Windows' own call.
std::optional<QByteArray> credential(const QString &target) {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &cred))
        return std::nullopt;
    QByteArray blob(reinterpret_cast<const char *>(cred->CredentialBlob), int(cred->CredentialBlobSize));
    const DWORD attributes = cred->AttributeCount;
    for (DWORD i = 0; i < attributes; ++i)
        blob.append(reinterpret_cast<const char *>(cred->Attributes[i].Value), int(cred->Attributes[i].ValueSize));
    CredFree(cred);
    if (attributes == 0)
        return blob;
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return QByteArrayLiteral("<not decrypted>");
    QByteArray plain(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return plain;
}

// The blob, or a text no blob of this test holds when there is none (QCOMPARE prints both).
QByteArray blobOf(const QString &target) {
    return credential(target).value_or(QByteArrayLiteral("<no such entry>"));
}

// "<service>/<key>", "<service>/<key>.1", ... up to the first absent one.
QList<QByteArray> storedParts(const QString &service, const QString &key) {
    QList<QByteArray> parts;
    for (int index = 0; index < 64; ++index) {
        QString target = service + QLatin1Char('/') + key;
        if (index > 0)
            target += QLatin1Char('.') + QString::number(index);
        const auto blob = credential(target);
        if (!blob)
            break;
        parts << *blob;
    }
    return parts;
}

// Entries of earlier runs in the same Wine prefix would otherwise be read back.
void removeEntries(const QString &service) {
    for (const QString &key : {QStringLiteral("accessToken"), QStringLiteral("pwd")}) {
        for (int index = 0; index < 64; ++index) {
            QString target = service + QLatin1Char('/') + key;
            if (index > 0)
                target += QLatin1Char('.') + QString::number(index);
            CredDeleteW(wide(target).c_str(), CRED_TYPE_GENERIC, 0);
        }
    }
}

} // namespace

class TestCredentialsWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The test runner turns the store off for every other test.
        qunsetenv("LEXORIA_NO_KEYCHAIN");
        for (const char *profile : {"win-a", "win-b", "win-parts"})
            removeEntries(QStringLiteral("Lexoria/") + QLatin1String(profile));
    }

    // Two profiles of one Windows account keep their own password and token: the entry name
    // holds the profile's service, which QtKeychain's Windows backend leaves out.
    void profilesKeepTheirOwnEntries() {
        QCOMPARE(openProfile(QStringLiteral("win-a")), QString());
        QVERIFY2(!StorageService::credentialsInMemoryOnly(), "the Credential Manager was not used");
        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-of-a"));
        StorageService::setString(QStringLiteral("pwd"), QStringLiteral("密码-a"));
        QCoro::waitFor(StorageService::flush());

        QCOMPARE(openProfile(QStringLiteral("win-b")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok-of-b"));
        QCoro::waitFor(StorageService::flush());

        QCOMPARE(blobOf(QStringLiteral("Lexoria/win-a/accessToken")), QByteArray("tok-of-a"));
        QCOMPARE(blobOf(QStringLiteral("Lexoria/win-b/accessToken")), QByteArray("tok-of-b"));
        QCOMPARE(blobOf(QStringLiteral("Lexoria/win-a/pwd")), QStringLiteral("密码-a").toUtf8());
        QVERIFY(!credential(QStringLiteral("accessToken")));

        // A restart of each reads its own back from the store.
        QCOMPARE(openProfile(QStringLiteral("win-a")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok-of-a"));
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QStringLiteral("密码-a"));
        QCOMPARE(openProfile(QStringLiteral("win-b")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok-of-b"));
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QString());
    }

    // QtKeychain encrypts an entry of 512 bytes or more into the entry's attributes (MinGW's
    // CRED_MAX_CREDENTIAL_BLOB_SIZE); a longer secret is kept in numbered plain entries below
    // that size and comes back whole after a restart.
    void longSecretsAreKeptInParts_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("parts");
        // Text that changes along its length, so parts joined in the wrong order differ.
        QString token;
        for (int i = 0; token.size() < 10240; ++i)
            token += QStringLiteral("eyJ%1.").arg(i, 5, 10, QLatin1Char('0'));
        token.truncate(10240);
        QTest::newRow("10 KB token") << QStringLiteral("accessToken") << token << 21;
        QTest::newRow("largest single entry")
            << QStringLiteral("accessToken") << QStringLiteral("a").repeated(511) << 1;
        QTest::newRow("one byte over")
            << QStringLiteral("accessToken") << QStringLiteral("a").repeated(512) << 2;
        // 3-byte characters: whole characters only in each part (170 of them, 510 bytes).
        QTest::newRow("Chinese password")
            << QStringLiteral("pwd") << QStringLiteral("批改").repeated(1000) << 12;
    }
    void longSecretsAreKeptInParts() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, parts);
        const QString service = QStringLiteral("Lexoria/win-parts");
        QCOMPARE(openProfile(QStringLiteral("win-parts")), QString());
        StorageService::setString(key, value);
        QCoro::waitFor(StorageService::flush());
        QVERIFY(!StorageService::credentialsInMemoryOnly());

        const QList<QByteArray> stored = storedParts(service, key);
        QCOMPARE(stored.size(), parts);
        QByteArray joined;
        for (const QByteArray &part : stored) {
            QVERIFY2(part.size() < 512, QByteArray::number(part.size()));
            joined += part;
        }
        QCOMPARE(QString::fromUtf8(joined), value);

        QCOMPARE(openProfile(QStringLiteral("win-parts")), QString());
        QCOMPARE(StorageService::getString(key), value);

        // A shorter value afterwards leaves no part of the longer one behind.
        StorageService::setString(key, QStringLiteral("short"));
        QCoro::waitFor(StorageService::flush());
        QCOMPARE(storedParts(service, key), QList<QByteArray>{QByteArray("short")});
    }
};

QTEST_GUILESS_MAIN(TestCredentialsWindows)
#include "tst_credentials_win.moc"
