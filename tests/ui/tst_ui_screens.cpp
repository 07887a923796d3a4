// The screens driven as a user does, against the demo service on 127.0.0.1: splash routing,
// sign-in, sign-out, the home list and its pages, the save folder dialog, and that the
// window stays live while a slow request runs.

#include "app/main_window.h"
#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "record_builder.h"
#include "task_runner.h"
#include "ui_test_util.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/splash_page.h"
#include "widgets/clock_label.h"
#include "widgets/confirm_dialog.h"
#include "widgets/floating_panel.h"
#include "widgets/loading_overlay.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"
#include "widgets/top_bar.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace uitest;

namespace {
constexpr int kWait = 15000; // generous: the machine is shared
const QString demoPassword = testsupport::DemoFixture::teacherPassword;
} // namespace

// The demo service and the database folder last for the whole run, while each test builds its own
// window with startApp() and cleanup() destroys it. The helpers loadedHome() and loginPage() use
// m_app without a check, so startApp() has to come first.
class TestUiScreens : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the private slots by name and runs them in this order: initTestCase() once,
    // then init() and cleanup() around every test and every data row. A slot ending in _data only
    // fills the table for the test of the same name.
    void initTestCase();
    void init();
    void cleanup();

    void splashRoutes_data();
    void splashRoutes();
    void loginRefusals_data();
    void loginRefusals();
    void loginTransportFailure();
    void signInRememberAndSignOut_data();
    void signInRememberAndSignOut();
    void homePages_data();
    void homePages();
    void refreshAfterReturn();
    void homeFailureAndRetry();
    void homeCountsFollowDownloads();
    void homeSaveFolderReadsStore();
    void damagedHistoryIsNamedOnScreen();
    void windowStaysLiveDuringSlowRequest();
    void overlayCancelsTheRequest_data();
    void overlayCancelsTheRequest();

private:
    // Plain private methods, not slots, so Qt Test does not run them as tests.
    void startApp(const QString &route);
    void signInAs(const QString &account);
    HomePage *loadedHome();
    LoginPage *loginPage();

    // Members are destroyed in reverse order: a window still open goes first, then the database
    // folder, then the service.
    testsupport::DemoFixture m_demo;
    QTemporaryDir m_dbDir;
    std::unique_ptr<MainWindow> m_app;
};

// A failed check here keeps every test from running, which is wanted when the demo service does
// not start: start() returns an error text, and an empty one means success. The history file lies
// in a temporary folder, so the run leaves the user's own history alone.
void TestUiScreens::initTestCase() {
    Theme::initResources();
    QCOMPARE(m_demo.start(), QString());
    freshStore();
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(m_dbDir.filePath(QStringLiteral("report.db")));
}

// Some tests end with the service still set to answer 500 or to answer late, and
// loginTransportFailure() leaves the client pointed at a closed port; this puts all of that back.
// The counters start at zero too, which loginRefusals() needs to expect exactly 0 or 1 sign-in
// requests.
void TestUiScreens::init() {
    m_demo->clearSwitches();
    m_demo->resetCounters();
    QCOMPARE(m_demo.pointClient(), QString());
}

// Runs after a failed test as well, so a fake picker or a short splash delay set in the middle of
// a test does not reach the next one. A delay of 0 means the users' own delay again.
void TestUiScreens::cleanup() {
    SplashPage::setDelayForTesting(0);
    FolderPicker::setInstance(nullptr);
    platform::setFileManager(nullptr);
    m_app.reset();
    // Objects given to deleteLater() wait for an event that ordinary event processing may leave
    // for later; sending it here deletes them before the next test looks at the screens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Let requests started by the closed screens end before the next test.
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
}

