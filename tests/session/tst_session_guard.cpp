// The one place that decides "not signed in", driven through the real HTTP client against the
// demo service on 127.0.0.1: what ends a session, what it clears and keeps, that overlapping
// refusals end it once, and the start-up check of the stored sign-in.
#include "core/projects/project_list.h"
#include "core/signin/auth_service.h"
#include "core/api/session_guard.h"
#include "core/storage/preference_keys.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "engine_fixture.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace engine_test;

namespace {

// Counts what the HTTP client would have shown: a refusal must not add a toast of its own.
class RecordingBridge : public UiBridge {
public:
    QStringList toasts;
    void openLoadingOverlay(QObject *) override {}
    void closeLoadingOverlay(QObject *) override {}
    void showToast(const QString &text) override { toasts << text; }
};

bool signedInFlag() {
    try {
        return StorageService::getBool(prefkey::signedIn);
    } catch (const std::exception &) {
        return false;
    }
}

// Two project pages asked for at once, as a screen and its counts do.
QCoro::Task<QStringList> twoOverlappingLoads() {
    auto first = projects::fetchPage(1, nullptr);
    auto second = projects::fetchPage(2, nullptr);
    QStringList outcomes;
    for (QCoro::Task<projects::ListPage> *load : {&first, &second}) {
        try {
            co_await *load;
            outcomes << QStringLiteral("answered");
        } catch (const SignInExpiredError &) {
            outcomes << QStringLiteral("expired");
        } catch (const std::exception &e) {
            outcomes << QString::fromUtf8(e.what());
        }
    }
    co_return outcomes;
}

} // namespace

class TestSessionGuard : public QObject {
    Q_OBJECT

private:
    testsupport::DemoFixture service;
    RecordingBridge bridge;

private slots:
    void initTestCase() {
        QCOMPARE(service.start(), QString());
        LoadingUtil::setBridge(&bridge);
    }
    void cleanupTestCase() { LoadingUtil::setBridge(nullptr); }

    void init() {
        service->clearSwitches();
        bridge.toasts.clear();
        SessionGuard::instance().resetForTesting();
        QVERIFY(freshStorage());
    }

