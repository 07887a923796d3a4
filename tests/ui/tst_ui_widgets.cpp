// The shared widgets on their own: navigator results, page-number bars, snack bar, overlay,
// clock line and the save folder dialog's two behaviours.

#include "core/utils/loading_util.h"
#include "widgets/class_overview.h"
#include "widgets/timer_utils.h"
#include "ui_test_util.h"
#include "views/harvest_progress_dialog.h"
#include "widgets/clock_label.h"
#include "widgets/confirm_dialog.h"
#include "widgets/dialog_shade.h"
#include "widgets/keyboard_focus.h"
#include "widgets/loading_overlay.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"
#include "widgets/top_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>
#include <algorithm>
#include <memory>

using namespace uitest;

class TestUiWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void navigatorResults();
    void homeBarEntries_data();
    void homeBarEntries();
    void historyBar();
    void sixDigitPagesReadable_data();
    void sixDigitPagesReadable();
    void snackBars();
    void overlayBlocksInput();
    void overlayGivesFocusBackBeforeActivation();
    void focusRingMovesWithItsControl();
    void classOverviewFrameLeavesTextsAlone();
    void namesStayWholeInMessages();
    void clockTurnsWithTheMinute();
    void saveFolderDialogKeepsScreenFolder();
    void saveFolderDialogOpenFolder();
    void dialogsStandOut_data();
    void dialogsStandOut();
};

void TestUiWidgets::initTestCase() {
    Theme::initResources();
    freshStore();
}

void TestUiWidgets::cleanup() {
    TimerUtils::setClock({});
    SnackBar::setDefaultDurationForTesting(0);
    FolderPicker::setInstance(nullptr);
    platform::setFileManager(nullptr);
}

void TestUiWidgets::navigatorResults() {
    Navigator nav;
    nav.resize(400, 300);
    nav.show();
    auto *home = new QWidget;
    nav.replace(home);

    // pop(result) reaches the pusher.
    auto *first = new QWidget;
    QCoro::Task<QVariant> pushed = nav.push(first);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top(), first);
    QPointer<QWidget> firstGuard = first;
    nav.pop(first, QStringLiteral("refresh"));
    QCOMPARE(nav.top(), home);
    QCOMPARE(QCoro::waitFor(std::move(pushed)).toString(), QStringLiteral("refresh"));
    QTRY_VERIFY(firstGuard.isNull());

    // A page that is replaced hands back a null result and leaves the stack for good.
    auto *second = new QWidget;
    QCoro::Task<QVariant> replacedWait = nav.push(second);
    auto *third = new QWidget;
    nav.replace(third);
    QCOMPARE(nav.pages(), (QList<QWidget *>{home, third}));
    QVERIFY(QCoro::waitFor(std::move(replacedWait)).isNull());

    // removeAllAndPush leaves exactly one page; a page deleted from outside leaves too.
    auto *fourth = new QWidget;
    QCoro::Task<QVariant> deletedWait = nav.push(fourth);
    delete fourth;
    QCOMPARE(nav.top(), third);
    QVERIFY(QCoro::waitFor(std::move(deletedWait)).isNull());
    auto *only = new QWidget;
    nav.removeAllAndPush(only);
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.currentWidget(), only);
    QCOMPARE(Navigator::of(only), &nav);
}

void TestUiWidgets::homeBarEntries_data() {
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("current");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("previousEnabled");
    QTest::addColumn<bool>("nextEnabled");
    const auto split = [](const char *s) { return QString::fromUtf8(s).split(QLatin1Char(' ')); };
    QTest::newRow("0") << qint64(0) << 1 << QStringList() << false << false;
    QTest::newRow("6") << qint64(6) << 1 << split("共@6@条 < 1 >") << false << false;
    QTest::newRow("7 p1") << qint64(7) << 1 << split("共@7@条 < 1 2 >") << false << true;
    QTest::newRow("7 p2") << qint64(7) << 2 << split("共@7@条 < 1 2 >") << true << false;
    QTest::newRow("60") << qint64(60) << 3 << split("共@60@条 < 1 2 3 4 5 6 7 8 9 10 >") << true << true;
    QTest::newRow("66 c4") << qint64(66) << 4 << split("共@66@条 < 1 2 3 4 5 ... 11 >") << true << true;
    QTest::newRow("66 c5") << qint64(66) << 5 << split("共@66@条 < 1 ... 4 5 6 ... 11 >") << true << true;
    QTest::newRow("66 c7") << qint64(66) << 7 << split("共@66@条 < 1 ... 6 7 8 ... 11 >") << true << true;
    QTest::newRow("66 c8") << qint64(66) << 8 << split("共@66@条 < 1 ... 7 8 9 10 11 >") << true << true;
    QTest::newRow("66 c11") << qint64(66) << 11 << split("共@66@条 < 1 ... 7 8 9 10 11 >") << true << false;
}

