#include "app/main_window.h"
#include "widgets/keyboard_focus.h"

#include "app/desktop_notice.h"
#include "app/run_end_notifier.h"

#include "core/api/session_guard.h"
#include "core/download/runs.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/splash_page.h"
#include "widgets/confirm_dialog.h"
#include "widgets/loading_overlay.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_log.h"

#include <QCloseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace {
QWidget *screenForRoute(const QString &route, const download::Options &options) {
    if (route == QLatin1String("/"))
        return new SplashPage(options);
    if (route == QLatin1String("/login"))
        return new LoginPage(options);
    if (route == QLatin1String("/home"))
        return new HomePage(options);
    qCWarning(lcUi).noquote() << "unknown route" << route;
    return nullptr;
}
} // namespace

MainWindow::MainWindow(const QString &initialRoute, download::Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    Theme::initResources();
    // Enter on a focused button, and a visible ring around the keyboard's focus, everywhere.
    keyboard::install();
    setWindowTitle(QStringLiteral("Lexoria"));
    resize(1280, 800);
    setMinimumSize(1024, 640);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);

    m_bridge = std::make_unique<WidgetUiBridge>(this);
    LoadingUtil::setBridge(m_bridge.get());

    // An ended sign-in sends every screen back to the sign-in screen. Downloads run on: they
    // belong to no screen and their links need no token.
    connect(&SessionGuard::instance(), &SessionGuard::expired, this, &MainWindow::returnToSignIn);
    new RunEndNotifier(this, DesktopNotice::create(this));
    // The history file is first read by whichever screen comes first; the note shows over it.
    connect(&DownloadEvents::instance(), &DownloadEvents::historyRecovered, this,
            &MainWindow::showHistoryRecovery);

    if (QWidget *first = screenForRoute(initialRoute, m_options))
        m_navigator->replace(first);
    lexoria::detach(SessionGuard::instance().resumeStoredSignIn(), "start-up sign-in check");
    showHistoryRecovery(); // one found before the window was made
}

void MainWindow::showHistoryRecovery() {
    const std::optional<DatabaseRecovery> note = DownloadDatabase::instance().takeRecoveryNote();
    if (!note)
        return;
    SnackBar::Options options;
    options.persistent = true; // it names a file the teacher may want to note down
    SnackBar::show(this, note->message(), options);
}

void MainWindow::returnToSignIn() {
    // The splash reads the cleared flag and opens the sign-in screen itself.
    if (qobject_cast<SplashPage *>(m_navigator->top()))
        return;
    // The old screens go at once, not at the next turn of the loop: their operations that
    // resume with this refusal find them gone and show nothing over the sign-in screen.
    const QList<QWidget *> old = m_navigator->pages();
    m_navigator->removeAllAndPush(new LoginPage(m_options));
    for (QWidget *page : old)
        delete page;
}

QString MainWindow::closeQuestion() {
    const download::Runs &runs = download::Runs::instance();
    int done = 0;
    int total = 0;
    for (qint64 projectId : runs.running()) {
        if (const std::optional<download::RunProgress> progress = runs.progress(projectId)) {
            done += progress->done;
            total += progress->total;
        }
    }
    const QString counts = total > 0 ? QStringLiteral("（%1/%2）").arg(done).arg(total) : QString();
    return QStringLiteral("下载仍在进行%1。退出后剩余的下次启动时继续。").arg(counts);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    if (m_leaving || download::Runs::instance().running().isEmpty()) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // Asked already, or stopping: the window closes once the runs have ended.
    if (m_asking || m_stopping)
        return;
    lexoria::detach(askBeforeClosing(), "close question");
}

QCoro::Task<> MainWindow::askBeforeClosing() {
    QPointer<MainWindow> self = this;
    m_asking = true;
    auto asking = ConfirmDialog::ask(this, QStringLiteral("下载仍在进行"), closeQuestion(), QStringLiteral("退出"),
                                     Theme::accent, QStringLiteral("继续下载"));
    const bool leave = co_await asking;
    if (!self)
        co_return;
    m_asking = false;
    if (!leave)
        co_return;
    m_stopping = true;
    download::Runs &runs = download::Runs::instance();
    runs.stopAllForExit();
    SnackBar::Options options;
    options.persistent = true;
    SnackBar::show(this, QStringLiteral("正在停止下载…"), options);
    auto ending = runs.allEnded();
    co_await ending;
    if (!self)
        co_return;
    m_leaving = true;
    close();
}

MainWindow::~MainWindow() {
    if (LoadingUtil::bridge() == m_bridge.get())
        LoadingUtil::setBridge(nullptr);
}
