#include "app/main_window.h"
#include "widgets/keyboard_focus.h"

#include "app/desktop_notice.h"
#include "app/run_end_notifier.h"

#include "core/api/session_guard.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/splash_page.h"
#include "widgets/loading_overlay.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/ui_log.h"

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

MainWindow::~MainWindow() {
    if (LoadingUtil::bridge() == m_bridge.get())
        LoadingUtil::setBridge(nullptr);
}
