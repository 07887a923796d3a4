#pragma once

// Helpers shared by the screen tests: a fresh preference store, injected folder picker and
// file manager, running a task to completion with its error caught, and signing in to the
// demo service.

#include "core/errors.h"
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

// The task's value, or nullopt when it failed (the error goes to the console).
template <typename T> std::optional<T> value(QCoro::Task<T> task) {
    return QCoro::waitFor([](QCoro::Task<T> t) -> QCoro::Task<std::optional<T>> {
        std::optional<T> result;
        try {
            T v = co_await t;
            result = std::move(v);
        } catch (const std::exception &e) {
            qWarning("task failed: %s", e.what());
        }
        co_return result;
    }(std::move(task)));
}

// Signs in to the service the HTTP client talks to and fetches the profile, as the sign-in
// screen does; the error text, empty on success.
inline QString signIn(QString account, QString password) {
    return run([](QString acc, QString pwd) -> QCoro::Task<> {
        QCoro::Task<LoginResult> login = signin::login(nullptr, acc, pwd, false);
        const LoginResult r = co_await login;
        if (!r.ok())
            throw LexoriaError(r.refusal());
        QCoro::Task<bool> profile = signin::getUserProfile(nullptr);
        const bool complete = co_await profile;
        if (!complete)
            throw LexoriaError(QStringLiteral("profile incomplete"));
    }(std::move(account), std::move(password)));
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
