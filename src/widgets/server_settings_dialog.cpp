#include "widgets/server_settings_dialog.h"

#include "core/startup/server_address.h"
#include "core/utils/async.h"
#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ServerSettingsDialog::ServerSettingsDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("serverSettingsDialog"));
    setWindowTitle(QStringLiteral("服务器设置"));
    setAccessibleName(QStringLiteral("服务器设置"));
    setModal(true);
    setMinimumWidth(520);
    Theme::setDialogStyle(this);
    DialogShade::coverWhileShown(this);

    // Made in reading order: that is the Tab order too.
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("服务器设置"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    Theme::setTextStyle(title, 18, true);
    col->addWidget(title);

    auto *label = new QLabel(QStringLiteral("服务器地址"), this);
    Theme::setTextStyle(label, 14, false, Theme::secondaryText);
    col->addWidget(label);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("serverAddressField"));
    m_address->setAccessibleName(QStringLiteral("服务器地址"));
    m_address->setPlaceholderText(QStringLiteral("例如 https://pigai.school.cn/"));
    Theme::setInputStyle(m_address, QStringLiteral("6px 8px"));
    label->setBuddy(m_address);
    col->addWidget(m_address);

    auto *hint = new QLabel(QStringLiteral("由学校或管理员提供；以 https:// 开头，以“/”结尾"), this);
    hint->setWordWrap(true);
    Theme::setTextStyle(hint, 13, false, Theme::secondaryText);
    col->addWidget(hint);

    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("refusalLabel"));
    m_refusal->setWordWrap(true);
    Theme::setTextStyle(m_refusal, 13, false, Theme::signOut);
    m_refusal->hide();
    col->addWidget(m_refusal);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAccessibleName(QStringLiteral("取消"));
    Theme::setPlainButtonStyle(m_cancel);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_ok->setAccessibleName(QStringLiteral("确定"));
    Theme::setPrimaryButtonStyle(m_ok, 14, 4, QStringLiteral("7px 16px"));
    for (QPushButton *b : {m_cancel, m_ok}) {
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
    }
    // Enter in the field confirms; Enter on a focused button presses that button.
    m_ok->setDefault(true);
    col->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (!m_checking)
            lexoria::detach(confirm(), "server settings: check");
    });

    m_address->setText(serveraddress::current());
    m_address->setFocus();
}

QCoro::Task<bool> ServerSettingsDialog::run(QWidget *parent) {
    QPointer<ServerSettingsDialog> dialog = new ServerSettingsDialog(parent);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

QPushButton *ServerSettingsDialog::entryButton(QWidget *parent) {
    auto *button = new QPushButton(QStringLiteral("服务器设置"), parent);
    button->setObjectName(QStringLiteral("serverSettingsEntry"));
    button->setAccessibleName(QStringLiteral("服务器设置"));
    button->setCursor(Qt::PointingHandCursor);
    Theme::setLinkButtonStyle(button);
    return button;
}

void ServerSettingsDialog::refuse(const QString &reason) {
    m_refusal->setText(reason);
    m_refusal->show();
}

void ServerSettingsDialog::setChecking(bool checking) {
    m_checking = checking;
    m_ok->setEnabled(!checking);
    m_address->setReadOnly(checking);
    m_ok->setText(checking ? QStringLiteral("正在检查…") : QStringLiteral("确定"));
}

QCoro::Task<> ServerSettingsDialog::confirm() {
    QPointer<ServerSettingsDialog> self = this;
    const QString text = m_address->text();
    // Refused before anything is sent, with the reason.
    if (const QString why = serveraddress::refusal(text); !why.isEmpty()) {
        refuse(why);
        emit checked();
        co_return;
    }
    setChecking(true);
    QCoro::Task<Result<void>> changing = serveraddress::change(text);
    const Result<void> changed = co_await changing;
    if (!self)
        co_return;
    setChecking(false);
    if (!changed.ok()) {
        refuse(changed.refusal());
        emit checked();
        co_return;
    }
    m_refusal->hide();
    emit checked();
    accept();
}
