/*
 * Lets the user choose the proxy and the download limits, export diagnostics and open the about
 * dialog. The constructor builds the form and fills it from the stored settings; the OK button
 * runs confirmChecked(), which turns the proxy choice into one text for proxy::parse() and tries a
 * manual proxy before anything is stored. A failed try warns and remembers the address, so that a
 * second press for the same address saves anyway. The member coroutines can outlive the dialog, so
 * they hold a QPointer to it and check that after each wait before they touch a member.
 */
#include "widgets/network_settings_dialog.h"

#include "core/api/http_client.h"
#include "core/diagnostics/diagnostics.h"
#include "core/download/link_share.h"
#include "core/proxy/proxy_probe.h"
#include "core/utils/async.h"
#include "widgets/about_dialog.h"
#include "widgets/folder_picker.h"
#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"
#include "widgets/dialog_parts.h"
#include "widgets/theme.h"

#include <QButtonGroup>
#include <QDir>
#include <QStandardPaths>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Far above any school link; the field only needs a ceiling.
constexpr int capCeiling = 1000000;

// Empty until setProxyProbe() fills it; confirmChecked() then falls back to proxy::probe(). It is
// shared by all dialogs of this class.
NetworkSettingsDialog::ProxyProbe &proxyProbe() {
    static NetworkSettingsDialog::ProxyProbe probe;
    return probe;
}

// The buddy does more than move the focus: updateManualFields() finds the label of a field through
// it, so a proxy field whose label has no buddy would keep a label that never goes grey.
QLabel *fieldLabel(const QString &text, QWidget *buddy, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    Theme::setFieldLabelStyle(label);
    label->setBuddy(buddy);
    return label;
}

QLineEdit *field(const QString &objectName, const QString &accessibleName, QWidget *parent) {
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessibleName);
    Theme::setInputStyle(edit, QStringLiteral("6px 8px"));
    return edit;
}

} // namespace

