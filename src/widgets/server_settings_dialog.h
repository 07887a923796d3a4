#pragma once

#include <QCoroTask>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// "服务器设置": the service address. Opens on the address in use; "确定" checks the text
// (core/startup), then asks the address whether it is the service, and only then stores it and
// makes it this run's. A refusal is shown in the dialog with its reason and nothing is stored.
// Reached from the sign-in screen: the address must be right before a sign-in can pass.
class ServerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ServerSettingsDialog(QWidget *parent);

    // Opens the dialog over parent and completes when it closes; true after a stored change.
    static QCoro::Task<bool> run(QWidget *parent);
    // The entry that opens it (a small text button), for the screens.
    static QPushButton *entryButton(QWidget *parent);

    QLineEdit *addressField() const { return m_address; }
    QLabel *refusalLabel() const { return m_refusal; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    // A check has come back (refused or stored); tests wait for it.
    void checked();

private:
    QCoro::Task<> confirm();
    void refuse(const QString &reason);
    void setChecking(bool checking);

    QLineEdit *m_address;
    QLabel *m_refusal;
    QPushButton *m_cancel;
    QPushButton *m_ok;
    bool m_checking = false;
};
