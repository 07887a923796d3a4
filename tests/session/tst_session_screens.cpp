// The window when a sign-in ends, driven as a user meets it against the demo service on
// 127.0.0.1: a token revoked while the project list is open, a start-up with the signed-in
// flag but no readable token, and a service that refuses every call.
#include "app/main_window.h"
#include "core/download/project_download.h"
#include "core/download/background_download_service.h"
#include "core/api/http_client.h"
#include "core/projects/project_list.h"
#include "core/signin/auth_service.h"
#include "core/api/session_guard.h"
#include "core/storage/download_database.h"
#include "core/storage/preference_keys.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "record_builder.h"
#include "ui_test_util.h"
#include "views/history_download_page.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/splash_page.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace uitest;

namespace {

constexpr int kWait = 15000; // generous: the machine is shared
constexpr qint64 kTeacher = testsupport::DemoFixture::teacherUserId;
const QString kAccount = testsupport::DemoFixture::teacherAccount;
const QString kPassword = testsupport::DemoFixture::teacherPassword;

QString signIn(const QString &account, bool remember) {
    return testsupport::DemoFixture::signIn(account, kPassword, remember);
}

bool signedInFlag() {
    return StorageService::getBool(prefkey::signedIn);
}

// Status of every record of the project, by id.
QMap<qint64, int> statuses(qint64 projectId) {
    QMap<qint64, int> out;
    const QList<DownloadRecord> records =
        QCoro::waitFor(DownloadDatabase::instance().getDownloadsByUserId(kTeacher, projectId));
    for (const DownloadRecord &record : records)
        out.insert(record.id, int(record.status));
    return out;
}

qint64 completed(qint64 projectId) {
    return QCoro::waitFor(
        DownloadDatabase::instance().getTotalCountByStatus(kTeacher, projectId, DownloadStatus::Completed));
}

// Harvests the project and starts its downloads, as "开始下载" does.
QCoro::Task<> startDownloads(QString projectId, QString saveFolder) {
    QCoro::Task<projects::Lookup> finding = projects::findProject(projectId, nullptr);
    const projects::Lookup found = co_await finding;
    if (!found.ok())
        throw LexoriaError(QStringLiteral("project not listed"));
    download::ProjectDownload job(found.value(), saveFolder, download::Options());
    QCoro::Task<HarvestResult> starting = job.start(download::RunMode::Detached);
    const HarvestResult result = co_await starting;
    if (!result.ok())
        throw LexoriaError(QStringLiteral("harvest ended with ") + result.refusal().reason);
}

} // namespace

class TestSessionScreens : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void revokedWhileProjectListOpen();
    void startUpWithFlagButNoToken_data();
    void startUpWithFlagButNoToken();
    void serviceRefusesEverything_data();
    void serviceRefusesEverything();
    void noCredentialStoreNote();

private:
    void startApp(const QString &route);
    HomePage *loadedHome();
    LoginPage *signInScreen();

    testsupport::DemoFixture m_demo;
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_app;
};

void TestSessionScreens::initTestCase() {
    Theme::initResources();
    QCOMPARE(m_demo.start(), QString());
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(m_dir.filePath(QStringLiteral("report.db")));
}

void TestSessionScreens::init() {
    m_demo->clearSwitches();
    m_demo->resetCounters();
    QCOMPARE(m_demo.pointClient(), QString());
    freshStore();
    SessionGuard::instance().resetForTesting();
}

void TestSessionScreens::cleanup() {
    m_demo->holdFileBodies(false); // a test that stopped early must not leave transfers waiting
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
}

void TestSessionScreens::startApp(const QString &route) {
    m_app = std::make_unique<MainWindow>(route);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

HomePage *TestSessionScreens::loadedHome() {
    HomePage *home = nullptr;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((home = qobject_cast<HomePage *>(m_app->navigator()->top())), kWait); }();
    if (home)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(home->listView() == HomePage::ListView::Rows, kWait); }();
    return home;
}

// The sign-in screen as the only screen, its message shown.
LoginPage *TestSessionScreens::signInScreen() {
    LoginPage *page = nullptr;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<LoginPage *>(m_app->navigator()->top())), kWait); }();
    if (!page)
        return nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(SnackBar::current(page) && !LoadingUtil::isShowing(), kWait);
        QCOMPARE(m_app->navigator()->depth(), 1);
    }();
    return page;
}

