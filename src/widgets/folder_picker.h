#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

class QWidget;

// The operating system's folder picker, behind an interface so tests can answer it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder, or nullopt when the picker was cancelled.
    virtual QCoro::Task<std::optional<QString>> pick(QWidget *parent, QString title) = 0;

    // The picker the application uses (a non-blocking QFileDialog unless replaced).
    static std::shared_ptr<FolderPicker> instance();
    // Replaces it (tests); nullptr restores the default.
    static void setInstance(std::shared_ptr<FolderPicker> picker);
};

// The default: a QFileDialog in directory mode, opened with open() and awaited.
class DialogFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pick(QWidget *parent, QString title) override;
};
