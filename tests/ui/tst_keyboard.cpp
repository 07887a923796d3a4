// Every screen driven with Tab and Enter only, as a teacher without a mouse does: real widgets
// under the offscreen platform, the real demo service on 127.0.0.1 and a real SQLite file.
// Each step checks where the focus is, that the ring around it shows, and what Enter did.

#include "app/main_window.h"
#include "core/startup/server_address.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "../views/views_test_util.h"
#include "ui_test_util.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/scope_page.h"
#include "core/download/runs.h"
#include "widgets/folder_picker.h"
#include "widgets/network_settings_dialog.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/class_overview.h"
#include "widgets/confirm_dialog.h"
#include "widgets/keyboard_focus.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/server_settings_dialog.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace uitest;

namespace {
constexpr int kWait = 15000; // generous: the machine is shared
constexpr int kMaxStops = 300; // far more Tab stops than any screen has

QWidget *focused() {
    return QApplication::focusWidget();
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget *target = focused();
    QVERIFY2(target, "nothing has the focus");
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

// Tab until target has the focus; false when a whole round of the window did not reach it.
bool tabTo(QWidget *target) {
    for (int i = 0; i < kMaxStops; ++i) {
        if (focused() == target)
            return true;
        if (!focused())
            return false;
        QTest::keyClick(focused(), Qt::Key_Tab);
    }
    return focused() == target;
}

// The ring of the focused control's window frames the control: it shows, and holds the
// control's visible part.
QString ringProblem() {
    QWidget *w = focused();
    if (!w)
        return QStringLiteral("nothing has the focus");
    // The per-class overview frames the class the keyboard is on itself.
    if (auto *overview = qobject_cast<ClassOverview *>(w))
        return overview->currentRow() >= 0 ? QString() : QStringLiteral("no class of the overview is framed");
    FocusRing *ring = keyboard::ringOf(w->window());
    if (!ring || !ring->isVisible())
        return QStringLiteral("no ring around ") + w->objectName() + QLatin1Char(' ') + w->accessibleName();
    if (ring->target() != w)
        return QStringLiteral("the ring frames another control");
    const QRect seen = w->visibleRegion().boundingRect().translated(w->mapTo(w->window(), QPoint(0, 0)));
    if (!ring->geometry().contains(seen))
        return QStringLiteral("the ring does not hold ") + w->accessibleName();
    return {};
}

// The controls of screen a teacher can reach: shown, enabled, taking focus by Tab.
QList<QWidget *> reachableControls(QWidget *screen) {
    QList<QWidget *> controls;
    for (QWidget *w : screen->findChildren<QWidget *>()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->visibleRegion().isEmpty() && !qobject_cast<FocusRing *>(w))
            controls << w;
    }
    return controls;
}

// Reading order: no stop of a round lies above the line of the stop before it, but for one
// place, the round's wrap from the last control back to the top.
QString readingOrderProblem(const QList<QWidget *> &stops, QWidget *screen) {
    QWidget *previous = nullptr;
    QString firstJump;
    int jumps = 0;
    for (QWidget *w : stops) {
        if (!screen->isAncestorOf(w)) {
            previous = nullptr;
            continue;
        }
        const QRect area(w->mapTo(screen, QPoint(0, 0)), w->size());
        if (previous) {
            const QRect before(previous->mapTo(screen, QPoint(0, 0)), previous->size());
            if (area.center().y() < before.top()) {
                ++jumps;
                const QString jump = w->objectName() + QLatin1Char(' ') + w->accessibleName() +
                                     QStringLiteral(" comes after ") + previous->objectName() + QLatin1Char(' ') +
                                     previous->accessibleName();
                if (jumps > 1)
                    return firstJump + QStringLiteral("; ") + jump;
                firstJump = jump;
            }
        }
        previous = w;
    }
    return {};
}

// One round of Tab from the focused control: every stop, in order, checked for its ring.
QList<QWidget *> tabRound(QString *problem) {
    QList<QWidget *> stops;
    for (int i = 0; i < kMaxStops && focused(); ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab);
        QApplication::processEvents();
        if (const QString ring = ringProblem(); !ring.isEmpty() && problem->isEmpty())
            *problem = ring;
        const bool again = !stops.isEmpty() && focused() == stops.first();
        stops << focused();
        if (again)
            break;
    }
    return stops;
}
} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typingAtStart_data();
    void typingAtStart();
    void signInPageAndSignOutByKeyboard();
    void serverSettingsByKeyboard_data();
    void serverSettingsByKeyboard();
    void historyByKeyboard();
    void focusBackOnTheProjectLeft_data();
    void focusBackOnTheProjectLeft();
    void roundThroughEveryScreen();

