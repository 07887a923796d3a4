#include "widgets/local_file_opener.h"

#include "core/files/local_path.h"
#include "widgets/ui_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QFileInfo>

namespace {

// Shows the file (selected) or the folder; false when the file manager failed.
QCoro::Task<bool> show(std::shared_ptr<platform::FileManager> fileManager, QString path, bool isFile) {
    bool shown = true;
    try {
        QCoro::Task<> showing = isFile ? fileManager->showFile(path) : fileManager->showFolder(path);
        co_await showing;
    } catch (const std::exception &e) {
        // The path names a student: for a developer's --verbose only.
        qCWarning(lcUi).noquote() << "the file manager failed";
        qCDebug(lcUi).noquote() << "file manager failed for" << path << ":" << e.what();
        shown = false;
    }
    co_return shown;
}

} // namespace

QCoro::Task<QString> openLocalPath(QString path, std::shared_ptr<platform::FileManager> fileManager) {
    qCDebug(lcUi).noquote() << path;
    const QString p = localpath::normalizeLocalPath(path);
    if (p.isEmpty())
        co_return QStringLiteral("文件路径为空");

    // Paths are said with the system's separators (QFileInfo answers with '/').
    const QFileInfo info(p);
    if (info.isFile() || info.isDir()) {
        const QString absolute = info.absoluteFilePath();
        QCoro::Task<bool> showing = show(fileManager, absolute, info.isFile());
        const bool shown = co_await showing;
        co_return shown ? QString() : QStringLiteral("无法打开文件位置：") + QDir::toNativeSeparators(absolute);
    }
    const qsizetype cut = p.lastIndexOf(platform::separator());
    // A path right under the root ("/a.pdf") keeps the root as its parent.
    const QString parent = cut < 0 ? QStringLiteral(".") : (cut == 0 ? p.left(1) : p.left(cut));
    if (parent != QStringLiteral(".") && QFileInfo(parent).isDir()) {
        const QString folder = QFileInfo(parent).absoluteFilePath();
        QCoro::Task<bool> showing = show(fileManager, folder, false);
        const bool shown = co_await showing;
        co_return shown ? QStringLiteral("文件不存在，已打开保存目录")
                        : QStringLiteral("文件不存在，保存目录也无法打开：") + QDir::toNativeSeparators(folder);
    }
    co_return QStringLiteral("文件不存在：") + p;
}

QString openLocalFile(const QString &path) {
    const QString p = localpath::normalizeLocalPath(path);
    if (p.isEmpty())
        return QStringLiteral("文件路径为空");
    const QFileInfo info(p);
    if (!info.isFile())
        return QStringLiteral("文件不存在：") + QDir::toNativeSeparators(p);
    // Asks the desktop and returns at once: the program opens on its own.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return QStringLiteral("无法打开文件：") + QDir::toNativeSeparators(info.absoluteFilePath());
    return QString();
}
