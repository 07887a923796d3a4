// Drives the screens against the demo service and saves what a user sees as PNGs:
// splash.png, login.png, home.png, save_folder.png, sign_out.png, messages.png. Run under xvfb-run by
// scripts/screenshots.sh; the folder comes from argv[1] or LEXORIA_SCREENSHOT_DIR.

#include "core/network/http_client.h"
#include "core/storage/download_database.h"
#include "core/utils/loading_util.h"
#include "demo_server.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "app/my_app.h"
#include "ui_test_util.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/confirm_dialog.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/toast.h"
#include "widgets/top_bar.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdio>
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

bool save(const QImage &image, const QString &dir, const QString &name) {
    const QString path = QDir(dir).filePath(name);
    const bool ok = image.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED to write", qPrintable(path));
    return ok;
}

// The window with a dialog drawn over it the way the dialog appears: centred, the window
// behind it slightly dimmed, with a thin frame.
QImage withDialog(QWidget *window, QWidget *dialog) {
    QImage image = window->grab().toImage();
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0, 0, 0, 60));
    const QPixmap d = dialog->grab();
    const QPoint at((image.width() / image.devicePixelRatio() - d.width() / d.devicePixelRatio()) / 2,
                    (image.height() / image.devicePixelRatio() - d.height() / d.devicePixelRatio()) / 2);
    p.drawPixmap(at, d);
    p.setPen(QColor("#C0C4CC"));
    p.drawRect(QRect(at, d.size() / d.devicePixelRatio()).adjusted(0, 0, -1, -1));
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    Theme::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("LEXORIA_SCREENSHOT_DIR");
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
    StorageService::saveSpString(QStringLiteral("last_save_path"), QStringLiteral("/home/teacher/download/pdf"));
    DownloadDatabase::prepareEngine();
    QTemporaryDir dbDir;
    DownloadDatabase::instance().setDatabasePath(dbDir.filePath(QStringLiteral("report.db")));

    bool ok = true;
    MyApp root;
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
            ok &= save(withDialog(&root, dialog), dir, QStringLiteral("save_folder.png"));
            dialog->reject();
        } else {
            ok = false;
        }
    }
    QTest::qWait(200);

    if (home) {
        home->topBar()->entryButton()->click();
        ConfirmDialog *confirm = nullptr;
        ok &= waitUntil([&] { return (confirm = root.findChild<ConfirmDialog *>()) && confirm->isVisible(); });
        if (confirm) {
            ok &= save(withDialog(&root, confirm), dir, QStringLiteral("sign_out.png"));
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
    }
    return ok ? 0 : 1;
}