private:
    LoginPage *startAtSignIn();
    HomePage *loadedHome();
    testsupport::DemoFixture m_demo;
    QTemporaryDir m_dbDir;
    std::unique_ptr<MainWindow> m_app;
};

void TestKeyboard::initTestCase() {
    Theme::initResources();
    QCOMPARE(m_demo.start(), QString());
    DownloadDatabase::prepareEngine();
    DownloadDatabase::instance().setDatabasePath(m_dbDir.filePath(QStringLiteral("report.db")));
}

void TestKeyboard::init() {
    freshStore();
    m_demo->clearSwitches();
    QCOMPARE(m_demo.pointClient(), QString());
}

void TestKeyboard::cleanup() {
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
}

LoginPage *TestKeyboard::startAtSignIn() {
    m_app = std::make_unique<MainWindow>(QStringLiteral("/login"));
    m_app->show();
    m_app->activateWindow();
    if (!QTest::qWaitForWindowActive(m_app.get()))
        return nullptr;
    LoginPage *login = nullptr;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((login = qobject_cast<LoginPage *>(m_app->navigator()->top())), kWait); }();
    if (login)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait); }();
    return login;
}

HomePage *TestKeyboard::loadedHome() {
    HomePage *home = nullptr;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((home = qobject_cast<HomePage *>(m_app->navigator()->top())), kWait); }();
    if (!home)
        return nullptr;
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(home->loadsInFlight() == 0 && home->listView() != HomePage::ListView::Loading,
                                 kWait);
    }();
    return home;
}

// The program starts on the splash screen, which turns to the sign-in screen; the window may
// become active only then (a window manager, or the teacher's click). Either way the first
// keys typed land in the account field, framed by the ring.
void TestKeyboard::typingAtStart_data() {
    QTest::addColumn<bool>("activatedLater");
    QTest::newRow("active from the start") << false;
    QTest::newRow("activated after the sign-in screen showed") << true;
}

