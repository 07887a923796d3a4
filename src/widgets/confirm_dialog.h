#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDialog>

class QPushButton;

// A modal question with two buttons ("取消" grey and a coloured confirm button). Clicking
// outside does not close it. Opened with open(); ask() completes with true on confirm.
class ConfirmDialog : public QDialog {
    Q_OBJECT
public:
    ConfirmDialog(QWidget *parent, const QString &title, const QString &text, const QString &confirmText,
                  const QColor &confirmColor, const QString &cancelText = QStringLiteral("取消"));
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Shows the dialog over parent and completes when it closes; true when confirmed.
    static QCoro::Task<bool> ask(QWidget *parent, QString title, QString text, QString confirmText,
                                 QColor confirmColor, QString cancelText = QStringLiteral("取消"));

private:
    QPushButton *m_confirm;
    QPushButton *m_cancel;
};