// The route chooses the first screen: "/" the splash, "/login" the sign-in, "/home" the project
// list. A failed check leaves only this helper and not the calling test, so callers verify the
// screen they get.
void TestUiScreens::startApp(const QString &route) {
    m_app = std::make_unique<MainWindow>(route);
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

// Signs in without the form. Call it before startApp("/home"), because the home screen loads its
// list with the stored token as soon as it opens.
void TestUiScreens::signInAs(const QString &account) {
    const QString error = signIn(account, demoPassword);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Waits until the home screen is on top and its first load has ended, and returns null when no
// home screen comes. A failed or an empty list counts as loaded too, so homeFailureAndRetry() can
// use it.
HomePage *TestUiScreens::loadedHome() {
    HomePage *home = nullptr;
    // The QTRY macros leave the enclosing function with a plain return, which does not compile in
    // a function that returns a pointer. The lambda, called on the spot, takes that return; the
    // test is marked as failed, but the code goes on, hence the null check after it.
    [&] { QTRY_VERIFY_WITH_TIMEOUT((home = qobject_cast<HomePage *>(m_app->navigator()->top())), kWait); }();
    if (!home)
        return nullptr;
    // Both conditions are needed: the list view can already show something while another load is
    // still running.
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(
            home->loadsInFlight() == 0 && home->listView() != HomePage::ListView::Loading, kWait);
    }();
    return home;
}

// Does not wait for the screen itself: it returns null unless the sign-in screen is already on
// top. Tests that arrive there by navigation wait for it first.
LoginPage *TestUiScreens::loginPage() {
    auto *page = qobject_cast<LoginPage *>(m_app->navigator()->top());
    if (page) // the key fetch after the first frame is over
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait); }();
    return page;
}

void TestUiScreens::splashRoutes_data() {
    QTest::addColumn<int>("isLogin"); // -1 absent
    QTest::addColumn<bool>("toHome");
    QTest::addColumn<int>("delayMs"); // 0: the users' 1500 ms
    // This row runs with the real delay, the other two with 200 ms to save time.
    QTest::newRow("absent") << -1 << false << 0;
    QTest::newRow("false") << 0 << false << 200;
    QTest::newRow("true") << 1 << true << 200;
}

void TestUiScreens::splashRoutes() {
    QFETCH(int, isLogin);
    QFETCH(bool, toHome);
    QFETCH(int, delayMs);
    SplashPage::setDelayForTesting(delayMs);
    QCOMPARE(SplashPage::delayMs(), delayMs > 0 ? delayMs : 1500);
    // A live token, so that only the flag decides (a flag without a token is a lapsed sign-in).
    signInAs(QStringLiteral("demo"));
    // Signing in stores more than the token. Only the token is carried over the emptied store, so
    // isLogin is exactly what the row says.
    const QString token = StorageService::getString(QStringLiteral("accessToken"));
    freshStore();
    StorageService::setString(QStringLiteral("accessToken"), token);
    // In the "absent" row the key is not written at all, because a missing flag must lead to the
    // sign-in screen just as a false one does.
    if (isLogin >= 0)
        StorageService::setBool(QStringLiteral("isLogin"), isLogin == 1);

    QElapsedTimer elapsed;
    elapsed.start();
    startApp(QStringLiteral("/"));
    auto *splash = qobject_cast<SplashPage *>(m_app->navigator()->top());
    QVERIFY(splash);
    QVERIFY(!splash->clock()->text().isEmpty());
    // Turns null when the splash is deleted, which the last check uses to prove that the replaced
    // screen is really freed.
    QPointer<SplashPage> splashGuard = splash;

    // Connected only now, with the splash already on top, so the one change it may record is the
    // move away from it.
    QSignalSpy changes(m_app->navigator(), &Navigator::topChanged);
    QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<SplashPage *>(m_app->navigator()->top()), kWait);
    // Allows 50 ms for timer inaccuracy: with a delay of 200 ms the move must not come before 150
    // ms, with 1500 ms not before 1450 ms.
    QVERIFY2(elapsed.elapsed() >= SplashPage::delayMs() - 50, qPrintable(QString::number(elapsed.elapsed())));
    QWidget *top = m_app->navigator()->top();
    QCOMPARE(bool(qobject_cast<HomePage *>(top)), toHome);
    QCOMPARE(bool(qobject_cast<LoginPage *>(top)), !toHome);
    QCOMPARE(m_app->navigator()->depth(), 1); // the splash left the stack
    QTest::qWait(1100);                       // past a clock tick and several splash delays
    QCOMPARE(changes.count(), 1);             // once, whatever the clock does
    QTRY_VERIFY(splashGuard.isNull());
}

// In the blank rows the screen itself must refuse, so no request may reach the service; spaces and
// tabs count as blank. Only the wrong password is sent and refused by the service.
void TestUiScreens::loginRefusals_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("sent");
    const QString blank = QStringLiteral("请输入账号/手机号和密码");
    QTest::newRow("both empty") << QString() << QString() << blank << false;
    QTest::newRow("blank account") << QStringLiteral("   ") << demoPassword << blank << false;
    QTest::newRow("blank password") << QStringLiteral("demo") << QStringLiteral(" \t ") << blank << false;
    QTest::newRow("wrong password") << QStringLiteral("demo") << QStringLiteral("nope")
                                    << QStringLiteral("登录失败：账号或密码错误") << true;
}

