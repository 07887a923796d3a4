#pragma once

// Helpers shared by the screen tests: a fresh preference store, injected folder picker and
// file manager, running a task to completion with its error caught, and signing in to the
// demo service.

#include "core/errors.h"
#include "sign_in.h"
#include "task_runner.h"
#include "core/platform/platform.h"
#include "core/signin/auth_service.h"
#include "core/storage/storage_service.h"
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

// Runs a task to its end; returns the error text, empty on success. Settled by
// testsupport::runTask, which keeps to the coroutine rules (no co_return in a handler).
inline QString run(QCoro::Task<> task) {
    const auto outcome = testsupport::runTask(std::move(task));
    if (outcome.ok())
        return {};
    return outcome.error.isEmpty() ? QStringLiteral("error") : outcome.error;
}

// The task's value, or nullopt when it failed (the error goes to the console).
template <typename T> std::optional<T> value(QCoro::Task<T> task) {
    auto outcome = testsupport::runTask(std::move(task));
    if (!outcome.ok())
        qWarning("task failed: %s", qPrintable(outcome.error));
    return std::move(outcome.value);
}

// Signs in to the service the HTTP client talks to and fetches the profile, as the sign-in
// screen does; the error text, empty on success.
inline QString signIn(const QString &account, const QString &password) {
    return testsupport::signIn(account, password);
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

// A desktop without a file manager: nothing can be started.
class FailingFileManager : public platform::FileManager {
public:
    QCoro::Task<> showFolder(QString folder) override {
        throw FileError(QStringLiteral("xdg-open could not be started for ") + folder);
        co_return;
    }
    QCoro::Task<> showFile(QString file) override {
        throw FileError(QStringLiteral("xdg-open could not be started for ") + file);
        co_return;
    }
};

} // namespace uitest
