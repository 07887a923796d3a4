/*
 * Drives key fetch, login, profile load and sign-out against a demo server in the same process,
 * then checks the requests that arrived and the values left in StorageService. That storage links
 * the steps: login sends the key the first step stored, the profile request carries the token from
 * login, and the signed-in flag turns true once the profile is accepted. Three endings are kept
 * apart: success, a refusal returned as a value, and a transport failure that comes out as an
 * exception. Data tables feed altered profile answers to show which values are already stored when
 * the profile step stops.
 */
#include "core/signin/auth_service.h"
#include "core/storage/preference_keys.h"
#include "engine_fixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace engine_test;

namespace {

// A read that throws counts as false, so a test can ask for a flag that nothing has stored yet. A
// false result therefore does not tell a stored false from a failed read.
bool storedBool(const QString &key) {
    try {
        return StorageService::getBool(key);
    } catch (const std::exception &) {
        return false;
    }
}

// An undefined data value leaves the "data" key out altogether, while a JSON null is sent as null;
// the profile rows need both. The code stays 200 even when success is false, so a refusal shows in
// the success flag and not in the code.
QByteArray envelope(bool success, const QJsonValue &data, const QString &msg = {}) {
    QJsonObject body{{"code", 200}, {"success", success}, {"msg", msg}};
    if (!data.isUndefined())
        body.insert("data", data);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Grade and class name vary so that two courses can be told apart; the other fields are fixed, and
// fullSignIn expects sysGradeId 7 from here.
QJsonObject course(int gradeId, const QString &className) {
    return {{"gradeId", gradeId},     {"classId", 3},         {"gradeName", "七年级"}, {"courseId", 1},
            {"className", className}, {"courseName", "语文"}, {"sysGradeId", 7}};
}

} // namespace

class TestAuth : public QObject {
    Q_OBJECT

private:
    // One server lives through all the tests and gathers their requests, so the tests look at the
    // last request or at the growth of the count, not at a total.
    demo::DemoServer server;

private slots:
    void initTestCase() {
        server.seedDefault();
        demo::Teacher teacher;
        teacher.account = "t1";
        // The blank inside shows that login trims the ends without removing inner blanks.
        teacher.password = "pw 1";
        teacher.uId = 77;
        teacher.userName = "zhang";
        teacher.name = "张老师";
        teacher.corpName = "集团";
        teacher.schoolId = 5;
        teacher.userType = 2;
        // The grades differ (8 and 9), so storing the wrong course would show in gradeId.
        teacher.teachingCourses = QJsonArray{course(8, "一班"), course(9, "二班")};
        teacher.schoolInfo = QJsonObject{{"schoolName", "实验中学"}, {"schoolLogo", "logo.png"}};
        server.addTeacher(teacher);
        server.start();
        useServer(server);
    }

    // Qt Test runs this before each data row too, so no row sees values that an earlier one
    // stored.
    void init() {
        server.clearSwitches();
        QVERIFY(freshStorage());
    }

