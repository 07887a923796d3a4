#include "core/platform/platform.h"

#include <QDir>

namespace platform {

QChar separator(Os os) {
    return os == Os::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool reservedDeviceNamesMatter(Os os) {
    return os == Os::Windows;
}

SaveFolderDefault chooseDefaultSaveFolder(Os os, bool driveDUsable, const QString &documentsFolder,
                                          const QString &homeFolder) {
    if (os != Os::Windows)
        return {homeFolder + QStringLiteral("/download/pdf"), QString()};
    if (driveDUsable)
        return {QStringLiteral("D:\\download\\pdf"), QString()};
    QString documents = documentsFolder;
    documents.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (documents.endsWith(QLatin1Char('\\')))
        documents.chop(1);
    const QString folder = documents + QStringLiteral("\\download\\pdf");
    return {folder, QStringLiteral("未找到可用的 D 盘，默认保存位置改为：") + folder};
}

SaveFolderDefault defaultSaveFolderChoice() {
    // Probed once: the answer must not change while a screen shows it, and a drive that does
    // not answer should cost its wait only once.
    static const SaveFolderDefault choice =
        chooseDefaultSaveFolder(hostOs(), hostOs() == Os::Windows && detail::driveDUsable(),
                                detail::documentsFolder(), QDir::homePath());
    return choice;
}

QString defaultSaveFolder() {
    return defaultSaveFolderChoice().folder;
}

namespace {

// Explorer reads its command line itself: a comma ends the path unless it is quoted, and a
// quote preceded by a backslash is taken literally. Windows paths cannot hold '"', so
// wrapping in quotes is always safe; a drive root ("D:\") keeps its backslash and needs none.
QString explorerPath(const QString &path) {
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (p.size() > 3 && p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    if (p.endsWith(QLatin1Char('\\')))
        return p;
    return QLatin1Char('"') + p + QLatin1Char('"');
}

QString parentFolder(const QString &absoluteFile) {
    const qsizetype cut = absoluteFile.lastIndexOf(QLatin1Char('/'));
    return cut <= 0 ? QStringLiteral("/") : absoluteFile.left(cut);
}

} // namespace

Command showFolderCommand(Os os, const QString &absoluteFolder) {
    if (os == Os::Windows)
        return {QStringLiteral("explorer"), {}, explorerPath(absoluteFolder)};
    return {QStringLiteral("xdg-open"), {absoluteFolder}, QString()};
}

Command showFileCommand(Os os, const QString &absoluteFile) {
    if (os == Os::Windows)
        return {QStringLiteral("explorer.exe"), {}, QStringLiteral("/select,") + explorerPath(absoluteFile)};
    return showFolderCommand(os, parentFolder(absoluteFile));
}

namespace {
std::shared_ptr<FileManager> &current() {
    static std::shared_ptr<FileManager> manager;
    return manager;
}
} // namespace

std::shared_ptr<FileManager> fileManager() {
    if (!current())
        current() = systemFileManager();
    return current();
}

void setFileManager(std::shared_ptr<FileManager> manager) {
    current() = std::move(manager);
}

} // namespace platform
