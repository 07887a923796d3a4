#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The operating system's folder picker, behind an interface so tests can answer it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or nullopt when the picker was cancelled. It opens at startFolder
    // (the folder currently chosen) when that exists.
    virtual QCoro::Task<std::optional<QString>> pick(QWidget *parent, QString title, QString startFolder) = 0;

    // The picker the application uses unless replaced: the desktop portal's dialog on Linux
    // (PortalFolderPicker), elsewhere a non-blocking QFileDialog, which is the system's own
    // dialog on Windows.
    static std::shared_ptr<FolderPicker> instance();
    // Replaces it (tests); nullptr restores the default.
    static void setInstance(std::shared_ptr<FolderPicker> picker);
};

// The default: a QFileDialog in directory mode, opened with open() and awaited; the
// platform's own folder dialog where it has one (Qt falls back to its own dialog elsewhere).
class DialogFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pick(QWidget *parent, QString title, QString startFolder) override;
    // The dialog as pick() sets it up, for the one place that opens it and for tests. It opens
    // at the nearest folder of startFolder that exists (a save folder not yet made opens at
    // its parent), and Qt's own dialog shows its column names, kinds and dates in Chinese
    // whatever the system's language (Qt's translations lack some of them).
    static QFileDialog *makeDialog(QWidget *parent, const QString &title, const QString &startFolder);
    // The folder itself when it exists, else its nearest existing parent; empty when none.
    static QString nearestExistingFolder(const QString &folder);
};