void TestUiWidgets::homeBarEntries() {
    QFETCH(qint64, total);
    QFETCH(int, current);
    QFETCH(QStringList, texts);
    QFETCH(bool, previousEnabled);
    QFETCH(bool, nextEnabled);
    for (QString &t : texts)
        t.replace(QLatin1Char('@'), QLatin1Char(' '));

    HomePageBar bar;
    bar.setState(total, current);
    QCOMPARE(bar.texts(), texts);
    if (total == 0) {
        QVERIFY(!bar.settingsButton());
        return;
    }
    QVERIFY(bar.settingsButton());
    QCOMPARE(bar.settingsButton()->text(), QStringLiteral("系统设置"));
    QCOMPARE(bar.button("<")->isEnabled(), previousEnabled);
    QCOMPARE(bar.button(">")->isEnabled(), nextEnabled);

    // Exactly the current entry is marked; tapping it asks for that page again.
    int marked = 0;
    for (QPushButton *b : bar.entryButtons())
        marked += b->property("current").toBool() ? 1 : 0;
    QCOMPARE(marked, 1);
    QSignalSpy requested(&bar, &PageBarBase::pageRequested);
    bar.button(QString::number(current))->click();
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.at(0).at(0).toInt(), current);
    if (nextEnabled) {
        bar.button(">")->click();
        QCOMPARE(requested.at(1).at(0).toInt(), current + 1);
    }
}

void TestUiWidgets::historyBar() {
    HistoryPageBar bar;
    bar.setState(6, 1, 1);
    QVERIFY(bar.texts().isEmpty());

    bar.setState(120, 20, 7);
    QCOMPARE(bar.texts(),
             QString::fromUtf8("共 120 条|<<|<|1|...|6|7|8|...|20|>|>>").split(QLatin1Char('|')));
    QSignalSpy requested(&bar, &PageBarBase::pageRequested);
    bar.button("<<")->click();
    bar.button(">>")->click();
    QCOMPARE(requested.at(0).at(0).toInt(), 2);
    QCOMPARE(requested.at(1).at(0).toInt(), 12);

    bar.setState(7, 2, 2);
    QVERIFY(!bar.button(">")->isEnabled());
    QVERIFY(bar.button("<")->isEnabled());
}

void TestUiWidgets::sixDigitPagesReadable_data() {
    QTest::addColumn<bool>("history");
    QTest::addColumn<int>("current");
    QTest::newRow("history, first page") << true << 1;
    QTest::newRow("history, middle page") << true << 83334;
    QTest::newRow("history, last page") << true << 166667;
    QTest::newRow("home, last page") << false << 166667;
}

// A million records, six to a page: 166667 pages. Every page number is drawn whole, bold or
// not, and the bar lays its entries side by side without overlap.
void TestUiWidgets::sixDigitPagesReadable() {
    QFETCH(bool, history);
    QFETCH(int, current);
    HistoryPageBar historyBar;
    HomePageBar homeBar;
    PageBarBase *bar = history ? static_cast<PageBarBase *>(&historyBar) : &homeBar;
    if (history)
        historyBar.setState(1000000, 166667, current);
    else
        homeBar.setState(1000000, current);
    bar->resize(bar->sizeHint().width(), 60);
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
    QVERIFY(bar->texts().contains(QStringLiteral("166667")));

    int previousRight = -1;
    for (QPushButton *entry : bar->entryButtons()) {
        QFont bold = entry->font();
        bold.setBold(true);
        const int textWidth = QFontMetrics(bold).horizontalAdvance(entry->text());
        QVERIFY2(entry->width() >= textWidth + 8, qPrintable(QStringLiteral("%1: %2 px for %3 px of text")
                                                                 .arg(entry->text())
                                                                 .arg(entry->width())
                                                                 .arg(textWidth)));
        QVERIFY(entry->x() > previousRight);
        previousRight = entry->geometry().right();
        QVERIFY(bar->rect().contains(entry->geometry()));
    }
}