void TestKeyboard::typingAtStart() {
    QFETCH(bool, activatedLater);
    m_demo->resetCounters();
    m_app = std::make_unique<MainWindow>(QStringLiteral("/"));
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
    QWidget other;
    if (activatedLater) {
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    LoginPage *login = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((login = qobject_cast<LoginPage *>(m_app->navigator()->top())), kWait);
    // The sign-in screen asks for the password key as it shows, under an overlay that takes
    // every key: type once that answer is in and the overlay is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_demo->receivedAuthHeaders(QLatin1String(demo::kPathKey)).isEmpty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
    if (activatedLater) {
        QVERIFY(!m_app->isActiveWindow());
        m_app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
    }
    QTest::keyClicks(nullptr, testsupport::DemoFixture::teacherAccount); // to whatever has the focus
    QCOMPARE(login->accountField()->text(), testsupport::DemoFixture::teacherAccount);
    QTRY_COMPARE(ringProblem(), QString());
}

// Sign in, page the project list and sign out, with Tab and Enter alone.
void TestKeyboard::signInPageAndSignOutByKeyboard() {
    LoginPage *login = startAtSignIn();
    QVERIFY(login);
    // The account field has the focus at start.
    QTRY_COMPARE(focused(), login->accountField());

    // Every control of the sign-in screen is a Tab stop, in reading order, each framed.
    QString problem;
    const QList<QWidget *> stops = tabRound(&problem);
    QCOMPARE(problem, QString());
    const QList<QWidget *> expected{login->passwordField(), login->rememberBox(), login->loginButton(),
                                    login->serverSettingsEntry(), login->networkSettingsEntry()};
    QCOMPARE(stops.mid(0, expected.size()), expected);
    for (QWidget *control : reachableControls(login))
        QVERIFY2(stops.contains(control), qPrintable(control->objectName()));

    QVERIFY(tabTo(login->accountField()));
    QTest::keyClicks(focused(), testsupport::DemoFixture::teacherAccount);
    press(Qt::Key_Tab);
    QTest::keyClicks(focused(), testsupport::DemoFixture::teacherPassword);
    QVERIFY(tabTo(login->loginButton()));
    QTRY_COMPARE(ringProblem(), QString());
    press(Qt::Key_Return); // the focused button, not only Space
    HomePage *home = loadedHome();
    QVERIFY(home);
    QVERIFY(home->total() > 6); // more than one page

    // Every control of the home screen is reached by Tab, each framed.
    QVERIFY(focused());
    problem.clear();
    const QList<QWidget *> homeStops = tabRound(&problem);
    QCOMPARE(problem, QString());
    for (QWidget *control : reachableControls(home))
        QVERIFY2(homeStops.contains(control), qPrintable(control->objectName() + control->accessibleName()));
    QCOMPARE(readingOrderProblem(homeStops.mid(0, homeStops.size() - 1), home), QString());

    // Paging by keyboard keeps the focus on the pager.
    QPushButton *next = home->pageBar()->button(QStringLiteral(">"));
    QVERIFY(next);
    QVERIFY(tabTo(next));
    press(Qt::Key_Enter); // the keypad's Enter too
    QTRY_VERIFY_WITH_TIMEOUT(home->currentPage() == 2 && home->loadsInFlight() == 0, kWait);
    QTRY_VERIFY(qobject_cast<QPushButton *>(focused()) && home->pageBar()->isAncestorOf(focused()));
    QTRY_COMPARE(ringProblem(), QString());
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(home->currentPage() == 3 || home->total() <= 12, kWait);
    QTRY_VERIFY(qobject_cast<QPushButton *>(focused()) && home->pageBar()->isAncestorOf(focused()));

    // Sign-out: Enter on the dialog's first button (取消) keeps the teacher signed in; Enter
    // on "退出" signs out.
    QPushButton *signOut = home->topBar()->entryButton();
    QVERIFY(signOut);
    for (const bool confirm : {false, true}) {
        QVERIFY(tabTo(signOut));
        press(Qt::Key_Return);
        ConfirmDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_app->findChild<ConfirmDialog *>()) && dialog->isVisible());
        QTRY_VERIFY(focused() && dialog->isAncestorOf(focused()));
        QTRY_COMPARE(ringProblem(), QString());
        QCOMPARE(focused(), dialog->cancelButton());
        if (confirm)
            press(Qt::Key_Tab);
        QCOMPARE(focused(), confirm ? dialog->confirmButton() : dialog->cancelButton());
        press(Qt::Key_Return);
        QTRY_VERIFY(!dialog->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The window is active again (the window manager's part), with the focus where it was.
        m_app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
        QTRY_VERIFY(focused() && m_app->isAncestorOf(focused()));
        if (!confirm) {
            QCOMPARE(m_app->navigator()->top(), home);
            QVERIFY(preferences::signedIn());
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginPage *>(m_app->navigator()->top()), kWait);
    QVERIFY(!preferences::signedIn());
}

void TestKeyboard::serverSettingsByKeyboard_data() {
    QTest::addColumn<QString>("typed"); // "<demo>": the demo service under the name localhost
    QTest::addColumn<QString>("shown"); // the refusal shown; empty: stored
    QTest::newRow("not https") << QStringLiteral("http://pigai.school.cn/") << QStringLiteral("https://");
    QTest::newRow("a query") << QStringLiteral("https://pigai.school.cn/api?x=1") << QStringLiteral("“?”");
    QTest::newRow("a space") << QStringLiteral("https://pigai .school.cn/") << QStringLiteral("空格");
    QTest::newRow("the service") << QStringLiteral("<demo>") << QString();
    // Mended as the teacher meant, then asked and stored.
    QTest::newRow("the service without its ending slash") << QStringLiteral("<demo-no-slash>") << QString();
    QTest::newRow("the service as host:port") << QStringLiteral("<demo-bare>") << QString();
}

// "服务器设置" opened, filled and confirmed from the keyboard: Enter in the field presses the
// dialog's default button; a refusal stays in the dialog with its reason, and stores nothing.
void TestKeyboard::serverSettingsByKeyboard() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    const QString demo = m_demo->baseUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    typed.replace(QStringLiteral("<demo-no-slash>"), demo.chopped(1));
    typed.replace(QStringLiteral("<demo-bare>"), demo.mid(QStringLiteral("http://").size()).chopped(1));
    typed.replace(QStringLiteral("<demo>"), demo);
    LoginPage *login = startAtSignIn();
    QVERIFY(login);
    QVERIFY(tabTo(login->serverSettingsEntry()));
    press(Qt::Key_Return);
    ServerSettingsDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = m_app->findChild<ServerSettingsDialog *>()) && dialog->isVisible());
    QTRY_COMPARE(focused(), dialog->addressField());
    QCOMPARE(dialog->addressField()->text(), m_demo->baseUrl()); // the address in use
    QTRY_COMPARE(ringProblem(), QString());

    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused(), typed);
    QSignalSpy checked(dialog, &ServerSettingsDialog::checked);
    press(Qt::Key_Return);
    QVERIFY(checked.count() > 0 || checked.wait(kWait));
    if (shown.isEmpty()) {
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(preferences::serviceAddress(), demo);
        QCOMPARE(serveraddress::current(), demo);
        return;
    }
    QVERIFY(dialog->isVisible());
    QVERIFY2(dialog->refusalLabel()->isVisible() && dialog->refusalLabel()->text().contains(shown),
             qPrintable(dialog->refusalLabel()->text()));
    QCOMPARE(preferences::serviceAddress(), QString());
    QCOMPARE(serveraddress::current(), m_demo->baseUrl());
    // Tab to "取消" and Enter closes it.
    QVERIFY(tabTo(dialog->cancelButton()));
    QTRY_COMPARE(ringProblem(), QString());
    press(Qt::Key_Return);
    QTRY_VERIFY(!dialog->isVisible());
}

