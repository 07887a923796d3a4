// Drives the screens against the demo service and saves what a user sees as PNGs:
// splash.png, login.png, home.png, save_folder.png, sign_out.png, messages.png, and, after real
// downloads, history_reasons.png (failed records with their reasons), class_overview.png
// (the per-class overview during a large run) and class_print.png (a class of a project of two
// schools printed into one PDF). Run under xvfb-run by scripts/screenshots.sh;
// the folder comes from argv[1] or LEXORIA_SCREENSHOT_DIR.

#include "app/main_window.h"
#include "core/api/http_client.h"
#include "core/download/runs.h"
#include "core/storage/download_database.h"
#include "core/utils/loading_util.h"
#include "demo_server.h"
#include "ui_test_util.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/scope_page.h"
#include "widgets/class_overview.h"
#include "widgets/confirm_dialog.h"
#include "widgets/navigator.h"
#include "widgets/network_settings_dialog.h"
#include "widgets/page_bar.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/server_settings_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"
#include "widgets/top_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <QListWidget>
#include <functional>

namespace {

bool waitUntil(const std::function<bool()> &condition, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Set for a pass at another size or scale ("_1024x640", "_2x"): written beside the others.
QString &nameSuffix() {
    static QString suffix;
    return suffix;
}

bool save(const QImage &image, const QString &dir, const QString &name) {
    QString named = name;
    named.insert(named.lastIndexOf(QLatin1Char('.')), nameSuffix());
    const QString path = QDir(dir).filePath(named);
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", qPrintable(path));
    return ok;
}

// The window with its dialog over it, as the display shows them (the window dimmed by the
// dialog's shade, the dialog with its edge).
QImage withDialog(QWidget *window) {
    QTest::qWait(300); // the dialog's first frame
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    return window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// The window's pixels as the display shows them.
QImage windowAsShown(QWidget *window) {
    return window->screen()->grabWindow(window->winId()).toImage();
}

// The project's "下载" on the home screen (paging as a teacher would), then "开始下载"; the
// history screen it hands over to. With a shot, the scope screen is saved first, once its
// report list is read and a class is picked.
HistoryDownloadPage *harvestToHistory(HomePage *home, const QString &projectId,
                                      std::function<void(ScopePage *)> shot = {}) {
    Navigator *nav = Navigator::of(home);
    ProjectRow *target = nullptr;
    for (int page = 1; page <= 3 && !target; ++page) {
        if (!waitUntil([&] { return home->loadsInFlight() == 0 && !home->rows().isEmpty(); }))
            return nullptr;
        for (ProjectRow *row : home->rows())
            if (row->item().id == projectId)
                target = row;
        if (!target) {
            QCoro::waitFor(home->getProjectList(page + 1));
        }
    }
    if (!target)
        return nullptr;
    target->downloadButton()->click();
    ScopePage *scope = nullptr;
    if (!waitUntil([&] { return (scope = qobject_cast<ScopePage *>(nav->top())) != nullptr; }))
        return nullptr;
    if (shot) {
        if (!waitUntil([&] { return scope->reportList().has_value(); }, 60000))
            return nullptr;
        shot(scope);
    }
    scope->startButton()->click();
    HistoryDownloadPage *history = nullptr;
    if (!waitUntil([&] { return (history = qobject_cast<HistoryDownloadPage *>(nav->top())) != nullptr; },
                   120000))
        return nullptr;
    return history;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    Theme::apply(app);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("LEXORIA_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        std::fprintf(stderr, "usage: ui_screenshots OUTPUT_DIR\n");
        return 2;
    }
    QDir().mkpath(dir);

    demo::DemoServer server;
    server.start();
    server.seedDefault();
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(server.baseUrl());
    HttpClient::init(settings);
    StorageService::setProfile(QStringLiteral("screenshots"));
    uitest::freshStore();
    StorageService::setString(QStringLiteral("last_save_path"),
                                 QStringLiteral("/home/teacher/download/pdf"));
    DownloadDatabase::prepareEngine();
    QTemporaryDir dbDir;
    DownloadDatabase::instance().setDatabasePath(dbDir.filePath(QStringLiteral("report.db")));

    // LEXORIA_SCREENSHOT_MINIMUM=1: every screen at the window's minimum size (1024 x 640),
    // the size at which nothing may be cut (run it again with QT_SCALE_FACTOR=2 for 2x).
    nameSuffix() = qEnvironmentVariable("LEXORIA_SCREENSHOT_SUFFIX");
    const bool atMinimum = qEnvironmentVariable("LEXORIA_SCREENSHOT_MINIMUM") == QLatin1String("1");

    bool ok = true;
    MainWindow root;
    if (atMinimum)
        root.resize(root.minimumSize());
    root.show();
    ok &= QTest::qWaitForWindowExposed(&root);
    QTest::qWait(400);
    ok &= save(root.grab().toImage(), dir, QStringLiteral("splash.png"));

    ok &= waitUntil([&] { return qobject_cast<LoginPage *>(root.navigator()->top()) != nullptr; });
    auto *login = qobject_cast<LoginPage *>(root.navigator()->top());
    ok &= waitUntil([] { return !LoadingUtil::isShowing(); });
    QTest::qWait(300);
    login->accountField()->setText(QStringLiteral("demo"));
    login->passwordField()->setText(QStringLiteral("demo123"));
    login->rememberBox()->setChecked(true);
    ok &= save(root.grab().toImage(), dir, QStringLiteral("login.png"));

    // "网络设置" from the sign-in screen, filled in as for a school proxy, then cancelled.
    login->networkSettingsEntry()->click();
    NetworkSettingsDialog *network = nullptr;
    ok &= waitUntil(
        [&] { return (network = root.findChild<NetworkSettingsDialog *>()) && network->isVisible(); });
    if (network) {
        network->manualChoice()->click();
        network->hostField()->setText(QStringLiteral("proxy.school.cn"));
        network->portField()->setText(QStringLiteral("8080"));
        network->userField()->setText(QStringLiteral("li.laoshi"));
        network->passwordField()->setText(QStringLiteral("secret"));
        network->capBox()->setValue(2000);
        network->okButton()->setFocus();
        ok &= save(withDialog(&root), dir, QStringLiteral("network_settings.png"));
        network->reject();
    }
    QTest::qWait(200);

    // "服务器设置" from the sign-in screen, with an address it refuses.
    login->serverSettingsEntry()->click();
    ServerSettingsDialog *serverDialog = nullptr;
    ok &= waitUntil([&] { return (serverDialog = root.findChild<ServerSettingsDialog *>()) && serverDialog->isVisible(); });
    if (serverDialog) {
        ok &= save(withDialog(&root), dir, QStringLiteral("server_settings.png"));
        serverDialog->addressField()->setText(QStringLiteral("http://pigai.school.cn/api"));
        serverDialog->okButton()->click();
        ok &= waitUntil([&] { return serverDialog->refusalLabel()->isVisible(); });
        ok &= save(withDialog(&root), dir, QStringLiteral("server_settings_refused.png"));
        serverDialog->reject();
    }
    QTest::qWait(200);

    // The keyboard's focus on the filled "登录" button.
    root.activateWindow();
    ok &= QTest::qWaitForWindowActive(&root);
    login->loginButton()->setFocus(Qt::TabFocusReason);
    QTest::qWait(200);
    ok &= save(root.grab().toImage(), dir, QStringLiteral("focus_ring.png"));

    login->loginButton()->click();
    HomePage *home = nullptr;
    ok &= waitUntil([&] {
        home = qobject_cast<HomePage *>(root.navigator()->top());
        return home && home->loadsInFlight() == 0 && !home->rows().isEmpty() && !LoadingUtil::isShowing();
    });
    QTest::qWait(1200); // counts and one clock tick
    ok &= save(root.grab().toImage(), dir, QStringLiteral("home.png"));

    if (home && home->pageBar()->settingsButton()) {
        home->pageBar()->settingsButton()->click();
        QTest::qWait(500);
        if (SaveFolderDialog *dialog = SaveFolderDialog::current()) {
            ok &= save(withDialog(&root), dir, QStringLiteral("save_folder.png"));
            dialog->reject();
        } else {
            ok = false;
        }
    }
    QTest::qWait(200);

    if (home) {
        home->topBar()->entryButton()->click();
        ConfirmDialog *confirm = nullptr;
        ok &=
            waitUntil([&] { return (confirm = root.findChild<ConfirmDialog *>()) && confirm->isVisible(); });
        if (confirm) {
            ok &= save(withDialog(&root), dir, QStringLiteral("sign_out.png"));
            confirm->reject();
        }
        QTest::qWait(200);
        SnackBar::Options options;
        options.persistent = true;
        options.actionText = QStringLiteral("打开");
        SnackBar::show(home, QStringLiteral("导出成功：/home/teacher/期中作文.xls"), options);
        Toast::show(home, QStringLiteral("网络异常"));
        QTest::qWait(200);
        ok &= save(root.grab().toImage(), dir, QStringLiteral("messages.png"));
        SnackBar::current(home)->dismiss();
    }

    // Real downloads from here on, into a folder of our own.
    QTemporaryDir saveRoot;
    StorageService::setString(QStringLiteral("last_save_path"), saveRoot.path());
    if (home) {
        HistoryDownloadPage *history = harvestToHistory(home, QStringLiteral("1005"));
        ok &= history != nullptr;
        if (history) {
            ok &= waitUntil([] { return download::Runs::instance().running().isEmpty(); }, 60000);
            ok &= waitUntil([&] { return history->model()->completedCount() == QStringLiteral("4"); });
            QTest::qWait(1200);
            ok &= save(windowAsShown(&root), dir, QStringLiteral("history_reasons.png"));
            history->topBar()->entryButton()->click();
            ok &= waitUntil([&] { return root.navigator()->top() == home; });
        }
        history = harvestToHistory(home, QStringLiteral("1004"), [&](ScopePage *scope) {
            // All classes, as the screen opens; "全部" stays the choice of the run.
            QTest::qWait(300);
            ok &= save(windowAsShown(&root), dir, QStringLiteral("scope.png"));
            if (scope->classList()->count() > 1) {
                scope->classList()->item(1)->setCheckState(Qt::Checked);
                QTest::qWait(300);
                ok &= save(windowAsShown(&root), dir, QStringLiteral("scope_classes.png"));
                QTest::mouseClick(scope->classButton(), Qt::LeftButton);
            }
        });
        ok &= history != nullptr;
        if (history) {
            // Mid-run: some classes further than others.
            ok &= waitUntil([&] { return history->model()->completedCount().toInt() >= 900; }, 120000);
            history->classOverviewToggle()->click();
            ok &= waitUntil([&] { return history->classOverview()->counts().size() == 5; });
            QTest::mouseClick(history->classOverview(), Qt::LeftButton, {},
                              history->classOverview()->rowRect(1).center());
            ok &= waitUntil([&] { return history->model()->classFilter().has_value(); });
            QTest::qWait(600);
            ok &= save(windowAsShown(&root), dir, QStringLiteral("class_overview.png"));
            ok &= waitUntil([] { return download::Runs::instance().running().isEmpty(); }, 180000);
            history->topBar()->entryButton()->click();
            ok &= waitUntil([&] { return root.navigator()->top() == home; });
        }
        // A project of two schools: its 三班 are two classes; one of them printed.
        history = harvestToHistory(home, QStringLiteral("1001"));
        ok &= history != nullptr;
        if (history) {
            ok &= waitUntil([] { return download::Runs::instance().running().isEmpty(); }, 60000);
            ok &= waitUntil([&] { return history->model()->completedCount() == QStringLiteral("120"); });
            history->classOverviewToggle()->click();
            ok &= waitUntil([&] { return history->classOverview()->counts().size() == 4; });
            QTest::mouseClick(history->classOverview(), Qt::LeftButton, {},
                              history->classOverview()->rowRect(2).center());
            ok &= waitUntil([&] { return history->printClassButton()->isEnabled(); });
            history->newSheetBox()->setChecked(true);
            QSignalSpy printed(history, &HistoryDownloadPage::printFinished);
            history->printClassButton()->click();
            ok &= printed.wait(60000);
            QTest::qWait(600);
            ok &= save(windowAsShown(&root), dir, QStringLiteral("class_print.png"));
        }
    }
    return ok ? 0 : 1;
}
