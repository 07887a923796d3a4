// The scope selection and history screens driven as a user does, against the demo service on
// 127.0.0.1 and a real SQLite file: the harvest and its progress, the hand-over to the
// history screen, the history list and its page bar, re-download, export, opening files,
// and one run from sign-in to every PDF on disk.

#include "harvest_outcome.h"
#include "../ui/ui_test_util.h"
#include "app/desktop_notice.h"
#include "app/main_window.h"
#include "app/run_end_notifier.h"
#include "core/errors.h"
#include "core/download/runs.h"
#include "core/proxy/proxy_setting.h"
#include "core/api/http_client.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_events.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "demo_fixture.h"
#include "unreachable_proxy.h"
#include "views/download_record_row.h"
#include "views/harvest_progress_dialog.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/scope_page.h"
#include "views_test_util.h"
#include "widgets/class_overview.h"
#include "widgets/confirm_dialog.h"
#include "core/storage/preferences.h"
#include "widgets/floating_panel.h"
#include "widgets/folder_picker.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/qt_translations.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"
#include "widgets/top_bar.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDirIterator>
#include <QJsonArray>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolTip>
#include <QUrl>
#include <QtTest>
#include <memory>

using namespace uitest;
using namespace viewstest;

namespace {
// Milliseconds, and an upper bound only: the QTRY macros poll and go on as soon as their condition
// holds, so a passing test does not pay for the long limit.
constexpr int kWait = 30000;   // generous: the machine is shared
// The user id that signIn() expects in the store after sign-in. Seeded records and database
// queries here use the same id, because the history screen is checked against records of the
// signed-in user.
constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;

// Builds a Project by hand, so a test can open a screen without going through the project list.
// The score is fixed at "30", which is why the headings are expected to read "30 分". The subject
// is a code: "1" is shown as 语文 and "3" as 英语. The scan count is text and becomes the right half
// of headings such as "0/120".
Project project(const QString &id, const QString &title, const QString &subject,
                   const QString &scanCount) {
    Project item;
    item.id = id;
    item.title = title;
    item.subject = subject;
    item.score = QStringLiteral("30");
    item.scanCount = scanCount;
    return item;
}

// Gives an empty string when no bar is up, so a check that the text is empty means that no message
// is shown. The test does not have to handle a null bar itself.
QString snackText(QWidget *anchor) {
    SnackBar *bar = SnackBar::current(anchor);
    return bar ? bar->text() : QString();
}

// Controls a screen reader could only call "button" or "edit": no accessible name and no
// readable text of their own (an icon, "<", "×").
QStringList unnamedControls(QWidget *root) {
    // Matches a letter or digit of any script. A button reading "打开" or "1" therefore counts as
    // readable, while "<", ">>", "..." and "×" do not and need an accessible name.
    static const QRegularExpression readable(QStringLiteral("[\\p{L}\\p{N}]"));
    QStringList out;
    // The search covers all descendants. isVisibleTo(root) asks whether a widget would show if
    // root did, so controls hidden on purpose are skipped while the result does not depend on the
    // window being exposed.
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || !w->accessibleName().isEmpty())
            continue;
        const auto *button = qobject_cast<QAbstractButton *>(w);
        const bool field = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                           qobject_cast<QAbstractItemView *>(w);
        // A field is reported whatever text it holds, since that text is its content and not its
        // label. A button is excused when its own caption can be read aloud.
        if (field || (button && !button->text().contains(readable)))
            out << QStringLiteral("%1 %2").arg(QString::fromLatin1(w->metaObject()->className()),
                                               w->objectName());
    }
    return out;
}

// Takes the URLs the desktop would open, instead of starting a viewer.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler(), so it has to remain a slot
    // named "open" with a single QUrl parameter. Renaming it would compile and then fail at run
    // time.
    void open(const QUrl &url) { opened << url; }
};

// Covers the rows on the page being shown, not the whole project: a project of 120 records gives
// six texts at the default page size.
QStringList statusTexts(HistoryDownloadPage *page) {
    QStringList out;
    for (DownloadRecordRow *row : page->recordRows())
        out << row->statusLabel()->text();
    return out;
}
} // namespace

// Qt Test runs the private slots in the order they are declared, apart from the special names
// initTestCase, init, cleanup and those ending in _data. Database, store and save folder live on
// from one test to the next, so tests seed their own project ids or allow for records that an
// earlier test left behind.
class TestViews : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test. A failed check in it makes Qt Test skip the tests, which is
    // right here because none of them can work without the service, the database and a signed-in
    // user.
    void initTestCase();
    // Runs before each test and before each row of a data-driven test. restartDownload() also
    // calls it directly, to get a working service back in the middle of a test.
    void init();
    void cleanup();

    void harvestHandsOverToHistory();
    void nothingToDownload_data();
    void nothingToDownload();
    void unreachableProxySaidOnce();
    void failureOnPage3();
    void chooseClasses();
    void cancelWhileReading();
    void firstUseAsksForFolder();
    void countNoticeOnHistory();
    void pageBar_data();
    void pageBar();
    void typedNameAndFilter();
    void restartDownload();
    void exportExcel();
    void exportOpensInSpreadsheet();
    void openFile_data();
    void openFile();
    void historyFollowsTheRun();
    void failureReasonShownAndExported();
    void messagesLeaveTheToolRowFree_data();
    void messagesLeaveTheToolRowFree();
    void navigationClearsMessages();
    void qtTextsInChinese();
    void classOverviewNarrowsTheList();
    void classOverviewBySchool_data();
    void classOverviewBySchool();
    void printClassFromOverview();
    void everyControlIsNamed_data();
    void everyControlIsNamed();
    void nothingOverlapsAtMinimumSize_data();
    void nothingOverlapsAtMinimumSize();
    void runEndNotice();
    void columnsAndSearchByNumber();
    void rowsAPageAndOrderRemembered();
    void exportOfTheChosenClass();
    void openingFromARow();
    void fullReasonOnHover();
    void signInToEveryPdf();

private:
    void signIn();
    // With the default route the tests expect an otherwise empty window, in which startApp() lays
    // a plain base widget. Tests that need a real first screen pass "/home" or "/login".
    void startApp(const QString &route = QStringLiteral("/none"));
    static download::Options quickRetries();
    // Returns null when the screen does not come up in time, so callers check the pointer before
    // using it.
    template <typename Page> Page *topPage();
    HistoryDownloadPage *openHistory(const Project &item);
    ScopePage *openScope(const Project &item);
    void waitForDownloadsToEnd();
    // Until the screen has drawn `count` more loads of its list (the reload, the follow).
    void waitForReloads(HistoryDownloadPage *history, int count);
    // One of the screens by name ("sign-in", "projects", "scope", "save folder", "history"),
    // shown and loaded; the save folder dialog over the scope screen.
    QWidget *openScreen(const QString &screen);

    // Members are destroyed in reverse order of declaration. The window therefore goes before the
    // save folder and the demo service it works with; keep the service first and the window after
    // both.
    testsupport::DemoFixture m_demo;
    // One folder for the whole run, removed with the test object. It is the stored save folder for
    // the tests, and the two that clear the setting put it back at their end.
    QTemporaryDir m_saveDir;
    std::unique_ptr<MainWindow> m_app;
    // Plays the folder dialog: a test queues its answers in replies, with nullopt standing for a
    // cancelled choice, and can read back how often it was asked and at which start folder.
    std::shared_ptr<ScriptedPicker> m_picker;
    // Records the files and folders the program asks to have shown, so that no real file manager
    // starts. init() makes a new one, which is why the tests can compare the whole list.
    std::shared_ptr<RecordingFileManager> m_files;
};

// The order matters. The service must be up before signIn(), and the store must be ready before it
// too, because sign-in leaves the user id there. The save folder is stored last, so that the tests
// can start a download without being asked for one.
void TestViews::initTestCase() {
    Theme::initResources();
    QCOMPARE(m_demo.start(), QString());
    freshStore();
    DownloadDatabase::prepareEngine();
    QVERIFY(freshDatabase(QStringLiteral("views")));
    // At 300 ms a wait for two reloads takes well under a second or two. historyFollowsTheRun()
    // raises the interval for itself and puts this value back.
    HistoryDownloadPage::setReloadIntervalForTesting(300);
    signIn();
    StorageService::setString(QStringLiteral("last_save_path"), m_saveDir.path());
}

// Points the client at the demo service first, as the sign-in request goes through it. The stored
// id is compared as an optional, so a missing id and a wrong one both fail and can be told apart
// in the output.
void TestViews::signIn() {
    QCOMPARE(m_demo.pointClient(), QString());
    const QString error = m_demo.signIn();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(StorageService::getInt(QStringLiteral("uId")), std::optional<qint64>(kUser));
}

// Clears the faults, delays and counters an earlier test set on the service. Tests such as
// chooseClasses() compare request counts with exact numbers, which holds because counting starts
// again here.
void TestViews::init() {
    m_demo->clearSwitches();
    m_demo->resetCounters();
    // Repeated for each test because a test may have aimed the client elsewhere: restartDownload()
    // points it at a port where nothing listens.
    QCOMPARE(m_demo.pointClient(), QString());
    m_picker = std::make_shared<ScriptedPicker>();
    m_files = std::make_shared<RecordingFileManager>();
    FolderPicker::setInstance(m_picker);
    platform::setFileManager(m_files);
}

// Runs after a failed test as well, so it cannot assume that the test got to its end. The window
// goes first, then held downloads are released and waited for, and the test doubles are taken away
// last, when no run can still call them.
void TestViews::cleanup() {
    m_app.reset();
    // Widgets given up with deleteLater() normally wait for the event loop. Sending these events
    // now makes sure that none of them outlives this test and is found by the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_demo->holdFileBodies(false); // a test that stopped early must not leave a run waiting
    waitForDownloadsToEnd();
    // exportExcel() shortens the duration and does not reset it, so this is where the setting
    // ends, also when that test stops early.
    SnackBar::setDefaultDurationForTesting(0);
    FolderPicker::setInstance(nullptr);
    platform::setFileManager(nullptr);
}

// Waits until no project has a run and the loading overlay is gone. On a timeout the macro records
// the failure and returns from this helper only; the calling test goes on to its next line.
void TestViews::waitForDownloadsToEnd() {
    QTRY_VERIFY_WITH_TIMEOUT(
        download::Runs::instance().running().isEmpty() && !LoadingUtil::isShowing(), kWait);
}

// Quick automatic retries: project 1005's failing files are tried again, not for a minute.
download::Options TestViews::quickRetries() {
    download::Options options;
    // The waits add up to 20 + 40 + 80 = 140 ms for a file that keeps failing, so a run with
    // failing files ends soon enough for a test.
    options.retryDelaysMs = {20, 40, 80};
    return options;
}

void TestViews::startApp(const QString &route) {
    // The new window is built before the old one is destroyed, since the assignment comes second.
    // A test that opens a screen twice therefore calls m_app.reset() first, so that two windows do
    // not exist at once.
    m_app = std::make_unique<MainWindow>(route, quickRetries());
    // A screen under test needs something beneath it to return to. With the base widget in place
    // the depth is 2 once a pushed screen is up, which is the number harvestHandsOverToHistory()
    // checks.
    if (m_app->navigator()->depth() == 0) {
        auto *base = new QWidget;
        base->setObjectName(QStringLiteral("baseScreen"));
        m_app->navigator()->replace(base);
    }
    m_app->show();
    // Checks of isVisible(), of visible regions and of mouse clicks mean little before the window
    // system has shown the window, so the helper does not return earlier unless the wait fails.
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));
}

// Counts from the version at the moment of the call. A load already under way can supply the first
// step, so callers ask for 2: the second is then a load that began after the state they want to
// see kept.
void TestViews::waitForReloads(HistoryDownloadPage *history, int count) {
    const quint64 from = history->model()->rowsVersion();
    QTRY_VERIFY_WITH_TIMEOUT(history->model()->rowsVersion() >= from + quint64(count), kWait);
}

// Screens change asynchronously after a click, so this polls the top of the navigator until it has
// the wanted type. Tests use it both to fetch a screen and to prove that the change took place.
template <typename Page> Page *TestViews::topPage() {
    Page *page = nullptr;
    // QTRY_VERIFY contains a bare return, which does not compile in a function that returns a
    // value, so it sits in a lambda called on the spot. The assignment inside the condition is
    // intended: it runs again on each try, and page stays null if the time runs out.
    [&] { QTRY_VERIFY_WITH_TIMEOUT((page = qobject_cast<Page *>(m_app->navigator()->top())), kWait); }();
    return page;
}

ScopePage *TestViews::openScope(const Project &item) {
    startApp();
    // The result of push() is let go and not waited for here. That the screen has arrived is
    // established by topPage() on the next line.
    lexoria::detach(m_app->navigator()->push(new ScopePage(item, quickRetries())), "test: scope screen");
    return topPage<ScopePage>();
}

// Opens the list without a harvest, on whatever records the database holds for the project. It
// returns after the first load, so callers can read the rows at once, and it may return null.
HistoryDownloadPage *TestViews::openHistory(const Project &item) {
    startApp();
    // The project goes in twice, as the number its records are stored under and as the item whose
    // title, subject and score make the heading.
    lexoria::detach(m_app->navigator()->push(new HistoryDownloadPage(item.numericId(), item, quickRetries())),
                    "test: history");
    auto *page = topPage<HistoryDownloadPage>();
    if (page)
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!page->isShowingLoadingView(), kWait); }();
    return page;
}

