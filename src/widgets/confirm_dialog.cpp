#include "widgets/confirm_dialog.h"

#include "widgets/awaitable.h"
#include "widgets/dialog_shade.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

ConfirmDialog::ConfirmDialog(QWidget *parent, const QString &title, const QString &text,
                             const QString &confirmText, const QColor &confirmColor,
                             const QString &cancelText)
    : QDialog(parent) {
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(360);
    Theme::setDialogStyle(this);
    DialogShade::coverWhileShown(this);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 20, 24, 16);
    col->setSpacing(16);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    Theme::setTextStyle(heading, 18, true);
    col->addWidget(heading);
    auto *body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("dialogText"));
    Theme::setTextStyle(body, 15, false, Theme::secondaryText);
    col->addWidget(body);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(cancelText, this);
    Theme::setTextButtonStyle(m_cancel, Theme::grey);
    m_confirm = new QPushButton(confirmText, this);
    Theme::setTextButtonStyle(m_confirm, confirmColor, true);
    for (QPushButton *b : {m_cancel, m_confirm}) {
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    // Enter presses the focused button (widgets/keyboard_focus.h), else this one.
    m_confirm->setDefault(true);
    // The first control has the focus when it opens, as a dialog's first button should: Enter
    // right away cancels rather than signing out or deleting.
    m_cancel->setFocus(Qt::OtherFocusReason);
    m_cancel->setAccessibleName(cancelText);
    m_confirm->setAccessibleName(confirmText);
    col->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> ConfirmDialog::ask(QWidget *parent, QString title, QString text, QString confirmText,
                                     QColor confirmColor, QString cancelText) {
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, title, text, confirmText, confirmColor, cancelText);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}
