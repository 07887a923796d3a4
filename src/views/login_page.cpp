#include "views/login_page.h"

#include "core/errors.h"
#include "core/signin/auth_service.h"
#include "core/api/session_guard.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "views/home_page.h"
#include "widgets/floating_panel.h"
#include "widgets/navigator.h"
#include "widgets/network_settings_dialog.h"
#include "widgets/server_settings_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"
#include "widgets/ui_log.h"

#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A gap, a message of two lines and a gap.
constexpr int messageRoom = 88;
} // namespace

LoginPage::LoginPage(download::Options options, QWidget *parent) : QWidget(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("loginPage"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    TopBar::Options bar;
    bar.title = QStringLiteral("Lexoria");
    bar.height = 60;
    m_topBar = new TopBar(bar, this);
    col->addWidget(m_topBar);

    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("loginBody"));
    Theme::setSignInBackground(body);
    auto *halves = new QHBoxLayout(body);
    // The bottom margin is the room of a message of up to two lines: one that appears (a
    // refused sign-in) lies there, and the card, centred above it, stays under the mouse.
    halves->setContentsMargins(80, 40, 80, messageRoom);
    FloatingPanel::reserveMessageSpace(this, messageRoom);
    halves->setSpacing(0);

    auto *left = new QWidget(body);
    auto *leftCol = new QVBoxLayout(left);
    leftCol->addStretch(1);
    auto *welcome = new QLabel(QStringLiteral("欢迎使用"), left);
    Theme::setTextStyle(welcome, 28);
    auto *product = new QLabel(QStringLiteral("作文精批报告"), left);
    Theme::setTextStyle(product, 36, true, Theme::brand);
    leftCol->addWidget(welcome);
    leftCol->addSpacing(8);
    leftCol->addWidget(product);
    leftCol->addStretch(1);
    halves->addWidget(left, 1);

    auto *right = new QWidget(body);
    auto *rightCol = new QVBoxLayout(right);
    rightCol->addStretch(1);
    auto *centreRow = new QHBoxLayout;
    centreRow->addStretch(1);
    centreRow->addWidget(buildAccountLoginForm());
    centreRow->addStretch(1);
    rightCol->addLayout(centreRow);
    rightCol->addStretch(1);
    halves->addWidget(right, 1);
    col->addWidget(body, 1);

    if (SessionGuard::instance().takeNotice()) {
        // Sent back by an ended sign-in: the account is filled in whatever "isMima" says.
        m_account->setText(preferences::account());
        // Once the screen is in its window, after whatever the closed screens said last.
        QTimer::singleShot(0, this, [this] { SnackBar::show(this, SessionGuard::expiredMessage); });
    }

    loadSavedAccount();
}

