/*
 * Exercises the static StorageService, and the preferences functions built on it, against real
 * files on disk and in places against real child processes. A typical test opens a profile of its
 * own through openProfile, whose empty return counts as success, writes through the setters, and
 * checks what the getters give at once and again after restart(). Because the store is static, its
 * state passes from one test to the next unless a test opens or resets it first. Tests about file
 * content wait for flush() before reading the file, since setters return before the writing is
 * done. Tests of damaged files choose the profile, plant the bytes, and only then open it.
 */
#include "core/errors.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "built_program.h"
#include "profile.h"

namespace {

using testsupport::openProfile;

// Reopens the same profile as a restart would, after everything was written.
QString restart() {
    // The flush has to finish first: reopening reads the file, so a write still pending would be
    // lost from the comparison and the test would judge an older state.
    QCoro::waitFor(StorageService::flush());
    return openProfile(StorageService::profile());
}

// "true", "false" or the kind of error.
QString readBool(const QString &key) {
    // Turning value and error into one text lets a single QCOMPARE tell an unset or false value
    // from a thrown error. The std::exception handler stands last because handlers are tried in
    // order and a base class listed earlier would catch the derived errors too.
    try {
        return StorageService::getBool(key) ? QStringLiteral("true") : QStringLiteral("false");
    } catch (const TypeError &) {
        return QStringLiteral("TypeError");
    } catch (const StateError &) {
        return QStringLiteral("StateError");
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// A file that cannot be opened gives empty bytes, the same as an empty file. A check that
// something is absent therefore passes on a file that was not written at all, so callers pair it
// with a check for text that must be there.
QByteArray fileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the folder first because a new profile has none until something is saved. QVERIFY
// returns from this function only, so after a failed open the calling test is marked failed but
// still runs on. The bytes are on disk once the destructor of f has closed it.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs a program of the build to its end; empty when it ended with 0, else what it said.
QString runProgram(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    // Waits up to 60 seconds. The wait also returns false when the program could not be started,
    // so that case is reported with the same words.
    if (!process.waitForFinished(60000))
        return program + QStringLiteral(" did not end");
    // The exit status is tested before the exit code because the code means nothing after a crash.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
    return {};
}

// Collects the console lines of a test while still passing them on.
QStringList g_messages;
// Filled with the return value of qInstallMessageHandler and handed back to it when collecting
// stops, so the test framework's own output handling resumes.
QtMessageHandler g_previousHandler = nullptr;
void collect(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    g_messages << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first. A slot whose
// name ends in _data builds the rows for the slot of the same name without the ending, which then
// runs once per row.
class TestPreferences : public QObject {
    Q_OBJECT
    int m_counter = 0;
    // Gives a new name at each call, for instance prefs-4711-1 and then prefs-4711-2, so rows and
    // tests do not see each other's values. The process id keeps two runs at the same time apart.
    // A test that needs the name again must keep it, as a second call names another profile.
    QString freshProfile() {
        return QStringLiteral("prefs-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_counter);
    }

private slots:
    void initTestCase() {
        // The credential store is tried for real and is unreachable: a bus that does not exist.
        qunsetenv("LEXORIA_NO_KEYCHAIN");
        // Has to be set before a profile is first opened, which holds because initTestCase runs
        // ahead of the other slots. Programs started later through QProcess inherit this
        // environment as well.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lexoria-test-bus");
    }

    void operationsBeforeInitFail() {
        // The reset makes the test independent of what ran before. Ordinary keys and a credential
        // key are both tried, and setters must throw as well: a value accepted before opening
        // would have no profile to go to.
        StorageService::resetForTesting();
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::getString(QStringLiteral("account")));
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::getString(QStringLiteral("accessToken")));
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::getInt(QStringLiteral("uId")));
        QCOMPARE(readBool(QStringLiteral("isLogin")), QStringLiteral("StateError"));
        QVERIFY_THROWS_EXCEPTION(
            StateError, StorageService::setString(QStringLiteral("account"), QStringLiteral("a")));
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::setInt(QStringLiteral("uId"), 1));
        QVERIFY_THROWS_EXCEPTION(StateError, StorageService::setBool(QStringLiteral("isMima"), true));
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 StorageService::setObject(QStringLiteral("teachingCourses"), QJsonArray()));
        QVERIFY(!StorageService::isOpen());
    }

