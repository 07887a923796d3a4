#include "core/platform/platform.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace platform {

QChar separator(Os os) {
    return os == Os::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

bool reservedDeviceNamesMatter(Os os) {
    return os == Os::Windows;
}

namespace {

// A folder of the system as a path of os: its separators, no trailing one.
QString nativeFolder(Os os, QString folder) {
    if (os == Os::Windows)
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (folder.size() > 1 && folder.endsWith(separator(os)))
        folder.chop(1);
    return folder;
}

QString localAppDataFolder() {
    // %LOCALAPPDATA% is Qt's generic data folder on Windows, should the variable be missing.
    return qEnvironmentVariable("LOCALAPPDATA", QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

} // namespace

SaveFolderDefault chooseDefaultSaveFolder(Os os, const QString &documentsFolder, const QString &homeFolder) {
    if (!documentsFolder.trimmed().isEmpty())
        return {nativeFolder(os, documentsFolder) + separator(os) + QStringLiteral("Lexoria"), QString()};
    const QString folder = nativeFolder(os, homeFolder) + separator(os) + QStringLiteral("Lexoria");
    return {folder, QStringLiteral("找不到“文档”文件夹，默认保存位置改为：") + folder};
}

SaveFolderDefault defaultSaveFolderChoice() {
    // Asked once: the answer must not change while a screen shows it.
    static const SaveFolderDefault choice =
        chooseDefaultSaveFolder(hostOs(), detail::documentsFolder(), QDir::homePath());
    return choice;
}

QString defaultSaveFolder() {
    return defaultSaveFolderChoice().folder;
}

QString chooseLogFolder(Os os, const QString &localAppData, const QString &xdgStateHome, const QString &home) {
    if (os == Os::Windows) {
        QString folder = localAppData;
        folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (folder.endsWith(QLatin1Char('\\')))
            folder.chop(1);
        return folder + QStringLiteral("\\Lexoria\\logs");
    }
    // The XDG rule: a relative path is invalid and is ignored.
    const QString state =
        QDir::isAbsolutePath(xdgStateHome) ? QDir::cleanPath(xdgStateHome) : home + QStringLiteral("/.local/state");
    return state + QStringLiteral("/lexoria");
}

QString logFolder() {
    return QDir::fromNativeSeparators(chooseLogFolder(hostOs(), localAppDataFolder(),
                                                      qEnvironmentVariable("XDG_STATE_HOME"), QDir::homePath()));
}

QString chooseDataFolder(Os os, const QString &localAppData, const QString &xdgDataHome, const QString &home) {
    if (os == Os::Windows)
        return nativeFolder(os, localAppData) + QStringLiteral("\\Lexoria");
    // The XDG rule: a relative path is invalid and is ignored.
    const QString data =
        QDir::isAbsolutePath(xdgDataHome) ? QDir::cleanPath(xdgDataHome) : home + QStringLiteral("/.local/share");
    return data + QStringLiteral("/lexoria");
}

QString dataFolder() {
    return QDir::fromNativeSeparators(chooseDataFolder(hostOs(), localAppDataFolder(),
                                                       qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath()));
}

QString pathRefusal(Os os, const QString &path, bool driveMissing) {
    if (os == Os::Windows && driveMissing && path.size() >= 2 && path[1] == QLatin1Char(':'))
        return QStringLiteral("保存位置所在的 %1 盘不存在：%2").arg(path.left(2).toUpper(), path);
    // NTFS counts a name in UTF-16 units, Linux file systems in bytes; both stop at 255.
    const QStringList names = path.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const qsizetype length = os == Os::Windows ? name.size() : name.toUtf8().size();
        if (length > 255)
            return QStringLiteral("文件夹或文件名过长（超过 255）：%1").arg(name);
    }
    if (os == Os::Windows && path.size() >= 260)
        return QStringLiteral("路径超过 260 个字符，请开启 Windows 长路径支持或选择更短的保存位置：%1")
            .arg(path);
    return QStringLiteral("无法创建：%1").arg(path);
}

QString pathRefusal(const QString &path) {
    return pathRefusal(hostOs(), path, hostOs() == Os::Windows && detail::driveMissing(path));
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

QString printMessage(const PrintOutcome &outcome, const QString &absoluteFile) {
    const QString file = QDir::toNativeSeparators(absoluteFile);
    switch (outcome.way) {
    case PrintOutcome::Way::PrintVerb:
        return QStringLiteral("已交给系统打印（PDF 默认程序的“打印”）：%1").arg(file);
    case PrintOutcome::Way::Lp:
        return QStringLiteral("已发送到默认打印机（lp）：%1").arg(file);
    case PrintOutcome::Way::Viewer:
        if (!outcome.lpFailure.isEmpty())
            return QStringLiteral("lp 无法打印（%1），已用 PDF 阅读器打开，请在其中打印：%2")
                .arg(outcome.lpFailure, file);
        return QStringLiteral("已用 PDF 阅读器打开，请在其中打印：%1").arg(file);
    case PrintOutcome::Way::None:
        break;
    }
    return QStringLiteral("这台电脑上没有找到打印程序或 PDF 阅读器，文件在：%1").arg(file);
}

} // namespace platform