void TestUiScreens::loginRefusals() {
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(QString, snack);
    QFETCH(bool, sent);
    startApp(QStringLiteral("/login"));
    LoginPage *page = loginPage();
    QVERIFY(page);
    page->accountField()->setText(account);
    page->passwordField()->setText(password);
    auto *card = page->findChild<QWidget *>(QStringLiteral("loginCard"));
    QVERIFY(card);
    QTRY_VERIFY(!LoadingUtil::isShowing());
    // Taken in window coordinates before anything is submitted, and compared after the message
    // appears: a card that moved or shrank would put the button somewhere else under the user's
    // mouse.
    const QRect cardBefore(card->mapTo(m_app.get(), QPoint(0, 0)), card->size());
    // Enter in the password field signs in as the button does.
    QTest::keyClick(page->passwordField(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(SnackBar::current(page), kWait);
    QCOMPARE(SnackBar::current(page)->text(), snack);
    // The message has room of its own: the card stays where the mouse is, and stays whole.
    QTRY_VERIFY(SnackBar::current(page)->isVisible());
    QCoreApplication::processEvents(); // the layout that follows the message
    QCOMPARE(QRect(card->mapTo(m_app.get(), QPoint(0, 0)), card->size()), cardBefore);
    QVERIFY(!SnackBar::current(page)->geometry().intersects(cardBefore));
    // init() has reset the counters, so this is the number of sign-in requests of this row alone.
    QCOMPARE(m_demo->receivedBodies(demo::kPathLogin).size(), sent ? 1 : 0);
    QVERIFY(!page->isBusy());
    QVERIFY(page->loginButton()->isEnabled());
    QCOMPARE(page->loginButton()->text(), QStringLiteral("登录"));
    QCOMPARE(m_app->navigator()->top(), page);

    // Right at the second try (Enter in the account field): the refusal, still within its
    // duration, stays behind with the sign-in screen.
    page->accountField()->setText(QStringLiteral("demo"));
    page->passwordField()->setText(demoPassword);
    // Key_Enter is the key on the number pad and Key_Return the main one. Each is tried in one of
    // the two fields, and both must submit.
    QTest::keyClick(page->accountField(), Qt::Key_Enter);
    HomePage *home = loadedHome();
    QVERIFY(home);
    QVERIFY(!SnackBar::current(home));
    // The room kept for the message must be given back too, or the home screen would open with an
    // empty strip.
    QCOMPARE(FloatingPanel::dockedHeight(m_app.get()), 0);
    QCOMPARE(home->pageBar()->isVisible(), true);
}

void TestUiScreens::loginTransportFailure() {
    freshStore();
    QTcpServer probe; // a port nobody listens on
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a server that no longer listens reports port 0. The system chose
    // the port, so it was free a moment ago and connecting to it is refused.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    // Replaces the client for the whole process; init() points it back at the demo service before
    // the next test.
    HttpClient::init(settings);

    startApp(QStringLiteral("/login"));
    LoginPage *page = loginPage();
    QVERIFY(page);
    page->accountField()->setText(QStringLiteral("demo"));
    page->passwordField()->setText(demoPassword);
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);
    // A refused local connection can fail so fast that the toast is already there when the click
    // returns, so either state is accepted.
    QVERIFY(page->isBusy() || Toast::current(page));
    QTRY_VERIFY_WITH_TIMEOUT(!page->isBusy(), kWait);
    QVERIFY(Toast::current(page));
    QCOMPARE(Toast::current(page)->text(), QStringLiteral("无法连接服务器：127.0.0.1"));
    // A service that cannot be reached is told in a toast, a refused sign-in in the snack bar;
    // this checks that the two are not mixed up.
    QVERIFY(!SnackBar::current(page));
    QVERIFY(page->loginButton()->isEnabled());
    QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
}

void TestUiScreens::signInRememberAndSignOut_data() {
    QTest::addColumn<bool>("remember");
    QTest::newRow("remembered") << true;
    QTest::newRow("not remembered") << false;
}

void TestUiScreens::signInRememberAndSignOut() {
    QFETCH(bool, remember);
    freshStore();
    startApp(QStringLiteral("/login"));
    LoginPage *page = loginPage();
    QVERIFY(page);
    QVERIFY(page->accountField()->text().isEmpty());
    QCOMPARE(page->passwordField()->echoMode(), QLineEdit::Password);
    // The spaces around account and password are there on purpose: the request must carry "demo"
    // and "demo123" without them, and the remembered values must come back trimmed as well.
    page->accountField()->setText(QStringLiteral("  demo  "));
    page->passwordField()->setText(QStringLiteral(" demo123 "));
    page->rememberBox()->setChecked(remember);
    QTest::mouseClick(page->loginButton(), Qt::LeftButton);

    HomePage *home = loadedHome();
    QVERIFY(home);
    QCOMPARE(m_app->navigator()->depth(), 1); // home is the only screen
    const QJsonObject body = m_demo->receivedBodies(demo::kPathLogin).last().toObject();
    QCOMPARE(body.value("mobile").toString(), QStringLiteral("demo"));
    QCOMPARE(body.value("password").toString(), QStringLiteral("demo123"));
    QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::optional<qint64>(1203));
    QCOMPARE(StorageService::getString(QStringLiteral("name")), QStringLiteral("王老师"));
    const QString token = StorageService::getString(QStringLiteral("accessToken"));
    QCOMPARE(token, m_demo->currentToken(QStringLiteral("demo")));
    QVERIFY(home->topBar()->greetingLabel()->text().startsWith(QStringLiteral("王老师 ")));
    // A full page: this account has 8 projects, of which the first page shows 6.
    QCOMPARE(home->rows().size(), 6);

    // Sign-out asks first; "取消" keeps the home screen.
    home->topBar()->entryButton()->click();
    ConfirmDialog *dialog = nullptr;
    // The dialog is looked up on each try, because it may not be there yet when the click returns.
    QTRY_VERIFY((dialog = m_app->findChild<ConfirmDialog *>()) && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("退出账户"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogText"))->text(),
             QStringLiteral("确定要退出当前账号吗？"));
    QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("退出"));
    dialog->cancelButton()->click();
    // Nothing should happen after "取消", and that cannot be waited for, so a wrong change of screen
    // gets 300 ms to show itself.
    QTest::qWait(300);
    QCOMPARE(m_app->navigator()->top(), home);

    home->topBar()->entryButton()->click();
    // Looked up again, since the pointer from the first opening may no longer be valid.
    QTRY_VERIFY((dialog = m_app->findChild<ConfirmDialog *>()) && dialog->isVisible());
    dialog->confirmButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(m_app->navigator()->top()), kWait);
    QCOMPARE(m_app->navigator()->depth(), 1);
    LoginPage *again = loginPage();
    // Sign-out forgets the token, so the next person at the computer is not signed in; the
    // account stays for the next sign-in.
    QCOMPARE(StorageService::getString(QStringLiteral("accessToken")), QString());
    QCOMPARE(StorageService::getBool(QStringLiteral("isLogin")), false);
    QCOMPARE(StorageService::getString(QStringLiteral("account")), QStringLiteral("demo"));
    // The form may be filled a little after the screen appears, so the box is polled; once it is
    // right, the two fields are compared directly. When not remembered, the account is still in
    // the store but the field stays empty.
    QTRY_COMPARE(again->rememberBox()->isChecked(), remember);
    QCOMPARE(again->accountField()->text(), remember ? QStringLiteral("demo") : QString());
    QCOMPARE(again->passwordField()->text(), remember ? QStringLiteral("demo123") : QString());
}

