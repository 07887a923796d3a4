/*
 * Shows a path in the platform's file manager: a file is shown, a folder is opened, and for a
 * missing path its parent folder is opened if there is one. The returned text is empty on success
 * and otherwise a message to show.
 */
#include "views/local_file_opener.h"

#include "core/utils/local_path.h"
#include "widgets/ui_log.h"

#include <QFileInfo>

QCoro::Task<QString> openLocalPath(QString path, std::shared_ptr<platform::FileManager> fileManager) {
    qCDebug(lcUi).noquote() << path;
    const QString p = localpath::normalizeLocalPath(path);
    if (p.isEmpty())
        co_return QStringLiteral("文件路径为空");

    const QFileInfo info(p);
    if (info.isFile()) {
        QCoro::Task<> shown = fileManager->showFile(info.absoluteFilePath());
        co_await shown;
        co_return QString();
    }
    if (info.isDir()) {
        QCoro::Task<> shown = fileManager->showFolder(info.absoluteFilePath());
        co_await shown;
        co_return QString();
    }
    // With "/" as separator, "/a/b.pdf" is cut at 2 and gives "/a"; a bare name gives ".", which
    // skips the fallback.
    const qsizetype cut = p.lastIndexOf(platform::separator());
    // A path right under the root ("/a.pdf") keeps the root as its parent.
    const QString parent = cut < 0 ? QStringLiteral(".") : (cut == 0 ? p.left(1) : p.left(cut));
    if (parent != QStringLiteral(".") && QFileInfo(parent).isDir()) {
        QCoro::Task<> shown = fileManager->showFolder(QFileInfo(parent).absoluteFilePath());
        co_await shown;
        co_return QStringLiteral("文件不存在，已打开保存目录");
    }
    co_return QStringLiteral("文件不存在：") + p;
}
