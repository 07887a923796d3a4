#include "views/splash_page.h"

#include "core/api/session_guard.h"
#include "core/utils/async.h"
#include "views/home_page.h"
#include "views/login_page.h"
#include "widgets/clock_label.h"
#include "widgets/navigator.h"
#include "widgets/theme.h"
#include "widgets/ui_log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>

namespace {

// Reference for the opt-in start-up report below: taken during static initialisation, just
// before main, so it covers everything the program itself does up to the first frame.
const auto g_processStart = std::chrono::steady_clock::now();

int g_delayMs = 0;

// With LEXORIA_REPORT_FIRST_FRAME set, prints "first-frame-ms <n>" once, when the splash page
// has painted for the first time (bench/startup reads it).
class FirstFrameReporter : public QObject {
public:
    using QObject::QObject;

    static void attachIfWanted(QWidget *page) {
        static bool attached = false;
        if (attached || !qEnvironmentVariableIsSet("LEXORIA_REPORT_FIRST_FRAME"))
            return;
        attached = true;
        page->installEventFilter(new FirstFrameReporter(page));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // The painted pass is flushed to the window before the loop turns again.
            QTimer::singleShot(0, this, [this] {
                const auto elapsed = std::chrono::steady_clock::now() - g_processStart;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
                std::printf("first-frame-ms %lld\n", static_cast<long long>(ms));
                std::fflush(stdout);
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

void SplashPage::setDelayForTesting(int milliseconds) {
    g_delayMs = milliseconds;
}

int SplashPage::delayMs() {
    return g_delayMs > 0 ? g_delayMs : defaultDelayMs;
}

SplashPage::SplashPage(download::Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("splashPage"));
    Theme::setBackground(this, Qt::white);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 24, 16);
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    m_clock = new ClockLabel(this);
    top->addWidget(m_clock);
    col->addLayout(top);
    col->addStretch(1);

    auto *title = new QLabel(QStringLiteral("Lexoria"), this);
    title->setObjectName(QStringLiteral("splashTitle"));
    title->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(title, 30, true, Theme::brand);
    col->addWidget(title);
    col->addSpacing(20);
    auto *subtitle = new QLabel(QStringLiteral("作业扫描客户端"), this);
    subtitle->setObjectName(QStringLiteral("splashSubtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(subtitle, 18, false, Theme::grey);
    col->addWidget(subtitle);
    col->addStretch(1);
    FirstFrameReporter::attachIfWanted(this);

    // Not tied to this page on purpose: the check itself tests whether the page still exists.
    QPointer<SplashPage> self = this;
    // Precise: a coarse timer may end the splash up to 5% early.
    QTimer::singleShot(delayMs(), Qt::PreciseTimer, qApp, [self] {
        if (self)
            lexoria::detach(self->checkLoginStatus(), "splash: check login status");
    });
}

QCoro::Task<> SplashPage::checkLoginStatus() {
    QPointer<SplashPage> self = this;
    // The guard's answer: a stored sign-in counts only with a readable token.
    QCoro::Task<bool> checking = SessionGuard::instance().resumeStoredSignIn();
    const bool signedIn = co_await checking;
    if (!self)
        co_return;
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    if (signedIn)
        nav->replace(new HomePage(m_options));
    else
        nav->replace(new LoginPage(m_options));
}