// The history screen: its controls, the per-class bars one by one, and its pager.
void TestKeyboard::historyByKeyboard() {
    QCOMPARE(signIn(testsupport::DemoFixture::teacherAccount, testsupport::DemoFixture::teacherPassword), QString());
    m_app = std::make_unique<MainWindow>(QStringLiteral("/home"));
    m_app->show();
    m_app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QVERIFY(!home->rows().isEmpty());
    ProjectRow *first = home->rows().first();
    const qint64 projectId = first->item().id.toLongLong();
    // Fifteen records in three classes: three pages of history.
    QVERIFY(viewstest::insertRecords(testsupport::DemoFixture::teacherUserId, projectId, 880000, 15, [](int i) {
        viewstest::Record r{1, QStringLiteral("学生%1").arg(i), QStringLiteral("/srv"), QStringLiteral("k%1.pdf").arg(i)};
        r.className = i < 5 ? QStringLiteral("一班") : (i < 10 ? QStringLiteral("二班") : QStringLiteral("三班"));
        return r;
    }));

    QVERIFY(tabTo(first->folderButton()));
    press(Qt::Key_Return);
    HistoryDownloadPage *history = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((history = qobject_cast<HistoryDownloadPage *>(m_app->navigator()->top())), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!history->isShowingLoadingView() && history->model()->total() == 15, kWait);

    // The per-class overview opened by Enter; Tab then goes from class to class.
    QVERIFY(tabTo(history->classOverviewToggle()));
    press(Qt::Key_Return);
    ClassOverview *overview = history->classOverview();
    QTRY_VERIFY(overview->isVisible() && overview->counts().size() == 3);
    press(Qt::Key_Tab);
    if (focused() != overview) // the print controls come first when shown
        QVERIFY(tabTo(overview));
    QCOMPARE(overview->currentRow(), 0);
    press(Qt::Key_Tab);
    QCOMPARE(focused(), overview);
    QCOMPARE(overview->currentRow(), 1);
    const DownloadDatabase::ClassKey second{overview->counts().at(1).schoolName, overview->counts().at(1).className};
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(history->model()->classFilter() == std::optional(second) &&
                                 history->model()->total() == 5, kWait);
    press(Qt::Key_Return); // the same class again shows every class
    QTRY_VERIFY_WITH_TIMEOUT(!history->model()->classFilter() && history->model()->total() == 15, kWait);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    QVERIFY(focused() != overview); // past the last class, Tab leaves the overview

    // Every control of the screen is reached by Tab, each framed.
    QString problem;
    const QList<QWidget *> stops = tabRound(&problem);
    QCOMPARE(problem, QString());
    for (QWidget *control : reachableControls(history))
        QVERIFY2(stops.contains(control), qPrintable(control->objectName() + control->accessibleName()));
    QCOMPARE(readingOrderProblem(stops.mid(0, stops.size() - 1), history), QString());

    // Paging keeps the focus on the pager; the double arrows are named for what they do.
    HistoryPageBar *bar = history->pageBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->button(QStringLiteral(">")), kWait);
    QPushButton *next = bar->button(QStringLiteral(">"));
    QVERIFY2(next, qPrintable(bar->texts().join(QLatin1Char(' ')) + QStringLiteral(" total %1 pages %2 visible %3")
                                                                      .arg(history->model()->total())
                                                                      .arg(history->model()->pageCount())
                                                                      .arg(bar->isVisible())));
    QCOMPARE(bar->button(QStringLiteral(">>"))->accessibleName(), QStringLiteral("向后五页"));
    QCOMPARE(bar->button(QStringLiteral("<<"))->accessibleName(), QStringLiteral("向前五页"));
    QVERIFY(tabTo(next));
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(history->model()->currentPage() == 2 && !history->model()->isLoading() &&
                                 history->recordRows().size() == 6,
                             kWait);
    // The bar holds the focus while it rebuilds its buttons; it ends on the new arrow.
    QTRY_VERIFY(qobject_cast<QPushButton *>(focused()) && bar->isAncestorOf(focused()));
    QTRY_COMPARE(ringProblem(), QString()); // the ring is placed once the layout has settled
    // The same arrow again: one more Enter goes on to the next page.
    QCOMPARE(qobject_cast<QPushButton *>(focused())->text(), QStringLiteral(">"));
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(history->model()->currentPage() == 3, kWait);
    QTRY_VERIFY(qobject_cast<QPushButton *>(focused()) && bar->isAncestorOf(focused()));
}