    // The service's two ways of saying it; either ends the session once, clears the flag and
    // the token, and keeps the account and the profile for the next sign-in.
    void refusalEndsSessionOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("envelope code 401") << QStringLiteral("revoked");
        QTest::newRow("HTTP 401") << QStringLiteral("status");
        QTest::newRow("envelope code \"401\" as text") << QStringLiteral("text code");
    }
    void refusalEndsSessionOnce() {
        QFETCH(QString, how);
        QCOMPARE(service.signIn(), QString());
        QVERIFY(signedInFlag());
        const QString token = StorageService::getString(prefkey::accessToken);
        QVERIFY(!token.isEmpty());

        if (how == QLatin1String("revoked"))
            service->expireTokens();
        else if (how == QLatin1String("status"))
            service->setStatusForPath(QString::fromLatin1(demo::kPathProjects), 401);
        else
            service->setRawResponse(QString::fromLatin1(demo::kPathProjects),
                                  R"({"code":"401","success":false,"msg":"会话无效"})");

        QSignalSpy ended(&SessionGuard::instance(), &SessionGuard::expired);
        const Outcome<QStringList> loads = run(twoOverlappingLoads());
        QVERIFY2(loads.ok(), qPrintable(loads.error));
        QCOMPARE(*loads.value, (QStringList{"expired", "expired"}));
        QCOMPARE(ended.count(), 1);
        QVERIFY(bridge.toasts.isEmpty());

        QVERIFY(!signedInFlag());
        QCOMPARE(StorageService::getString(prefkey::accessToken), QString());
        QCOMPARE(StorageService::getString(prefkey::account), QStringLiteral("demo"));
        QCOMPARE(StorageService::getString(prefkey::displayName), QStringLiteral("王老师"));
        QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(1203));
        QVERIFY(SessionGuard::instance().hasExpired());
        QVERIFY(SessionGuard::instance().takeNotice());
        QVERIFY(!SessionGuard::instance().takeNotice());

        // A new sign-in is a new session: it is served, and nothing says expired any more.
        service->clearSwitches();
        QCOMPARE(service.signIn(), QString());
        QVERIFY(!SessionGuard::instance().hasExpired());
        const Outcome<projects::ListPage> page = run(projects::fetchPage(1, nullptr));
        QVERIFY2(page.ok() && page.value->ok(), qPrintable(page.error));
        QCOMPARE(ended.count(), 1);
    }

    // Only the answer to the token that is stored ends a session: a late refusal of an older
    // sign-in, or of a request sent without any token, leaves the current state alone.
    void refusalOfAnotherTokenEndsNothing_data() {
        QTest::addColumn<QString>("sentToken");
        QTest::newRow("older token") << QStringLiteral("tok-old");
        QTest::newRow("no token") << QString();
    }
    void refusalOfAnotherTokenEndsNothing() {
        QFETCH(QString, sentToken);
        QCOMPARE(service.signIn(), QString());
        const QString current = StorageService::getString(prefkey::accessToken);
        QSignalSpy ended(&SessionGuard::instance(), &SessionGuard::expired);
        bool thrown = false;
        try {
            SessionGuard::instance().checkEnvelope(sentToken, QJsonObject{{"code", 401}, {"success", false}});
        } catch (const SignInExpiredError &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QCOMPARE(ended.count(), 0);
        QCOMPARE(StorageService::getString(prefkey::accessToken), current);
        QVERIFY(signedInFlag());
    }

    // Everything else is no refusal: "success" keeps deciding, "code" is not consulted.
    void otherAnswersPassThrough() {
        QCOMPARE(service.signIn(), QString());
        service->setRawResponse(QString::fromLatin1(demo::kPathProjects),
                              R"({"code":4010,"success":false,"msg":"别的原因"})");
        const Outcome<projects::ListPage> refused = run(projects::fetchPage(1, nullptr));
        QVERIFY2(refused.ok(), qPrintable(refused.error));
        QCOMPARE(refused.value->refusal(), QStringLiteral("别的原因"));
        service->setRawResponse(QString::fromLatin1(demo::kPathProjects), {});
        service->setStatusForPath(QString::fromLatin1(demo::kPathProjects), 403);
        const Outcome<projects::ListPage> forbidden = run(projects::fetchPage(1, nullptr));
        QVERIFY(!forbidden.ok());
        QCOMPARE(bridge.toasts, QStringList{QStringLiteral("服务器错误")});
        QVERIFY(signedInFlag());
        QVERIFY(!SessionGuard::instance().hasExpired());
    }

    // Start-up: only a flag with a token held is a usable sign-in; a flag without one ends the
    // session at once and leaves the notice for the sign-in screen.
    void resumeStoredSignIn_data() {
        QTest::addColumn<int>("flag"); // -1 absent
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<bool>("ends");
        QTest::newRow("first start") << -1 << false << false << false;
        QTest::newRow("signed out, token kept") << 0 << true << false << false;
        QTest::newRow("signed in") << 1 << true << true << false;
        QTest::newRow("signed in, token unreadable") << 1 << false << false << true;
    }
    void resumeStoredSignIn() {
        QFETCH(int, flag);
        QFETCH(bool, token);
        QFETCH(bool, usable);
        QFETCH(bool, ends);
        StorageService::setString(prefkey::account, QStringLiteral("demo"));
        if (flag >= 0)
            StorageService::setBool(prefkey::signedIn, flag == 1);
        if (token)
            StorageService::setString(prefkey::accessToken, QStringLiteral("tok-stored"));
        QSignalSpy ended(&SessionGuard::instance(), &SessionGuard::expired);
        const Outcome<bool> resumed = run(SessionGuard::instance().resumeStoredSignIn());
        QVERIFY2(resumed.ok(), qPrintable(resumed.error));
        QCOMPARE(*resumed.value, usable);
        QCOMPARE(ended.count(), ends ? 1 : 0);
        QCOMPARE(SessionGuard::instance().takeNotice(), ends);
        QCOMPARE(signedInFlag(), usable);
        QCOMPARE(StorageService::getString(prefkey::account), QStringLiteral("demo"));
    }
};

QTEST_GUILESS_MAIN(TestSessionGuard)
#include "tst_session_guard.moc"