// Follows project 1001 from the scope screen to 120 files on disk. The steps are the report list,
// the start, the move to the history screen, the rows while downloading and when done, and the
// folder button of a finished row.
void TestViews::harvestHandsOverToHistory() {
    // The files are held until the screen has shown records downloading: however fast or slow
    // the machine, that state lasts until the test has seen it.
    m_demo->holdFileBodies(true);
    ScopePage *scope = openScope(project("1001", QStringLiteral("期中作文"), "1", "120"));
    QVERIFY(scope);
    QCOMPARE(scope->headerTexts(), (QStringList{QStringLiteral("期中作文"), QStringLiteral("语文"),
                                                QStringLiteral("30 分"), QStringLiteral("0/120")}));
    // The screen reads the report list as it opens: two schools with two classes each, every student.
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value(), kWait);
    // Three entries for two schools, because "全部" comes first.
    QCOMPARE(scope->schoolBox()->count(), 3);
    QCOMPARE(scope->schoolBox()->itemText(0), QStringLiteral("全部"));
    // The list holds class names, not classes: 三班 and 四班 exist in both schools, so two entries
    // stand for the four classes the state label counts.
    QCOMPARE(scope->classList()->count(), 2);
    QCOMPARE(scope->classList()->item(0)->text(), QStringLiteral("三班"));
    QVERIFY(scope->classButton()->isChecked());
    QCOMPARE(scope->studentBox()->model()->rowCount(), 120);
    QVERIFY2(scope->studentBox()->model()->index(0, 0).data().toString().endsWith(QStringLiteral("（S100001）")),
             qPrintable(scope->studentBox()->model()->index(0, 0).data().toString()));
    QCOMPARE(scope->listStateLabel()->text(), QStringLiteral("已选 120 名学生（共 120 名，4 个班级）"));
    // The scope screen is deleted after the hand-over, which would leave a plain pointer dangling.
    // QPointer turns null by itself and so also serves to show that the deletion happened.
    QPointer<ScopePage> scopeAlive = scope;

    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    QVERIFY(history);
    // "开始下载" recorded from the list already read: no page was asked twice.
    QCOMPARE(m_demo->receivedBodies(demo::kPathReports).size(), 3);
    // The scope screen left the stack: home-like base, then history.
    QCOMPARE(m_app->navigator()->depth(), 2);
    // Deletion is deferred, so at this point the screen may be gone or may still await it. Either
    // is accepted as long as the navigator no longer holds it; the next line waits for the end of
    // the object.
    QVERIFY(!m_app->navigator()->pages().contains(scopeAlive.data()) || !scopeAlive);
    QTRY_VERIFY(!scopeAlive);
    QVERIFY(!m_app->findChild<HarvestProgressDialog *>());

    // The reload follows the downloads: first some downloading, at the end all completed.
    QTRY_VERIFY_WITH_TIMEOUT(
        !history->isShowingLoadingView() && statusTexts(history).contains(DownloadRecordRow::waitingText), kWait);
    // Released after a waiting row has been seen. Without the hold a fast machine could finish the
    // files before the first look at the list, and the check above would never match.
    m_demo->holdFileBodies(false);
    // Twice the usual limit, since 120 files have to be fetched before the heading can read
    // "120/120".
    QTRY_VERIFY_WITH_TIMEOUT(history->headingTexts().last() == QStringLiteral("120/120"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(statusTexts(history) == QStringList(6, QStringLiteral("已完成")), kWait);
    QCOMPARE(history->recordRows().first()->cellTexts().at(1), QStringLiteral("已完成"));

    int pdfs = 0;
    // Subdirectories are included because the files are saved in folders below the save folder and
    // not directly in it.
    QDirIterator it(m_saveDir.path(), {QStringLiteral("*.pdf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++pdfs;
    }
    QCOMPARE(pdfs, 120);

    // A completed row's folder button shows its file.
    DownloadRecordRow *row = history->recordRows().first();
    QVERIFY(row->folderButton());
    QTest::mouseClick(row->folderButton(), Qt::LeftButton);
    QTRY_COMPARE(m_files->files.size(), 1);
    // The recorded path is compared with the absolute form of the row's path, so the check does
    // not depend on how the row spells it.
    QCOMPARE(m_files->files.first(), QFileInfo(row->filePath()).absoluteFilePath());
    QVERIFY(snackText(history).isEmpty());

    // "返回" hands "refresh" back.
    QVERIFY(history->topBar()->entryButton());
    QCOMPARE(history->topBar()->entryButton()->text(), QStringLiteral("返回"));
}

// Two ways to have nothing: project 1003 lists five students whose reports have no PDF, and 1006
// lists nobody. They must give different reasons, which is why the text is a column of its own.
void TestViews::nothingToDownload_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("scanCount");
    QTest::addColumn<int>("students");
    QTest::addColumn<QString>("reason");
    QTest::newRow("reports without PDF") << QStringLiteral("1003") << QStringLiteral("5") << 5
                                         << QStringLiteral("这个项目的报告还没有生成PDF，暂时没有可下载的文件");
    QTest::newRow("no reports") << QStringLiteral("1006") << QStringLiteral("0") << 0
                                << QStringLiteral("这个项目还没有学生的作文，没有可下载的报告");
}

// "开始下载" is disabled where there is nothing to download, with the reason beside it (and on
// the button for a screen reader); a project the list counts no students of says so at once.
void TestViews::nothingToDownload() {
    QFETCH(QString, id);
    QFETCH(QString, scanCount);
    QFETCH(int, students);
    QFETCH(QString, reason);
    ScopePage *scope = openScope(project(id, QStringLiteral("项目"), "2", scanCount));
    QVERIFY(scope);
    if (scanCount == QStringLiteral("0")) // before the report list is in
        QVERIFY(!scope->startButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value(), kWait);
    QVERIFY(!scope->startButton()->isEnabled());
    QVERIFY(scope->startReasonLabel()->isVisible());
    QCOMPARE(scope->startReasonLabel()->text(), reason);
    QCOMPARE(scope->startButton()->toolTip(), reason);
    QCOMPARE(scope->startButton()->accessibleDescription(), reason);
    QCOMPARE(scope->studentBox()->model()->rowCount(), students);
    // Pictures are written when this variable names a folder. In an ordinary run it is unset and
    // the step is skipped, while a picture that cannot be saved fails the test.
    if (const char *dir = getenv("LEXORIA_SCREENSHOT_DIR"))
        QVERIFY(m_app->grab().save(QDir(QString::fromLocal8Bit(dir))
                                       .filePath(QStringLiteral("scope_start_disabled_%1.png").arg(id == QStringLiteral("1003") ? QStringLiteral("no_pdf") : QStringLiteral("no_students")))));

    // Pressed anyway (a click on a disabled button does nothing): no harvest, nothing written.
    QSignalSpy finished(scope, &ScopePage::harvestFinished);
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    // The keyboard is tried as well as the mouse, because Space would press the focused button by
    // another route than a click.
    QTest::keyClick(scope->startButton(), Qt::Key_Space);
    QVERIFY(!m_app->findChild<HarvestProgressDialog *>());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(m_app->navigator()->top(), scope);
    // With no status given the count covers records of every status, so 0 means that nothing at
    // all was written for the project.
    QCOMPARE(value(DownloadDatabase::instance().getTotalCountByStatus(kUser, id.toLongLong(), std::nullopt)),
             std::optional<qint64>(0));
    QVERIFY(download::Runs::instance().running().isEmpty());
}

// Classes without a PDF disable the start as the teacher narrows to them; "全部" enables it
// again.
// A proxy that refuses connections, set after the report list was read: the run ends at
// once with one message naming the proxy, shown where the teacher looks (the project's row),
// and every record stays pending, none failed.
void TestViews::unreachableProxySaidOnce() {
    // Starts at the real project list and not with openScope(), because the end of the run is
    // later read from the project's row there.
    startApp(QStringLiteral("/home"));
    HomePage *home = topPage<HomePage>();
    QVERIFY(home);
    QTRY_VERIFY_WITH_TIMEOUT(!home->rows().isEmpty() && home->loadsInFlight() == 0, kWait);
    ProjectRow *row = nullptr;
    for (ProjectRow *r : home->rows())
        if (r->item().id == QStringLiteral("1002"))
            row = r;
    QVERIFY(row);
    // Taken as a copy, since the list loads again after the return and its row widgets may be
    // replaced by then.
    const Project item = row->item();
    QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
    ScopePage *scope = topPage<ScopePage>();
    QVERIFY(scope);
    // The list has to be in before the proxy is set. Otherwise the reading itself would fail and
    // no records would be written to check.
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value() && !LoadingUtil::isShowing(), kWait);
    const int reports = int(scope->reportList()->reports.size());

    // In force from its construction to the end of the test. It must come after the list was read
    // and before the start is pressed.
    const testsupport::UnreachableProxy refusing;
    QVERIFY(refusing.port() != 0);
    const quint16 port = refusing.port();
    // Created before the click, because a refused connection can end the run quickly and a spy
    // sees only signals emitted after it exists.
    QSignalSpy ended(&download::Runs::instance(), &download::Runs::ended);
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    QVERIFY(history);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWait);
    waitForDownloadsToEnd();
    // Counted a second time after everything has come to rest: a run that reported its end once
    // per file would show up here.
    QCOMPARE(ended.count(), 1);
    const QString reason = QStringLiteral("无法连接代理服务器 127.0.0.1:%1").arg(port);
    const std::optional<download::RunEnd> end = download::Runs::instance().lastEnd(item.numericId());
    QVERIFY(end);
    QCOMPARE(end->kind, download::RunEnd::Kind::Failed);
    QCOMPARE(end->reason, reason);
    const auto rows = value(DownloadDatabase::instance().getDownloadsByUserId(kUser, item.numericId()));
    QVERIFY(rows);
    // One record per report, so the run was written down in full before the connection failed.
    QCOMPARE(int(rows->size()), reports);
    int pending = 0;
    for (const DownloadRecord &record : *rows) {
        // Reports without a PDF are recorded as such; every other one waits, none failed.
        QVERIFY2(record.status == DownloadStatus::Downloading || record.status == DownloadStatus::Unavailable,
                 qPrintable(QString::number(int(record.status))));
        QCOMPARE(record.errorMsg.value_or(QString()), QString());
        pending += record.status == DownloadStatus::Downloading ? 1 : 0;
    }
    // Without this, a project in which no report has a PDF would pass the loop above and prove
    // nothing about waiting records.
    QVERIFY(pending > 0);
    QCOMPARE(end->remaining, qint64(pending));
    if (const char *dir = getenv("LEXORIA_SCREENSHOT_DIR"))
        QVERIFY(m_app->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("history_proxy_unreachable.png"))));

    // Back on the list, the project's row says it, in the failure's colour.
    history->topBar()->entryButton()->click();
    // Waiting for the screen alone is not enough: the row's text is read after the list has
    // finished loading, and the row is then looked up anew by project number.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->navigator()->top() == home && home->loadsInFlight() == 0, kWait);
    ProjectRow *again = nullptr;
    for (ProjectRow *r : home->rows())
        if (r->item().numericId() == item.numericId())
            again = r;
    QVERIFY(again);
    // The row must show the same sentence as the recorded end of the run, so the two cannot drift
    // apart. The next check pins the wording of its beginning.
    QCOMPARE(again->runText(), end->text());
    QVERIFY2(again->runText().startsWith(QStringLiteral("下载中断：") + reason), qPrintable(again->runText()));
    if (const char *dir = getenv("LEXORIA_SCREENSHOT_DIR"))
        QVERIFY(m_app->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("home_proxy_unreachable.png"))));
}

void TestViews::failureOnPage3() {
    // The fault stays on for the whole test. The reading when the screen opens and the one after
    // the button press therefore both stop at page 3.
    m_demo->failReportPage(QStringLiteral("1004"), 3, 500);
    ScopePage *scope = openScope(project("1004", QStringLiteral("大型项目"), "1", "3000"));
    QVERIFY(scope);
    QSignalSpy read(scope, &ScopePage::reportListRead);
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, kWait);
    // The first argument of the signal tells whether the reading succeeded.
    QCOMPARE(read.first().first().toBool(), false);
    const QString reason = QStringLiteral("第 3 页获取失败（HTTP 500）");
    QCOMPARE(scope->listStateLabel()->text(), QStringLiteral("报告列表读取失败：") + reason);

    // "开始下载" reads the list again; it fails the same way and nothing is recorded.
    QSignalSpy finished(scope, &ScopePage::harvestFinished);
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(finished.first().first().toInt(), int(ScopePage::Failed));
    QCOMPARE(snackText(scope), QStringLiteral("下载失败：") + reason);
    QCOMPARE(m_app->navigator()->top(), scope);
    // Each reading: page 1, then pages 2 to 5 side by side, page 3 with its quick tries.
    QCOMPARE(m_demo->receivedBodies(demo::kPathReports).size(),
             2 * (1 + download::ReportListFetch::pagesAtOnce + HttpClient::readRetries));
    QVERIFY(download::Runs::instance().running().isEmpty());
    QCOMPARE(m_demo->fileRequests(QStringLiteral("r100126.pdf")), 0);
    QCOMPARE(value(DownloadDatabase::instance().getTotalCountByStatus(kUser, 1004, std::nullopt)),
             std::optional<qint64>(0));
}

