#pragma once

#include "core/download/download_options.h"
#include <QCoroTask>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Spinner;
class TopBar;

// "/login": the sign-in form. Requests and what they store live in signin::; this screen
// owns the form, the busy flag and the messages.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(download::Options options = {}, QWidget *parent = nullptr);

    QLineEdit *accountField() const { return m_account; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *loginButton() const { return m_login; }
    QPushButton *networkSettingsEntry() const { return m_networkSettings; }
    QPushButton *serverSettingsEntry() const { return m_serverSettings; }
    TopBar *topBar() const { return m_topBar; }
    // The note shown when no credential store answers; nullptr otherwise.
    QLabel *credentialNotice() const { return m_credentialNotice; }
    bool isBusy() const { return m_busy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    const download::Options m_options; // handed to the home screen
    QWidget *buildAccountLoginForm();
    void loadSavedAccount();
    QCoro::Task<> getKey();
    QCoro::Task<> changeServer();
    QCoro::Task<> handleAccountLogin();
    QCoro::Task<> getUserProfile();
    void setBusy(bool busy);

    TopBar *m_topBar;
    QLineEdit *m_account = nullptr;
    QLineEdit *m_password = nullptr;
    QCheckBox *m_remember = nullptr;
    QLabel *m_credentialNotice = nullptr;
    QPushButton *m_login = nullptr;
    QPushButton *m_networkSettings = nullptr;
    QPushButton *m_serverSettings = nullptr;
    Spinner *m_spinner = nullptr;
    bool m_busy = false;
    bool m_keyRequested = false;
};