NetworkSettingsDialog::NetworkSettingsDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("networkSettingsDialog"));
    QVBoxLayout *col = dialogparts::settingsColumn(this, QStringLiteral("网络设置"));

    auto *proxyHeading = new QHBoxLayout;
    proxyHeading->setSpacing(8);
    Theme::addSectionTitle(proxyHeading, QStringLiteral("代理"), this);
    proxyHeading->addStretch(1);
    col->addLayout(proxyHeading);

    auto *choices = new QHBoxLayout;
    choices->setSpacing(20);
    m_system = new QRadioButton(QStringLiteral("使用系统代理"), this);
    m_system->setObjectName(QStringLiteral("systemProxyChoice"));
    m_system->setAccessibleName(QStringLiteral("使用系统代理"));
    m_direct = new QRadioButton(QStringLiteral("不使用代理"), this);
    m_direct->setObjectName(QStringLiteral("noProxyChoice"));
    m_direct->setAccessibleName(QStringLiteral("不使用代理"));
    m_manual = new QRadioButton(QStringLiteral("手动设置"), this);
    m_manual->setObjectName(QStringLiteral("manualProxyChoice"));
    m_manual->setAccessibleName(QStringLiteral("手动设置代理"));
    // The group is exclusive, so one choice at most is checked. confirmChecked() relies on that:
    // it asks for the direct and the manual choice and takes anything else as the system proxy.
    auto *group = new QButtonGroup(this);
    for (QRadioButton *choice : {m_system, m_direct, m_manual}) {
        Theme::setTextStyle(choice, 14);
        group->addButton(choice);
        choices->addWidget(choice);
    }
    choices->addStretch(1);
    col->addLayout(choices);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    grid->setContentsMargins(0, 0, 0, 0);
    m_host = field(QStringLiteral("proxyHostField"), QStringLiteral("代理地址"), this);
    m_host->setPlaceholderText(QStringLiteral("例如 proxy.school.cn"));
    m_port = field(QStringLiteral("proxyPortField"), QStringLiteral("代理端口"), this);
    m_port->setPlaceholderText(QStringLiteral("例如 8080"));
    // Digits only; the range is checked on "确定", where it can be said what is wrong.
    m_port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,5}")), m_port));
    m_port->setMaximumWidth(110);
    m_user = field(QStringLiteral("proxyUserField"), QStringLiteral("代理用户名"), this);
    m_user->setPlaceholderText(QStringLiteral("不需要时留空"));
    m_password = field(QStringLiteral("proxyPasswordField"), QStringLiteral("代理密码"), this);
    m_password->setEchoMode(QLineEdit::Password);
    grid->addWidget(fieldLabel(QStringLiteral("地址"), m_host, this), 0, 0);
    grid->addWidget(m_host, 0, 1);
    grid->addWidget(fieldLabel(QStringLiteral("端口"), m_port, this), 0, 2);
    grid->addWidget(m_port, 0, 3);
    grid->addWidget(fieldLabel(QStringLiteral("用户名"), m_user, this), 1, 0);
    grid->addWidget(m_user, 1, 1);
    grid->addWidget(fieldLabel(QStringLiteral("密码"), m_password, this), 1, 2);
    grid->addWidget(m_password, 1, 3);
    grid->setColumnStretch(1, 1);
    col->addLayout(grid);

    auto *shareHeading = new QHBoxLayout;
    shareHeading->setSpacing(8);
    Theme::addSectionTitle(shareHeading, QStringLiteral("下载"), this);
    shareHeading->addStretch(1);
    col->addLayout(shareHeading);

    auto *share = new QHBoxLayout;
    share->setSpacing(10);
    m_transfers = new QSpinBox(this);
    m_transfers->setObjectName(QStringLiteral("parallelTransfersBox"));
    m_transfers->setAccessibleName(QStringLiteral("同时下载数"));
    // From 1, as no downloads at all is not a choice here. The range also bounds what showStored()
    // sets.
    m_transfers->setRange(1, download::LinkShare::maxTransfers);
    // The style's own spin boxes: a style sheet border loses their arrows.
    m_transfers->setMinimumWidth(72);
    m_cap = new QSpinBox(this);
    m_cap->setObjectName(QStringLiteral("rateCapBox"));
    m_cap->setAccessibleName(QStringLiteral("限速（KB/s，0 为不限速）"));
    m_cap->setRange(0, capCeiling);
    m_cap->setSingleStep(100);
    m_cap->setSuffix(QStringLiteral(" KB/s"));
    // Qt shows this text in place of the number at the minimum of the range, so it stands for 0
    // only as long as the range starts at 0. One step up from there reads "100 KB/s".
    m_cap->setSpecialValueText(QStringLiteral("不限速"));
    m_cap->setMinimumWidth(140);
    share->addWidget(fieldLabel(QStringLiteral("同时下载数"), m_transfers, this));
    share->addWidget(m_transfers);
    share->addSpacing(24);
    share->addWidget(fieldLabel(QStringLiteral("限速"), m_cap, this));
    share->addWidget(m_cap);
    share->addStretch(1);
    col->addLayout(share);

    auto *supportHeading = new QHBoxLayout;
    supportHeading->setSpacing(8);
    Theme::addSectionTitle(supportHeading, QStringLiteral("诊断"), this);
    supportHeading->addStretch(1);
    col->addLayout(supportHeading);
    auto *support = new QHBoxLayout;
    support->setSpacing(10);
    m_diagnose = new QPushButton(QStringLiteral("导出诊断信息"), this);
    m_diagnose->setObjectName(QStringLiteral("diagnoseButton"));
    m_diagnose->setAccessibleName(QStringLiteral("导出诊断信息"));
    Theme::setSecondaryButtonStyle(m_diagnose);
    m_diagnoseResult = new QLabel(this);
    m_diagnoseResult->setObjectName(QStringLiteral("diagnoseResult"));
    m_diagnoseResult->setWordWrap(true);
    // Lets the path of the written archive, or the error text, be selected and copied.
    m_diagnoseResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_about = new QPushButton(QStringLiteral("关于"), this);
    m_about->setObjectName(QStringLiteral("aboutButton"));
    m_about->setAccessibleName(QStringLiteral("关于 Lexoria"));
    Theme::setSecondaryButtonStyle(m_about);
    support->addWidget(m_diagnose);
    support->addWidget(m_about);
    support->addWidget(m_diagnoseResult, 1);
    col->addLayout(support);
    connect(m_diagnose, &QPushButton::clicked, this,
            [this] { lexoria::detach(exportDiagnostics(), "network settings: diagnostics"); });
    connect(m_about, &QPushButton::clicked, this,
            [this] { lexoria::detach(AboutDialog::run(this), "network settings: about"); });

    m_refusal = dialogparts::refusalLabel(this);
    col->addWidget(m_refusal);
    col->addLayout(dialogparts::cancelOkRow(this, &m_cancel, &m_ok));
    // These are the two texts the button can show: confirmChecked() switches to the second one
    // with a warning, and forgetWarning() switches back. A new text for the button belongs in this
    // list too.
    Theme::keepWidthForTexts(m_ok, {QStringLiteral("确定"), QStringLiteral("仍然保存")});

    // Watching the manual choice alone is enough: a change between the other two leaves the fields
    // disabled, and a warning can only exist while the manual choice is checked.
    connect(m_manual, &QRadioButton::toggled, this, &NetworkSettingsDialog::updateManualFields);
    // A warning concerns the proxy it was given for: another address or choice asks again.
    connect(m_manual, &QRadioButton::toggled, this, &NetworkSettingsDialog::forgetWarning);
    // User name and password are left out because the warning is kept by host and port alone.
    // textEdited reports the user's typing only, not the setText() calls of showStored().
    for (QLineEdit *edit : {m_host, m_port})
        connect(edit, &QLineEdit::textEdited, this, &NetworkSettingsDialog::forgetWarning);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &NetworkSettingsDialog::confirm);

    // Last, when every widget and connection exists: checking the manual choice here already runs
    // the connected slots, which use the fields and labels.
    showStored();
}