void TestKeyboard::focusBackOnTheProjectLeft_data() {
    QTest::addColumn<bool>("toHistory");
    QTest::newRow("back from the scope screen") << false;
    QTest::newRow("back from the history screen") << true;
}

// "返回" reloads the project list, which makes its rows again: the focus lands on the button of
// the project just left (its "下载" or "下载详情"), framed, not on the first control of the window.
void TestKeyboard::focusBackOnTheProjectLeft() {
    QFETCH(bool, toHistory);
    QCOMPARE(signIn(testsupport::DemoFixture::teacherAccount, testsupport::DemoFixture::teacherPassword), QString());
    m_app = std::make_unique<MainWindow>(QStringLiteral("/home"));
    m_app->show();
    m_app->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_app.get()));
    HomePage *home = loadedHome();
    QVERIFY(home);
    QVERIFY(home->rows().size() >= 3);
    ProjectRow *row = home->rows().at(2); // neither the first nor the last control of its kind
    const qint64 projectId = row->item().numericId();
    QCOMPARE(row->downloadButton()->accessibleName(), QStringLiteral("下载 ") + row->item().title);
    QCOMPARE(row->folderButton()->accessibleName(), QStringLiteral("下载详情 ") + row->item().title);
    QVERIFY(tabTo(toHistory ? row->folderButton() : row->downloadButton()));
    press(Qt::Key_Return);
    QWidget *screen = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((screen = m_app->navigator()->top()) != home, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
    TopBar *bar = toHistory ? qobject_cast<HistoryDownloadPage *>(screen)->topBar()
                            : qobject_cast<ScopePage *>(screen)->topBar();
    QVERIFY(bar);
    QSignalSpy reloaded(home, &HomePage::loadFinished);
    QVERIFY(tabTo(bar->entryButton()));
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->navigator()->top() == home && reloaded.count() >= 1 && home->loadsInFlight() == 0,
                             kWait);
    QVERIFY(!home->rows().contains(row)); // the rows were made again
    ProjectRow *again = nullptr;
    for (ProjectRow *r : home->rows())
        if (r->item().numericId() == projectId)
            again = r;
    QVERIFY(again);
    QTRY_COMPARE(focused(), toHistory ? again->folderButton() : again->downloadButton());
    QTRY_COMPARE(ringProblem(), QString());
}