// The teacher picks a class and a school: the students shown and the records written follow
// the choice. "取消" while the list is read records nothing.
void TestViews::chooseClasses() {
    // Records of the project from an earlier test (if any) are left as they are.
    const auto before = value(DownloadDatabase::instance().getDownloadsByUserId(kUser, 1001));
    QVERIFY(before);
    ScopePage *scope = openScope(project("1001", QStringLiteral("期中作文"), "1", "120"));
    QVERIFY(scope);
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value(), kWait);
    QCOMPARE(scope->classList()->count(), 2);
    // 一中 and 二中 each have 三班 and 四班: four classes.
    QVERIFY2(scope->listStateLabel()->text().endsWith(QStringLiteral("4 个班级）")),
             qPrintable(scope->listStateLabel()->text()));
    // A click on a class's name toggles its box; a click on the box toggles it once.
    {
        QListWidget *list = scope->classList();
        QListWidgetItem *item = list->item(0);
        const QRect rect = list->visualItemRect(item);
        // Four pixels inside the right edge of the row, away from the check box at its other end.
        const QPoint onName(rect.right() - 4, rect.center().y());
        // The place of the check box depends on the style, so the style is asked for it with the
        // same features the item is drawn with. A fixed offset would miss the box under another
        // style.
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = rect;
        option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        option.text = item->text();
        const QPoint onBox = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).center();
        // Each point is clicked twice, to switch the box on and off again. If a click were handled
        // both by the view and by the screen, the box would end up unchanged and the first check
        // would fail. "全部" must be on exactly while no class is ticked.
        for (const QPoint &at : {onName, onBox}) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(item->checkState(), Qt::Checked);
            QVERIFY(!scope->classButton()->isChecked());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(item->checkState(), Qt::Unchecked);
            QVERIFY(scope->classButton()->isChecked());
        }
    }
    // 四班 exists in both schools with 30 students each, so ticking it leaves 60 of 120. Adding the
    // school 二中 below brings that to 30.
    scope->classList()->item(1)->setCheckState(Qt::Checked); // 四班
    QVERIFY(!scope->classButton()->isChecked());
    QTRY_COMPARE(scope->studentBox()->model()->rowCount(), 60); // named on a worker
    scope->schoolBox()->setCurrentIndex(2); // 二中
    QCOMPARE(scope->scope().schools, QStringList{QStringLiteral("二中")});
    QCOMPARE(scope->scope().classes, QStringList{QStringLiteral("四班")});
    QTRY_COMPARE(scope->studentBox()->model()->rowCount(), 30); // named on a worker
    // "全部" clears the classes again.
    QTest::mouseClick(scope->classButton(), Qt::LeftButton);
    QVERIFY(scope->scope().classes.isEmpty());
    QTRY_COMPARE(scope->studentBox()->model()->rowCount(), 60); // named on a worker
    scope->classList()->item(1)->setCheckState(Qt::Checked);

    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    QVERIFY(topPage<HistoryDownloadPage>());
    waitForDownloadsToEnd();
    // Each chosen report asked for once (fetched, or found unchanged), nothing else.
    QCOMPARE(m_demo->downloadsServed() + m_demo->notModifiedAnswers(), 30);
    const auto rows = value(DownloadDatabase::instance().getDownloadsByUserId(kUser, 1001));
    QVERIFY(rows);
    // Keyed by record id, so the records of the two readings can be matched whatever order the
    // database returns them in.
    QMap<qint64, DownloadRecord> earlier;
    for (const DownloadRecord &row : *before)
        earlier.insert(row.id, row);
    int chosen = 0;
    for (const DownloadRecord &row : *rows) {
        if (row.className == QStringLiteral("四班") && row.schoolName == QStringLiteral("二中")) {
            ++chosen;
            QCOMPARE(row.status, DownloadStatus::Completed);
        } else {
            // An unknown id here would be a record written for a student outside the choice. The
            // unchanged creation time also rules out a record that was deleted and written again.
            QVERIFY(earlier.contains(row.id));
            QCOMPARE(row.status, earlier.value(row.id).status);
            QCOMPARE(row.createdAt, earlier.value(row.id).createdAt);
        }
    }
    QCOMPARE(chosen, 30);
}

void TestViews::cancelWhileReading() {
    // Sixty pages at 300 ms a batch of four: the reading lasts seconds, "取消" lands in it.
    m_demo->setLatencyMs(300);
    ScopePage *scope = openScope(project("1004", QStringLiteral("大型项目"), "1", "3000"));
    QVERIFY(scope);
    QSignalSpy finished(scope, &ScopePage::harvestFinished);
    QSignalSpy read(scope, &ScopePage::reportListRead);
    // Pressed at once, the start waits for the reading under way; "取消" at its first progress.
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    // Looked up right after the click with no waiting: the dialog has to be there at once, even
    // though the start is still waiting for the list.
    HarvestProgressDialog *dialog = m_app->findChild<HarvestProgressDialog *>();
    QVERIFY(dialog);
    bool pressed = false;
    // The dialog is the context object, so the connection ends when it is destroyed and the lambda
    // cannot reach a deleted button. Pressing from inside the progress signal places the cancel in
    // the middle of the reading without relying on time.
    connect(scope, &ScopePage::progressTextChanged, dialog, [&](const QString &text) {
        // The flag limits this to one press, as further progress texts may follow. The prefix
        // picks out the texts that report reading progress.
        if (!pressed && text.startsWith(QStringLiteral("已下载 ")) && dialog->cancelButton()->isEnabled()) {
            pressed = true;
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    // Without this check a reading that ended in some other way before the first progress text
    // could be taken for a cancel.
    QVERIFY(pressed);
    QCOMPARE(finished.first().first().toInt(), int(ScopePage::Cancelled));
    QCOMPARE(snackText(scope), QStringLiteral("已取消，没有记录任何报告"));
    QCOMPARE(scope->listStateLabel()->text(), QStringLiteral("已取消读取报告列表"));
    // Records are expected only after the list has been read in full, so a cancel during the
    // reading leaves the project without any.
    QCOMPARE(value(DownloadDatabase::instance().getTotalCountByStatus(kUser, 1004, std::nullopt)),
             std::optional<qint64>(0));
    QTRY_VERIFY(!m_app->findChild<HarvestProgressDialog *>());
}

void TestViews::firstUseAsksForFolder() {
    // An empty stored path is what makes the start button ask for a folder. The other download
    // tests rely on a stored one and would stop at this dialog.
    StorageService::setString(QStringLiteral("last_save_path"), QString());
    QTemporaryDir picked;
    ScopePage *scope = openScope(project("1007", QStringLiteral("少量报告"), "2", "3"));
    QVERIFY(scope);
    QVERIFY(scope->saveFolder().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value(), kWait);
    // One spy for the whole test: it must still be at 0 after the cancelled dialog and reach 1
    // after the confirmed one.
    QSignalSpy finished(scope, &ScopePage::harvestFinished);

    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    SaveFolderDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = SaveFolderDialog::current()) && dialog->isVisible());
    QCOMPARE(dialog->path(), platform::defaultSaveFolder());

    // Pick, then cancel: neither this screen nor the store keeps the picked folder, and
    // nothing starts.
    m_picker->replies << picked.path();
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), picked.path());
    dialog->cancelButton()->click();
    QTRY_VERIFY(!SaveFolderDialog::current());
    QVERIFY(scope->saveFolder().isEmpty());
    QVERIFY(StorageService::getString(QStringLiteral("last_save_path")).isEmpty());
    QCOMPARE(m_app->navigator()->top(), scope);
    QVERIFY(!m_app->findChild<HarvestProgressDialog *>());
    QCOMPARE(finished.count(), 0);

    // "开始下载" again: "确定" in the dialog it opens goes on to download, with no second press.
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    QTRY_VERIFY((dialog = SaveFolderDialog::current()) && dialog->isVisible());
    // Proposed afresh: the folder picked in the cancelled dialog must not come back as a
    // suggestion.
    QCOMPARE(dialog->path(), platform::defaultSaveFolder());
    m_picker->replies << picked.path();
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), picked.path());
    dialog->okButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(finished.first().first().toInt(), int(ScopePage::Started));
    QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), picked.path());
    QVERIFY(topPage<HistoryDownloadPage>());
    // Must come before the function returns, because the picked folder is temporary and is deleted
    // with the local variable while files would still be written to it.
    waitForDownloadsToEnd();
    const auto rows = value(DownloadDatabase::instance().getDownloadsByUserId(kUser, 1007));
    QVERIFY(rows && rows->size() == 3);
    for (const DownloadRecord &row : *rows) {
        const QString folder = row.folder;
        // The folder has to lie below the picked one and exist on disk, so a record that merely
        // names the right path is not enough.
        QVERIFY2(folder.startsWith(picked.path()) && QFileInfo(folder).isDir(), qPrintable(folder));
    }
    // The tests after this one expect the shared save folder to be stored.
    StorageService::setString(QStringLiteral("last_save_path"), m_saveDir.path());
}

// A report list read past a missing or too low "total": the history screen says so once the
// harvest has handed over.
void TestViews::countNoticeOnHistory() {
    // Set before the screen opens, because the list is read on opening and the notice comes from
    // that reading.
    m_demo->setReportFault(QStringLiteral("1008"), demo::ReportFault::NoTotal);
    ScopePage *scope = openScope(project("1008", QStringLiteral("英语周测"), "3", "6"));
    QVERIFY(scope);
    QTRY_VERIFY_WITH_TIMEOUT(scope->reportList().has_value(), kWait);
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    HistoryDownloadPage *history = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((history = topPage<HistoryDownloadPage>()), kWait);
    QCOMPARE(snackText(history), QStringLiteral("服务未报告总数，实际收到 6 条"));
    waitForDownloadsToEnd();
}

// Six records a page is the default: 7 records give 2 pages, 24 give 4 and 120 give 20. The bar
// names the first page, the last page and the neighbours of the current one, with "..." for a gap.
// Page 7 of 20 reads 1 ... 6 7 8 ... 20.
void TestViews::pageBar_data() {
    QTest::addColumn<qint64>("projectId");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("nextEnabled");
    // Six records fit on one page, and the empty list says that no bar is expected at all, not
    // even the total.
    QTest::newRow("1 page") << qint64(5001) << 6 << 1 << QStringList{} << false;
    QTest::newRow("2 pages, on 1") << qint64(5002) << 7 << 1
                                   << QStringList{"共 7 条", "<<", "<", "1", "2", ">", ">>"} << true;
    QTest::newRow("2 pages, on 2") << qint64(5002) << 7 << 2
                                   << QStringList{"共 7 条", "<<", "<", "1", "2", ">", ">>"} << false;
    QTest::newRow("4 pages") << qint64(5004) << 24 << 1
                             << QStringList{"共 24 条", "<<", "<", "1", "2", "...", "4", ">", ">>"} << true;
    QTest::newRow("20 pages, on 7") << qint64(5020) << 120 << 7
                                    << QStringList{"共 120 条", "<<", "<",   "1",  "...", "6",
                                                   "7",         "8",  "...", "20", ">",   ">>"}
                                    << true;
}

void TestViews::pageBar() {
    QFETCH(qint64, projectId);
    QFETCH(int, records);
    QFETCH(int, page);
    QFETCH(QStringList, texts);
    QFETCH(bool, nextEnabled);
    // Two data rows share project 5002, so records are inserted only when the project has none
    // yet.
    if (value(DownloadDatabase::instance().getTotalCountByStatus(kUser, projectId, std::nullopt))
            .value_or(0) == 0)
        QVERIFY(insertRecords(kUser, projectId, projectId * 1000, records, [](int i) {
            return Record{i % 4, QStringLiteral("学生%1").arg(i), {}, {}};
        }));
    HistoryDownloadPage *history =
        openHistory(project(QString::number(projectId), QStringLiteral("分页"), "3", "0"));
    QVERIFY(history);
    QCOMPARE(history->headingTexts().mid(0, 3),
             (QStringList{QStringLiteral("分页"), QStringLiteral("英语"), QStringLiteral("30 分")}));
    if (page != 1) {
        // The first load can be shown before the total has reached the bar, so the button is
        // waited for and then clicked.
        QTRY_VERIFY(history->pageBar()->button(QStringLiteral(">"))); // totals show at the next redraw
        history->listTimer().stop();                                  // only the bar moves the page here
        if (page == 2)
            QTest::mouseClick(history->pageBar()->button(QStringLiteral(">")), Qt::LeftButton);
        else
            QVERIFY(run(history->model()->changePage(page)).isEmpty());
        // Page 2 is reached with the mouse, page 7 through the model, since the bar on page 1
        // offers no direct way there.
        QTRY_COMPARE(history->model()->currentPage(), page);
    }
    QTRY_COMPARE(history->pageBar()->texts(), texts);
    // The last page holds the rest: with 7 records, page 2 has min(6, 7 - 6) = 1 row. Page 7 of
    // 120 records has min(6, 120 - 36) = 6.
    QTRY_COMPARE(history->recordRows().size(), std::min(6, records - (page - 1) * 6));
    if (texts.isEmpty())
        return;
    QCOMPARE(history->pageBar()->button(QStringLiteral(">"))->isEnabled(), nextEnabled);
    // Bold marks the current page. Buttons without a page number read as 0 from the missing
    // property, which equals no page, so they are checked to be plain by the same line.
    for (QPushButton *b : history->pageBar()->entryButtons())
        QCOMPARE(b->styleSheet().contains("bold"), b->property("page").toInt() == page);
    if (page == 7) {
        // The double arrows move five pages: from 7 back to 2 and on to 12.
        QCOMPARE(history->pageBar()->button("<<")->property("target").toInt(), 2);
        QCOMPARE(history->pageBar()->button(">>")->property("target").toInt(), 12);
    }
}

void TestViews::typedNameAndFilter() {
    const qint64 id = 5100;
    // Records 0 to 2 are completed and 3 to 7 pending, all under 张三; 8 to 11 are pending under 李四.
    // The numbers below follow from this: 8 for the first name, so 6 + 2 rows on two pages, and 4
    // pending for the second.
    QVERIFY(insertRecords(kUser, id, 510000, 12, [](int i) {
        return Record{i < 3 ? 1 : 0, i < 8 ? QStringLiteral("张三") : QStringLiteral("李四"), {}, {}};
    }));
    HistoryDownloadPage *history =
        openHistory(project(QString::number(id), QStringLiteral("搜索"), "1", "12"));
    QVERIFY(history);
    QCOMPARE(history->nameField()->placeholderText(), QStringLiteral("输入姓名或学号"));
    // "全部" and the four states a record can be in.
    QCOMPARE(history->statusBox()->count(), 5);

    history->nameField()->setText(QStringLiteral("张三")); // key clicks carry ASCII only
    QTest::keyClick(history->nameField(), Qt::Key_Return);
    QTRY_COMPARE(history->model()->searchName(), QStringLiteral("张三"));
    QTRY_COMPARE(history->pageBar()->texts().value(0), QStringLiteral("共 8 条"));

    // Typed, not searched: the page bar and the reload keep the last search.
    history->nameField()->setText(QStringLiteral("李四"));
    QTest::mouseClick(history->pageBar()->button(QStringLiteral(">")), Qt::LeftButton);
    QTRY_COMPARE(history->model()->currentPage(), 2);
    QTRY_COMPARE(history->recordRows().size(), 2);
    waitForReloads(history, 2);
    QCOMPARE(history->model()->searchName(), QStringLiteral("张三"));
    QCOMPARE(history->recordRows().size(), 2);
    // Without a school column the cells are project, status, class, number, name and time, so the
    // name is at index 4. With the school column it moves to 5.
    for (DownloadRecordRow *row : history->recordRows())
        QCOMPARE(row->cellTexts().at(4), QStringLiteral("张三"));

    // Choosing the entry already chosen does nothing.
    history->listTimer().stop();
    // A load of our own lands after any reload that was already under way (the database
    // answers in order), so nothing started before this point changes the rows afterwards.
    QCOMPARE(run(history->reloadShownPage()), QString());
    const quint64 version = history->model()->rowsVersion();
    // Emitted by hand, as the box sends it when the user picks an entry, here the one already
    // chosen.
    history->statusBox()->activated(0);
    // A reload would need some time to land, so its absence can only be seen by waiting. The
    // periodic timer was stopped above and cannot raise the version in the meantime.
    QTest::qWait(300);
    QCOMPARE(history->model()->rowsVersion(), version);
    QCOMPARE(history->model()->searchName(), QStringLiteral("张三"));

    // The filter uses the typed text, from page 1.
    history->statusBox()->setCurrentIndex(1);
    history->statusBox()->activated(1); // "待下载"
    QTRY_COMPARE(history->model()->searchName(), QStringLiteral("李四"));
    // Entry 1 of the box stands for status 0, because entry 0 means no filter.
    QCOMPARE(history->model()->statusFilter(), std::optional<int>(0));
    // Four is the number for 李四 alone. Had the filter kept the earlier search, it would find the
    // five pending records of 张三.
    QTRY_COMPARE(history->recordRows().size(), 4);
    // Pending records read "待下载", the word of the per-class overview too.
    QCOMPARE(statusTexts(history), QStringList(4, DownloadRecordRow::waitingText));
    QVERIFY(history->recordRows().first()->statusLabel()->styleSheet().contains(Theme::grey.name(), Qt::CaseInsensitive));
    QVERIFY(!history->emptyText()->isVisible());

    // A filter that finds nothing says so.
    history->statusBox()->setCurrentIndex(3);
    history->statusBox()->activated(3); // "下载失败"
    // None of the twelve records has failed, so the list empties and the text in its place has to
    // appear.
    QTRY_COMPARE(history->recordRows().size(), 0);
    QTRY_VERIFY(history->emptyText()->isVisible());
}