// Completes with true when confirmChecked() accepted the dialog, thus after the settings were
// stored, and with false when it was cancelled. The QPointer covers a dialog that is deleted
// together with its parent during the wait.
QCoro::Task<bool> NetworkSettingsDialog::run(QWidget *parent) {
    QPointer<NetworkSettingsDialog> dialog = new NetworkSettingsDialog(parent);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

// Takes effect at the next check, even in a dialog already open, because confirmChecked() reads
// the probe each time. An empty function brings the real check back.
void NetworkSettingsDialog::setProxyProbe(ProxyProbe probe) {
    proxyProbe() = std::move(probe);
}

QPushButton *NetworkSettingsDialog::entryButton(QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("网络设置"), parent);
    button->setObjectName(QStringLiteral("networkSettingsEntry"));
    button->setAccessibleName(QStringLiteral("网络设置"));
    // A push button inside a QDialog is auto-default unless told otherwise, and Enter in a field
    // of that dialog could then press this one. The caller connects the click.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    Theme::setLinkButtonStyle(button);
    return button;
}

void NetworkSettingsDialog::showStored() {
    const proxy::Setting setting = proxy::stored();
    switch (setting.mode) {
    case proxy::Setting::Mode::System:
        m_system->setChecked(true);
        break;
    case proxy::Setting::Mode::None:
        m_direct->setChecked(true);
        break;
    case proxy::Setting::Mode::Manual:
        m_manual->setChecked(true);
        m_host->setText(setting.host);
        m_port->setText(QString::number(setting.port));
        m_user->setText(setting.user);
        // Kept aside and not put in the field, so the user sees only the placeholder below.
        // confirmChecked() takes it when the field is left empty and a user name is given.
        m_storedPassword = setting.password;
        break;
    }
    m_password->setPlaceholderText(m_storedPassword.isEmpty() ? QStringLiteral("不需要时留空")
                                                              : QStringLiteral("已保存，留空则不变"));
    const download::LinkShare share = download::storedLinkShare();
    // A spin box pulls a value outside its range to the nearest end, so a stored cap of 2000000
    // would show, and be saved again, as 1000000.
    m_transfers->setValue(share.transfers);
    m_cap->setValue(share.maxKilobytesPerSecond);
    // Called directly because toggled is not emitted when the manual choice was unchecked and
    // stays so, which is the case for the system and direct modes.
    updateManualFields();
}