// The teacher's token is revoked while the project list is open and PDFs are downloading:
// the next load lands on the sign-in screen with the account filled in, the downloads finish
// and nothing in the database was changed by the sign-in's end.
void TestSessionScreens::revokedWhileProjectListOpen() {
    QCOMPARE(signIn(kAccount, false), QString());
    // The PDFs are held until the sign-in has ended: the downloads are certainly still running
    // then, however long the window takes to get there.
    m_demo->holdFileBodies(true);
    QCOMPARE(run(startDownloads(QStringLiteral("1001"), m_dir.filePath(QStringLiteral("pdf")))), QString());

    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    const qint64 records = statuses(1001).size();
    QCOMPARE(records, 120);

    m_demo->expireTokens();
    QTest::keyClick(home, Qt::Key_F5);
    LoginPage *page = signInScreen();
    QVERIFY(page);
    QCOMPARE(SnackBar::current(page)->text(), QStringLiteral("登录已过期，请重新登录"));
    QCOMPARE(page->accountField()->text(), kAccount); // filled although the password was not remembered
    QCOMPARE(page->passwordField()->text(), QString());
    QVERIFY(!Toast::current(page)); // one message, not a toast besides it
    QVERIFY(!signedInFlag());
    QCOMPARE(StorageService::getString(prefkey::accessToken), QString());

    const qint64 doneAtSignInScreen = completed(1001);
    QVERIFY2(doneAtSignInScreen < 120, "the downloads ended before the sign-in did; nothing was shown");
    m_demo->holdFileBodies(false);
    QTRY_COMPARE_WITH_TIMEOUT(completed(1001), qint64(120), 60000);
    QCOMPARE(statuses(1001).size(), records);

    // Signing in again goes on as usual.
    page->passwordField()->setText(kPassword);
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    QVERIFY(loadedHome());
    QVERIFY(signedInFlag());
}

void TestSessionScreens::startUpWithFlagButNoToken_data() {
    QTest::addColumn<QString>("route");
    QTest::newRow("through the splash") << QStringLiteral("/");
    QTest::newRow("straight to the project list") << QStringLiteral("/home");
}

// The flag of an earlier run without the token it went with (a credential store that is gone):
// the sign-in screen, never a project list that cannot load.
void TestSessionScreens::startUpWithFlagButNoToken() {
    QFETCH(QString, route);
    StorageService::setString(prefkey::account, kAccount);
    StorageService::setBool(prefkey::rememberPassword, false);
    StorageService::setBool(prefkey::signedIn, true);
    StorageService::setInt(prefkey::userId, kTeacher);
    StorageService::setString(prefkey::displayName, QStringLiteral("王老师"));

    startApp(route);
    if (route == QLatin1String("/"))
        QVERIFY(qobject_cast<SplashPage *>(m_app->navigator()->top()));
    LoginPage *page = signInScreen();
    QVERIFY(page);
    QCOMPARE(SnackBar::current(page)->text(), QStringLiteral("登录已过期，请重新登录"));
    QCOMPARE(page->accountField()->text(), kAccount);
    QVERIFY(m_demo->receivedBodies(QString::fromLatin1(demo::kPathProjects)).isEmpty());
    QVERIFY(!signedInFlag());
    QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(kTeacher));
}

void TestSessionScreens::serviceRefusesEverything_data() {
    QTest::addColumn<bool>("httpStatus");
    QTest::newRow("HTTP 401") << true;
    QTest::newRow("envelope code 401") << false;
}