void TestViews::restartDownload() {
    // Project 1003: five reports without a PDF; the service now has PDFs for three.
    {
        // Runs the harvest without the screen, to put the five records into the state the
        // re-download starts from.
        ReportHarvester harvester(project("1003", QStringLiteral("无PDF项目"), "2", "5"), m_saveDir.path());
        const auto result = value(harvester.run());
        QVERIFY(result);
        QCOMPARE(testsupport::outcomeOf(*result), testsupport::NothingToDownload);
    }
    HistoryDownloadPage *history = openHistory(project("1003", QStringLiteral("无PDF项目"), "2", "5"));
    QVERIFY(history);
    // All five fit on one page, so the screen shows the project completely before anything is
    // downloaded again.
    QCOMPARE(statusTexts(history), QStringList(5, QStringLiteral("无法下载")));
    for (DownloadRecordRow *row : history->recordRows())
        QVERIFY(!row->folderButton());

    struct Case {
        QString name;
        std::function<void()> arrange;
        QString message;
    };
    // A port nobody listens on stands for the stopped service.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString stoppedUrl = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
    probe.close();
    // The cases run one after the other on the same open screen and depend on their order. The
    // first finds PDFs for three of five reports, and the two left over give the failing cases
    // something to ask for.
    const QList<Case> cases = {
        {"filled", [] {}, QStringLiteral("已处理：补齐 3 条，重试 0 条，下载 3 条")},
        {"service stopped",
         [stoppedUrl] {
             HttpClient::Settings s;
             s.baseUrl = QUrl(stoppedUrl);
             HttpClient::init(s);
         },
         QStringLiteral("重新下载失败：网络请求失败")},
        {"status 500",
         [this] {
             // Brings back the demo service after the case before, which left the client on the
             // dead port. The 500 must be set afterwards, because init() clears the switches.
             init();
             m_demo->setStatusForPath(QString::fromLatin1(demo::kPathRecovery), 500);
         },
         QStringLiteral("重新下载失败：接口请求失败(500)")},
    };
    // Measured with the idle caption. The busy caption is of another length, and without a fixed
    // width the neighbours would shift under the pointer.
    const int restartWidth = history->restartButton()->width();
    for (const Case &c : cases) {
        c.arrange();
        // A new spy for each case, so that every wait looks for a count of 1 and cannot be met by
        // the round before.
        QSignalSpy finished(history, &HistoryDownloadPage::restartFinished);
        QTest::mouseClick(history->restartButton(), Qt::LeftButton);
        // Read straight after the click, so the button must change at once and not when the first
        // answer arrives.
        QCOMPARE(history->restartButton()->text(), QStringLiteral("重新下载中"));
        QCOMPARE(history->restartButton()->width(), restartWidth); // the row does not move
        QVERIFY(!history->restartButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
        QVERIFY2(snackText(history) == c.message, qPrintable(c.name + ": " + snackText(history)));
        // This is the button's ordinary caption and not a report of an error: it is expected after
        // the successful case too.
        QCOMPARE(history->restartButton()->text(), QStringLiteral("重新下载出错"));
        QVERIFY(history->restartButton()->isEnabled());
    }
    // Lifts the fault of the last case before the check that the three files filled in the first
    // case have been downloaded.
    init();
    QTRY_COMPARE_WITH_TIMEOUT(history->model()->completedCount(), QStringLiteral("3"), kWait);
    // The retry's end is said below the list.
    QTRY_COMPARE_WITH_TIMEOUT(history->endLine()->text(), QStringLiteral("下载完成：成功 3，失败 0，无法下载 2"), kWait);

    // Nothing left to do for a project whose records all completed.
    QVERIFY(insertRecords(kUser, 5200, 520000, 2, [](int) {
        return Record{1, QStringLiteral("甲"), {}, {}};
    }));
    m_app.reset();
    history = openHistory(project("5200", QStringLiteral("完成"), "1", "2"));
    QVERIFY(history);
    QSignalSpy finished(history, &HistoryDownloadPage::restartFinished);
    QTest::mouseClick(history->restartButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
    QCOMPARE(snackText(history), QStringLiteral("暂无需要重新下载的文件"));
}

void TestViews::exportExcel() {
    // Ordinary messages now vanish after 300 ms. This gives the later wait of 1000 ms its meaning:
    // a message still there after it is a persistent one.
    SnackBar::setDefaultDurationForTesting(300);
    QTemporaryDir out;
    // The names contain "&" so that the export has a character to escape, and the statuses 0, 1
    // and 2 put records of three states into one file.
    QVERIFY(insertRecords(kUser, 5300, 530000, 3, [](int i) {
        return Record{i, QStringLiteral("学生&%1").arg(i), QStringLiteral("/srv/一中"),
                      QStringLiteral("a%1.pdf").arg(i)};
    }));

    // No records: a message, no picker.
    HistoryDownloadPage *empty = openHistory(project("5399", QStringLiteral("空"), "1", "0"));
    QVERIFY(empty);
    QTRY_VERIFY(empty->emptyText()->isVisible());
    QCOMPARE(empty->emptyText()->text(), QStringLiteral("暂无记录"));
    QSignalSpy emptyDone(empty, &HistoryDownloadPage::exportFinished);
    QTest::mouseClick(empty->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(emptyDone.count(), 1);
    QCOMPARE(snackText(empty), QStringLiteral("暂无可导出的数据"));
    // The check for records has to come before the folder question, or the user would choose a
    // folder for nothing.
    QCOMPARE(m_picker->calls, 0);
    m_app.reset();

    // The title carries ":" and "/", which cannot be used in file names everywhere. The file is
    // expected to start with "期中_作文_1_5300_", the title with both replaced, then the project
    // number.
    HistoryDownloadPage *history = openHistory(project("5300", QStringLiteral("期中:作文/1"), "1", "3"));
    QVERIFY(history);
    QSignalSpy done(history, &HistoryDownloadPage::exportFinished);

    // Cancelled: nothing written, nothing said.
    m_picker->replies << std::nullopt;
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    // The signal also comes when the user cancels, so the count goes 1, 2, 3 over the cancelled,
    // the successful and the failed export.
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(m_picker->calls, 1);
    QVERIFY(snackText(history).isEmpty());
    QCOMPARE(history->exportButton()->text(), QStringLiteral("导出Excel"));

    // Success: the file, the persistent message and its "打开".
    QVERIFY(!history->emptyText()->isVisible());
    const int exportWidth = history->exportButton()->width();
    m_picker->replies << out.path();
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    QCOMPARE(history->exportButton()->text(), QStringLiteral("导出中..."));
    QCOMPARE(history->exportButton()->width(), exportWidth);
    QVERIFY(!history->exportButton()->isEnabled());
    QTRY_COMPARE(done.count(), 2);
    const QStringList written = QDir(out.path()).entryList({QStringLiteral("*.xls")}, QDir::Files);
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().startsWith(QStringLiteral("期中_作文_1_5300_")), qPrintable(written.first()));
    const QString path = out.path() + QLatin1Char('/') + written.first();
    QCOMPARE(snackText(history), QStringLiteral("导出成功：") + QDir::toNativeSeparators(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark. Spreadsheet programs use it to recognise the encoding; without it
    // the Chinese texts can come out garbled.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // One row for the head and three for the records.
    QCOMPARE(bytes.count("<tr>"), 4);
    QVERIFY(bytes.contains(QStringLiteral("学生&amp;1").toUtf8()));
    SnackBar *bar = SnackBar::current(history);
    QVERIFY(bar && bar->actionButton());
    QCOMPARE(bar->actionButton()->text(), QStringLiteral("打开"));
    QTest::qWait(1000); // persistent: still there well past the usual duration
    QCOMPARE(SnackBar::current(history), bar);
    bar->actionButton()->click();
    // The whole list is compared, so the button must have shown the exported file and nothing else
    // before it.
    QTRY_COMPARE(m_files->files, QStringList{path});

    // A folder that is a regular file: the failure and its text.
    const QString blocker = out.filePath(QStringLiteral("not-a-folder"));
    QFile block(blocker);
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.close();
    m_picker->replies << blocker;
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(done.count(), 3);
    // The prefix alone is five characters long, so a longer text means that a cause follows it.
    QVERIFY2(snackText(history).startsWith(QStringLiteral("导出失败：")) && snackText(history).size() > 5,
             qPrintable(snackText(history)));
    QVERIFY(history->exportButton()->isEnabled());
}

void TestViews::exportOpensInSpreadsheet() {
    const QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    // Skipped and not failed: the conversion needs a program that is not part of the build.
    if (office.isEmpty())
        QSKIP("libreoffice is not installed: the conversion of the export is not checked");
    QTemporaryDir out;
    QVERIFY(insertRecords(kUser, 5400, 540000, 2, [](int i) {
        // The names contain "<" and ">" so that the conversion also shows whether the escaping is
        // undone by a real reader. The statuses are 1 and 2, which read 已完成 and 下载失败 in the sheet.
        Record r{i + 1, QStringLiteral("王<%1>").arg(i), QStringLiteral("/srv/二中"),
                 QStringLiteral("b%1.pdf").arg(i)};
        if (i == 0)
            r.subject.reset(); // a record without a subject takes the project's (英语)
        return r;
    }));
    // The subject code "3" gives the project the subject 英语, which the first record has to take
    // over because its own was removed.
    HistoryDownloadPage *history = openHistory(project("5400", QStringLiteral("表格"), "3", "2"));
    QVERIFY(history);
    QSignalSpy done(history, &HistoryDownloadPage::exportFinished);
    m_picker->replies << out.path();
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(done.count(), 1);
    const QString xls = QDir(out.path()).entryInfoList({QStringLiteral("*.xls")}).first().absoluteFilePath();
    // Written as UTF-8 whatever the system's charset (filter options: comma, '"', UTF-8, from
    // line 1), with a profile of its own, away from the real home.
    QTemporaryDir profile;
    QProcess convert;
    convert.start(office,
                  {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                   "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir",
                   out.path(), xls});
    // Up to two minutes, because the first start with an empty profile has to set that profile up.
    QVERIFY(convert.waitForFinished(120000));
    // The converter keeps the base name and changes the extension, so the result lies beside the
    // .xls in the same folder.
    QFile csv(QString(xls).replace(QStringLiteral(".xls"), QStringLiteral(".csv")));
    // If there is no result, the converter's own error output becomes the failure message.
    QVERIFY2(csv.open(QIODevice::ReadOnly),
             qPrintable(QString::fromLocal8Bit(convert.readAllStandardError())));
    const QString text = QString::fromUtf8(csv.readAll());
    for (const QString &cell : {QStringLiteral("序号"), QStringLiteral("王<0>"), QStringLiteral("王<1>"),
                                QStringLiteral("英语"), QStringLiteral("已完成"), QStringLiteral("下载失败"),
                                QStringLiteral("/srv/二中/b1.pdf"), QStringLiteral("540001")})
        QVERIFY2(text.contains(cell), qPrintable(cell));
}

// Each row gives a stored path and what should come of it: a file shown, a folder shown or
// neither, and the message. Empty columns are checked too, so a row with only a file also demands
// that no folder is opened and nothing is said.
void TestViews::openFile_data() {
    QTest::addColumn<QString>("path"); // "{dir}" stands for a folder that exists
    QTest::addColumn<QString>("shownFile");
    QTest::addColumn<QString>("shownFolder");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("managerFails"); // no file manager could be started
    QTest::newRow("file") << "{dir}/a.pdf"
                          << "{dir}/a.pdf"
                          << ""
                          << "" << false;
    // Backslashes count as separators on each platform the test runs on, so the recorded path has
    // the normal form.
    QTest::newRow("backslashes") << "{dir}\\a.pdf"
                                 << "{dir}/a.pdf"
                                 << ""
                                 << "" << false;
    // Blanks around the path are dropped, and a path that is itself a folder is opened as a
    // folder.
    QTest::newRow("folder") << "  {dir} "
                            << ""
                            << "{dir}"
                            << "" << false;
    // A missing file falls back to its folder, with a message so that the user knows the file is
    // not there. The row after it has no folder either, and the path itself is named.
    QTest::newRow("file deleted") << "{dir}/gone.pdf"
                                  << ""
                                  << "{dir}"
                                  << "文件不存在，已打开保存目录" << false;
    QTest::newRow("nothing there") << "{dir}/no/gone.pdf"
                                   << ""
                                   << ""
                                   << "文件不存在：{dir}/no/gone.pdf" << false;
    QTest::newRow("bare name") << "gone.pdf"
                               << ""
                               << ""
                               << "文件不存在：gone.pdf" << false;
    QTest::newRow("empty") << "   "
                           << ""
                           << ""
                           << "文件路径为空" << false;
    QTest::newRow("file, no file manager") << "{dir}/a.pdf"
                                           << ""
                                           << ""
                                           << "无法打开文件位置：{dir}/a.pdf" << true;
    QTest::newRow("folder, no file manager") << "{dir}"
                                             << ""
                                             << ""
                                             << "无法打开文件位置：{dir}" << true;
    // Both steps fail here: the file is gone, and its folder cannot be shown. The message names
    // the folder and not the file.
    QTest::newRow("file deleted, no file manager") << "{dir}/gone.pdf"
                                                   << ""
                                                   << ""
                                                   << "文件不存在，保存目录也无法打开：{dir}" << true;
}

void TestViews::openFile() {
    QFETCH(QString, path);
    QFETCH(QString, shownFile);
    QFETCH(QString, shownFolder);
    QFETCH(QString, message);
    QFETCH(bool, managerFails);
    // Takes the place of the recording manager that init() installed. m_files then receives no
    // calls, which fits the empty file and folder columns of these rows.
    if (managerFails)
        platform::setFileManager(std::make_shared<FailingFileManager>());
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Takes its text by value because replace() changes the string in place. The real folder is
    // known only at run time, so the table holds a placeholder.
    const auto fill = [&](QString s) { return s.replace(QStringLiteral("{dir}"), dir.path()); };

    HistoryDownloadPage *history = openHistory(project("5500", QStringLiteral("打开"), "1", "0"));
    QVERIFY(history);
    // run() waits for the whole operation, so the message and the recorded calls can be compared
    // at once without polling.
    QVERIFY(run(history->openFile(fill(path))).isEmpty());
    QCOMPARE(m_files->files, shownFile.isEmpty() ? QStringList() : QStringList{fill(shownFile)});
    QCOMPARE(m_files->folders, shownFolder.isEmpty() ? QStringList() : QStringList{fill(shownFolder)});
    QCOMPARE(snackText(history), QDir::toNativeSeparators(fill(message))); // paths said natively
}

// The one test that goes the whole way with the user's own input: sign-in, project list, scope,
// first folder choice, download, and back to the list. It starts with neither a login nor a save
// folder.
void TestViews::signInToEveryPdf() {
    QTemporaryDir folder;
    StorageService::setString(QStringLiteral("last_save_path"), QString());
    StorageService::setBool(QStringLiteral("isLogin"), false);
    // Built here and not by startApp(), so the window runs with its ordinary download options and
    // not with the quick retries of the other tests.
    m_app = std::make_unique<MainWindow>(QStringLiteral("/login"));
    m_app->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app.get()));

    LoginPage *login = topPage<LoginPage>();
    QVERIFY(login);
    QTRY_VERIFY_WITH_TIMEOUT(!LoadingUtil::isShowing(), kWait);
    // The fields may already hold a remembered account, and typed keys would be added to it.
    login->accountField()->clear();
    login->passwordField()->clear();
    QTest::keyClicks(login->accountField(), QStringLiteral("demo"));
    QTest::keyClicks(login->passwordField(), QStringLiteral("demo123"));
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);

    HomePage *home = topPage<HomePage>();
    QVERIFY(home);
    ProjectRow *target = nullptr;
    // Project 1008 may be on the first or the second page. The first pass turns the page if it is
    // missing, the second looks once more, and the check after the loop reports a project found on
    // neither.
    for (int attempt = 0; attempt < 2 && !target; ++attempt) {
        QTRY_VERIFY_WITH_TIMEOUT(home->loadsInFlight() == 0 && !home->rows().isEmpty(), kWait);
        for (ProjectRow *row : home->rows())
            if (row->item().id == QStringLiteral("1008"))
                target = row;
        if (!target && home->pageBar()->button(QStringLiteral(">"))) {
            QTest::mouseClick(home->pageBar()->button(QStringLiteral(">")), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(home->currentPage() == 2 && home->loadsInFlight() == 0, kWait);
        }
    }
    QVERIFY(target);
    QTest::mouseClick(target->downloadButton(), Qt::LeftButton);
    ScopePage *scope = topPage<ScopePage>();
    QVERIFY(scope);
    // Compares the part of the greeting before the first blank, since the words after it are not
    // fixed by this test.
    QCOMPARE(scope->topBar()->greetingLabel()->text().section(QLatin1Char(' '), 0, 0),
             QStringLiteral("王老师"));

    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    SaveFolderDialog *dialog = nullptr;
    QTRY_VERIFY((dialog = SaveFolderDialog::current()) && dialog->isVisible());
    m_picker->replies << folder.path();
    QTest::mouseClick(dialog->selectButton(), Qt::LeftButton);
    QTRY_COMPARE(dialog->path(), folder.path());
    // "确定" goes on to download: no second "开始下载".
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    QTRY_VERIFY(!SaveFolderDialog::current());

    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    QVERIFY(history);
    // The scope screen has left the stack, so going back from the history leads straight to the
    // project list.
    QCOMPARE(m_app->navigator()->depth(), 2); // home, history
    // The project has six reports, which fill one page exactly, so six finished rows mean the
    // whole project.
    QTRY_VERIFY_WITH_TIMEOUT(statusTexts(history) == QStringList(6, QStringLiteral("已完成")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(history->headingTexts().last(), QStringLiteral("6/6"), kWait);

    for (DownloadRecordRow *row : history->recordRows()) {
        QFile pdf(row->filePath());
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(row->filePath()));
        QVERIFY(pdf.fileName().startsWith(folder.path()));
        // A PDF file starts with these five bytes. An error page saved under a .pdf name would
        // fail here.
        QVERIFY(pdf.read(5) == "%PDF-");
    }
    QTest::mouseClick(history->topBar()->entryButton(), Qt::LeftButton);
    QTRY_COMPARE(m_app->navigator()->top(), home);
    // Restores the shared folder, as this test's own one is deleted when it returns.
    StorageService::setString(QStringLiteral("last_save_path"), m_saveDir.path());
}

void TestViews::historyFollowsTheRun() {
    // Only the run's own writes can bring the screen up to date here: the periodic reload
    // is far beyond the test's waits.
    HistoryDownloadPage::setReloadIntervalForTesting(600000);
    // A guard and not a last line, because a failed check leaves the function early and the
    // following tests need the short interval.
    const auto restore = qScopeGuard([] { HistoryDownloadPage::setReloadIntervalForTesting(300); });
    ScopePage *scope = openScope(project("1005", QStringLiteral("部分失败"), "3", "10"));
    QVERIFY(scope);
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    QVERIFY(history);
    QVERIFY(history->listTimer().interval() >= 600000);

    // Reads the database directly and not the screen, so the measured time starts from what is
    // stored and not from what is drawn.
    const auto pending = [] {
        return value(
            DownloadDatabase::instance().getTotalCountByStatus(kUser, 1005, DownloadStatus::Downloading));
    };
    // Waits until no record of the project is left pending, which means that the run has written
    // the result of the last file.
    QTRY_VERIFY_WITH_TIMEOUT(pending() == std::optional<qint64>(0), kWait);
    QElapsedTimer sinceLastWrite;
    sinceLastWrite.start();
    // The periodic reload is ten minutes away, so only following the run's writes can bring
    // the screen up to date; how soon it does is measured and printed, not bounded, since a
    // busy machine stretches it.
    QTRY_VERIFY_WITH_TIMEOUT(history->model()->total() == 10 &&
                                 !statusTexts(history).contains(DownloadRecordRow::waitingText) &&
                                 history->headingTexts().last() == QStringLiteral("4/10"),
                             kWait);
    qInfo() << "history up to date" << sinceLastWrite.elapsed() << "ms after the last status write was seen";
    QCOMPARE(statusTexts(history).size(), 6);

    // A reload draws its totals as soon as they are in, not at the clock's next tick.
    QVERIFY(insertRecords(kUser, 6000, 600000, 2, [](int) {
        return Record{0, QStringLiteral("甲"), {}, {}};
    }));
    m_app.reset();
    history = openHistory(project("6000", QStringLiteral("即时"), "1", "2"));
    QVERIFY(history);
    QTRY_COMPARE(history->headingTexts().last(), QStringLiteral("0/2"));
    QVERIFY(insertRecords(kUser, 6000, 600000, 2, [](int) {
        return Record{1, QStringLiteral("甲"), {}, {}};
    }));
    QVERIFY(run(history->reloadShownPage()).isEmpty());
    // A plain comparison on purpose: when the awaited reload is done the heading must already be
    // right. A polling check would also accept the next tick of the clock.
    QCOMPARE(history->headingTexts().last(), QStringLiteral("2/2"));
}

void TestViews::failureReasonShownAndExported() {
    QTemporaryDir out;
    QVERIFY(insertRecords(kUser, 5600, 560000, 3, [](int i) {
        // Record 0 failed with a reason, record 1 failed without one and record 2 completed, so
        // exactly one row may show a reason.
        const QStringList reasons{QStringLiteral("HTTP 404"), QString(), QString()};
        return Record{i == 2 ? 1 : 2, QStringLiteral("原因%1").arg(i), QStringLiteral("/srv/一中"),
                      QStringLiteral("b%1.pdf").arg(i), reasons.at(i)};
    }));
    HistoryDownloadPage *history = openHistory(project("5600", QStringLiteral("原因"), "1", "3"));
    QVERIFY(history);
    QCOMPARE(history->recordRows().size(), 3);
    // Only the failed record with a reason shows one, under its status, without hovering;
    // an older failed record without one shows none.
    DownloadRecordRow *withReason = nullptr;
    for (DownloadRecordRow *row : history->recordRows()) {
        const bool expected = row->record().studentName == QStringLiteral("原因0");
        QCOMPARE(row->failureReason(), expected ? QStringLiteral("HTTP 404") : QString());
        if (expected)
            withReason = row;
    }
    QVERIFY(withReason);
    auto *reasonLabel = withReason->findChild<QLabel *>(QStringLiteral("failureReason"));
    QVERIFY(reasonLabel);
    QTRY_VERIFY(reasonLabel->isVisible()); // a row added to a shown layout shows at the next turn
    // Both positions are converted to the row's coordinates, since the labels may have different
    // parents. The top of the reason must not lie above the bottom of the status.
    QVERIFY(reasonLabel->mapTo(withReason, QPoint(0, 0)).y() >=
            withReason->statusLabel()->mapTo(withReason, QPoint(0, withReason->statusLabel()->height())).y());

    QSignalSpy done(history, &HistoryDownloadPage::exportFinished);
    m_picker->replies << out.path();
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, kWait);
    QCOMPARE(m_picker->startFolders, QStringList{m_saveDir.path()}); // opens at the chosen folder
    const QStringList written = QDir(out.path()).entryList({QStringLiteral("*.xls")}, QDir::Files);
    QCOMPARE(written.size(), 1);
    QFile file(out.filePath(written.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString sheet = QString::fromUtf8(file.readAll());
    QVERIFY(sheet.contains(QStringLiteral("错误信息")));
    // One occurrence in the whole sheet: the reason belongs to one record and must not spread to
    // the others or appear twice in its row.
    QCOMPARE(sheet.count(QStringLiteral("HTTP 404")), 1);
}

// The same checks with room to spare and in a small window, where messages and tools are most
// likely to get in each other's way.
void TestViews::messagesLeaveTheToolRowFree_data() {
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("roomy") << QSize(1200, 800);
    QTest::newRow("small") << QSize(800, 600);
}

void TestViews::messagesLeaveTheToolRowFree() {
    QFETCH(QSize, windowSize);
    // Eight records make two pages, so the page bar is shown and its buttons can be checked along
    // with the tools.
    QVERIFY(insertRecords(kUser, 5700, 570000, 8, [](int i) {
        return Record{1, QStringLiteral("工具%1").arg(i), QStringLiteral("/srv"),
                      QStringLiteral("t%1.pdf").arg(i)};
    }));
    HistoryDownloadPage *history = openHistory(project("5700", QStringLiteral("工具"), "1", "8"));
    QVERIFY(history);
    m_app->resize(windowSize);
    SnackBar::Options persistent;
    persistent.persistent = true;
    persistent.actionText = QStringLiteral("打开");
    SnackBar *bar =
        SnackBar::show(history, QStringLiteral("导出成功：") + QString(60, QLatin1Char('x')), persistent);
    Toast::show(history, QStringLiteral("网络异常"));
    QTest::qWait(50);

    QWidget *window = m_app.get();
    QList<QWidget *> controls{history->statusBox(), history->nameField(), history->searchButton(),
                              history->restartButton(), history->exportButton()};
    for (QPushButton *b : history->pageBar()->findChildren<QPushButton *>())
        if (b->isVisible())
            controls << b;
    for (QWidget *control : std::as_const(controls)) {
        QVERIFY(control->isVisible());
        const QRect onWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        // The floating panels are direct children of the window, not of the screen, so both
        // rectangles are compared in window coordinates.
        for (FloatingPanel *panel : window->findChildren<FloatingPanel *>(Qt::FindDirectChildrenOnly))
            if (panel->isVisible())
                QVERIFY2(!panel->geometry().intersects(onWindow), qPrintable(control->objectName()));
        // Nothing lies above the control: a click at its centre reaches it.
        QWidget *hit = window->childAt(onWindow.center());
        QVERIFY2(hit == control || control->isAncestorOf(hit), qPrintable(control->objectName()));
    }
    QSignalSpy exported(history, &HistoryDownloadPage::exportFinished);
    m_picker->replies << std::nullopt;
    // After the geometry, a real click on the export button. The cancelled picker lets the export
    // finish without writing a file.
    QTest::mouseClick(history->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(exported.count(), 1);

    // The persistent bar closes with its "×", and the screen takes its room back.
    QVERIFY(bar->dismissButton());
    QCOMPARE(bar->dismissButton()->accessibleName(), QStringLiteral("关闭消息"));
    QPointer<SnackBar> alive = bar;
    bar->dismissButton()->click();
    // The bar stops being the current one at once, while its object is deleted a little later. The
    // two lines check these separately.
    QVERIFY(!SnackBar::current(history));
    QTRY_VERIFY(!alive);
}

void TestViews::qtTextsInChinese() {
    QVERIFY(installQtTranslations(*qApp));
    // translate() returns the source text when it has no translation, so a different result proves
    // that a catalogue was loaded for Qt's own dialogs.
    QCOMPARE_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    QTemporaryDir dir;
    // The dialog has no parent, so the unique_ptr has to delete it. It is examined without being
    // shown, as a native dialog would block the test.
    std::unique_ptr<QFileDialog> dialog(
        DialogFolderPicker::makeDialog(nullptr, QStringLiteral("选择"), dir.path()));
    QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
    QVERIFY(!dialog->testOption(QFileDialog::DontUseNativeDialog));
}

void TestViews::classOverviewNarrowsTheList() {
    // Records 0 to 3 are 一班 and completed, 4 to 6 二班 and failed, 7 to 9 三班 and pending. Each class
    // has a single status, so a count that lands in the wrong class or column is noticed.
    QVERIFY(insertRecords(kUser, 5900, 590000, 10, [](int i) {
        Record r{i < 4 ? 1 : (i < 7 ? 2 : 0), QStringLiteral("班%1").arg(i), QStringLiteral("/srv"),
                 QStringLiteral("c%1.pdf").arg(i)};
        r.className =
            i < 4 ? QStringLiteral("一班") : (i < 7 ? QStringLiteral("二班") : QStringLiteral("三班"));
        return r;
    }));
    HistoryDownloadPage *history = openHistory(project("5900", QStringLiteral("班级"), "1", "10"));
    QVERIFY(history);
    QTRY_COMPARE(history->model()->total(), 10);
    ClassOverview *overview = history->classOverview();
    QVERIFY(!overview->isVisible());
    history->classOverviewToggle()->click();
    QTRY_COMPARE(overview->counts().size(), 3);
    // Every class shows whole, its counts text too: the screen scrolls rather than squeeze it.
    QTRY_VERIFY(overview->height() >= 3 * ClassOverview::rowHeight);
    for (const DownloadDatabase::ClassCounts &c : overview->counts())
        QVERIFY(overview->fontMetrics().horizontalAdvance(ClassOverview::countsText(c)) <
                overview->contentsRect().width() - 300);
    QStringList order; // as a teacher counts, not in the characters' code order (一, 三, 二)
    for (const DownloadDatabase::ClassCounts &c : overview->counts())
        order << c.className;
    QCOMPARE(order, (QStringList{"一班", "二班", "三班"}));
    QMap<QString, QString> shown;
    for (int i = 0; i < overview->counts().size(); ++i)
        shown.insert(overview->labelText(i), ClassOverview::countsText(overview->counts().at(i)));
    QCOMPARE(shown, (QMap<QString, QString>{{"一班", "已完成 4 · 失败 0 · 无文件 0 · 待下载 0"},
                                            {"二班", "已完成 0 · 失败 3 · 无文件 0 · 待下载 0"},
                                            {"三班", "已完成 0 · 失败 0 · 无文件 0 · 待下载 3"}}));
    // The overview is clicked as one widget at the middle of a row's rectangle; the rows are not
    // widgets of their own. A name that is not listed clicks nothing, and the check after the call
    // then fails.
    const auto clickClass = [&](const QString &name) {
        for (int i = 0; i < overview->counts().size(); ++i)
            if (overview->counts().at(i).className == name)
                QTest::mouseClick(overview, Qt::LeftButton, {}, overview->rowRect(i).center());
    };
    // Cell 2 is the class here because these records have no school. Duplicates are removed, so
    // one entry means that all rows on the page belong to one class.
    const auto classesShown = [&] {
        QStringList out;
        for (DownloadRecordRow *row : history->recordRows())
            out << row->cellTexts().at(2);
        out.removeDuplicates();
        return out;
    };

    // A click narrows the list and its page bar to the class; the reload keeps it.
    clickClass(QStringLiteral("二班"));
    QTRY_COMPARE(history->model()->total(), 3);
    QTRY_COMPARE(classesShown(), QStringList{QStringLiteral("二班")});
    QCOMPARE(statusTexts(history), QStringList(3, QStringLiteral("下载失败")));
    // Two reloads, so at least one of them began after the click and had to use the class filter
    // itself.
    waitForReloads(history, 2);
    QCOMPARE(history->model()->total(), 3);
    // With the name search on top.
    history->nameField()->setText(QStringLiteral("班5"));
    QTest::mouseClick(history->searchButton(), Qt::LeftButton);
    QTRY_COMPARE(history->model()->total(), 1);
    history->nameField()->clear();
    QTest::mouseClick(history->searchButton(), Qt::LeftButton);
    QTRY_COMPARE(history->model()->total(), 3);

    // The same class again widens it; hiding the overview drops a narrowing.
    clickClass(QStringLiteral("二班"));
    QTRY_COMPARE(history->model()->total(), 10);
    clickClass(QStringLiteral("一班"));
    QTRY_COMPARE(history->model()->total(), 4);
    history->classOverviewToggle()->click();
    QTRY_COMPARE(history->model()->total(), 10);
    QVERIFY(!history->model()->classFilter());
}

// The overview groups by school and class, and names the school only where there are several.
void TestViews::classOverviewBySchool_data() {
    QTest::addColumn<QStringList>("schools"); // of each record; "<null>": none stored
    QTest::addColumn<QStringList>("classes");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<qint64>>("totals");
    QTest::newRow("三班 of two schools")
        << QStringList{"一中", "二中", "二中", "一中"} << QStringList{"三班", "三班", "三班", "四班"}
        << QStringList{"一中 三班", "一中 四班", "二中 三班"} << QList<qint64>{1, 1, 2};
    // With a single school its name would say nothing, so the label is the class alone.
    QTest::newRow("one school") << QStringList{"一中", "一中", "一中"} << QStringList{"四班", "三班", "三班"}
                                << QStringList{"三班", "四班"} << QList<qint64>{2, 1};
    QTest::newRow("no school stored") << QStringList{"<null>", "<null>"} << QStringList{"三班", "三班"}
                                      << QStringList{"三班"} << QList<qint64>{2};
    // A record without a school is a group of its own: it is labelled with the bare class, comes
    // first and is not counted with 一中.
    QTest::newRow("stored for some only") << QStringList{"<null>", "一中"} << QStringList{"三班", "三班"}
                                          << QStringList{"三班", "一中 三班"} << QList<qint64>{1, 1};
}

void TestViews::classOverviewBySchool() {
    QFETCH(QStringList, schools);
    QFETCH(QStringList, classes);
    QFETCH(QStringList, labels);
    QFETCH(QList<qint64>, totals);
    // Static, so it goes on counting over the data rows: each gets a project of its own and sees
    // no records of the others.
    static qint64 projectId = 6100;
    ++projectId;
    // A hundred ids are set aside for each project, far more than the few records of a row.
    QVERIFY(insertRecords(kUser, projectId, projectId * 100, int(schools.size()), [&](int i) {
        Record r{1, QStringLiteral("生%1").arg(i), QStringLiteral("/srv"), QStringLiteral("s%1.pdf").arg(i)};
        r.className = classes.at(i);
        if (schools.at(i) != QLatin1String("<null>"))
            r.schoolName = schools.at(i);
        return r;
    }));
    HistoryDownloadPage *history = openHistory(
        project(QString::number(projectId), QStringLiteral("学校"), "1", QString::number(schools.size())));
    QVERIFY(history);
    history->classOverviewToggle()->click();
    ClassOverview *overview = history->classOverview();
    QTRY_COMPARE(overview->counts().size(), labels.size());
    QStringList shown;
    QList<qint64> counted;
    for (int i = 0; i < overview->counts().size(); ++i) {
        shown << overview->labelText(i);
        counted << overview->counts().at(i).total();
    }
    QCOMPARE(shown, labels);
    QCOMPARE(counted, totals);
    // A click narrows the list to that school's class only.
    QTest::mouseClick(overview, Qt::LeftButton, {}, overview->rowRect(int(labels.size()) - 1).center());
    QTRY_COMPARE(history->model()->total(), totals.last());
}

// "打印本班" on a project downloaded from the demo service: the class chosen in the overview in
// one PDF beside its folder, busy while it works, the result offering the file and its folder.
void TestViews::printClassFromOverview() {
    ScopePage *scope = openScope(project("1001", QStringLiteral("期中作文"), "1", "120"));
    QVERIFY(scope);
    // Pressed without waiting for the list; the start waits for the reading itself. No class is
    // chosen, so the whole project is recorded.
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    QVERIFY(history);
    waitForDownloadsToEnd();
    // The print needs the files on disk. Those an earlier test downloaded count as completed as
    // well, so the number is 120 in either case.
    QTRY_COMPARE_WITH_TIMEOUT(history->model()->completedCount(), QStringLiteral("120"), kWait);

    QVERIFY(!history->printClassButton()->isVisible());
    history->classOverviewToggle()->click();
    ClassOverview *overview = history->classOverview();
    QTRY_COMPARE(overview->counts().size(), 4);
    QStringList labels;
    for (int i = 0; i < 4; ++i)
        labels << overview->labelText(i);
    QCOMPARE(labels, (QStringList{"一中 三班", "一中 四班", "二中 三班", "二中 四班"}));
    QVERIFY(history->printClassButton()->isVisible());
    QCOMPARE(history->printClassButton()->accessibleName(), QStringLiteral("打印本班"));
    QVERIFY(!history->printClassButton()->isEnabled()); // no class chosen yet

    // Row 2 is 二中 三班, as the labels above show. The filter then holds both school and class, which
    // keeps the 三班 of 一中 out of the print.
    QTest::mouseClick(overview, Qt::LeftButton, {}, overview->rowRect(2).center());
    QTRY_VERIFY(history->model()->classFilter() == (DownloadDatabase::ClassKey{"二中", "三班"}));
    QTRY_VERIFY(history->printClassButton()->isEnabled());
    // Each pupil's report has to start on a new sheet. The expected message shows the effect: 30
    // reports with 30 blank pages between and after them make 60 pages.
    history->newSheetBox()->setChecked(true);

    UrlRecorder viewer;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
    // Declared after the recorder and so run before its destruction. The handler must not outlive
    // the object, or a later file link would call into freed memory.
    const auto unsetViewer = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    const QString expected = m_saveDir.path() + "/期中作文/二中/二中 三班_全部报告.pdf";
#ifndef Q_OS_WIN
    // The merged file goes on to the printer: a stand-in lp records what it is given.
    QTemporaryDir bin;
    {
        QFile lp(bin.filePath(QStringLiteral("lp")));
        QVERIFY(lp.open(QIODevice::WriteOnly));
        // Adds one line per argument to a file named after the script itself, here lp.args.
        // Appending keeps the calls of both rounds, and the script needs nothing but the shell's
        // own commands, because PATH is narrowed below.
        lp.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\n");
        lp.close();
        QVERIFY(lp.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray oldPath = qgetenv("PATH");
    // Replaces the search path completely, so a real lp on the machine cannot be found and nothing
    // is printed.
    qputenv("PATH", QFile::encodeName(bin.path()));
    // The old value is captured by copy and put back even if a check fails, as later tests start
    // other programs.
    const auto restorePath = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });
#endif
    // Two rounds over the same class, one for each button of the result message. The second also
    // shows that an existing merged file can be written again.
    for (const QString &action : {QStringLiteral("打开文件"), QStringLiteral("打开文件夹")}) {
        QSignalSpy finished(history, &HistoryDownloadPage::printFinished);
        QTest::mouseClick(history->printClassButton(), Qt::LeftButton);
        QVERIFY(!history->printClassButton()->isEnabled()); // busy until the file is written
        QVERIFY(history->printClassButton()->text().startsWith(QStringLiteral("合并中")));
        // The wait can start after the click because the work ends through the event loop, which
        // does not run between the click and this line.
        QVERIFY(finished.wait(kWait));
        QCOMPARE(history->printClassButton()->text(), QStringLiteral("打印本班"));
        QVERIFY(history->printClassButton()->isEnabled());
        QVERIFY2(
            snackText(history).startsWith(
                QStringLiteral("二中 三班：已合并 30 名学生的报告，共 60 页（含 30 页空白页）：") +
                QDir::toNativeSeparators(expected)),
            qPrintable(snackText(history)));
        QVERIFY(QFileInfo(expected).isFile());
#ifndef Q_OS_WIN
        QVERIFY2(snackText(history).endsWith(QStringLiteral("\n已发送到默认打印机（lp）：") +
                                             QDir::toNativeSeparators(expected)),
                 qPrintable(snackText(history)));
#endif
        SnackBar *bar = SnackBar::current(history);
        QVERIFY(bar && bar->actionButton() && bar->secondActionButton());
        QCOMPARE(bar->actionButton()->text(), QStringLiteral("打开文件"));
        QCOMPARE(bar->secondActionButton()->text(), QStringLiteral("打开文件夹"));
        (action == QStringLiteral("打开文件") ? bar->actionButton() : bar->secondActionButton())->click();
    }
    // The file opened once over the two rounds, through the URL handler; the folder button goes
    // through the file manager instead, where the same path is expected once.
    QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(expected)});
    QTRY_COMPARE(m_files->files, QStringList{expected});
#ifndef Q_OS_WIN
    QFile args(bin.filePath(QStringLiteral("lp.args")));
    QVERIFY(args.open(QIODevice::ReadOnly));
    // One argument per call, the merged file, in two calls. An extra option passed to lp would
    // appear as a line of its own.
    QCOMPARE(QString::fromUtf8(args.readAll()), QString(expected + QLatin1Char('\n')).repeated(2));
#endif
}

// The screen names are understood by openScreen(); nothingOverlapsAtMinimumSize() uses the same
// list, so a screen added here is covered by both tests.
void TestViews::everyControlIsNamed_data() {
    QTest::addColumn<QString>("screen");
    for (const char *screen : {"sign-in", "projects", "scope", "save folder", "history"})
        QTest::newRow(screen) << QString::fromLatin1(screen);
}

// Returns the widget to examine, or null if the screen did not come up. The waits sit in lambdas
// for the same reason as in topPage(): a timeout is recorded as a failure, but the function
// carries on.
QWidget *TestViews::openScreen(const QString &screen) {
    if (screen == QLatin1String("sign-in")) {
        startApp(QStringLiteral("/login"));
        return topPage<LoginPage>();
    }
    if (screen == QLatin1String("projects")) {
        startApp(QStringLiteral("/home"));
        HomePage *home = topPage<HomePage>();
        if (home)
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!home->rows().isEmpty() && home->loadsInFlight() == 0, kWait); }();
        return home;
    }
    if (screen == QLatin1String("history")) {
        // Eight records bring up the page bar, and 0, 3 and 6 are failed ones. The screen thus has
        // finished rows with buttons and rows that show a reason.
        if (!insertRecords(kUser, 5800, 580000, 8, [](int i) {
                return Record{i % 3 == 0 ? 2 : 1, QStringLiteral("名%1").arg(i), QStringLiteral("/srv"),
                              QStringLiteral("n%1.pdf").arg(i), QStringLiteral("HTTP 404")};
            }))
            return nullptr;
        HistoryDownloadPage *history = openHistory(project("5800", QStringLiteral("名称"), "1", "8"));
        if (!history)
            return nullptr;
        [&] { QTRY_VERIFY(history->pageBar()->button(QStringLiteral(">"))); }();
        // Opened so that the controls which appear with the overview are examined too.
        history->classOverviewToggle()->click();
        [&] { QTRY_VERIFY(!history->classOverview()->counts().isEmpty()); }();
        return history;
    }
    ScopePage *scope = openScope(project("1007", QStringLiteral("少量报告"), "2", "3"));
    if (!scope || screen != QLatin1String("save folder"))
        return scope;
    scope->settingsButton()->click();
    // The dialog is a window of its own, so it is returned in place of the scope screen beneath
    // it.
    [&] { QTRY_VERIFY(SaveFolderDialog::current() && SaveFolderDialog::current()->isVisible()); }();
    return SaveFolderDialog::current();
}

void TestViews::everyControlIsNamed() {
    QFETCH(QString, screen);
    QWidget *root = openScreen(screen);
    QVERIFY(root);
    if (auto *history = qobject_cast<HistoryDownloadPage *>(root)) {
        DownloadRecordRow *completed = nullptr;
        // Any finished row will do, so the last one found is kept. Only rows with a file to show
        // have the folder button.
        for (DownloadRecordRow *row : history->recordRows())
            if (row->folderButton())
                completed = row;
        QVERIFY(completed);
        // Each row's buttons say whose report they open.
        const QString whose = QStringLiteral("%1（%2）").arg(completed->record().studentName, completed->record().studentNo);
        QCOMPARE(completed->folderButton()->accessibleName(), QStringLiteral("打开%1的报告所在文件夹").arg(whose));
        QCOMPARE(completed->fileButton()->accessibleName(), QStringLiteral("打开%1的报告").arg(whose));
        for (QComboBox *box : {history->pageSizeBox(), history->orderBox()})
            QVERIFY(!box->accessibleName().isEmpty());
    }
    if (auto *dialog = qobject_cast<SaveFolderDialog *>(root))
        QCOMPARE(dialog->pathField()->accessibleName(), QStringLiteral("保存位置"));
    QTest::qWait(50);
    // Compared with an empty list and not tested for emptiness, because the failure output then
    // shows the first control without a name.
    QCOMPARE(unnamedControls(root), QStringList());
}

void TestViews::nothingOverlapsAtMinimumSize_data() {
    everyControlIsNamed_data();
}

void TestViews::nothingOverlapsAtMinimumSize() {
    QFETCH(QString, screen);
    QWidget *root = openScreen(screen);
    QVERIFY(root);
    // The tightest case the window allows, made tighter by the persistent message that takes its
    // own space.
    m_app->resize(m_app->minimumSize());
    SnackBar::Options persistent;
    persistent.persistent = true;
    SnackBar::show(m_app->navigator()->top(), QStringLiteral("没有可下载的pdf文件！"), persistent);
    QTest::qWait(100);
    // Guards the test itself: if the layout had forced the window larger, the checks below would
    // run on a size that proves nothing.
    QCOMPARE(m_app->size(), m_app->minimumSize());

    QWidget *window = m_app.get();
    // The navigator's area excludes whatever is docked outside the screen, so a control that
    // reaches under the message is outside it.
    const QRect screenArea(m_app->navigator()->mapTo(window, QPoint(0, 0)),
                           m_app->navigator()->contentsRect().size());
    QList<std::pair<QWidget *, QRect>> shown; // each control's part that can be seen, on the window
    for (QWidget *w : root->findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
                             qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractItemView *>(w);
        // An empty visible region means that the control is scrolled out or covered completely, so
        // it cannot collide with another one on the screen.
        if (!control || !w->isVisible() || w->visibleRegion().isEmpty())
            continue;
        // Only the part that can be seen is used, since a list may be larger than the area it
        // scrolls in. Coordinates are relative to the root's own window, which for the dialog is
        // not the main window.
        const QRect seen =
            w->visibleRegion().boundingRect().translated(w->mapTo(root->window(), QPoint(0, 0)));
        if (root == m_app->navigator()->top())
            QVERIFY2(screenArea.contains(seen), qPrintable(w->objectName()));
        shown.append({w, seen});
    }
    QVERIFY(!shown.isEmpty());
    // The inner loop starts after the outer index, so each pair is compared once and no control
    // with itself.
    for (int a = 0; a < shown.size(); ++a)
        for (int b = a + 1; b < shown.size(); ++b) {
            QWidget *wa = shown[a].first;
            QWidget *wb = shown[b].first;
            // A control inside another one, such as the edit field of a combo box, lies within it
            // by design.
            if (wa->isAncestorOf(wb) || wb->isAncestorOf(wa))
                continue;
            QVERIFY2(!shown[a].second.intersects(shown[b].second),
                     qPrintable(wa->objectName() + QStringLiteral(" / ") + wb->objectName()));
        }
}

void TestViews::runEndNotice() {
    // Records what the desktop would have shown.
    class RecordingNotice : public DesktopNotice {
    public:
        QStringList texts;
        void show(const QString &, const QString &text) override { texts << text; }
        // Stands for the user's click on the notice by emitting the signal of the base class.
        void click() { emit activated(); }
    };
    ScopePage *scope = openScope(project("1007", QStringLiteral("少量报告"), "2", "3"));
    QVERIFY(scope);
    // The notifier takes ownership, while the plain pointer is kept for reading the texts. It
    // stays valid as long as the window that is the notifier's parent, so it must not be used
    // after m_app is reset.
    auto *notice = new RecordingNotice;
    new RunEndNotifier(m_app.get(), std::unique_ptr<DesktopNotice>(notice));

    // Minimised while the run goes on (one of the three reports has a PDF): the desktop says
    // how it ended, once.
    QTest::mouseClick(scope->startButton(), Qt::LeftButton);
    QVERIFY(topPage<HistoryDownloadPage>());
    m_app->showMinimized();
    QTRY_VERIFY(m_app->isMinimized());
    waitForDownloadsToEnd();
    QTRY_COMPARE_WITH_TIMEOUT(
        notice->texts, QStringList{QStringLiteral("下载完成：少量报告，已完成 1 个，失败 0 个")}, kWait);
    // The screen itself says it too, below the list, where it hides no row.
    HistoryDownloadPage *history = topPage<HistoryDownloadPage>();
    // The two sentences count differently: the notice names completed and failed, and the line on
    // the screen adds the two reports without a PDF, making up all three.
    QTRY_COMPARE_WITH_TIMEOUT(history->endLine()->text(), QStringLiteral("下载完成：成功 1，失败 0，无法下载 2"), kWait);
    QVERIFY(history->endLine()->isVisibleTo(history));
    m_app->showNormal();
    m_app->resize(screenshotSize());
    QTRY_VERIFY(!m_app->isMinimized());
    screenshot(m_app.get(), QStringLiteral("history_end_message"));
    // Waits longer than the notifier takes to settle, so a second notice for the same run would
    // have arrived by now.
    QTest::qWait(RunEndNotifier::settleMs + 200);
    QCOMPARE(notice->texts.size(), 1);
    // Its click brings the window back.
    notice->click();
    QTRY_VERIFY(!m_app->isMinimized() && m_app->isVisible());

    // In front, the window's own screens show the end: no notice.
    m_app->activateWindow();
    if (!QTest::qWaitForWindowActive(m_app.get()))
        QSKIP("this platform does not activate windows");
    // Announces an end without a run. The notifier hears the same event as for a real one, and the
    // number of notices must stay at 1 because the window is active.
    DownloadEvents::instance().announceRunEnded(1007);
    QTest::qWait(RunEndNotifier::settleMs + 300);
    QCOMPARE(notice->texts.size(), 1);
}

void TestViews::navigationClearsMessages() {
    HistoryDownloadPage *history = openHistory(project("5700", QStringLiteral("工具"), "1", "8"));
    QVERIFY(history);
    SnackBar::Options persistent;
    persistent.persistent = true;
    SnackBar::show(history, QStringLiteral("登录失败：账号或密码错误"), persistent);
    QVERIFY(SnackBar::current(history));
    // The bar takes space at the edge of the window. The last line of the test expects this to be
    // 0 again, so a message that goes must also give back its room.
    QVERIFY(FloatingPanel::dockedHeight(m_app.get()) > 0);
    auto *next = new QWidget;
    lexoria::detach(m_app->navigator()->push(next), "test: next screen");
    QTRY_COMPARE(m_app->navigator()->top(), next);
    QVERIFY(!SnackBar::current(next));
    SnackBar::show(next, QStringLiteral("另一屏的消息"));
    // Tested in both directions: the first message must not follow to the next screen, and the
    // second must neither come back with the user nor bring the first one back.
    m_app->navigator()->pop(next);
    QTRY_COMPARE(m_app->navigator()->top(), history);
    QVERIFY(!SnackBar::current(history));
    QCOMPARE(FloatingPanel::dockedHeight(m_app.get()), 0);
}

namespace {
// The texts of the column header the list shows.
QStringList shownColumnNames(HistoryDownloadPage *history) {
    for (QWidget *header : history->findChildren<QWidget *>(QStringLiteral("recordHeader")))
        if (header->isVisibleTo(history)) {
            QStringList names;
            for (QLabel *label : header->findChildren<QLabel *>(QStringLiteral("columnName")))
                names << label->text();
            return names;
        }
    return {};
}

// The student numbers of an export, in the file's order (the eighth cell of every record).
QStringList exportedNumbers(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString sheet = QString::fromUtf8(file.readAll());
    QStringList numbers;
    // Splitting at "<tr>" gives one piece before the first row, one for the head and one per
    // record: 3 records make 5 pieces, of which the first two are dropped.
    const QStringList blocks = sheet.split(QStringLiteral("<tr>")).mid(2); // before the head, the head
    // The match is the shortest one, so it ends at the next "</td>". A greedy pattern would
    // swallow a whole row as a single cell.
    static const QRegularExpression cell(QStringLiteral("<td>(.*?)</td>"));
    for (const QString &block : blocks) {
        QStringList cells;
        for (auto it = cell.globalMatch(block); it.hasNext();)
            cells << it.next().captured(1);
        // value() gives an empty string when a row has too few cells, so a damaged row shows up as
        // a difference and does not crash the test.
        numbers << cells.value(7);
    }
    return numbers;
}

QStringList numbersOf(const QList<DownloadRecord> &records) {
    QStringList out;
    for (const DownloadRecord &r : records)
        out << r.studentNo;
    return out;
}

// Two schools with a class of the same name each.
bool insertTwoSchools(qint64 projectId, qint64 firstId, int count, int status = 1) {
    return insertRecords(kUser, projectId, firstId, count, [status](int i) {
        Record r{status, QStringLiteral("黄静静"), QStringLiteral("/srv/导出"), QStringLiteral("r%1.pdf").arg(i)};
        r.schoolName = i % 2 ? QStringLiteral("一中") : QStringLiteral("二中");
        r.className = i % 4 < 2 ? QStringLiteral("三班") : QStringLiteral("四班");
        return r;
    });
}
} // namespace

// Three 黄静静 of two schools' 三班 are told apart by school and number, and found by number
// however it is typed.
void TestViews::columnsAndSearchByNumber() {
    QVERIFY(insertTwoSchools(5900, 590000, 8));
    HistoryDownloadPage *history = openHistory(project("5900", QStringLiteral("两校"), "1", "8"));
    QVERIFY(history);
    QTRY_VERIFY(history->showsSchools());
    // The first column has no title. The row's cellTexts() leave out that column and the file
    // location, hence 7 texts for 9 columns, with the school at index 2.
    QTRY_COMPARE(shownColumnNames(history),
                 (QStringList{QString(), "项目", "状态", "学校", "班级", "学号", "姓名", "时间", "文件位置"}));
    QTRY_COMPARE(history->recordRows().size(), 6);
    QSet<QString> numbers;
    for (DownloadRecordRow *row : history->recordRows()) {
        const QStringList cells = row->cellTexts();
        QCOMPARE(cells.size(), 7);
        QCOMPARE(cells.at(2), row->record().schoolName.value_or(QString()));
        QVERIFY(cells.at(2) == QStringLiteral("一中") || cells.at(2) == QStringLiteral("二中"));
        QCOMPARE(cells.at(3), row->record().className);
        QCOMPARE(cells.at(5), QStringLiteral("黄静静"));
        numbers.insert(cells.at(4));
    }
    // The names are all alike, so six different numbers prove that the column shows each record's
    // own.
    QCOMPARE(numbers.size(), 6); // one name, six students
    m_app->resize(screenshotSize());
    QTRY_COMPARE(history->headingTexts().last(), QStringLiteral("8/8"));
    screenshot(m_app.get(), QStringLiteral("history_columns"));

    // Full-width, with a space in the middle, as a phone keyboard types it.
    history->nameField()->setText(QStringLiteral("ｓ５９０ ００３"));
    QTest::keyClick(history->nameField(), Qt::Key_Return);
    QTRY_COMPARE(history->model()->total(), 1);
    QTRY_COMPARE(history->recordRows().size(), 1);
    QCOMPARE(history->recordRows().first()->record().studentNo, QStringLiteral("S590003"));

    // A project of one school has no 学校 column.
    QVERIFY(insertRecords(kUser, 5901, 590100, 2, [](int) { return Record{1, QStringLiteral("甲"), {}, {}}; }));
    m_app.reset();
    history = openHistory(project("5901", QStringLiteral("一校"), "1", "2"));
    QVERIFY(history);
    QTRY_COMPARE(shownColumnNames(history), (QStringList{QString(), "项目", "状态", "班级", "学号", "姓名", "时间", "文件位置"}));
    QVERIFY(!history->showsSchools());
}

// 6, 20 or 50 rows a page and the order are remembered; the export follows the order; 50 rows
// on a small window scroll, and the default page at 1280 × 800 needs no scrolling at all.
void TestViews::rowsAPageAndOrderRemembered() {
    // Both choices are stored and would reach the tests after this one, which count on six rows in
    // order of time. The guard resets them even if a check fails.
    const auto restore = qScopeGuard([] {
        preferences::setHistoryPageSize(6);
        preferences::setHistoryByClass(false);
    });
    QVERIFY(insertTwoSchools(5910, 591000, 60));
    HistoryDownloadPage *history = openHistory(project("5910", QStringLiteral("行数"), "1", "60"));
    QVERIFY(history);
    auto *scroll = history->findChild<QScrollArea *>(QStringLiteral("historyScroll"));
    QVERIFY(scroll);
    m_app->resize(1280, 800);
    QTRY_COMPARE(history->recordRows().size(), 6);
    // A maximum of 0 means that the content fits and there is nothing to scroll.
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    // Nor with the per-class overview open: the rows make room.
    history->classOverviewToggle()->click();
    QTRY_COMPARE(history->classOverview()->counts().size(), 4);
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    // The rows may give up height for the overview, but not below 40 pixels, or the check for
    // scrolling could be met by rows too low to read.
    QVERIFY(history->recordRows().last()->height() >= 40);
    // Nor with the end line and the details line docked below the list as well.
    QCOMPARE(run(history->showEndCounts()), QString());
    QTest::mouseMove(history->recordRows().first(), history->recordRows().first()->rect().center());
    QTRY_VERIFY(history->detailsLine()->isVisible() && history->endLine()->isVisible());
    QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
    history->classOverviewToggle()->click();
    // The list area is never a Tab stop of its own.
    QCOMPARE(scroll->focusPolicy(), Qt::NoFocus);
    // The focus chain is a ring, so the walk ends when it is back at its start. It looks for
    // scroll areas that Tab would stop at while they are visible.
    for (QWidget *w = history->nextInFocusChain(); w != history; w = w->nextInFocusChain())
        QVERIFY2(!(qobject_cast<QAbstractScrollArea *>(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(history)),
                 qPrintable(w->objectName()));

    QCOMPARE(history->pageSizeBox()->currentText(), QStringLiteral("每页 6 条"));
    QCOMPARE(history->orderBox()->currentText(), QStringLiteral("按时间"));
    // As with the status box above, the index and the signal are set separately, because changing
    // the index in code does not count as the user's choice.
    history->pageSizeBox()->setCurrentIndex(2);
    emit history->pageSizeBox()->activated(2);
    QTRY_COMPARE(history->recordRows().size(), 50);
    QTRY_COMPARE(history->pageBar()->texts().value(0), QStringLiteral("共 60 条"));
    QCOMPARE(preferences::historyPageSize(), 50);
    history->orderBox()->setCurrentIndex(1);
    emit history->orderBox()->activated(1);
    QTRY_COMPARE(history->model()->order(), HistoryListModel::Order::ByClass);
    QVERIFY(preferences::historyByClass());
    // The order asked of the database directly, without a page limit. It is the reference for the
    // page on the screen, for the export and for the reopened screen.
    DownloadDatabase::RecordQuery byClass;
    byClass.order = DownloadDatabase::RecordOrder::ByClass;
    const auto all = value(DownloadDatabase::instance().records(kUser, 5910, byClass));
    QVERIFY(all && all->size() == 60);
    QTRY_COMPARE(numbersOf(history->model()->rows()), numbersOf(all->mid(0, 50)));
    QCOMPARE(history->recordRows().first()->cellTexts().mid(2, 2), (QStringList{"一中", "三班"}));

    // 50 rows on 1024 × 640: the list scrolls to the last row, the tools stay whole in view.
    m_app->resize(1024, 640);
    QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
    DownloadRecordRow *last = history->recordRows().last();
    scroll->ensureWidgetVisible(last, 0, 0);
    QTRY_VERIFY(scroll->viewport()->rect().contains(QRect(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size())));
    // The casts give both entries the same type; without them the list in braces could not be
    // deduced from two different pointer types.
    for (QWidget *tool : {static_cast<QWidget *>(history->pageSizeBox()), static_cast<QWidget *>(history->exportButton())}) {
        const QRect onWindow(tool->mapTo(m_app.get(), QPoint(0, 0)), tool->size());
        QVERIFY2(m_app->rect().contains(onWindow), qPrintable(tool->objectName()));
    }

    // The export follows the order shown.
    QTemporaryDir out;
    m_picker->replies << out.path();
    QSignalSpy exported(history, &HistoryDownloadPage::exportFinished);
    history->exportButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, kWait);
    const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.xls")}, QDir::Files);
    QCOMPARE(files.size(), 1);
    // All 60 records are expected although 50 are shown: the export covers the list and not the
    // page.
    QCOMPARE(exportedNumbers(out.filePath(files.first())), numbersOf(*all));

    // Opened again, the screen keeps both.
    m_app.reset();
    history = openHistory(project("5910", QStringLiteral("行数"), "1", "60"));
    QVERIFY(history);
    QCOMPARE(history->pageSizeBox()->currentText(), QStringLiteral("每页 50 条"));
    QCOMPARE(history->orderBox()->currentText(), QStringLiteral("按班级和学号"));
    QTRY_COMPARE(history->recordRows().size(), 50);
    m_app->resize(screenshotSize());
    QTRY_VERIFY(history->recordRows().last()->isVisible());
    QTRY_COMPARE(history->headingTexts().last(), QStringLiteral("60/60"));
    screenshot(m_app.get(), QStringLiteral("history_50_rows"));
    QCOMPARE(numbersOf(history->model()->rows()), numbersOf(all->mid(0, 50)));
}

// On a list narrowed to a class, "导出Excel" asks: that class, or all.
void TestViews::exportOfTheChosenClass() {
    // Twelve records make four classes of three, which are the 3 and 12 that the answers below
    // expect.
    QVERIFY(insertTwoSchools(5920, 592000, 12));
    HistoryDownloadPage *history = openHistory(project("5920", QStringLiteral("班级导出"), "1", "12"));
    QVERIFY(history);
    history->classOverviewToggle()->click();
    ClassOverview *overview = history->classOverview();
    QTRY_COMPARE(overview->counts().size(), 4);
    QCOMPARE(overview->labelText(2), QStringLiteral("二中 三班"));
    QTest::mouseClick(overview, Qt::LeftButton, {}, overview->rowRect(2).center());
    QTRY_VERIFY(history->model()->classFilter() == (DownloadDatabase::ClassKey{"二中", "三班"}));
    m_app->resize(screenshotSize());
    QTRY_COMPARE(history->recordRows().size(), 3);
    // The heading keeps counting the whole project while the list is narrowed to three rows.
    QTRY_COMPARE(history->headingTexts().last(), QStringLiteral("12/12"));
    overview->setFocus(Qt::TabFocusReason);
    screenshot(m_app.get(), QStringLiteral("history_classes_two_schools"));

    struct Answer {
        int button; // -1: Esc
        int records;
        QString nameStart;
    };
    // Esc leaves without a file, button 1 exports the three records of the class, and button 0 all
    // twelve. The class is part of the file name in the second case only, so the two files can be
    // told apart.
    for (const Answer &answer : {Answer{-1, 0, {}}, Answer{1, 3, QStringLiteral("班级导出_二中 三班_5920_")},
                                 Answer{0, 12, QStringLiteral("班级导出_5920_")}}) {
        QTemporaryDir out;
        if (answer.button >= 0)
            m_picker->replies << out.path();
        QSignalSpy exported(history, &HistoryDownloadPage::exportFinished);
        history->exportButton()->click();
        ConfirmDialog *question = nullptr;
        QTRY_VERIFY((question = m_app->findChild<ConfirmDialog *>()) && question->isVisible());
        QCOMPARE(question->answerButtons().size(), 2);
        QCOMPARE(question->answerButtons().at(1)->text(), QStringLiteral("只导出 二中 三班"));
        if (answer.button < 0)
            screenshot(m_app.get(), QStringLiteral("history_export_class_question"));
        if (answer.button < 0)
            QTest::keyClick(question, Qt::Key_Escape);
        else
            question->answerButtons().at(answer.button)->click();
        // Finishing is also signalled after Esc, which is what lets the first case be checked
        // without guessing a delay.
        QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, kWait);
        const QStringList files = QDir(out.path()).entryList({QStringLiteral("*.xls")}, QDir::Files);
        QCOMPARE(files.size(), answer.button < 0 ? 0 : 1);
        if (answer.button < 0) {
            QVERIFY(snackText(history).isEmpty());
            continue;
        }
        QVERIFY2(files.first().startsWith(answer.nameStart), qPrintable(files.first()));
        QCOMPARE(exportedNumbers(out.filePath(files.first())).size(), answer.records);
        // The next round finds the dialog by its type, so the old one has to be gone or it could
        // be taken for the new question.
        QTRY_VERIFY(!m_app->findChild<ConfirmDialog *>());
    }
}

