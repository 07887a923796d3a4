#pragma once

#include "core/proxy/proxy_setting.h"

#include <QCoroTask>
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// "网络设置": the proxy and the teacher's share of the link (parallel PDFs, a total cap).
// Opens on what is stored; "确定" checks both with the core, shows a refusal in the dialog
// and stores nothing then, else stores both and makes the proxy this run's decision at once.
// Reached from the sign-in screen (a school proxy must be set before signing in) and from the
// home screen. "导出诊断信息" writes the archive for the school's IT (core/diagnostics) into a
// folder the teacher picks and says where; "关于" opens AboutDialog (version and folders).
class NetworkSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit NetworkSettingsDialog(QWidget *parent);

    // Opens the dialog over parent and completes when it closes; true after "确定".
    static QCoro::Task<bool> run(QWidget *parent);
    // What "确定" asks of a manual proxy before storing it: empty when it takes a connection,
    // else the warning (proxy::probe unless replaced; tests whose proxy names no real host
    // answer it themselves; an empty function restores proxy::probe).
    using ProxyProbe = std::function<QCoro::Task<QString>(QString host, quint16 port)>;
    static void setProxyProbe(ProxyProbe probe);
    // The entry that opens it (a small text button), for the screens.
    static QPushButton *entryButton(QWidget *parent);

    QRadioButton *systemChoice() const { return m_system; }
    QRadioButton *directChoice() const { return m_direct; }
    QRadioButton *manualChoice() const { return m_manual; }
    QLineEdit *hostField() const { return m_host; }
    QLineEdit *portField() const { return m_port; }
    QLineEdit *userField() const { return m_user; }
    QLineEdit *passwordField() const { return m_password; }
    QSpinBox *transfersBox() const { return m_transfers; }
    QSpinBox *capBox() const { return m_cap; }
    QLabel *refusalLabel() const { return m_refusal; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *diagnoseButton() const { return m_diagnose; }
    QPushButton *aboutButton() const { return m_about; }
    QLabel *diagnoseResultLabel() const { return m_diagnoseResult; }

private:
    void showStored();
    void updateManualFields();
    void confirm();
    // "确定": the input checked, a manual proxy tried (the dialog stays usable meanwhile), then
    // stored. A proxy that takes no connection is warned about once; "仍然保存" keeps it.
    QCoro::Task<> confirmChecked();
    void refuse(const QString &reason);
    void showMessage(const QString &text);
    void forgetWarning();
    QCoro::Task<> exportDiagnostics();

    QRadioButton *m_system;
    QRadioButton *m_direct;
    QRadioButton *m_manual;
    QLineEdit *m_host;
    QLineEdit *m_port;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QSpinBox *m_transfers;
    QSpinBox *m_cap;
    QLabel *m_refusal;
    QPushButton *m_cancel;
    QPushButton *m_ok;
    QPushButton *m_diagnose;
    QPushButton *m_about;
    QLabel *m_diagnoseResult;
    // Kept when the password field is left empty: the field never shows a stored password.
    QString m_storedPassword;
    // The proxy ("host:port") the teacher was warned about; "仍然保存" keeps it.
    QString m_warnedProxy;
    bool m_checking = false;
};
