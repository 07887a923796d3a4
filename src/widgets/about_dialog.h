#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// "关于": which build this is (version, build date, commit, Qt) and the folders a teacher is
// asked about on the telephone: the data folder (the history), the log folder and the save
// folder, each with a button that shows it in the file manager. Reached from "网络设置".
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // The folders shown; the running program's by default.
    struct Folders {
        QString data;
        QString logs;
        QString save;
        static Folders ofThisRun();
    };

    AboutDialog(const Folders &folders, QWidget *parent);

    // Opens the dialog over parent and completes when it closes.
    static QCoro::Task<> run(QWidget *parent);

    QLabel *versionLabel() const { return m_version; }
    QLabel *buildDateLabel() const { return m_buildDate; }
    QLabel *commitLabel() const { return m_commit; }
    QLabel *qtLabel() const { return m_qt; }
    QLabel *dataFolderLabel() const { return m_dataFolder; }
    QLabel *logFolderLabel() const { return m_logFolder; }
    QLabel *saveFolderLabel() const { return m_saveFolder; }
    QPushButton *openDataButton() const { return m_openData; }
    QPushButton *openLogsButton() const { return m_openLogs; }
    QPushButton *openSaveButton() const { return m_openSave; }
    QLabel *openResultLabel() const { return m_openResult; }
    QPushButton *closeButton() const { return m_close; }

private:
    QCoro::Task<> openFolder(QString folder);

    QLabel *m_version;
    QLabel *m_buildDate;
    QLabel *m_commit;
    QLabel *m_qt;
    QLabel *m_dataFolder;
    QLabel *m_logFolder;
    QLabel *m_saveFolder;
    QPushButton *m_openData;
    QPushButton *m_openLogs;
    QPushButton *m_openSave;
    QLabel *m_openResult;
    QPushButton *m_close;
};