    // The order matters: login sends the encryptKey that getKey stored, and the profile request
    // needs the token that login stored.
    void fullSignIn() {
        const Outcome<bool> key = run(signin::getKey(nullptr));
        // ok() says that the task ended without an exception; the value behind it is the step's
        // own answer, so both are checked.
        QVERIFY2(key.ok(), qPrintable(key.error));
        QVERIFY(*key.value);
        QCOMPARE(StorageService::getString("encryptKey"), QStringLiteral("demo-encrypt-key-01"));
        QCOMPARE(StorageService::getString("key"), QStringLiteral("demo-key-01"));

        // Blanks around are dropped, blanks inside stay; the box is unticked.
        const Outcome<LoginResult> login = run(signin::login(nullptr, "  t1 ", "\tpw 1  ", false));
        QVERIFY2(login.ok(), qPrintable(login.error));
        QVERIFY(login.value->ok());
        const QJsonValue sent = server.receivedBodies(demo::kPathLogin).last();
        // The whole object is compared, so an extra field fails as well as a wrong one. The
        // passwordKey must be the value getKey stored above.
        QCOMPARE(sent, QJsonValue(QJsonObject{{"mobile", "t1"},
                                              {"password", "pw 1"},
                                              {"accountType", 2},
                                              {"passwordKey", "demo-encrypt-key-01"}}));
        const QString token = server.currentToken("t1");
        QVERIFY(!token.isEmpty());
        QCOMPARE(StorageService::getString(prefkey::accessToken), token);
        QCOMPARE(StorageService::getString(prefkey::account), QStringLiteral("t1"));
        QCOMPARE(StorageService::getString(prefkey::password), QString()); // unticked: not kept
        QCOMPARE(StorageService::getString("iv"), QStringLiteral("demo-iv-0001"));
        QVERIFY(!storedBool(prefkey::rememberPassword));
        // A token alone does not count as signed in; the flag turns true after the profile below.
        QVERIFY(!storedBool(prefkey::signedIn));

        const Outcome<bool> profile = run(signin::getUserProfile(nullptr));
        QVERIFY2(profile.ok(), qPrintable(profile.error));
        QVERIFY(*profile.value);
        QCOMPARE(server.receivedAuthHeaders(demo::kPathProfile).last(), "Bearer " + token);
        QCOMPARE(StorageService::getString(prefkey::loginName), QStringLiteral("zhang"));
        QCOMPARE(StorageService::getString(prefkey::displayName), QStringLiteral("张老师"));
        QCOMPARE(StorageService::getString("corpName"), QStringLiteral("集团"));
        QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(77));
        QCOMPARE(StorageService::getInt(prefkey::schoolId), std::optional<qint64>(5));
        QCOMPARE(StorageService::getInt(prefkey::userType), std::optional<qint64>(2));
        // The courses are stored as JSON text. Parsing them back makes the comparison independent
        // of spacing and key order.
        const QJsonDocument courses =
            QJsonDocument::fromJson(StorageService::getString("teachingCourses").toUtf8());
        QCOMPARE(courses.array(), (QJsonArray{course(8, "一班"), course(9, "二班")}));
        QCOMPARE(StorageService::getInt("gradeId"), std::optional<qint64>(8)); // the first course only
        QCOMPARE(StorageService::getString("className"), QStringLiteral("一班"));
        QCOMPARE(StorageService::getInt("sysGradeId"), std::optional<qint64>(7));
        QCOMPARE(StorageService::getString("schoolName"), QStringLiteral("实验中学"));
        QCOMPARE(StorageService::getString("schoolLogo"), QStringLiteral("logo.png"));
        QVERIFY(storedBool(prefkey::signedIn));

