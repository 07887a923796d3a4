#include "core/utils/platform.h"

#include "core/errors.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <QCoroProcess>
#include <QCoroSignal>

namespace platform {

QChar separator() {
#ifdef Q_OS_WIN
    return QLatin1Char('\\');
#else
    return QLatin1Char('/');
#endif
}

QString defaultSaveFolder() {
#ifdef Q_OS_WIN
    return QStringLiteral("D:\\download\\pdf");
#else
    return QDir::homePath() + QStringLiteral("/download/pdf");
#endif
}

bool reservedDeviceNamesMatter() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

namespace {

#ifdef Q_OS_WIN

// Explorer is awaited until it ends; its exit code means nothing (it is 1 on success).
QCoro::Task<> runExplorer(QString program, QStringList arguments) {
    // Awaitables are named, not temporaries: GCC 12 mishandles temporaries that live across
    // a co_await when the coroutine throws afterwards.
    QProcess process;
    auto wrapper = qCoro(process);
    QCoro::Task<bool> starting = wrapper.start(program, arguments);
    const bool started = co_await starting;
    if (!started) {
        throw FileError(process.errorString());
    }
    QCoro::Task<bool> finishing = wrapper.waitForFinished(-1);
    co_await finishing;
}

class WindowsFileManager : public FileManager {
public:
    // Not coroutines themselves: they only hand the call to runExplorer.
    QCoro::Task<> showFolder(QString absoluteFolder) override {
        return runExplorer(QString::fromLatin1("explorer"), QStringList{QDir::toNativeSeparators(absoluteFolder)});
    }
    QCoro::Task<> showFile(QString absoluteFile) override {
        return runExplorer(QString::fromLatin1("explorer.exe"),
                           QStringList{QString::fromLatin1("/select,"), QDir::toNativeSeparators(absoluteFile)});
    }
};

#else

// The core has no GUI module, so the folder goes to the desktop's opener. It is started
// detached: some openers stay in the foreground as long as the file manager window lives.
void openWithDesktop(const QString &folder) {
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {folder})) {
        throw FileError(QStringLiteral("xdg-open could not be started for %1").arg(folder));
    }
}

class FreedesktopFileManager : public FileManager {
public:
    QCoro::Task<> showFolder(QString absoluteFolder) override {
        openWithDesktop(absoluteFolder);
        co_return;
    }

    QCoro::Task<> showFile(QString absoluteFile) override {
        QCoro::Task<bool> asking = showItem(absoluteFile);
        const bool shown = co_await asking;
        if (!shown) {
            openWithDesktop(QFileInfo(absoluteFile).absolutePath());
        }
    }

private:
    // Asks the session's file manager to show the file selected; false when none answers.
    static QCoro::Task<bool> showItem(QString absoluteFile) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            co_return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(absoluteFile).toString()} << QString();
        QDBusPendingCallWatcher watcher(bus.asyncCall(call, 5000));
        if (!watcher.isFinished()) {
            auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
            co_await finished;
        }
        if (watcher.isError()) {
            qDebug().noquote() << "FileManager1.ShowItems failed:" << watcher.error().message();
            co_return false;
        }
        co_return true;
    }
};

#endif

std::shared_ptr<FileManager> &current() {
    static std::shared_ptr<FileManager> manager;
    return manager;
}

} // namespace

std::shared_ptr<FileManager> systemFileManager() {
#ifdef Q_OS_WIN
    return std::make_shared<WindowsFileManager>();
#else
    return std::make_shared<FreedesktopFileManager>();
#endif
}

std::shared_ptr<FileManager> fileManager() {
    if (!current()) {
        current() = systemFileManager();
    }
    return current();
}

void setFileManager(std::shared_ptr<FileManager> manager) {
    current() = std::move(manager);
}

} // namespace platform
