/*
 * Tests the preference store through its public calls and through the file it writes. Most tests
 * open a profile of their own, so they do not see each other's values, though StorageService
 * itself is one shared state that openProfile() resets each time. Reopening the same profile
 * stands for a restart, with restart() flushing first. Some tests write the file by hand between
 * two openings to see how damaged content is treated. No credential store can be reached, so
 * secrets stay in memory.
 */
#include "core/errors.h"
#include "core/storage/storage_service.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonArray>
#include <QTest>

namespace {

// Opens the store on a fresh profile; returns the error text, empty on success.
QString openProfile(const QString &profile) {
    // Resets the state in memory but leaves the files alone, so opening a profile a second time
    // reads back what is on disk. The profile is set before init(), which does the loading.
    StorageService::resetForTesting();
    StorageService::setProfile(profile);
    return QCoro::waitFor([]() -> QCoro::Task<QString> {
        try {
            co_await StorageService::init();
        } catch (const std::exception &e) {
            // Caught inside the coroutine, because an exception leaving it would hang waitFor().
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    }());
}

// Reopens the same profile as a restart would, after everything was written.
void restart() {
    // openProfile() begins with a reset, so writes still pending must reach the file before it.
    QCoro::waitFor(StorageService::flush());
    const QString profile = StorageService::profile();
    // A failed QCOMPARE returns only from this helper; the calling test is marked as failed but
    // goes on with its next line.
    QCOMPARE(openProfile(profile), QString());
}

// QCoro::waitFor hangs on an exception, so the error is caught inside and thrown again here.
bool readBool(const QString &key) {
    // Carries either the value or the fact of a TypeError out of the coroutine, since the
    // exception itself must not cross waitFor().
    struct Outcome {
        bool value = false;
        bool typeError = false;
    };
    // The key is a parameter and not a capture, so the coroutine holds its own copy for as long as
    // it runs.
    const Outcome out = QCoro::waitFor([](QString k) -> QCoro::Task<Outcome> {
        Outcome o;
        try {
            o.value = co_await StorageService::getSpBool(k);
        } catch (const TypeError &) {
            o.typeError = true;
        }
        co_return o;
    }(key));
    if (out.typeError)
        throw TypeError(QStringLiteral("not a boolean"));
    return out.value;
}

// A missing or unreadable file gives empty bytes, in which no secret can be found either. A test
// that checks for absence should therefore first find something it knows was written.
QByteArray fileBytes() {
    QFile f(StorageService::preferenceFilePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT
    int m_counter = 0;
    // The process id keeps parallel runs apart and the counter keeps tests within a run apart:
    // process 4711 would get "prefs-4711-1", then "prefs-4711-2".
    QString freshProfile() { return QStringLiteral("prefs-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_counter); }

private slots:
    void initTestCase() {
        // No secret service is reachable here: the in-memory fallback must take over quickly.
        qunsetenv("LEXORIA_NO_KEYCHAIN");
        // Leads to a socket that does not exist, so connecting to the session bus fails. It is set
        // here, before a test opens the store for the first time.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lexoria-test-bus");
    }

    void operationsBeforeInitFail() {
        // The reset makes the test independent of its place in the run: even if the store was open
        // before, reading and writing must both throw again until the next init().
        StorageService::resetForTesting();
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::getString(QStringLiteral("account")));
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::saveSpInt(QStringLiteral("uId"), 1));
    }

    void defaultsOfAFreshStore() {
        QCOMPARE(openProfile(freshProfile()), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QString());
        QVERIFY(!StorageService::getString(QStringLiteral("account")).isNull() ||
                StorageService::getString(QStringLiteral("account")).isEmpty());
        // A missing integer is nullopt and not 0, so a caller can tell "never stored" from a
        // stored zero; missing booleans and texts have no such mark and read as false and empty.
        QCOMPARE(StorageService::getSpInt(QStringLiteral("uId")), std::nullopt);
        QCOMPARE(readBool(QStringLiteral("isMima")), false);
        QCOMPARE(readBool(QStringLiteral("isLogin")), false);
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
    }

    void fallbackWithoutCredentialStoreIsBoundedAndWorks() {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(openProfile(freshProfile()), QString());
        // The limit is in milliseconds, ten seconds in all, and covers the whole opening with its
        // failed attempt to reach the credential store.
        QVERIFY2(clock.elapsed() < 10000, "start-up must not hang on an absent credential store");
        QVERIFY(StorageService::credentialsInMemoryOnly());
        StorageService::saveSpString(QStringLiteral("accessToken"), QStringLiteral("secret-token-42"));
        StorageService::saveSpString(QStringLiteral("pwd"), QStringLiteral("pw-secret-7"));
        StorageService::saveSpString(QStringLiteral("account"), QStringLiteral("t1"));
        // The fallback still serves the token from memory, although the checks below show that it
        // never reaches the file.
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("secret-token-42"));
        QCoro::waitFor(StorageService::flush());
        const QByteArray bytes = fileBytes();
        // Finding the account shows that the file was written, which gives the two absence checks
        // their meaning.
        QVERIFY(bytes.contains("t1"));
        QVERIFY(!bytes.contains("secret-token-42"));
        QVERIFY(!bytes.contains("pw-secret-7"));
    }

    void writesAreVisibleAtOnce() {
        QCOMPARE(openProfile(freshProfile()), QString());
        StorageService::saveSpString(QStringLiteral("account"), QStringLiteral("first"));
        // No flush stands between the writes and the read: the latest value must be readable at
        // once, whether or not it is on disk yet.
        StorageService::saveSpString(QStringLiteral("account"), QStringLiteral("second"));
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("second"));
        StorageService::saveSpInt(QStringLiteral("uId"), 1203);
        QCOMPARE(StorageService::getSpInt(QStringLiteral("uId")), std::optional<qint64>(1203));
        StorageService::saveSpBool(QStringLiteral("isMima"), true);
        QVERIFY(readBool(QStringLiteral("isMima")));
    }

    void valuesSurviveARestart() {
        QCOMPARE(openProfile(freshProfile()), QString());
        // Near 2^62 neighbouring doubles lie 1024 or 512 apart, so 2^62 + 7 would come back as
        // 2^62 if it passed through a double on its way to the file and back.
        const qint64 big = (qint64(1) << 62) + 7; // beyond a double's exact range
        StorageService::saveSpString(QStringLiteral("name"), QStringLiteral("王老师"));
        StorageService::saveSpInt(QStringLiteral("uId"), big);
        StorageService::saveSpInt(QStringLiteral("classId"), -3);
        StorageService::saveSpBool(QStringLiteral("isLogin"), true);
        StorageService::saveSpBool(QStringLiteral("isMima"), false);
        restart();
        QCOMPARE(StorageService::getString(QStringLiteral("name")), QStringLiteral("王老师"));
        QCOMPARE(StorageService::getSpInt(QStringLiteral("uId")), std::optional<qint64>(big));
        QCOMPARE(StorageService::getSpInt(QStringLiteral("classId")), std::optional<qint64>(-3));
        // This is the telling boolean: a lost value would read as false, which is what isMima
        // holds anyway.
        QVERIFY(readBool(QStringLiteral("isLogin")));
        QVERIFY(!readBool(QStringLiteral("isMima")));
        // Kinds survive too: a boolean is not readable as a text after the restart.
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getString(QStringLiteral("isLogin")));
    }