// One round through every screen with keys alone: sign in, open a project, start it (the first
// start asks for the save folder, and "确定" goes on to download), back to the list, then the
// save folder and the network settings.
void TestKeyboard::roundThroughEveryScreen() {
    QTemporaryDir saveDir;
    // The system's folder dialog stands outside the window: it answers with the test's folder.
    auto picker = std::make_shared<ScriptedPicker>();
    picker->replies << saveDir.path();
    FolderPicker::setInstance(picker);
    const auto restorePicker = qScopeGuard([] { FolderPicker::setInstance(nullptr); });
    QVERIFY(preferences::saveFolder().isEmpty());

    LoginPage *login = startAtSignIn();
    QVERIFY(login);
    QTRY_COMPARE(focused(), login->accountField());
    QTest::keyClicks(focused(), testsupport::DemoFixture::teacherAccount);
    press(Qt::Key_Tab);
    QTest::keyClicks(focused(), testsupport::DemoFixture::teacherPassword);
    QVERIFY(tabTo(login->loginButton()));
    press(Qt::Key_Return);
    HomePage *home = loadedHome();
    QVERIFY(home);

    // A project of 16 reports, opened by its row's "下载".
    ProjectRow *row = nullptr;
    for (ProjectRow *r : home->rows())
        if (r->item().id == QStringLiteral("1002"))
            row = r;
    QVERIFY(row);
    const QString title = row->item().title;
    QVERIFY(tabTo(row->downloadButton()));
    QTRY_COMPARE(ringProblem(), QString());
    press(Qt::Key_Return);
    ScopePage *scope = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((scope = qobject_cast<ScopePage *>(m_app->navigator()->top())), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value() && !LoadingUtil::isShowing(), kWait);
    QString problem;
    const QList<QWidget *> scopeStops = tabRound(&problem);
    QCOMPARE(problem, QString());
    for (QWidget *control : reachableControls(scope))
        QVERIFY2(scopeStops.contains(control), qPrintable(control->objectName() + control->accessibleName()));

    QVERIFY(tabTo(scope->startButton()));
    press(Qt::Key_Return);
    SaveFolderDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = SaveFolderDialog::current()) && dialog->isVisible());
    QTRY_VERIFY(focused() && dialog->isAncestorOf(focused()));
    QVERIFY(tabTo(dialog->selectButton()));
    press(Qt::Key_Return);
    QTRY_COMPARE(dialog->path(), saveDir.path());
    QVERIFY(tabTo(dialog->okButton()));
    QTRY_COMPARE(ringProblem(), QString());
    press(Qt::Key_Return);
    // No second "开始下载": the download starts and the history screen follows it.
    HistoryDownloadPage *history = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((history = qobject_cast<HistoryDownloadPage *>(m_app->navigator()->top())), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(download::Runs::instance().running().isEmpty() &&
                                 !history->isShowingLoadingView() && history->model()->total() == 16,
                             4 * kWait);
    QCOMPARE(preferences::saveFolder(), saveDir.path());

    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
    // The dialogs closed: the window is active again (the window manager's part), with the
    // focus on the screen that followed.
    const auto reactivate = [this] {
        m_app->activateWindow();
        return QTest::qWaitForWindowActive(m_app.get());
    };
    QVERIFY(reactivate());
    QTRY_VERIFY(focused() && history->isAncestorOf(focused()));
    QVERIFY(tabTo(history->topBar()->entryButton()));
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(m_app->navigator()->top() == home && home->loadsInFlight() == 0, kWait);
    QTRY_COMPARE(focused() ? focused()->accessibleName() : QString(), QStringLiteral("下载 ") + title);
    QTRY_COMPARE(ringProblem(), QString());

    // "系统设置": the folder chosen above, closed with "取消".
    auto *settings = home->findChild<QPushButton *>(QStringLiteral("settingsEntry"));
    QVERIFY(settings);
    QVERIFY(tabTo(settings));
    press(Qt::Key_Return);
    QTRY_VERIFY((dialog = SaveFolderDialog::current()) && dialog->isVisible());
    QCOMPARE(dialog->path(), saveDir.path());
    QTRY_VERIFY(focused() && dialog->isAncestorOf(focused()));
    QVERIFY(tabTo(dialog->cancelButton()));
    press(Qt::Key_Return);
    QTRY_VERIFY(!SaveFolderDialog::current());
    QVERIFY(reactivate());
    QTRY_COMPARE(focused(), settings);

    // "网络设置", closed with "取消".
    QVERIFY(tabTo(home->networkSettingsEntry()));
    press(Qt::Key_Return);
    QPointer<NetworkSettingsDialog> network;
    QTRY_VERIFY((network = m_app->findChild<NetworkSettingsDialog *>()) && network->isVisible());
    QTRY_VERIFY(focused() && network->isAncestorOf(focused()));
    problem.clear();
    tabRound(&problem);
    QCOMPARE(problem, QString());
    QVERIFY(tabTo(network->cancelButton()));
    press(Qt::Key_Return);
    QTRY_VERIFY(!network || !network->isVisible());
    QVERIFY(reactivate());
    QTRY_COMPARE(focused(), home->networkSettingsEntry());
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