void TestUiScreens::homePages_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("visit");   // page loaded after the first one (0: none)
    QTest::addColumn<int>("rows");    // rows on that page
    QTest::addColumn<QString>("bar"); // bar texts on that page, joined by "|"
    QTest::newRow("0") << "p0" << 0 << 0 << "";
    QTest::newRow("6") << "p6" << 0 << 6 << "共 6 条|<|1|>";
    // Six rows fit on a page, so the second page of 7 projects holds 7 - 6 = 1 row.
    QTest::newRow("7 page 2") << "p7" << 2 << 1 << "共 7 条|<|1|2|>";
    // Ten pages are still listed one by one; with eleven, in the rows below, the bar shortens the
    // list with "...".
    QTest::newRow("60") << "p60" << 10 << 6 << "共 60 条|<|1|2|3|4|5|6|7|8|9|10|>";
    QTest::newRow("66 page 1") << "p66" << 0 << 6 << "共 66 条|<|1|2|3|4|5|...|11|>";
    // In the middle the bar keeps the first and the last page and the neighbours of the current
    // one: 4, 5 and 6 for page 5. Near an end it shows five entries in a row instead.
    QTest::newRow("66 page 5") << "p66" << 5 << 6 << "共 66 条|<|1|...|4|5|6|...|11|>";
    QTest::newRow("66 page 11") << "p66" << 11 << 6 << "共 66 条|<|1|...|7|8|9|10|11|>";
}