void TestUiWidgets::snackBars() {
    QWidget window;
    window.resize(800, 600);
    auto *child = new QWidget(&window);
    window.show();

    SnackBar::Options brief;
    brief.durationMs = 300;
    SnackBar *bar = SnackBar::show(child, QStringLiteral("文件夹不存在"), brief);
    QCOMPARE(SnackBar::current(&window), bar);
    QCOMPARE(bar->text(), QStringLiteral("文件夹不存在"));
    QVERIFY(bar->geometry().bottom() > window.height() / 2); // at the bottom of the window
    QTRY_VERIFY(SnackBar::current(&window) == nullptr);

    // The default stays 4 seconds; a newer bar replaces it.
    SnackBar *first = SnackBar::show(child, QStringLiteral("一"));
    QCOMPARE(first->durationMs(), 4000);
    QTest::qWait(200);
    QCOMPARE(SnackBar::current(&window), first);
    SnackBar::show(child, QStringLiteral("二"));
    QCOMPARE(SnackBar::current(&window)->text(), QStringLiteral("二"));

    // Tests shorten the default of the bars shown afterwards.
    SnackBar::setDefaultDurationForTesting(300);
    SnackBar *shortened = SnackBar::show(child, QStringLiteral("三"));
    QCOMPARE(shortened->durationMs(), 300);
    QTRY_VERIFY(SnackBar::current(&window) == nullptr);

    // The persistent bar stays until its action or its dismiss button.
    int actions = 0;
    SnackBar::Options persistent;
    persistent.persistent = true;
    persistent.actionText = QStringLiteral("重试");
    persistent.action = [&actions] { ++actions; };
    SnackBar *sticky = SnackBar::show(child, QStringLiteral("加载失败"), persistent);
    QCOMPARE(sticky->durationMs(), 0);
    QTest::qWait(1000); // well past the default
    QCOMPARE(SnackBar::current(&window), sticky);
    sticky->actionButton()->click();
    QCOMPARE(actions, 1);
    QVERIFY(SnackBar::current(&window) == nullptr);
    SnackBar *other = SnackBar::show(child, QStringLiteral("x"), persistent);
    other->dismissButton()->click();
    QVERIFY(SnackBar::current(&window) == nullptr);
    QCOMPARE(actions, 1);
}

void TestUiWidgets::overlayBlocksInput() {
    QWidget window;
    window.resize(800, 600);
    auto *button = new QPushButton(QStringLiteral("go"), &window);
    button->setGeometry(10, 10, 100, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicks(button, &QPushButton::clicked);

    WidgetUiBridge bridge(&window);
    LoadingUtil::setBridge(&bridge);
    LoadingUtil::showLoading(button);
    LoadingUtil::showLoading(button); // overlapping requests share one overlay
    QCOMPARE(window.findChildren<LoadingOverlay *>().size(), 1);
    LoadingOverlay *overlay = LoadingOverlay::current(&window);
    QVERIFY(overlay && overlay->isVisible());
    QCOMPARE(overlay->geometry(), window.rect());

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(overlay, Qt::LeftButton); // clicking the dimmed area does not close it
    QCOMPARE(clicks.count(), 0);
    QVERIFY(LoadingOverlay::current(&window));

    LoadingUtil::dismissLoading(button);
    QVERIFY(!LoadingOverlay::current(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);

    LoadingUtil::showToast(QStringLiteral("网络异常"));
    QVERIFY(Toast::current(&window));
    QCOMPARE(Toast::current(&window)->text(), QStringLiteral("网络异常"));
    LoadingUtil::setBridge(nullptr);
}

// At start the sign-in screen's overlay opens before the window is active (a window manager
// activates it later, or the teacher clicks it): closing it must hand the focus back to the
// field that had it, or the first keys the teacher types go nowhere.
void TestUiWidgets::overlayGivesFocusBackBeforeActivation() {
    QWidget window;
    window.resize(800, 600);
    auto *field = new QLineEdit(&window);
    field->setFocus(Qt::OtherFocusReason);
    QVERIFY(!window.isActiveWindow());
    QCOMPARE(window.focusWidget(), field);

    WidgetUiBridge bridge(&window);
    LoadingUtil::setBridge(&bridge);
    LoadingUtil::showLoading(field);
    QVERIFY(LoadingOverlay::current(&window));
    LoadingUtil::dismissLoading(field);
    LoadingUtil::setBridge(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!LoadingOverlay::current(&window));
    QCOMPARE(window.focusWidget(), field);

    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), field);
}

