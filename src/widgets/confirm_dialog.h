#pragma once

#include <QColor>
#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QStringList>

class QHBoxLayout;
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

    // The same question with several answers, one button each (the last one coloured and the
    // default); completes with the index of the chosen answer, -1 for "取消" or Esc.
    static QCoro::Task<int> choose(QWidget *parent, QString title, QString text, QStringList answers,
                                   QColor lastColor);
    // Every answer's button, in order (the last is confirmButton()).
    QList<QPushButton *> answerButtons() const;

private:
    QPushButton *m_confirm;
    QList<QPushButton *> m_others;
    QHBoxLayout *m_buttonRow;
    QPushButton *m_cancel;
};
