/*
 * Picks the folder a run works in and makes it the process's working folder. For a menu start,
 * enter() builds the folder with perUserFolder(), creates it and switches to it; otherwise the
 * current folder stays and nothing is created.
 */
#include "core/startup/home_folder.h"

#include "core/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace home {

QString perUserFolder(const QString &documentsFolder) {
    if (documentsFolder.trimmed().isEmpty())
        return {};
    return QDir::cleanPath(QDir(documentsFolder).absoluteFilePath(QStringLiteral("Lexoria")));
}

Choice enter(bool fromMenu, const QString &documentsFolder) {
    Choice choice;
    const QString working = QDir::currentPath();
    choice.folder = working;
    if (!fromMenu)
        return choice;
    const QString wanted = perUserFolder(documentsFolder);
    // choice.folder already holds the working folder, so a failure only has to add its reason.
    const auto fallBack = [&](const QString &why) {
        choice.problem = QStringLiteral("%1；本次的下载记录保存在当前文件夹 %2")
                             .arg(why, QDir::toNativeSeparators(working));
        return choice;
    };
    if (wanted.isEmpty())
        return fallBack(QStringLiteral("找不到“文档”文件夹"));
    if (!QDir().mkpath(wanted) || !QFileInfo(wanted).isDir())
        return fallBack(platform::pathRefusal(QDir::toNativeSeparators(wanted)));
    // The switch comes last, so after a failure the process is still in the folder it started in.
    if (!QDir::setCurrent(wanted))
        return fallBack(QStringLiteral("无法进入文件夹 %1").arg(QDir::toNativeSeparators(wanted)));
    choice.folder = wanted;
    return choice;
}

Choice enter(bool fromMenu) {
    return enter(fromMenu, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

} // namespace home