// The ring stays around its control when the control's card moves (the window is laid out
// again once a window manager has placed it), not only when the control itself moves.
void TestUiWidgets::focusRingMovesWithItsControl() {
    keyboard::install();
    QWidget window;
    window.resize(800, 600);
    auto *card = new QWidget(&window);
    card->setGeometry(0, 0, 300, 200);
    auto *field = new QLineEdit(card);
    field->setGeometry(10, 10, 200, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus(Qt::TabFocusReason);
    FocusRing *ring = keyboard::ringOf(&window);
    QVERIFY(ring);
    const auto framed = [&] {
        return ring->isVisible() && ring->geometry().contains(QRect(field->mapTo(&window, QPoint(0, 0)), field->size()));
    };
    QTRY_VERIFY(framed());
    card->move(250, 300);
    QTRY_VERIFY(framed());
    window.resize(900, 700);
    card->move(400, 350);
    QTRY_VERIFY(framed());
}

// The per-class overview frames the class the keyboard is on; the frame changes no pixel of
// the row's texts (it covered the first and last characters).
void TestUiWidgets::classOverviewFrameLeavesTextsAlone() {
    QWidget host;
    host.resize(700, 200);
    auto *col = new QVBoxLayout(&host);
    auto *before = new QPushButton(QStringLiteral("前"), &host);
    col->addWidget(before);
    auto *overview = new ClassOverview(&host);
    overview->setContentsMargins(20, 8, 20, 8);
    col->addWidget(overview);
    DownloadDatabase::ClassCounts one{QStringLiteral("一中"), QStringLiteral("三班"), 12, 3, 1, 4};
    DownloadDatabase::ClassCounts two{QStringLiteral("二中"), QStringLiteral("三班"), 9, 0, 0, 0};
    overview->setCounts({one, two});
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    before->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(before->hasFocus());
    const QImage plain = overview->grab().toImage();
    overview->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(overview->hasFocus());
    QCOMPARE(overview->currentRow(), 0);
    const QImage framed = overview->grab().toImage();
    QCOMPARE(framed.size(), plain.size());
    const qreal ratio = framed.devicePixelRatio();
    // The texts lie within the row, below its top and above its bottom edge.
    const QRect texts = overview->rowRect(0).adjusted(0, 3, 0, -3);
    int changed = 0;
    for (int y = 0; y < framed.height(); ++y)
        for (int x = 0; x < framed.width(); ++x)
            if (framed.pixel(x, y) != plain.pixel(x, y)) {
                ++changed;
                const QPoint at(int(x / ratio), int(y / ratio));
                QVERIFY2(!texts.contains(at), qPrintable(QStringLiteral("(%1, %2)").arg(at.x()).arg(at.y())));
            }
    QVERIFY(changed > 0); // the frame is drawn
}

namespace {
// Where the lines of text start when it is wrapped at width, as a word-wrapped label wraps.
QList<int> lineStarts(const QString &text, const QFont &font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();
    return starts;
}

// Whether a line starts strictly inside the span [from, from + length).
bool breaksInside(const QList<int> &starts, qsizetype from, qsizetype length) {
    return std::any_of(starts.begin(), starts.end(), [&](int s) { return s > from && s < from + length; });
}
} // namespace

// A merge message names students; a name is never broken across lines ("陈明/明").
void TestUiWidgets::namesStayWholeInMessages() {
    const QString name = QStringLiteral("欧阳明明");
    const QString text = QStringLiteral("缺少 4 名学生的报告：王五、李四、%1、赵六六").arg(name);
    const QString kept = SnackBar::keepWhole(text, {name, QStringLiteral("李四")});
    QCOMPARE(QString(kept).remove(SnackBar::wordJoiner), text);
    QFont font;
    font.setPixelSize(14);
    const QFontMetrics metrics(font);
    const qsizetype plainAt = text.indexOf(name);
    const QString joined = SnackBar::keepWhole(name, {name});
    const qsizetype keptAt = kept.indexOf(joined);
    QVERIFY(keptAt > 0);
    bool plainBroke = false;
    for (int width = metrics.horizontalAdvance(name) + 4; width < metrics.horizontalAdvance(text); ++width) {
        plainBroke = plainBroke || breaksInside(lineStarts(text, font, width), plainAt, name.size());
        QVERIFY2(!breaksInside(lineStarts(kept, font, width), keptAt, joined.size()), qPrintable(QString::number(width)));
    }
    QVERIFY(plainBroke); // without the joiners some width does break the name

    // The bar says the text as given.
    QWidget window;
    window.resize(400, 300);
    window.show();
    SnackBar::Options options;
    options.wholeWords = {name};
    SnackBar *bar = SnackBar::show(&window, text, options);
    QCOMPARE(bar->text(), text);
}

void TestUiWidgets::clockTurnsWithTheMinute() {
    // A clock 0.6 s before 11:59 turns to 12:00 ... and the greeting with it. The test moves
    // the clock itself, so how fast the machine runs does not matter: what counts is that the
    // first tick after the turn shows the new minute, and that ticks come at least every second.
    auto now = std::make_shared<QDateTime>(QDate(2025, 1, 5), QTime(11, 59, 59, 400));
    TimerUtils::setClock([now] { return *now; });

    TopBar::Options options;
    options.greeting = true;
    options.userName = QStringLiteral("王老师");
    options.entry = TopBar::Entry::SignOut;
    TopBar bar(options);
    QCOMPARE(bar.clock()->text(), QStringLiteral("2025.01.05 11:59")); // never empty, from the start
    QCOMPARE(bar.greetingLabel()->text(), QStringLiteral("王老师 上午好"));
    QCOMPARE(bar.entryButton()->text(), QStringLiteral("退出"));
    // Within a second of the turn: a precise timer of at most a second, running.
    QVERIFY(bar.clock()->timer().isActive());
    QVERIFY(bar.clock()->timer().interval() <= 1000);
    QCOMPARE(bar.clock()->timer().timerType(), Qt::PreciseTimer);

    QSignalSpy ticked(bar.clock(), &ClockLabel::ticked);
    QVERIFY(ticked.wait(30000)); // a tick before the turn changes nothing
    QCOMPARE(bar.clock()->text(), QStringLiteral("2025.01.05 11:59"));
    *now = now->addMSecs(600);
    QVERIFY(ticked.wait(30000)); // the first tick after it
    QCOMPARE(bar.clock()->text(), QStringLiteral("2025.01.05 12:00"));
    QCOMPARE(bar.greetingLabel()->text(), QStringLiteral("王老师 下午好"));
}

void TestUiWidgets::saveFolderDialogKeepsScreenFolder() {
    // The dialog shows the screen's own folder; a pick shows in the dialog only, and the
    // screen's folder and the store change on 确定 alone: 取消 leaves both as they were.
    auto picker = std::make_shared<ScriptedPicker>();
    FolderPicker::setInstance(picker);
    StorageService::setString(QStringLiteral("last_save_path"), QStringLiteral("/stored"));

    QWidget screen;
    screen.show();
    QString screenFolder = QStringLiteral("/stored");
    const auto setter = [&screenFolder](const QString &f) { screenFolder = f; };

    picker->replies = {QStringLiteral("/picked/one")};
    QCoro::Task<bool> first = SaveFolderDialog::run(&screen, screenFolder, setter);
    SaveFolderDialog *dialog = SaveFolderDialog::current();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("保存位置"));
    QVERIFY(dialog->pathField()->isReadOnly());
    QCOMPARE(dialog->path(), QStringLiteral("/stored"));
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), QStringLiteral("/picked/one"));
    QCOMPARE(screenFolder, QStringLiteral("/stored"));
    dialog->cancelButton()->click();
    QCOMPARE(QCoro::waitFor(std::move(first)), false);
    QCOMPARE(screenFolder, QStringLiteral("/stored"));
    QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QStringLiteral("/stored"));

    // Reopened: the screen's folder; a pick, then a cancelled picker, then 确定 stores the pick.
    picker->replies = {QStringLiteral("/picked/two"), std::nullopt};
    QCoro::Task<bool> second = SaveFolderDialog::run(&screen, screenFolder, setter);
    dialog = SaveFolderDialog::current();
    QCOMPARE(dialog->path(), QStringLiteral("/stored"));
    dialog->selectButton()->click();
    QTRY_COMPARE(dialog->path(), QStringLiteral("/picked/two"));
    dialog->selectButton()->click();
    QTRY_COMPARE(picker->calls, 3);
    QCOMPARE(dialog->path(), QStringLiteral("/picked/two"));
    dialog->okButton()->click();
    QCOMPARE(QCoro::waitFor(std::move(second)), true);
    QCOMPARE(screenFolder, QStringLiteral("/picked/two"));
    QCOMPARE(StorageService::getString(QStringLiteral("last_save_path")), QStringLiteral("/picked/two"));

    // Nothing to show: the platform's default folder.
    QCoro::Task<bool> third = SaveFolderDialog::run(&screen, QString(), setter);
    QCOMPARE(SaveFolderDialog::current()->path(), platform::defaultSaveFolder());
    SaveFolderDialog::current()->cancelButton()->click();
    QCOMPARE(QCoro::waitFor(std::move(third)), false);
}