QWidget *LoginPage::buildAccountLoginForm() {
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedWidth(400);
    Theme::setSignInCardStyle(card);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(Theme::cardShadow);
    card->setGraphicsEffect(shadow);

    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(32, 28, 32, 32);
    col->setSpacing(18);

    auto *header = new QHBoxLayout;
    auto *heading = new QLabel(QStringLiteral("账号登录"), card);
    Theme::setTextStyle(heading, 20);
    header->addWidget(heading);
    header->addStretch(1);
    auto *code = new QLabel(card);
    code->setObjectName(QStringLiteral("codePicture"));
    code->setPixmap(Theme::picture(Theme::iconCode, 35));
    code->setFixedSize(35, 35);
    header->addWidget(code);
    col->addLayout(header);

    m_account = new QLineEdit(card);
    m_account->setObjectName(QStringLiteral("accountField"));
    m_account->setPlaceholderText(QStringLiteral("账号/手机号"));
    m_account->setAccessibleName(QStringLiteral("账号"));
    col->addWidget(m_account);

    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(QStringLiteral("密码"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(QStringLiteral("密码"));
    col->addWidget(m_password);

    m_remember = new QCheckBox(QStringLiteral("记住密码"), card);
    m_remember->setObjectName(QStringLiteral("rememberBox"));
    m_remember->setAccessibleName(QStringLiteral("记住密码"));
    col->addWidget(m_remember);

    // Without a credential store the password and the token live in memory for this run.
    if (StorageService::isOpen() && StorageService::credentialsInMemoryOnly()) {
        m_credentialNotice =
            new QLabel(QStringLiteral("系统凭据存储不可用：无法记住密码，登录只在本次运行期间有效"), card);
        m_credentialNotice->setObjectName(QStringLiteral("credentialNotice"));
        m_credentialNotice->setWordWrap(true);
        Theme::setTextStyle(m_credentialNotice, 13, false, Theme::secondaryText);
        col->addWidget(m_credentialNotice);
    }

    m_login = new QPushButton(QStringLiteral("登录"), card);
    m_login->setObjectName(QStringLiteral("loginButton"));
    m_login->setAutoDefault(false);
    m_login->setDefault(false);
    m_login->setAccessibleName(QStringLiteral("登录")); // also while it shows only the spinner
    m_login->setCursor(Qt::PointingHandCursor);
    m_login->setFixedHeight(46);
    auto *inButton = new QHBoxLayout(m_login);
    inButton->setContentsMargins(0, 0, 0, 0);
    m_spinner = new Spinner(m_login, 24, Qt::white);
    inButton->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    col->addWidget(m_login);

    // A school proxy has to be set before the first request of the sign-in can pass.
    // So does the school's own service address.
    auto *networkRow = new QHBoxLayout;
    networkRow->addStretch(1);
    m_serverSettings = ServerSettingsDialog::entryButton(card);
    networkRow->addWidget(m_serverSettings);
    networkRow->addSpacing(12);
    m_networkSettings = NetworkSettingsDialog::entryButton(card);
    networkRow->addWidget(m_networkSettings);
    col->addLayout(networkRow);
    connect(m_networkSettings, &QPushButton::clicked, this,
            [this] { lexoria::detach(NetworkSettingsDialog::run(this), "login: network settings"); });
    connect(m_serverSettings, &QPushButton::clicked, this,
            [this] { lexoria::detach(changeServer(), "login: server settings"); });

    // Enter in either field signs in, as the button does.
    const auto signIn = [this] {
        if (!m_busy)
            lexoria::detach(handleAccountLogin(), "login: sign in");
    };
    connect(m_login, &QPushButton::clicked, this, signIn);
    connect(m_account, &QLineEdit::returnPressed, this, signIn);
    connect(m_password, &QLineEdit::returnPressed, this, signIn);
    return card;
}

void LoginPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (m_keyRequested)
        return;
    m_keyRequested = true;
    // The teacher starts typing at once: the account field has the focus.
    m_account->setFocus(Qt::OtherFocusReason);
    // After the first frame: the key fetch opens the overlay over a drawn screen.
    QTimer::singleShot(0, this, [this] { lexoria::detach(getKey(), "login: key fetch"); });
}

void LoginPage::setBusy(bool busy) {
    m_busy = busy;
    m_login->setEnabled(!busy);
    m_login->setText(busy ? QString() : QStringLiteral("登录"));
    m_spinner->setVisible(busy);
}

void LoginPage::loadSavedAccount() {
    const bool remembered = preferences::rememberPassword();
    m_remember->setChecked(remembered);
    if (remembered) {
        m_account->setText(preferences::account());
        m_password->setText(preferences::password());
    }
}

QCoro::Task<> LoginPage::changeServer() {
    QPointer<LoginPage> self = this;
    QCoro::Task<bool> running = ServerSettingsDialog::run(this);
    const bool changed = co_await running;
    // The password key belongs to the service that gave it: a new address asks again.
    if (changed && self) {
        QCoro::Task<> asking = getKey();
        co_await asking;
    }
}

QCoro::Task<> LoginPage::getKey() {
    // Failures end the fetch: a transport failure has shown its toast already.
    QCoro::Task<bool> fetching = signin::getKey(this);
    co_await fetching;
}

QCoro::Task<> LoginPage::handleAccountLogin() {
    QPointer<LoginPage> self = this;
    const QString account = m_account->text().trimmed();
    const QString password = m_password->text().trimmed();
    if (account.isEmpty() || password.isEmpty()) {
        SnackBar::show(this, signin::blankInputMessage);
        co_return;
    }
    setBusy(true);
    LoginResult result;
    bool failed = false;
    try {
        QCoro::Task<LoginResult> signingIn =
            signin::login(this, account, password, m_remember->isChecked());
        LoginResult answered = co_await signingIn;
        result = std::move(answered);
    } catch (const SignInExpiredError &e) {
        // No toast has said it: the service refuses this sign-in as it refuses a lapsed one.
        result = LoginResult::refuse(signin::refusedPrefix + e.serviceMessage());
    } catch (const std::exception &e) {
        // Transport failures were shown as a toast by the HTTP client; a malformed answer is
        // only worth a console line.
        if (!dynamic_cast<const HttpError *>(&e))
            qCWarning(lcUi).noquote() << "sign-in failed:" << e.what();
        failed = true;
    }
    if (failed) {
        if (self)
            setBusy(false);
        co_return;
    }
    if (!self)
        co_return;
    if (!result.ok()) {
        setBusy(false);
        SnackBar::show(this, result.refusal()); // "登录失败：" + the service's msg
        co_return;
    }
    QCoro::Task<> profile = getUserProfile();
    co_await profile;
}

QCoro::Task<> LoginPage::getUserProfile() {
    QPointer<LoginPage> self = this;
    bool complete = false;
    try {
        QCoro::Task<bool> fetching = signin::getUserProfile(this);
        const bool fetched = co_await fetching;
        complete = fetched;
    } catch (const std::exception &e) {
        if (!dynamic_cast<const HttpError *>(&e))
            qCWarning(lcUi).noquote() << "profile failed:" << e.what();
    }
    if (!self)
        co_return;
    if (!complete) {
        setBusy(false);
        co_return;
    }
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    nav->removeAllAndPush(new HomePage(m_options));
}