void NetworkSettingsDialog::updateManualFields() {
    const bool manual = m_manual->isChecked();
    // The names go grey with their fields: under "使用系统代理" nothing here is used.
    for (QLineEdit *edit : {m_host, m_port, m_user, m_password}) {
        edit->setEnabled(manual);
        // The labels are not kept as members, so each field looks through all labels of the dialog
        // for the one whose buddy it is.
        for (QLabel *label : findChildren<QLabel *>())
            if (label->buddy() == edit)
                label->setEnabled(manual);
    }
}

void NetworkSettingsDialog::refuse(const QString &reason) {
    // The colour is set each time because the same label also shows the progress of the proxy
    // check in the secondary colour.
    Theme::setTextStyle(m_refusal, 13, false, Theme::signOut);
    showMessage(reason);
}

void NetworkSettingsDialog::showMessage(const QString &text) {
    m_refusal->setText(text);
    m_refusal->show();
    // A message of several lines makes the dialog taller instead of being cut.
    adjustSize();
}

void NetworkSettingsDialog::forgetWarning() {
    // Without a pending warning nothing changes, so an ordinary refusal, such as a wrong port,
    // stays readable while the user corrects it.
    if (m_warnedProxy.isEmpty())
        return;
    m_warnedProxy.clear();
    m_ok->setText(QStringLiteral("确定"));
    m_ok->setAccessibleName(QStringLiteral("确定"));
    m_refusal->hide();
}

void NetworkSettingsDialog::confirm() {
    if (!m_checking)
        lexoria::detach(confirmChecked(), "network settings: confirm");
}