// A revoked account: every call is refused. The teacher is sent back once, from a screen on
// top of the project list; no sign-in is attempted on their behalf, the records stay as they
// were, and their own attempt says why it failed.
void TestSessionScreens::serviceRefusesEverything() {
    QFETCH(bool, httpStatus);
    QCOMPARE(signIn(kAccount, true), QString());
    // Reports without a file (the re-download asks the service for them) and finished ones.
    for (int i = 0; i < 4; ++i) {
        const QString fillError =
            testsupport::RecordBuilder(880001 + i)
                .studentNo(QStringLiteral("S%1").arg(i))
                .project(1003, QStringLiteral("无PDF项目"))
                .user(kTeacher)
                .status(i < 2 ? DownloadStatus::Unavailable
                              : (i == 2 ? DownloadStatus::Completed : DownloadStatus::Failed))
                .student(QStringLiteral("学生%1").arg(i))
                .inClass(QStringLiteral("三班"))
                .insert();
        QCOMPARE(fillError, QString());
    }
    const QMap<qint64, int> before = statuses(1003);
    QCOMPARE(before.size(), 4);

    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    ProjectRow *row = nullptr;
    for (ProjectRow *r : home->rows())
        if (r->item().id == QLatin1String("1003"))
            row = r;
    QVERIFY(row);
    QTest::mouseClick(row->folderButton(), Qt::LeftButton);
    HistoryDownloadPage *history = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((history = qobject_cast<HistoryDownloadPage *>(m_app->navigator()->top())),
                             kWait);
    QCOMPARE(m_app->navigator()->depth(), 2);

    const QByteArray refusal = R"({"code":401,"success":false,"msg":"账号已停用"})";
    for (const char *path : {demo::kPathKey, demo::kPathLogin, demo::kPathProfile, demo::kPathProjects,
                             demo::kPathReports, demo::kPathRecovery}) {
        if (httpStatus)
            m_demo->setStatusForPath(QString::fromLatin1(path), 401);
        else
            m_demo->setRawResponse(QString::fromLatin1(path), refusal);
    }
    m_demo->resetCounters();
    QSignalSpy screens(m_app->navigator(), &Navigator::topChanged);
    QTest::mouseClick(history->restartButton(), Qt::LeftButton);
    LoginPage *page = signInScreen();
    QVERIFY(page);
    QCOMPARE(SnackBar::current(page)->text(), QStringLiteral("登录已过期，请重新登录"));
    QCOMPARE(page->accountField()->text(), kAccount);
    QTRY_COMPARE(page->passwordField()->text(), kPassword); // remembered

    // Left alone for a while: the sign-in screen stays, asks for its key once and signs in
    // nobody; the message is still the one about the sign-in. The key request is waited for
    // itself (a busy machine may take longer than the while), then the while is what nothing
    // else may happen in.
    QTRY_VERIFY_WITH_TIMEOUT(m_demo->receivedBodies(QString::fromLatin1(demo::kPathKey)).size() >= 1, kWait);
    QTest::qWait(2500);
    QCOMPARE(screens.count(), 1);
    QCOMPARE(m_app->navigator()->top(), page);
    QCOMPARE(m_demo->receivedBodies(QString::fromLatin1(demo::kPathKey)).size(), 1);
    QCOMPARE(m_demo->receivedBodies(QString::fromLatin1(demo::kPathLogin)).size(), 0);
    QVERIFY(SnackBar::current(page));
    QCOMPARE(SnackBar::current(page)->text(), QStringLiteral("登录已过期，请重新登录"));
    QVERIFY(!Toast::current(page));
    QCOMPARE(statuses(1003), before);

    // The teacher's own attempt is refused with the service's reason, on the same screen.
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        !page->isBusy() && m_demo->receivedBodies(QString::fromLatin1(demo::kPathLogin)).size() == 1, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(SnackBar::current(page) &&
                                 SnackBar::current(page)->text().startsWith(QStringLiteral("登录失败：")),
                             kWait);
    if (!httpStatus)
        QCOMPARE(SnackBar::current(page)->text(), QStringLiteral("登录失败：账号已停用"));
    QTest::qWait(500);
    QCOMPARE(screens.count(), 1);
    QCOMPARE(m_app->navigator()->top(), page);
    QCOMPARE(m_demo->receivedBodies(QString::fromLatin1(demo::kPathLogin)).size(), 1);
    QVERIFY(page->loginButton()->isEnabled());
    QCOMPARE(statuses(1003), before);
}

// Without a credential store (the tests run with LEXORIA_NO_KEYCHAIN=1) the sign-in screen
// says that the password cannot be remembered.
void TestSessionScreens::noCredentialStoreNote() {
    QVERIFY(StorageService::credentialsInMemoryOnly());
    startApp(QStringLiteral("/login"));
    auto *page = qobject_cast<LoginPage *>(m_app->navigator()->top());
    QVERIFY(page);
    QVERIFY(page->credentialNotice());
    QVERIFY(page->credentialNotice()->isVisible());
    QCOMPARE(page->credentialNotice()->text(),
             QStringLiteral("系统凭据存储不可用：无法记住密码，登录只在本次运行期间有效"));
}

QTEST_MAIN(TestSessionScreens)
#include "tst_session_screens.moc"