void TestUiScreens::homePages() {
    QFETCH(QString, account);
    QFETCH(int, visit);
    QFETCH(int, rows);
    QFETCH(QString, bar);
    signInAs(account);
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    if (visit > 0) {
        QSignalSpy loaded(home, &HomePage::loadFinished);
        // Reach the page through the bar where it is shown, else directly.
        if (QPushButton *entry = home->pageBar()->button(QString::number(visit)))
            QTest::mouseClick(entry, Qt::LeftButton);
        else
            QCOMPARE(run(home->getProjectList(visit)), QString());
        // The load may have finished before this line when the page was fetched directly, so one
        // signal or more is enough, together with no load left running.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && home->loadsInFlight() == 0, kWait);
        QCOMPARE(home->currentPage(), visit);
    }
    QCOMPARE(home->rows().size(), rows);
    QCOMPARE(home->pageBar()->texts().join(QLatin1Char('|')), bar);
    if (rows == 0) {
        // The mended empty state: a text, not a spinner for good; no bar, no "系统设置".
        QCOMPARE(home->listView(), HomePage::ListView::Empty);
        QVERIFY(!home->pageBar()->settingsButton());
        return;
    }
    QVERIFY(home->pageBar()->settingsButton());
    // Rounds up to whole pages of 6: 66 projects give 71 / 6 = 11, 60 give 65 / 6 = 10 and 7 give
    // 12 / 6 = 2. On the last page ">" is disabled, on the first "<".
    const int pages = int((home->total() + 5) / 6);
    QCOMPARE(home->pageBar()->button("<")->isEnabled(), home->currentPage() >= 2);
    QCOMPARE(home->pageBar()->button(">")->isEnabled(), home->currentPage() < pages);
    const QStringList cells = home->rows().first()->cellTexts();
    QCOMPARE(cells.size(), 5);
    QCOMPARE(cells.at(1), QStringLiteral("语文"));
    // Downloaded papers over all papers of the project.
    QCOMPARE(cells.at(3), QStringLiteral("0/0"));
    QCOMPARE(cells.at(4), QStringLiteral("2024-04-01"));

    // Tapping the current page's entry loads it again.
    QSignalSpy reloaded(home, &HomePage::loadFinished);
    // Earlier loads have already been counted, so the check is for exactly one more request.
    const int before = m_demo->receivedBodies(demo::kPathProjects).size();
    QTest::mouseClick(home->pageBar()->button(QString::number(home->currentPage())), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(reloaded.count() == 1, kWait);
    QCOMPARE(m_demo->receivedBodies(demo::kPathProjects).size(), before + 1);
    QCOMPARE(m_demo->receivedBodies(demo::kPathProjects).last().toObject().value("currentPage").toInt(),
             home->currentPage());
}

void TestUiScreens::refreshAfterReturn() {
    // With 7 projects there is a second page, and its single row is the one both buttons are
    // clicked on.
    signInAs(QStringLiteral("p7"));
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QTest::mouseClick(home->pageBar()->button(QStringLiteral(">")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(home->currentPage() == 2 && home->loadsInFlight() == 0, kWait);

    for (int button = 0; button < 2; ++button) {
        // Fetched anew in each round instead of being kept over the reload that ends the round
        // before.
        ProjectRow *row = home->rows().first();
        // A new spy for each round, so a count of 1 means that this return loaded the list once.
        QSignalSpy loaded(home, &HomePage::loadFinished);
        QTest::mouseClick(button == 0 ? row->downloadButton() : row->folderButton(), Qt::LeftButton);
        // Whichever screen the row opens, its back entry returns "refresh".
        QTRY_VERIFY(m_app->navigator()->top() != home);
        QCOMPARE(m_app->navigator()->depth(), 2);
        QWidget *page = m_app->navigator()->top();
        QVERIFY(page->findChild<TopBar *>());
        // The same top bar button that asks to sign out on the home screen leads back from here.
        page->findChild<TopBar *>()->entryButton()->click();
        QTRY_COMPARE(m_app->navigator()->top(), home);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1 && home->loadsInFlight() == 0, kWait);
        QCOMPARE(home->currentPage(), 2); // the current page, not page 1
        // The page number on screen could be right with the wrong rows, so the request itself must
        // have asked for page 2.
        QCOMPARE(m_demo->receivedBodies(demo::kPathProjects).last().toObject().value("currentPage").toInt(),
                 2);
    }
}

void TestUiScreens::homeFailureAndRetry() {
    signInAs(QStringLiteral("demo"));
    // Set after the sign-in and before the screen opens, so that the very first load of the list
    // fails. Status 0 takes the failure away again.
    m_demo->setStatusForPath(QString::fromLatin1(demo::kPathProjects), 500);
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QCOMPARE(home->listView(), HomePage::ListView::Failed);
    // The reason stays in the list with a prefix, while the toast shows it alone and goes away.
    QCOMPARE(home->failureLabel()->text(), QStringLiteral("加载失败：服务器错误"));
    QVERIFY(Toast::current(home));
    QCOMPARE(Toast::current(home)->text(), QStringLiteral("服务器错误"));
    QCOMPARE(home->pageBar()->texts(), QStringList());

    m_demo->setStatusForPath(QString::fromLatin1(demo::kPathProjects), 0);
    QTest::mouseClick(home->retryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(home->listView() == HomePage::ListView::Rows, kWait);
    QCOMPARE(home->rows().size(), 6);
    QCOMPARE(home->total(), 8);

    // A failed reload keeps the page that is shown.
    m_demo->setStatusForPath(QString::fromLatin1(demo::kPathProjects), 500);
    QSignalSpy loaded(home, &HomePage::loadFinished);
    QTest::keyClick(home, Qt::Key_F5);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1, kWait);
    QCOMPARE(home->listView(), HomePage::ListView::Rows);
    QCOMPARE(home->rows().size(), 6);
}

void TestUiScreens::homeCountsFollowDownloads() {
    signInAs(QStringLiteral("demo"));
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QVERIFY(!home->rows().isEmpty());
    ProjectRow *target = home->rows().first();
    const qint64 projectId = target->item().numericId();
    QVERIFY(projectId > 0);
    const QString scan = target->item().scanCount;
    QCOMPARE(target->cellTexts().at(3), QStringLiteral("0/") + scan);

    // A download completing in the background shows up without any action on the screen.
    const QString error = testsupport::RecordBuilder(990001)
                              .studentNo(QStringLiteral("S1"))
                              .project(projectId, QStringLiteral("英语周测"))
                              .user(testsupport::DemoFixture::teacherUserId)
                              .status(DownloadStatus::Completed)
                              .student(QStringLiteral("学生"))
                              .inClass(QStringLiteral("三班"))
                              .subject(QStringLiteral("3"))
                              .pdf(QStringLiteral("{}"))
                              .savedAs(QStringLiteral("/tmp"), QStringLiteral("a.pdf"))
                              .insert();
    QCOMPARE(error, QString());
    // The row fetched before the insert is asked again, so the count must change in the existing
    // row, and only by the completed record: "0/" becomes "1/".
    QTRY_COMPARE_WITH_TIMEOUT(target->cellTexts().at(3), QStringLiteral("1/") + scan, kWait);
}

// A damaged history file, first read by the home screen's counts: the window says which file
// was kept in a bar that stays until the teacher closes it.
void TestUiScreens::damagedHistoryIsNamedOnScreen() {
    // An open database would keep using the old file, so it is closed before the path changes,
    // here and again when the old path is put back.
    QVERIFY(testsupport::runTask(DownloadDatabase::instance().closeForTesting()).ok());
    const QString previous = DownloadDatabase::instance().databasePath();
    // A folder of its own, so that the search for kept files finds only what this test caused.
    QVERIFY(QDir().mkpath(m_dbDir.filePath(QStringLiteral("damaged"))));
    const QString path = m_dbDir.filePath(QStringLiteral("damaged/report.db"));
    {
        // The block ends the life of the file object, which writes out and closes the file before
        // the database opens it. The 500 repeats make 11000 bytes that do not begin with the
        // SQLite header.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray("not a database at all\n").repeated(500)) > 0);
    }
    DownloadDatabase::instance().setDatabasePath(path);
    signInAs(QStringLiteral("demo"));
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QTRY_VERIFY_WITH_TIMEOUT(SnackBar::current(home), kWait);
    // The unreadable file must survive under a new name, exactly one of it, and the message must
    // give its full path so that the teacher can find it.
    const QStringList kept =
        QDir(m_dbDir.filePath(QStringLiteral("damaged"))).entryList({"report.db.damaged-*"});
    QCOMPARE(kept.size(), 1);
    const QString text = SnackBar::current(home)->text();
    QVERIFY2(text.contains(QDir::toNativeSeparators(m_dbDir.filePath("damaged/" + kept.first()))),
             qPrintable(text));
    QCOMPARE(SnackBar::current(home)->durationMs(), 0);
    QVERIFY(!DownloadDatabase::instance().takeRecoveryNote()); // shown, so taken

    QVERIFY(testsupport::runTask(DownloadDatabase::instance().closeForTesting()).ok());
    DownloadDatabase::instance().setDatabasePath(previous);
}

void TestUiScreens::homeSaveFolderReadsStore() {
    signInAs(QStringLiteral("demo"));
    StorageService::setString(QStringLiteral("last_save_path"), QString());
    // Stands in for the system's folder dialog and answers from replies. The test keeps its own
    // share of it so that it can set the next answer before each click.
    auto picker = std::make_shared<ScriptedPicker>();
    FolderPicker::setInstance(picker);
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);

    // The click returns while the dialog is open, so the test can go on and operate it.
    const auto openDialog = [&]() -> SaveFolderDialog * {
        home->pageBar()->settingsButton()->click();
        return SaveFolderDialog::current();
    };
    // Nothing stored: the default folder; a pick shows in the dialog, and 取消 leaves the
    // screen's folder and the store as they were.
    SaveFolderDialog *dialog = openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->path(), platform::defaultSaveFolder());
    const QString before = home->saveFolder();
    picker->replies = {QStringLiteral("/picked/a")};
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), QStringLiteral("/picked/a"));
    QCOMPARE(home->saveFolder(), before);
    dialog->cancelButton()->click();
    // Wait until the old dialog is gone, otherwise the next opening could be confused with it.
    QTRY_VERIFY(!SaveFolderDialog::current());
    QCOMPARE(home->saveFolder(), before);
    QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QString());

    // Reopened, the home screen reads the store again: the default, not the cancelled pick.
    dialog = openDialog();
    QCOMPARE(dialog->path(), platform::defaultSaveFolder());
    picker->replies = {QStringLiteral("/picked/b")};
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), QStringLiteral("/picked/b"));
    dialog->okButton()->click();
    QTRY_VERIFY(!SaveFolderDialog::current());
    // Only OK writes the folder to the store; picking one changed nothing but the dialog.
    QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QStringLiteral("/picked/b"));

    // What another screen stores is what the next opening shows.
    StorageService::setString(QStringLiteral("last_save_path"), QStringLiteral("/elsewhere"));
    dialog = openDialog();
    QCOMPARE(dialog->path(), QStringLiteral("/elsewhere"));
    dialog->reject();
}