    void defaultsOfAFreshStore() {
        QCOMPARE(openProfile(freshProfile()), QString());
        QVERIFY(StorageService::isOpen());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QString());
        // An unset integer reads as nullopt, so callers can tell it from a stored 0. Text and
        // booleans have no such mark: unset reads as empty text or false.
        QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::nullopt);
        QCOMPARE(readBool(QStringLiteral("isMima")), QStringLiteral("false"));
        QCOMPARE(readBool(QStringLiteral("isLogin")), QStringLiteral("false"));
        QVERIFY(!QFile::exists(StorageService::preferenceFilePath())); // reading writes nothing
    }

    // No secret service: start-up still completes within the bound, says so once, and the
    // secrets work in memory, never reaching the file or the console.
    void fallbackWithoutCredentialStore() {
#ifdef Q_OS_WIN
        // The test cuts the store off through its D-Bus address; Windows' Credential Manager is
        // part of the system and cannot be cut off from inside the process.
        QSKIP("the Credential Manager cannot be made unreachable here");
#endif
        // The list is shared by the tests that collect messages, so it is emptied first. The
        // handler goes in before the profile is opened because the notice about the credential
        // store is expected from the opening.
        g_messages.clear();
        g_previousHandler = qInstallMessageHandler(collect);
        QElapsedTimer clock;
        clock.start();
        const QString opened = openProfile(freshProfile());
        // Taken before the writes and the flush, so the limit checked below covers the opening
        // alone.
        const qint64 elapsed = clock.elapsed();
        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("secret-token-42"));
        StorageService::setString(QStringLiteral("pwd"), QStringLiteral("pw-secret-7"));
        StorageService::setString(QStringLiteral("account"), QStringLiteral("t1"));
        QCoro::waitFor(StorageService::flush());
        // Restored before the first check: a failing QCOMPARE or QVERIFY returns from the test at
        // once and would otherwise leave collect installed for the tests that follow.
        qInstallMessageHandler(g_previousHandler);

        QCOMPARE(opened, QString());
        QVERIFY2(elapsed < 10000, "start-up must not hang on an unreachable credential store");
        QVERIFY(StorageService::credentialsInMemoryOnly());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("secret-token-42"));
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QStringLiteral("pw-secret-7"));
        const QByteArray bytes = fileBytes(StorageService::preferenceFilePath());
        // Proves that the file was really written; without it the two checks for absent secrets
        // would also pass on a file that does not exist.
        QVERIFY(bytes.contains("t1"));
        QVERIFY(!bytes.contains("secret-token-42"));
        QVERIFY(!bytes.contains("pw-secret-7"));
        // Exactly one notice, although two secrets were stored and a flush followed the opening.
        QCOMPARE(g_messages.filter(QStringLiteral("credential store unavailable")).size(), 1);
        QVERIFY(g_messages.filter(QStringLiteral("secret-token-42")).isEmpty());
        QVERIFY(g_messages.filter(QStringLiteral("pw-secret-7")).isEmpty());

        // Kept for this run only: a restart without a credential store starts signed out.
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("t1"));
    }

    void writesAreVisibleBeforeTheyArePersisted() {
        QCOMPARE(openProfile(freshProfile()), QString());
        StorageService::setString(QStringLiteral("account"), QStringLiteral("first"));
        // Two writes to one key with no flush in between: the later one must win in memory
        // already, not only in the file.
        StorageService::setString(QStringLiteral("account"), QStringLiteral("second"));
        StorageService::setString(QStringLiteral("accessToken"), QStringLiteral("tok"));
        StorageService::setInt(QStringLiteral("uId"), 1203);
        StorageService::setBool(QStringLiteral("isMima"), true);
        // Read straight away, with no wait in between.
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("second"));
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QStringLiteral("tok"));
        QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::optional<qint64>(1203));
        QCOMPARE(readBool(QStringLiteral("isMima")), QStringLiteral("true"));
        // A key may be rewritten with another kind; the newest kind is what reads check.
        StorageService::setInt(QStringLiteral("account"), 5);
        // The key held text a moment ago. After setInt the integer replaces both value and kind,
        // so reading text now throws instead of returning the earlier "second".
        QCOMPARE(StorageService::getInt(QStringLiteral("account")), std::optional<qint64>(5));
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getString(QStringLiteral("account")));
    }

    void valuesAndKindsSurviveARestart() {
        QCOMPARE(openProfile(freshProfile()), QString());
        // Doubles between 2^62 and 2^63 are 1024 apart, so passing through a JSON number held as a
        // double would turn 4611686018427387911 into 4611686018427387904 and lose the 7.
        const qint64 big = (qint64(1) << 62) + 7; // beyond a double's exact range
        StorageService::setString(QStringLiteral("name"), QStringLiteral("王老师"));
        StorageService::setString(QStringLiteral("last_save_path"), QString());
        StorageService::setInt(QStringLiteral("uId"), big);
        // The lowest qint64, -2^63, has no positive counterpart, so it catches a conversion that
        // reads the digits first and negates afterwards.
        StorageService::setInt(QStringLiteral("classId"), std::numeric_limits<qint64>::min());
        StorageService::setBool(QStringLiteral("isLogin"), true);
        StorageService::setBool(QStringLiteral("isMima"), false);
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("name")), QStringLiteral("王老师"));
        QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QString());
        QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::optional<qint64>(big));
        QCOMPARE(StorageService::getInt(QStringLiteral("classId")),
                 std::optional(std::numeric_limits<qint64>::min()));
        QCOMPARE(readBool(QStringLiteral("isLogin")), QStringLiteral("true"));
        QCOMPARE(readBool(QStringLiteral("isMima")), QStringLiteral("false"));
        QCOMPARE(readBool(QStringLiteral("name")), QStringLiteral("TypeError"));
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getString(QStringLiteral("isLogin")));
        // An empty text and an unset key both read as empty text, so the kind is what shows that
        // the empty value was stored: for an unset key getInt gives nullopt instead of throwing.
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getInt(QStringLiteral("last_save_path")));
    }

    void historyRowsAndOrder_data() {
        QTest::addColumn<QVariant>("storedRows");  // an int or a text stored as it is; none when invalid
        QTest::addColumn<QVariant>("storedOrder");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("byClass");
        QTest::newRow("never set") << QVariant() << QVariant() << 6 << false;
        QTest::newRow("20, by class") << QVariant(20) << QVariant(QStringLiteral("class")) << 20 << true;
        QTest::newRow("50, by time") << QVariant(50) << QVariant(QStringLiteral("time")) << 50 << false;
        // Neither value is among the accepted ones: 7 rows falls back to 6, and an order other
        // than "class" reads as not by class.
        QTest::newRow("a count not offered") << QVariant(7) << QVariant(QStringLiteral("name")) << 6 << false;
        // Kinds are not converted: the text "50" does not count as 50 rows and gives 6, and the
        // integer 1 does not switch on the order by class.
        QTest::newRow("the wrong kinds") << QVariant(QStringLiteral("50")) << QVariant(1) << 6 << false;
    }
    // What the history screen remembers, read back after a restart; anything else reads as the
    // default, never as an error.
    void historyRowsAndOrder() {
        QFETCH(QVariant, storedRows);
        QFETCH(QVariant, storedOrder);
        QFETCH(int, rows);
        QFETCH(bool, byClass);
        QCOMPARE(openProfile(freshProfile()), QString());
        // Chooses the setter by the type inside the QVariant. An invalid one matches neither
        // branch, so the key stays unset, which is what the "never set" row needs.
        const auto store = [](const QString &key, const QVariant &value) {
            if (value.typeId() == QMetaType::Int)
                StorageService::setInt(key, value.toInt());
            else if (value.typeId() == QMetaType::QString)
                StorageService::setString(key, value.toString());
        };
        store(QStringLiteral("historyPageSize"), storedRows);
        store(QStringLiteral("historyOrder"), storedOrder);
        QCOMPARE(restart(), QString());
        QCOMPARE(preferences::historyPageSize(), rows);
        QCOMPARE(preferences::historyByClass(), byClass);

        // Set through the preferences, they survive a restart.
        preferences::setHistoryPageSize(50);
        // Storing the opposite of the row's expectation makes the check below fail if the setter
        // does nothing, whichever order the row began with.
        preferences::setHistoryByClass(!byClass);
        QCOMPARE(restart(), QString());
        QCOMPARE(preferences::historyPageSize(), 50);
        QCOMPARE(preferences::historyByClass(), !byClass);
    }

    // A burst of writes is persisted off the UI thread, coalesced; the file ends with the
    // newest value of every key, whatever order the writer ran in.
    void burstOfWritesEndsWithTheNewestValues() {
        QCOMPARE(openProfile(freshProfile()), QString());
        for (int i = 0; i < 500; ++i) {
            StorageService::setInt(QStringLiteral("counter"), i);
            StorageService::setString(QStringLiteral("key%1").arg(i % 7), QString::number(i));
            // Lets the event loop run ten times, at 0, 50 and so on up to 450, so that anything
            // the background writing hands back to this thread is handled between new writes and
            // not only at the end.
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getInt(QStringLiteral("counter")), std::optional<qint64>(499));
        for (int k = 0; k < 7; ++k) {
            // The largest i up to 499 with i % 7 == k, which is the last one written to that key.
            // For k = 2, 497 % 7 is 0 and the result is 499; for k = 3, 496 % 7 is 6 and the
            // result is 493.
            const int newest = 499 - ((499 - k) % 7);
            QCOMPARE(StorageService::getString(QStringLiteral("key%1").arg(k)), QString::number(newest));
        }
    }

    void typeErrors_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("written"); // 0 text, 1 integer, 2 boolean
        QTest::addColumn<int>("read");
        QTest::addRow("text read as integer") << "k" << 0 << 1;
        QTest::addRow("text read as boolean") << "k" << 0 << 2;
        QTest::addRow("integer read as text") << "k" << 1 << 0;
        QTest::addRow("integer read as boolean") << "k" << 1 << 2;
        QTest::addRow("boolean read as text") << "k" << 2 << 0;
        QTest::addRow("boolean read as integer") << "k" << 2 << 1;
        // The two credential keys must report a wrong kind just as ordinary keys do, even though
        // their values are held apart from the preference file.
        QTest::addRow("token read as integer") << "accessToken" << 0 << 1;
        QTest::addRow("password read as boolean") << "pwd" << 0 << 2;
    }
    void typeErrors() {
        QFETCH(QString, key);
        QFETCH(int, written);
        QFETCH(int, read);
        QCOMPARE(openProfile(freshProfile()), QString());
        // The text is "1" on purpose: it could be converted to an integer or a boolean, so an
        // error shows that the store compares kinds and does not try to convert.
        if (written == 0)
            StorageService::setString(key, QStringLiteral("1"));
        else if (written == 1)
            StorageService::setInt(key, 1);
        else
            StorageService::setBool(key, true);
        if (read == 0)
            QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getString(key));
        else if (read == 1)
            QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::getInt(key));
        else
            QCOMPARE(readBool(key), QStringLiteral("TypeError"));
    }

    void credentialsHoldTextOnly() {
        QCOMPARE(openProfile(freshProfile()), QString());
        // For credentials the setter itself throws, whereas an ordinary key accepts a new kind and
        // the error comes only when the old kind is read.
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::setInt(QStringLiteral("pwd"), 1));
        QVERIFY_THROWS_EXCEPTION(TypeError, StorageService::setBool(QStringLiteral("accessToken"), true));
        // The refused write must leave no trace: had the integer been kept, this read would throw
        // instead of giving empty text.
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QString());
    }

    void setObjectStoresJsonText_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("empty array") << QJsonValue(QJsonArray()) << "[]";
        // The stored text is a pair of quotes, two characters long, so an empty JSON text stays
        // distinct from a key that was not set.
        QTest::addRow("empty text") << QJsonValue(QString()) << "\"\"";
        // The expected text has className before gradeId although gradeId is given first, because
        // QJsonObject keeps its keys sorted. The output is compact, and the Chinese characters
        // stay as they are instead of becoming escapes.
        QTest::addRow("courses") << QJsonValue(QJsonArray{
                                        QJsonObject{{QStringLiteral("gradeId"), 3},
                                                    {QStringLiteral("className"), QStringLiteral("三班")}}})
                                 << "[{\"className\":\"三班\",\"gradeId\":3}]";
        // A default QJsonValue is JSON null, and it is stored as the four letters, not as an unset
        // key.
        QTest::addRow("null") << QJsonValue() << "null";
        QTest::addRow("text with quote") << QJsonValue(QStringLiteral("a\"b")) << "\"a\\\"b\"";
    }
    void setObjectStoresJsonText() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(openProfile(freshProfile()), QString());
        // The result has the text kind, so getString reads it back. It is compared once from
        // memory and once after a restart, which also shows that quotes and backslashes survive
        // being placed inside the preference file's own JSON.
        StorageService::setObject(QStringLiteral("teachingCourses"), value);
        QCOMPARE(StorageService::getString(QStringLiteral("teachingCourses")), text);
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("teachingCourses")), text);
    }

    void fileThatIsNotJsonIsKeptAside() {
        const QString profile = freshProfile();
        // Choosing the profile is enough to learn its path, so the broken file can be in place
        // before openProfile reads it. Planting it after the opening would test nothing.
        StorageService::setProfile(profile);
        const QString path = StorageService::preferenceFilePath();
        writeFile(path, "{ this is not json");
        g_messages.clear();
        g_previousHandler = qInstallMessageHandler(collect);
        const QString opened = openProfile(profile);
        qInstallMessageHandler(g_previousHandler);
        QCOMPARE(opened, QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QString());
        QCOMPARE(g_messages.filter(QStringLiteral("preference file")).size(), 1);
        // The kept copy must match byte for byte, so that a person can still recover settings from
        // it.
        QCOMPARE(fileBytes(path + QStringLiteral(".corrupt")), QByteArray("{ this is not json"));
        // New writes go to a fresh file and leave the kept copy alone.
        StorageService::setString(QStringLiteral("account"), QStringLiteral("a"));
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("a"));
        QCOMPARE(fileBytes(path + QStringLiteral(".corrupt")), QByteArray("{ this is not json"));
    }

    void valuesOfUnexpectedShapeAreLeftOut_data() {
        QTest::addColumn<QByteArray>("content");
        // Only account is well formed. uId claims an integer but holds text, isMima claims a
        // boolean but holds text, and name is a bare 7 without type and value.
        QTest::addRow("bad entries") << QByteArray(
            R"({"version":1,"values":{"uId":{"type":"int","value":"abc"},)"
            R"("account":{"type":"string","value":"kept"},)"
            R"("isMima":{"type":"bool","value":"yes"},"name":7}})");
        // This row and the next are valid JSON, so they pass the parser and fail only on
        // structure: one has a list where the entries belong, the other has no object at the top.
        QTest::addRow("values not an object") << QByteArray(R"({"version":1,"values":[1,2]})");
        QTest::addRow("top level array") << QByteArray(R"([{"account":"x"}])");
    }
    void valuesOfUnexpectedShapeAreLeftOut() {
        QFETCH(QByteArray, content);
        const QString profile = freshProfile();
        StorageService::setProfile(profile);
        const QString path = StorageService::preferenceFilePath();
        writeFile(path, content);
        QCOMPARE(openProfile(profile), QString());
        // Only the first row's content has the word "kept", so it separates the file with one
        // usable entry from the two that yield nothing.
        const bool partlyReadable = content.contains("kept");
        QCOMPARE(StorageService::getString(QStringLiteral("account")),
                 partlyReadable ? QStringLiteral("kept") : QString());
        // A malformed entry reads as if it had not been set, with the default and no TypeError,
        // although its declared type was a known one.
        QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::nullopt);
        QCOMPARE(readBool(QStringLiteral("isMima")), QStringLiteral("false"));
        QCOMPARE(StorageService::getString(QStringLiteral("name")), QString());
        // The whole original is put aside even when some of it could be used, so the entries left
        // out are not lost.
        QCOMPARE(fileBytes(path + QStringLiteral(".corrupt")), content);
        // The store stays usable and persists.
        StorageService::setInt(QStringLiteral("uId"), 9);
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::optional<qint64>(9));
    }

    // Credentials never come from the preference file, and a stale copy there is removed.
    void staleCredentialsInTheFileAreDropped() {
        const QString profile = freshProfile();
        StorageService::setProfile(profile);
        const QString path = StorageService::preferenceFilePath();
        writeFile(
            path,
            R"({"version":1,"values":{"accessToken":{"type":"string","value":"stale-token-9"},)"
            R"("pwd":{"type":"string","value":"stale-pw-9"},"account":{"type":"string","value":"kept"}}})");
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("pwd")), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("kept"));
        // This test sets nothing itself, so the file without the secrets has to come from the
        // opening. The flush waits for that rewrite before the bytes are read.
        QCoro::waitFor(StorageService::flush());
        const QByteArray bytes = fileBytes(path);
        QVERIFY(bytes.contains("kept"));
        QVERIFY(!bytes.contains("stale-token-9"));
        QVERIFY(!bytes.contains("stale-pw-9"));
    }

    // The window keeps its copy open while lexoria-cli stores a --proxy; the window's next
    // write keeps it, and the console's write kept the window's save folder.
    void anotherProgramsSettingIsKept() {
#ifndef LEXORIA_CLI_PATH
        QSKIP("lexoria-cli is not part of this build");
#else
        const QString profile = freshProfile();
        QCOMPARE(openProfile(profile), QString());
        StorageService::setString(QStringLiteral("last_save_path"), QStringLiteral("/first"));
        // The other program reads the file, not this process's memory, so "/first" must be on disk
        // before it starts.
        QCoro::waitFor(StorageService::flush());

        QCOMPARE(runProgram(testsupport::builtProgram(LEXORIA_CLI_PATH),
                            {QStringLiteral("--profile"), profile, QStringLiteral("--proxy"),
                             QStringLiteral("http://127.0.0.1:3128"), QStringLiteral("status")}),
                 QString());
        // Read straight from the file because the store in this process still holds the values
        // from its own opening.
        const QByteArray between = fileBytes(StorageService::preferenceFilePath());
        QVERIFY2(between.contains("/first") && between.contains("127.0.0.1:3128"), between.constData());

        // This process never read the proxy; its write changes only what it set.
        QCOMPARE(StorageService::getString(QStringLiteral("proxy")), QString());
        StorageService::setString(QStringLiteral("last_save_path"), QStringLiteral("/second"));
        // Only after reopening does the proxy show up here. A write that saved this process's
        // whole copy would have erased it, since that copy had no proxy.
        QCOMPARE(restart(), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("proxy")), QStringLiteral("http://127.0.0.1:3128"));
        QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QStringLiteral("/second"));