// A completed row's file icon, or a double-click on the row, opens its PDF; a file gone says so.
void TestViews::openingFromARow() {
    QTemporaryDir folder;
    // The blank in the name shows that the path is turned into a URL as a whole and comes back
    // unchanged.
    QFile pdf(folder.filePath(QStringLiteral("张 三.pdf")));
    QVERIFY(pdf.open(QIODevice::WriteOnly));
    pdf.write("%PDF-1.4\n%%EOF\n");
    pdf.close();
    // Record 0 is completed with its file, record 1 is completed but its file does not exist, and
    // record 2 has failed. The recorder's count shows that only the first one is handed to a
    // viewer.
    QVERIFY(insertRecords(kUser, 5930, 593000, 3, [&](int i) {
        return Record{i == 2 ? 2 : 1, QStringLiteral("打开%1").arg(i), folder.path(),
                      i == 0 ? QStringLiteral("张 三.pdf") : QStringLiteral("不在了.pdf")};
    }));
    HistoryDownloadPage *history = openHistory(project("5930", QStringLiteral("打开"), "1", "3"));
    QVERIFY(history);
    QTRY_COMPARE(history->recordRows().size(), 3);
    UrlRecorder viewer;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
    const auto unsetViewer = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    DownloadRecordRow *present = nullptr, *gone = nullptr, *failed = nullptr;
    for (DownloadRecordRow *row : history->recordRows()) {
        const QString name = row->record().studentName;
        (name == QStringLiteral("打开0") ? present : name == QStringLiteral("打开1") ? gone : failed) = row;
    }
    QVERIFY(present && gone && failed);
    QVERIFY(!failed->fileButton()); // nothing to open yet
    QVERIFY(present->fileButton()->accessibleName().startsWith(QStringLiteral("打开打开0")));

    QTest::mouseClick(present->fileButton(), Qt::LeftButton);
    QCOMPARE(viewer.opened, QList<QUrl>{QUrl::fromLocalFile(pdf.fileName())});
    // Near the right edge and at half height, so that the double-click goes to the row and not to
    // the icon tried above.
    QTest::mouseDClick(present, Qt::LeftButton, {}, QPoint(present->width() - 4, present->height() / 2));
    QCOMPARE(viewer.opened.size(), 2);
    QTest::mouseDClick(failed, Qt::LeftButton, {}, QPoint(failed->width() - 4, failed->height() / 2));
    // The number stays at 2 because a failed row has nothing to open, by double-click as by icon.
    QCOMPARE(viewer.opened.size(), 2);
    QTest::mouseClick(gone->fileButton(), Qt::LeftButton);
    // The missing file is noticed before the desktop is asked, so no viewer is started with a dead
    // path and the user reads the message in its place.
    QCOMPARE(viewer.opened.size(), 2);
    QTRY_COMPARE(snackText(history),
                 QStringLiteral("文件不存在：") + QDir::toNativeSeparators(folder.filePath(QStringLiteral("不在了.pdf"))));
}