void TestUiScreens::windowStaysLiveDuringSlowRequest() {
    signInAs(QStringLiteral("demo"));
    startApp(QStringLiteral("/home"));
    HomePage *home = loadedHome();
    QVERIFY(home);

    // Set after the first load, so only the reload by F5 is slow.
    m_demo->setLatencyMs(2000);
    int ticks = 0;
    int ticksWithOverlay = 0;
    QTimer beat;
    beat.setInterval(100);
    // The beats come from the same event loop that paints the window. A timer does not make up for
    // missed timeouts, so a request that blocked the loop would leave the count near zero.
    connect(&beat, &QTimer::timeout, this, [&] {
        ++ticks;
        if (LoadingOverlay::current(m_app.get()))
            ++ticksWithOverlay;
    });
    QSignalSpy loaded(home, &HomePage::loadFinished);
    QElapsedTimer elapsed;
    elapsed.start();
    beat.start();
    QTest::keyClick(home, Qt::Key_F5);
    // The overlay must be up as soon as the key is handled, not only when the answer is late.
    QVERIFY(LoadingOverlay::current(m_app.get()));
    QVERIFY(!m_app->grab().isNull()); // the window still paints
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1, kWait);
    beat.stop();
    const qint64 ms = elapsed.elapsed();
    // Proves that the request was really slow; without it the checks on the beats would mean
    // little.
    QVERIFY2(ms >= 1900, qPrintable(QString::number(ms)));
    // The loop kept running: at least half the expected beats arrived while the request waited.
    QVERIFY2(ticks >= int(ms / 100 / 2), qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(ms)));
    // About 20 beats fit into the 2 seconds, and at least 10 of them must have seen the overlay.
    QVERIFY(ticksWithOverlay >= 10);
    QVERIFY(!LoadingOverlay::current(m_app.get()));
}