// Works in three stages: build the proxy text from the form, check it and the download limits
// locally, then try a manual proxy over the network. Each refusal returns before the store calls
// at the end, so the dialog stays open and the stored settings stay as they were.
QCoro::Task<> NetworkSettingsDialog::confirmChecked() {
    QPointer<NetworkSettingsDialog> self = this;
    QString text = QStringLiteral("system");
    QString password;
    if (m_direct->isChecked()) {
        text = QStringLiteral("none");
    } else if (m_manual->isChecked()) {
        // A pasted address may carry its scheme ("http://proxy.school.cn"); anything but http
        // is left in so that the check names it.
        QString host = m_host->text().trimmed();
        QString scheme = QStringLiteral("http");
        const qsizetype schemeEnd = host.indexOf(QLatin1String("://"));
        if (schemeEnd >= 0) {
            scheme = host.left(schemeEnd);
            host = host.mid(schemeEnd + 3);
        }
        if (host.isEmpty()) {
            refuse(QStringLiteral("请填写代理地址"));
            co_return;
        }
        bool isNumber = false;
        const int port = m_port->text().toInt(&isNumber);
        // The validator lets an empty field and numbers up to 99999 through. An empty text fails
        // the conversion, and 70000 converts but is out of range.
        if (!isNumber || port < 1 || port > 65535) {
            refuse(QStringLiteral("代理端口应在 1 到 65535 之间"));
            co_return;
        }
        const QString user = m_user->text().trimmed();
        // The field never shows the stored password: left empty, the stored one stays (with
        // the user it belongs to).
        password = m_password->text().isEmpty() && !user.isEmpty() ? m_storedPassword : m_password->text();
        // Only a typed password can lead here, since the stored one is taken only together with a
        // user name.
        if (user.isEmpty() && !password.isEmpty()) {
            refuse(QStringLiteral("填写了代理密码时也需要填写用户名"));
            co_return;
        }
        const QString userInfo = user.isEmpty()
                                     ? QString()
                                     : QString::fromLatin1(QUrl::toPercentEncoding(user)) + QLatin1Char('@');
        text = scheme + QStringLiteral("://") + userInfo + host + QLatin1Char(':') + QString::number(port);
    }
    // The password is not part of this text; it is set on the parsed result further down, as typed
    // and without encoding.
    const Result<proxy::Setting, QString> parsed = proxy::parse(text);
    if (!parsed) {
        refuse(parsed.refusal());
        co_return;
    }
    // Checked before the proxy is tried, so that a refused limit does not come only after a
    // network wait.
    const Result<download::LinkShare, QString> share =
        download::makeLinkShare(m_transfers->value(), m_cap->value());
    if (!share) {
        refuse(share.refusal());
        co_return;
    }

    proxy::Setting setting = parsed.value();
    if (setting.mode == proxy::Setting::Mode::Manual)
        setting.password = password;
    // The key of a warning, for instance "proxy.school.cn:8080". If it equals m_warnedProxy, the
    // user has seen the problem and pressed again, and the check is skipped.
    const QString proxyAddress = QStringLiteral("%1:%2").arg(setting.host).arg(setting.port);
    if (setting.mode == proxy::Setting::Mode::Manual && proxyAddress != m_warnedProxy) {
        m_checking = true; // a second "确定" meanwhile waits for this answer
        Theme::setTextStyle(m_refusal, 13, false, Theme::secondaryText);
        showMessage(QStringLiteral("正在检查代理服务器 %1...").arg(proxyAddress));
        ProxyProbe probe = proxyProbe();
        if (!probe)
            probe = [](QString host, quint16 port) { return proxy::probe(std::move(host), port); };
        // Only host and port are handed over, so a wrong user name or password does not show up in
        // this check.
        QCoro::Task<QString> checking = probe(setting.host, setting.port);
        const QString problem = co_await checking;
        // The dialog may have been deleted during the wait, so this test must stay ahead of every
        // use of a member, m_checking included.
        if (!self)
            co_return;
        m_checking = false;
        if (!isVisible()) // "取消" while the proxy was tried: nothing is stored
            co_return;
        if (!problem.isEmpty()) {
            // Remembered before returning without a store: the next press with the same address
            // passes the comparison above and goes on to the store calls. Editing the address or
            // leaving the manual choice clears it through forgetWarning().
            m_warnedProxy = proxyAddress;
            m_ok->setText(QStringLiteral("仍然保存"));
            m_ok->setAccessibleName(QStringLiteral("仍然保存"));
            refuse(problem + QStringLiteral("。下载会因此中断；请检查地址和端口。仍要使用这个代理，请按“仍然保存”。"));
            co_return;
        }
    }
    proxy::store(setting);
    proxy::use(setting);
    download::storeLinkShare(share.value());
    m_refusal->hide();
    // Ends the wait in run() with Accepted, so it follows the store calls and the caller finds the
    // new settings in place.
    accept();
}

QCoro::Task<> NetworkSettingsDialog::exportDiagnostics() {
    QPointer<NetworkSettingsDialog> self = this;
    // Keeps a second export from starting while this one runs. Every way out that still has a
    // dialog must enable the button again, the cancelled folder choice included.
    m_diagnose->setEnabled(false);
    QCoro::Task<std::optional<QString>> picking = FolderPicker::instance()->pick(
        this, QStringLiteral("选择保存诊断信息的文件夹"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    const std::optional<QString> folder = co_await picking;
    if (!self)
        co_return;
    if (!folder) {
        m_diagnose->setEnabled(true);
        co_return;
    }
    QString archive;
    QString failure;
    // An exception becomes text for the result label. If it left the coroutine instead, the button
    // would stay disabled and the user would see no message.
    try {
        QCoro::Task<QString> writing =
            diagnostics::writeArchive(*folder, {QStringLiteral("Lexoria"), HttpClient::baseUrl().toString()});
        const QString written = co_await writing;
        archive = written;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Stands after the try block so that it covers success and failure alike. If the dialog closed
    // and was deleted meanwhile, an archive already written remains and only the message is
    // dropped.
    if (!self)
        co_return;
    m_diagnose->setEnabled(true);
    m_diagnoseResult->setText(failure.isEmpty()
                                  ? QStringLiteral("已保存：") + QDir::toNativeSeparators(archive)
                                  : QStringLiteral("导出失败：") + failure);
}