void TestUiWidgets::saveFolderDialogOpenFolder() {
    auto files = std::make_shared<RecordingFileManager>();
    platform::setFileManager(files);
    QTemporaryDir existing;
    QWidget screen;
    screen.resize(800, 600);
    screen.show();

    QCoro::Task<bool> open = SaveFolderDialog::run(&screen, existing.path(), {});
    SaveFolderDialog *dialog = SaveFolderDialog::current();
    dialog->openFolderButton()->click();
    QTRY_COMPARE(files->folders, QStringList{QFileInfo(existing.path()).absoluteFilePath()});
    QVERIFY(dialog->isVisible()); // stays open
    QVERIFY(!SnackBar::current(&screen));
    dialog->reject();
    QCoro::waitFor(std::move(open));

    QCoro::Task<bool> missing =
        SaveFolderDialog::run(&screen, existing.path() + QStringLiteral("/absent"), {});
    SaveFolderDialog::current()->openFolderButton()->click();
    QVERIFY(SnackBar::current(&screen));
    QCOMPARE(SnackBar::current(&screen)->text(), QStringLiteral("文件夹不存在"));
    QCOMPARE(files->folders.size(), 1);
    SaveFolderDialog::current()->reject();
    QCoro::waitFor(std::move(missing));

    // No file manager could be started: the window says so, with the folder.
    platform::setFileManager(std::make_shared<FailingFileManager>());
    QCoro::Task<bool> refused = SaveFolderDialog::run(&screen, existing.path(), {});
    SaveFolderDialog::current()->openFolderButton()->click();
    QTRY_VERIFY(SnackBar::current(&screen));
    QCOMPARE(SnackBar::current(&screen)->text(),
             QStringLiteral("无法打开文件夹：") + QFileInfo(existing.path()).absoluteFilePath());
    SaveFolderDialog::current()->reject();
    QCoro::waitFor(std::move(refused));
}