        signin::signOut();
        QVERIFY(!storedBool(prefkey::signedIn));
        // The token goes; the account and the profile stay for the next sign-in.
        QCOMPARE(StorageService::getString(prefkey::accessToken), QString());
        QCOMPARE(StorageService::getString(prefkey::account), QStringLiteral("t1"));
        QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(77));
    }

    // The column sent tells whether a request reaches the server: a wrong password is refused
    // there, while blank input is turned down before anything goes out.
    void refusedOrBlankSignIn_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        QTest::newRow("wrong password") << "t1"
                                        << "nope"
                                        << "登录失败：账号或密码错误" << true;
        QTest::newRow("blank account") << "   "
                                       << "pw"
                                       << "请输入账号/手机号和密码" << false;
        QTest::newRow("blank password") << "t1"
                                        << " \t "
                                        << "请输入账号/手机号和密码" << false;
    }

    void refusedOrBlankSignIn() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        // Storage was emptied by init, so a token is planted here to show that a refused login
        // neither replaces nor clears it.
        StorageService::setString(prefkey::accessToken, "earlier-token");
        const qsizetype before = server.receivedBodies(demo::kPathLogin).size();
        // The box is ticked on purpose: the flag must stay false below because the login was
        // refused, not because it was unticked.
        const Outcome<LoginResult> login = run(signin::login(nullptr, account, password, true));
        QVERIFY2(login.ok(), qPrintable(login.error));
        QVERIFY(!login.value->ok());
        QCOMPARE(login.value->refusal(), message);
        // With 3 bodies received before, the wrong password must give 4 and a blank field must
        // leave 3.
        QCOMPARE(server.receivedBodies(demo::kPathLogin).size(), before + (sent ? 1 : 0));
        QCOMPARE(StorageService::getString(prefkey::accessToken), QStringLiteral("earlier-token"));
        QCOMPARE(StorageService::getString(prefkey::account), QString());
        QVERIFY(!storedBool(prefkey::rememberPassword));
    }

    // The password is kept only when the teacher ticks "记住密码"; unticking it drops one kept
    // before.
    void passwordKeptOnlyWhenRemembered_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<QString>("kept");
        QTest::newRow("ticked") << true << QStringLiteral("pw 1");
        QTest::newRow("unticked") << false << QString();
    }
    void passwordKeptOnlyWhenRemembered() {
        QFETCH(bool, remember);
        QFETCH(QString, kept);
        // The planted text differs from both expected results, so each row must change it: ticked
        // replaces it with "pw 1", unticked empties it.
        StorageService::setString(prefkey::password, QStringLiteral("kept before"));
        const Outcome<LoginResult> login = run(signin::login(nullptr, "t1", "pw 1", remember));
        QVERIFY2(login.ok() && login.value->ok(), qPrintable(login.error));
        QCOMPARE(StorageService::getString(prefkey::password), kept);
        QCOMPARE(storedBool(prefkey::rememberPassword), remember);
    }

    void transportFailurePropagates() {
        useBaseUrl(closedPortBaseUrl());
        const Outcome<LoginResult> login = run(signin::login(nullptr, "t1", "pw 1", true));
        // The address is put back before the first check, because a failing QVERIFY leaves the
        // function at once and later tests would still talk to the closed port.
        useServer(server);
        QVERIFY(!login.ok());
        // Rethrowing gives access to the exception's type. The check above comes first, since
        // rethrowing an empty exception pointer is undefined.
        QVERIFY_THROWS_EXCEPTION(HttpError, std::rethrow_exception(login.exception));
        QCOMPARE(StorageService::getString(prefkey::account), QString());
    }

    // The profile step stores values as it goes and does not roll back. Expected values are thus
    // either new or the ones planted by the test ("before", -1, "old", "老学校"), and the change from
    // one to the other marks where it stopped.
    void profileStoresInOrderAndStops_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<qint64>("schoolId");
        QTest::addColumn<qint64>("gradeId");
        QTest::addColumn<QString>("courses");
        QTest::addColumn<QString>("schoolName");

        // A complete answer without courses or school, which is accepted as it stands; each row
        // built on it changes just what it tests.
        const QJsonObject base{{"userName", "u"}, {"name", "n"},   {"corpName", "c"},
                               {"uId", 9},        {"schoolId", 4}, {"userType", 2}};
        // Works on a copy of base, so rows do not affect each other. An undefined value removes
        // the key; anything else, null included, replaces it.
        auto with = [&](std::initializer_list<std::pair<QString, QJsonValue>> changes) {
            QJsonObject data = base;
            for (const auto &[key, value] : changes) {
                if (value.isUndefined())
                    data.remove(key);
                else
                    data.insert(key, value);
            }
            return envelope(true, data);
        };
        // Undefined has to be named, since a default QJsonValue is null and would be sent as such.
        const QJsonValue absent(QJsonValue::Undefined);
        // userName is already "u" when the missing uId stops the step, so schoolId keeps -1 and
        // the courses keep "old".
        QTest::newRow("uId missing: stops before schoolId")
            << with({{"uId", absent}}) << false << "u" << qint64(-1) << qint64(-1) << "old"
            << "老学校";
        // A fraction is refused, not rounded or cut to 12.
        QTest::newRow("uId with a fraction")
            << with({{"uId", 12.5}}) << false << "u" << qint64(-1) << qint64(-1) << "old"
            << "老学校";
        QTest::newRow("uId as text") << with({{"uId", "9"}}) << false << "u" << qint64(-1) << qint64(-1)
                                     << "old"
                                     << "老学校";
        // The number is 2^60 + 1. A double has 53 significant bits and would round it to 2^60, so
        // an integer check must not depend on the double form alone.
        QTest::newRow("uId beyond a double's exact range is still an integer")
            << with({{"uId", qint64(1152921504606846977)}}) << true << "u" << qint64(4) << qint64(-1)
            << QString() << "老学校";
        // Null and missing courses both overwrite "old" with two quote characters, the JSON form
        // of an empty text.
        QTest::newRow("courses null count as absent")
            << with({{"teachingCourses", QJsonValue(QJsonValue::Null)}}) << true << "u" << qint64(4)
            << qint64(-1) << R"("")"
            << "老学校";
        // userName comes before the other checked values, so a wrong type there leaves all of them
        // as planted.
        QTest::newRow("userName not a text")
            << with({{"userName", 3}}) << false << "before" << qint64(-1) << qint64(-1) << "old"
            << "老学校";
        // The list is stored whole before its first course is read, so the new text is there
        // although gradeId stays -1 and the profile is refused.
        QTest::newRow("course without gradeId")
            << with({{"teachingCourses", QJsonArray{QJsonObject{{"classId", 1}}}}}) << false << "u"
            << qint64(4) << qint64(-1) << R"([{"classId":1}])"
            << "老学校";
        // An empty list is valid and stored as "[]", but it has no first course to take a gradeId
        // from, so -1 stays.
        QTest::newRow("empty courses keep the earlier course keys")
            << with({{"teachingCourses", QJsonArray()}}) << true << "u" << qint64(4) << qint64(-1) << "[]"
            << "老学校";
        QTest::newRow("courses absent") << with({}) << true << "u" << qint64(4) << qint64(-1) << R"("")"
                                        << "老学校";
        // The null courses text means that the stored list is not compared in this row. A school
        // without a logo is still accepted.
        QTest::newRow("first course and school stored")
            << with({{"teachingCourses", QJsonArray{course(6, "六班")}},
                     {"schoolInfo", QJsonObject{{"schoolName", "新学校"}}}})
            << true << "u" << qint64(4) << qint64(6) << QString() << "新学校";
        QTest::newRow("success false") << envelope(false, QJsonValue(QJsonValue::Undefined), "no") << false
                                       << "before" << qint64(-1) << qint64(-1) << "old"
                                       << "老学校";
        // Success with an empty object is refused like success false, with nothing stored.
        QTest::newRow("empty data") << envelope(true, QJsonObject()) << false << "before" << qint64(-1)
                                    << qint64(-1) << "old"
                                    << "老学校";
    }

    void profileStoresInOrderAndStops() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, userName);
        QFETCH(qint64, schoolId);
        QFETCH(qint64, gradeId);
        QFETCH(QString, courses);
        QFETCH(QString, schoolName);
        StorageService::setString(prefkey::loginName, "before");
        StorageService::setInt(prefkey::schoolId, -1);
        StorageService::setInt("gradeId", -1);
        StorageService::setString("teachingCourses", "old");
        StorageService::setString("schoolName", "老学校");
        // The server gives this answer whoever asks, so no login is needed first.
        server.setRawResponse(demo::kPathProfile, answer);

        const Outcome<bool> profile = run(signin::getUserProfile(nullptr));
        // A refused profile is a false value and not an exception, so this must hold for the
        // refused rows too.
        QVERIFY2(profile.ok(), qPrintable(profile.error));
        QCOMPARE(*profile.value, accepted);
        QCOMPARE(storedBool(prefkey::signedIn), accepted);
        QCOMPARE(StorageService::getString(prefkey::loginName), userName);
        QCOMPARE(StorageService::getInt(prefkey::schoolId), std::optional<qint64>(schoolId));
        QCOMPARE(StorageService::getInt("gradeId"), std::optional<qint64>(gradeId));
        // Tests for null and not for empty, so that a row could still expect an empty text.
        if (!courses.isNull())
            QCOMPARE(StorageService::getString("teachingCourses"), courses);
        QCOMPARE(StorageService::getString("schoolName"), schoolName);
    }
};

// Supplies a main with a QCoreApplication, whose event loop the network calls and coroutines need,
// and without any GUI. The moc output is included below because the Q_OBJECT class is defined in
// this source file.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
