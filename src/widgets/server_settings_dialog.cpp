/*
 * Lets the user edit the service address and closes with success only once the new address has
 * been accepted. confirm() drives it: the text is mended, tested locally, then handed to
 * serveraddress::change(), and a refusal at either stage goes to refuse() and leaves the dialog
 * open. While the answer is awaited, setChecking() locks the field and the button. run() wraps
 * this for callers and turns the dialog's result into a bool.
 */
#include "widgets/server_settings_dialog.h"

#include "core/startup/server_address.h"
#include "core/utils/async.h"
#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"
#include "widgets/dialog_parts.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ServerSettingsDialog::ServerSettingsDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("serverSettingsDialog"));
    QVBoxLayout *col = dialogparts::settingsColumn(this, QStringLiteral("服务器设置"));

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

    auto *hint = new QLabel(
        QStringLiteral("由学校或管理员提供，例如 https://pigai.school.cn/；缺少的 https:// 和结尾的“/”会自动补上"), this);
    hint->setWordWrap(true);
    Theme::setTextStyle(hint, 13, false, Theme::secondaryText);
    col->addWidget(hint);

    m_refusal = dialogparts::refusalLabel(this);
    col->addWidget(m_refusal);
    col->addLayout(dialogparts::cancelOkRow(this, &m_cancel, &m_ok));
    // setChecking() swaps the button between these two texts; a width fixed for the wider one
    // keeps the row from jumping.
    Theme::keepWidthForTexts(m_ok, {QStringLiteral("确定"), QStringLiteral("正在检查…")});

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        // One check at a time: a click that arrives while an answer is awaited must not start a
        // second change().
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
    // Null if parent was destroyed during the wait, since the dialog, as its child, went with it.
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
    adjustSize(); // a reason of several lines makes the dialog taller instead of being cut
}

void ServerSettingsDialog::setChecking(bool checking) {
    m_checking = checking;
    m_ok->setEnabled(!checking);
    // Read-only and not disabled, so the address being checked keeps the focus and can still be
    // selected and copied.
    m_address->setReadOnly(checking);
    m_ok->setText(checking ? QStringLiteral("正在检查…") : QStringLiteral("确定"));
}

QCoro::Task<> ServerSettingsDialog::confirm() {
    QPointer<ServerSettingsDialog> self = this;
    // What the teacher meant ("127.0.0.1:44715", a missing "/") is written into the field, so
    // the address checked and stored is the one shown.
    const QString text = serveraddress::mended(m_address->text());
    // setText() moves the cursor to the end and drops the undo history, so a text that needed no
    // mending is left alone.
    if (text != m_address->text())
        m_address->setText(text);
    // Refused before anything is sent, with the reason.
    if (const QString why = serveraddress::refusal(text); !why.isEmpty()) {
        refuse(why);
        emit checked();
        co_return;
    }
    setChecking(true);
    QCoro::Task<Result<void>> changing = serveraddress::change(text);
    const Result<void> changed = co_await changing;
    // The dialog may have been destroyed during the wait; from here on members are used, and even
    // emitting checked() would touch a dead object.
    if (!self)
        co_return;
    // Unlocked before the result is looked at, so that after a refusal the user can correct the
    // address and try again.
    setChecking(false);
    if (!changed.ok()) {
        refuse(changed.refusal());
        emit checked();
        co_return;
    }
    // The reason from an earlier attempt stays visible during a new check and is hidden on
    // success.
    m_refusal->hide();
    emit checked();
    accept();
}