// A reason too long for its cell is cut with "…", and read whole on hover and in the details
// line below the list.
void TestViews::fullReasonOnHover() {
    const QString reason =
        QStringLiteral("网络异常：数据不完整（已收到 1.2 MB，共 3.4 MB），服务器在传输中断开了连接（已尝试 4 次）");
    // The first record has a reason too long for its cell. The short one beside it makes sure the
    // right row is looked up by name.
    QVERIFY(insertRecords(kUser, 5940, 594000, 2, [&](int i) {
        return Record{2, QStringLiteral("悬停%1").arg(i), QStringLiteral("/srv"), QStringLiteral("h.pdf"),
                      i == 0 ? reason : QStringLiteral("HTTP 404")};
    }));
    HistoryDownloadPage *history = openHistory(project("5940", QStringLiteral("原因全文"), "1", "2"));
    QVERIFY(history);
    m_app->resize(screenshotSize());
    QTRY_COMPARE(history->recordRows().size(), 2);
    DownloadRecordRow *row = nullptr;
    for (DownloadRecordRow *r : history->recordRows())
        if (r->record().studentName == QStringLiteral("悬停0"))
            row = r;
    QVERIFY(row);
    auto *label = row->findChild<QLabel *>(QStringLiteral("failureReason"));
    QVERIFY(label);
    // The label holds the shortened text while failureReason() keeps the whole one. The two have
    // to stay apart, or the hover text would be cut as well.
    QTRY_VERIFY(label->isVisible() && label->text() != reason); // cut in its cell
    QCOMPARE(row->failureReason(), reason);

    // The pointer on the status: the whole reason as its tool tip.
    QWidget *status = row->statusLabel();
    const QPoint at = status->rect().center();
    // The tool tip event is sent straight to the label. Waiting for the real one would depend on
    // the pointer's position and the system's delay.
    QHelpEvent hover(QEvent::ToolTip, at, status->mapToGlobal(at));
    QCoreApplication::sendEvent(status, &hover);
    QTRY_COMPARE(QToolTip::text(), reason);
    // And the details line below the list, which keeps it once the pointer moves on.
    QVERIFY(!history->detailsLine()->text().contains(reason));
    QTest::mouseMove(row, row->rect().center());
    QTRY_VERIFY(history->detailsLine()->isVisible());
    QVERIFY2(history->detailsLine()->text().endsWith(reason), qPrintable(history->detailsLine()->text()));
    QVERIFY(history->detailsLine()->text().contains(QStringLiteral("悬停0")));
    QCOMPARE(row->detailsText(), history->detailsLine()->text());
    screenshot(m_app.get(), QStringLiteral("history_reason_hover"));
    // Qt keeps one tool tip for the whole application, so it is taken down here and cannot lie
    // over the windows of a later test.
    QToolTip::hideText();
}

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because classes with Q_OBJECT are defined in this source file and not in a header; without it
// the build fails at the link step.
QTEST_MAIN(TestViews)
#include "tst_views.moc"