void TestUiWidgets::dialogsStandOut_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"question", "save folder", "harvest progress"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestUiWidgets::dialogsStandOut() {
    QFETCH(QString, kind);
    QWidget screen;
    screen.resize(800, 600);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const int lightBefore = QColor(screen.grab().toImage().pixel(10, 300)).lightness();

    QPointer<QDialog> dialog;
    if (kind == QLatin1String("question"))
        dialog =
            new ConfirmDialog(&screen, QStringLiteral("退出账户"), QStringLiteral("确定要退出当前账号吗？"),
                              QStringLiteral("退出"), Theme::signOut);
    else if (kind == QLatin1String("save folder"))
        dialog = new SaveFolderDialog(&screen, QDir::tempPath(), {});
    else
        dialog = new HarvestProgressDialog(&screen);
    QVERIFY(!DialogShade::shown(&screen));
    dialog->open();
    QTRY_VERIFY(dialog->isVisible());

    // The window behind is dimmed all over, and the dialog has an edge of its own.
    DialogShade *shade = DialogShade::shown(&screen);
    QVERIFY(shade);
    QCOMPARE(shade->geometry(), screen.rect());
    const int lightAfter = QColor(screen.grab().toImage().pixel(10, 300)).lightness();
    QVERIFY2(lightAfter < lightBefore - 30,
             qPrintable(QStringLiteral("%1 -> %2").arg(lightBefore).arg(lightAfter)));
    const QImage face = dialog->grab().toImage();
    QCOMPARE(QColor(face.pixel(0, face.height() / 2)), Theme::dialogBorder);
    QCOMPARE(QColor(face.pixel(face.width() / 2, 0)), Theme::dialogBorder);

    dialog->done(QDialog::Rejected); // the progress dialog refuses reject()
    QTRY_VERIFY(!DialogShade::shown(&screen));
    delete dialog;
    QTRY_VERIFY(screen.findChildren<DialogShade *>().isEmpty());
}

QTEST_MAIN(TestUiWidgets)
#include "tst_ui_widgets.moc"
