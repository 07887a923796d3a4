#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <functional>

class QLineEdit;
class QPushButton;

// "保存位置": shows a screen's save folder, changes it through the folder picker, opens it
// in the file manager and stores it under "last_save_path" on "确定". Shared by the home and
// the scope selection screens; what differs between them is which folder is shown when the
// dialog opens (the caller's folderToShow) and where the screen keeps its folder (the
// caller's setScreenFolder, called on "确定" only: a pick followed by "取消" changes nothing).
class SaveFolderDialog : public QDialog {
    Q_OBJECT
public:
    using FolderSetter = std::function<void(const QString &)>;

    // Opens the dialog over screen and completes when it closes; true after "确定".
    // An empty folderToShow shows platform::defaultSaveFolder().
    static QCoro::Task<bool> run(QWidget *screen, QString folderToShow, FolderSetter setScreenFolder);
    // The dialog currently open over screen's window, or nullptr (tests).
    static SaveFolderDialog *current();

    SaveFolderDialog(QWidget *screen, const QString &folder, FolderSetter setScreenFolder);
    ~SaveFolderDialog() override;

    QString path() const;
    QLineEdit *pathField() const { return m_field; }
    QPushButton *selectButton() const { return m_select; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

private:
    QCoro::Task<> selectFolder();
    void openFolder();
    QCoro::Task<> showFolder(QString folder); // says so in the window when it cannot
    void savePath(const QString &path);
    void setFolder(const QString &folder);

    QPointer<QWidget> m_screen;
    FolderSetter m_setScreenFolder;
    QLineEdit *m_field;
    QPushButton *m_select;
    QPushButton *m_openFolder;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};