    // Three kinds give nine pairs of written and read; the six rows are those in which the two
    // differ.
    void typeErrors_data() {
        QTest::addColumn<int>("written"); // 0 text, 1 integer, 2 boolean
        QTest::addColumn<int>("read");
        QTest::addRow("text read as integer") << 0 << 1;
        QTest::addRow("text read as boolean") << 0 << 2;
        QTest::addRow("integer read as text") << 1 << 0;
        QTest::addRow("integer read as boolean") << 1 << 2;
        QTest::addRow("boolean read as text") << 2 << 0;
        QTest::addRow("boolean read as integer") << 2 << 1;
    }
    // The text "1", the integer 1 and true could easily be converted into one another. The store
    // must refuse all the same, so the kind written decides and not the look of the value.
    void typeErrors() {
        QFETCH(int, written);
        QFETCH(int, read);
        QCOMPARE(openProfile(freshProfile()), QString());
        const QString key = QStringLiteral("k");
        if (written == 0)
            StorageService::saveSpString(key, QStringLiteral("1"));
        else if (written == 1)
            StorageService::saveSpInt(key, 1);
        else
            StorageService::saveSpBool(key, true);
        if (read == 0)
            QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getString(key));
        else if (read == 1)
            QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getSpInt(key));
        else
            QVERIFY_THROWS_EXCEPTION(TypeError, readBool(key));
    }

    // "text" is the exact JSON expected. An empty text becomes two quotation marks and not an
    // empty string, and className comes before gradeId because QJsonObject keeps its keys sorted,
    // whatever order they were given in.
    void setObjectStoresJsonText_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty array") << QJsonValue(QJsonArray()) << "[]";
        QTest::addRow("empty text") << QJsonValue(QString()) << "\"\"";
        QTest::addRow("courses") << QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("gradeId"), 3}, {QStringLiteral("className"), QStringLiteral("三班")}}})
                                 << "[{\"className\":\"三班\",\"gradeId\":3}]";
        QTest::addRow("number") << QJsonValue(5) << "5";
    }
    void setObjectStoresJsonText() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(openProfile(freshProfile()), QString());
        StorageService::setObject(QStringLiteral("teachingCourses"), value);
        // Reading with getString() also shows that the JSON is stored as a text; another kind
        // would throw a TypeError.
        QCOMPARE(StorageService::getString(QStringLiteral("teachingCourses")), text);
    }

    // The first opening only selects the profile, so that its file path can be asked for; the
    // damaged content is then written past the store, and the second opening has to cope with it.
    void brokenFileIsKeptAsideAndStoreOpensEmpty() {
        const QString profile = freshProfile();
        QCOMPARE(openProfile(profile), QString());
        const QString path = StorageService::preferenceFilePath();
        {
            QFile f(path);
            // Opening an empty store need not have made the folder yet, so it is made here before
            // the file is written.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{ this is not json");
        }
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QString());
        QFile corrupt(path + QStringLiteral(".corrupt"));
        // The damaged file is kept byte for byte under its old name with ".corrupt" added, and the
        // opening itself still reports success.
        QVERIFY(corrupt.open(QIODevice::ReadOnly));
        QCOMPARE(corrupt.readAll(), QByteArray("{ this is not json"));
        // New writes go to a fresh file and do not touch the kept copy.
        StorageService::saveSpString(QStringLiteral("account"), QStringLiteral("a"));
        restart();
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("a"));
    }

    // Each entry in the file names its type beside its value. Here "uId" claims an integer but
    // holds "abc", and "isMima" claims a boolean but holds "yes"; only "account" is consistent and
    // must survive.
    void valueOfUnexpectedShapeIsLeftOut() {
        const QString profile = freshProfile();
        QCOMPARE(openProfile(profile), QString());
        const QString path = StorageService::preferenceFilePath();
        {
            QFile f(path);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"version":1,"values":{"uId":{"type":"int","value":"abc"},)"
                    R"("account":{"type":"string","value":"kept"},"isMima":{"type":"bool","value":"yes"}}})");
        }
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("kept"));
        // A dropped entry behaves like one never stored and gives the default, not the TypeError
        // that a value of another valid kind would give.
        QCOMPARE(StorageService::getSpInt(QStringLiteral("uId")), std::nullopt);
        QCOMPARE(readBool(QStringLiteral("isMima")), false);
        // The original file is kept aside here too, although it is valid JSON and one of its
        // values could be used.
        QVERIFY(QFile::exists(path + QStringLiteral(".corrupt")));
    }

    void profileNameCannotLeaveTheConfigFolder() {
        StorageService::setProfile(QStringLiteral("../../etc"));
        const QString profile = StorageService::profile();
        // Both kinds of separator are excluded, so the name "../../etc" cannot remain a path of
        // several steps.
        QVERIFY(!profile.contains(QLatin1Char('/')) && !profile.contains(QLatin1Char('\\')));
        // These two names contain no separator, yet would mean the folder itself or its parent.
        QVERIFY(profile != QLatin1String("..") && profile != QLatin1String("."));
        // The file must lie directly in a folder named after the cleaned profile, so the profile
        // adds exactly one level.
        QCOMPARE(QFileInfo(StorageService::preferenceFilePath()).dir().dirName(), profile);
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "test_preferences.moc"