void TestUiScreens::overlayCancelsTheRequest_data() {
    QTest::addColumn<QString>("screen"); // where the request is made
    QTest::addColumn<bool>("byKey");     // Esc instead of the button
    QTest::newRow("project list, 取消") << QStringLiteral("home") << false;
    QTest::newRow("sign-in, Esc") << QStringLiteral("login") << true;
}

// A request the service does not answer: after a few seconds the overlay offers "取消", which
// aborts the request while the service still holds it; no toast, the screen says what it means
// and works again.
void TestUiScreens::overlayCancelsTheRequest() {
    QFETCH(QString, screen);
    QFETCH(bool, byKey);
    LoginPage *login = nullptr;
    HomePage *home = nullptr;
    if (screen == QLatin1String("home")) {
        signInAs(QStringLiteral("demo"));
        // Held only after the sign-in, which would otherwise hang itself.
        m_demo->holdAnswers(true);
        startApp(QStringLiteral("/home"));
        // loadedHome() cannot be used here, as it waits for the load that is being held.
        QTRY_VERIFY_WITH_TIMEOUT((home = qobject_cast<HomePage *>(m_app->navigator()->top())), kWait);
    } else {
        freshStore();
        startApp(QStringLiteral("/login"));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(m_app->navigator()->top()), kWait);
        login = loginPage();
        QVERIFY(login);
        // loginPage() has already waited for the key fetch; holding answers earlier would hold
        // that request instead of the sign-in.
        m_demo->holdAnswers(true);
        login->accountField()->setText(QStringLiteral("demo"));
        login->passwordField()->setText(demoPassword);
        login->loginButton()->click();
        QVERIFY(login->isBusy());
    }
    // The request must have reached the service before it is cancelled, or the test would only
    // show that an unsent request can be dropped.
    QTRY_COMPARE_WITH_TIMEOUT(m_demo->answersHeld(), 1, kWait);
    LoadingOverlay *overlay = LoadingOverlay::current(m_app.get());
    QVERIFY(overlay);
    // The overlay is there at once, but its button comes later, so it is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->cancelButton()->isVisible(), kWait);
    QCOMPARE(overlay->cancelButton()->text(), QStringLiteral("取消"));
    if (byKey)
        QTest::keyClick(m_app->focusWidget() ? m_app->focusWidget() : m_app.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(overlay->cancelButton(), Qt::LeftButton);

    // Both are checked: the overlay on this window and the count of running work behind it.
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingOverlay::current(m_app.get()) && !LoadingUtil::isShowing(), kWait);
    QCOMPARE(m_demo->answersHeld(), 1); // ended by the client, not answered by the service
    QVERIFY(!Toast::current(m_app->navigator()->top()));
    if (home) {
        QTRY_COMPARE_WITH_TIMEOUT(home->listView(), HomePage::ListView::Failed, kWait);
        QCOMPARE(home->failureLabel()->text(), QStringLiteral("加载失败：已取消"));
        // Answers are let through again before the retry, or it would be held like the first
        // request.
        m_demo->holdAnswers(false);
        QTest::mouseClick(home->retryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(home->listView() == HomePage::ListView::Rows, kWait);
        QCOMPARE(home->rows().size(), 6);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!login->isBusy(), kWait);
        QCOMPARE(m_app->navigator()->top(), login);
        QVERIFY(!SnackBar::current(login));
        // A cancelled sign-in must leave nothing behind that counts as signed in.
        QVERIFY(!preferences::signedIn());
        m_demo->holdAnswers(false);
        // The fields are not filled again: they must have kept their text through the cancelled
        // attempt.
        login->loginButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<HomePage *>(m_app->navigator()->top()), kWait);
    }
}

// Creates the application object and runs the slots. The class is declared in a .cpp file, so its
// generated moc code has to be included after it.
QTEST_MAIN(TestUiScreens)
#include "tst_ui_screens.moc"
