#pragma once

// Helpers shared by the screen tests: a fresh preference store, injected folder picker and
// file manager, and running a task to completion with its error caught.

#include "core/storage/storage_service.h"
#include "core/utils/platform.h"
#include "widgets/folder_picker.h"

#include <QCoroTask>
#include <QFile>
#include <QList>
#include <QString>
#include <optional>

namespace uitest {

// Forgets the store, deletes its file and opens it again: every key is absent.
inline void freshStore() {
    StorageService::resetForTesting();
    QFile::remove(StorageService::preferenceFilePath());
    QCoro::waitFor(StorageService::init());
}

// Runs a task to its end; returns the error text, empty on success.
inline QString run(QCoro::Task<> task) {
    return QCoro::waitFor([](QCoro::Task<> t) -> QCoro::Task<QString> {
        try {
            co_await t;
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what()).isEmpty() ? QStringLiteral("error")
                                                            : QString::fromUtf8(e.what());
        }
        co_return QString();
    }(std::move(task)));
}

// Answers the folder picker with the queued replies (nullopt = cancelled).
class ScriptedPicker : public FolderPicker {
public:
    QList<std::optional<QString>> replies;
    int calls = 0;
    QStringList startFolders; // where each call opened
    QCoro::Task<std::optional<QString>> pick(QWidget *, QString, QString startFolder) override {
        ++calls;
        startFolders << startFolder;
        if (replies.isEmpty())
            co_return std::nullopt;
        co_return replies.takeFirst();
    }
};

// Records what would have been shown in the file manager.
class RecordingFileManager : public platform::FileManager {
public:
    QStringList folders;
    QStringList files;
    QCoro::Task<> showFolder(QString folder) override {
        folders << folder;
        co_return;
    }
    QCoro::Task<> showFile(QString file) override {
        files << file;
        co_return;
    }
};

} // namespace uitest