#endif
    }

    // Three programs writing different keys at the same time, one write per key: the lock lets
    // one write at a time, and each merges into what the others left, so every key is there.
    void writersAtOnceKeepEveryKey() {
        constexpr int count = 40;
        const QString profile = freshProfile();
        QCOMPARE(openProfile(profile), QString());
        const QString child = testsupport::builtProgram(LEXORIA_PREFERENCES_CHILD);
        QProcess first;
        QProcess second;
        // Both children are started before this process begins its own loop, so that the three
        // writers overlap. They use the prefixes a and b and the loop below uses c, so no two
        // writers share a key.
        first.start(child, {profile, QStringLiteral("keys"), QStringLiteral("a"), QString::number(count)});
        second.start(child, {profile, QStringLiteral("keys"), QStringLiteral("b"), QString::number(count)});
        QVERIFY(first.waitForStarted(10000));
        QVERIFY(second.waitForStarted(10000));
        for (int i = 0; i < count; ++i) {
            StorageService::setString(QStringLiteral("c%1").arg(i), QString::number(i));
            // Waiting after each key keeps the 40 writes from being merged into a few, which would
            // leave little for the lock to keep apart.
            QCoro::waitFor(StorageService::flush());
        }
        for (QProcess *process : {&first, &second}) {
            // The waits above run the event loop, which may have seen it end already.
            QVERIFY(process->state() == QProcess::NotRunning || process->waitForFinished(60000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
        }
        // The children's keys were written after this process opened the profile, so it reopens
        // the file to see all 120.
        QCOMPARE(restart(), QString());
        // Collects the absent or wrong keys instead of stopping at the first, so a failure prints
        // a list such as "a17 b3" and shows which writer lost its values.
        QStringList missing;
        for (const QString &prefix : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            for (int i = 0; i < count; ++i)
                if (StorageService::getString(prefix + QString::number(i)) != QString::number(i))
                    missing << prefix + QString::number(i);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char(' '))));
    }

    // A program that ends right after a change (the window closed at once) still leaves it in
    // the file.
    void changeJustBeforeTheEndIsKept() {
        const QString profile = freshProfile();
        // The profile is opened here only after the child has ended, so the value read below can
        // come only from what the child left on disk.
        QCOMPARE(runProgram(testsupport::builtProgram(LEXORIA_PREFERENCES_CHILD),
                            {profile, QStringLiteral("quit"), QStringLiteral("last_save_path"), QStringLiteral("/kept")}),
                 QString());
        QCOMPARE(openProfile(profile), QString());
        QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QStringLiteral("/kept"));
    }

    void profileNameCannotLeaveTheConfigFolder() {
        StorageService::setProfile(QStringLiteral("../../etc"));
        // The parent of the profile's folder must be exactly the Lexoria folder, which means the
        // given name was reduced to a single path component.
        const QString folder = QFileInfo(StorageService::preferenceFilePath()).path();
        QCOMPARE(QFileInfo(folder).path(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/Lexoria"));
        QVERIFY(!StorageService::profile().contains(QLatin1Char('/')));
        // Needed beside the path check: QFileInfo::path() works on the text alone, so a profile
        // named ".." would still show Lexoria as its parent while really pointing one level up. It
        // has no slash either.
        QVERIFY(StorageService::profile() != QLatin1String(".."));
    }
};

// Creates a QCoreApplication without a GUI, which gives the waits their event loop and lets the
// tests run without a display. The .moc include after it is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
