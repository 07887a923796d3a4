/*
 * Builds a modal question and lets a coroutine wait for its answer. ask() and choose() both create
 * the dialog, open it through openAndWait() and translate the code it finishes with, into a bool
 * or an index. choose() puts further buttons into the row laid out by the constructor; their codes
 * start at 2 because QDialog itself uses 0 for Rejected and 1 for Accepted.
 */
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
    m_buttonRow = buttons;
    buttons->addStretch(1);
    m_cancel = new QPushButton(cancelText, this);
    Theme::setTextButtonStyle(m_cancel, Theme::grey);
    m_confirm = new QPushButton(confirmText, this);
    Theme::setTextButtonStyle(m_confirm, confirmColor, true);
    for (QPushButton *b : {m_cancel, m_confirm}) {
        // In a QDialog an auto-default button becomes the default one while it has the focus.
        // Switched off, that role stays with m_confirm.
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

// The texts are taken by value because the coroutine outlives the call: references to a caller's
// temporaries could dangle once it is suspended.
QCoro::Task<bool> ConfirmDialog::ask(QWidget *parent, QString title, QString text, QString confirmText,
                                     QColor confirmColor, QString cancelText) {
    // The dialog can be deleted together with its parent while the coroutine waits. The QPointer
    // is null then, and deleteLater() is skipped.
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, title, text, confirmText, confirmColor, cancelText);
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

QList<QPushButton *> ConfirmDialog::answerButtons() const {
    return m_others + QList<QPushButton *>{m_confirm};
}

QCoro::Task<int> ConfirmDialog::choose(QWidget *parent, QString title, QString text, QStringList answers,
                                       QColor lastColor) {
    // Has to precede answers.last(), which needs a list that is not empty.
    if (answers.isEmpty())
        co_return -1;
    QPointer<ConfirmDialog> dialog = new ConfirmDialog(parent, title, text, answers.last(), lastColor);
    // The other answers stand between "取消" and the last one, in their order; answer i ends the
    // dialog with 2 + i (Accepted, 1, is the last answer).
    QHBoxLayout *row = dialog->m_buttonRow;
    // Stops before the last answer, which is m_confirm already. Inserting directly before
    // m_confirm keeps the order: of three answers, the first two get codes 2 and 3.
    for (qsizetype i = 0; i + 1 < answers.size(); ++i) {
        auto *b = new QPushButton(answers.at(i), dialog);
        Theme::setTextButtonStyle(b, Theme::accent, true);
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setAccessibleName(answers.at(i));
        row->insertWidget(row->indexOf(dialog->m_confirm), b);
        const int code = 2 + int(i);
        // The dialog is the connection's context, so the raw pointer is not used after the dialog
        // is gone.
        QObject::connect(b, &QPushButton::clicked, dialog, [d = dialog.data(), code] { d->done(code); });
        dialog->m_others << b;
    }
    QCoro::Task<int> finished = openAndWait(dialog);
    const int code = co_await finished;
    if (dialog)
        dialog->deleteLater();
    // With three answers, code 1 gives index 2, code 3 gives index 1, and code 0 from a rejection
    // gives -1.
    if (code == QDialog::Accepted)
        co_return int(answers.size()) - 1;
    co_return code >= 2 ? code - 2 : -1;
}
