/*
 * Builds the root window in a fixed order: navigator first, then the bridge the core's loading and
 * toast calls go through, then the routes, and last the first screen, so a page can use all three
 * while it is being constructed.
 */
#include "app/my_app.h"

#include "app/routes.h"
#include "core/utils/loading_util.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "views/splash_page.h"
#include "widgets/loading_overlay.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"

#include <QVBoxLayout>

namespace {
QPointer<MyApp> g_instance;
}

MyApp::MyApp(const QString &initialRoute, QWidget *parent) : QWidget(parent) {
    Theme::initResources();
    g_instance = this;
    setWindowTitle(QStringLiteral("Lexoria"));
    resize(1280, 800);
    setMinimumSize(1024, 640);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);

    m_bridge = std::make_unique<WidgetUiBridge>(this);
    LoadingUtil::setBridge(m_bridge.get());

    registerRoutes();
    if (QWidget *first = Routes::create(initialRoute))
        m_navigator->replace(first);
}

MyApp::~MyApp() {
    // The core holds a bare pointer, so it is cleared before m_bridge is freed; a bridge installed
    // later by someone else stays.
    if (LoadingUtil::bridge() == m_bridge.get())
        LoadingUtil::setBridge(nullptr);
}

MyApp *MyApp::instance() { return g_instance; }

void MyApp::registerRoutes() {
    Routes::registerRoute(Routes::splash, [] { return new SplashPage; });
    Routes::registerRoute(Routes::login, [] { return new LoginPage; });
    Routes::registerRoute(Routes::home, [] { return new HomePage; });
}
