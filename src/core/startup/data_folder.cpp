/*
 * Settles which folder holds this run's download history and points the database at it. start()
 * resolves a folder through choose(), lets historymove bring an old history in when the choice is
 * the default one, and ends in use(), which sets the shared current_ that current() reads. A
 * folder named by option or environment is checked but not created, while the default one is made
 * on demand.
 */
#include "core/startup/data_folder.h"

#include "core/platform/platform.h"
#include "core/startup/history_move.h"
#include "core/storage/download_database.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace datafolder {

namespace {

QString current_;

// Whether a new file can be made in folder: the only answer that holds for every system's
// permissions (modes, ACLs, a read-only mount).
bool takesNewFiles(const QString &folder) {
    // Qt fills in the XXXXXX with a unique name and deletes the file when probe goes out of scope,
    // so the check leaves nothing behind.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".lexoria-write-check-XXXXXX")));
    return probe.open();
}

} // namespace

Result<Choice, QString> choose(const std::optional<QString> &option, const QString &environment,
                               const QString &defaultFolder) {
    using Chosen = Result<Choice, QString>;
    // An option that is present wins even when blank: option "" with environment "/srv/x" gives ""
    // and is refused below. A blank environment value without an option means the default folder.
    const QString named = option ? *option : environment;
    if (named.trimmed().isEmpty() && !option) {
        const QString folder = QDir::cleanPath(QFileInfo(defaultFolder).absoluteFilePath());
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
            return Chosen::refuse(QStringLiteral("无法创建数据文件夹：") +
                                  platform::pathRefusal(QDir::toNativeSeparators(folder)));
        return Choice{folder, true};
    }
    const QString source = option ? QStringLiteral("--data-dir") : QString::fromLatin1(environmentVariable);
    if (named.trimmed().isEmpty())
        return Chosen::refuse(QStringLiteral("%1 需要一个文件夹").arg(source));
    const QFileInfo info(named);
    const QString folder = QDir::cleanPath(info.absoluteFilePath());
    const QString shown = QDir::toNativeSeparators(folder);
    if (!info.exists())
        return Chosen::refuse(QStringLiteral("%1 指定的数据文件夹不存在：%2").arg(source, shown));
    if (!info.isDir())
        return Chosen::refuse(QStringLiteral("%1 指定的是文件，不是文件夹：%2").arg(source, shown));
    if (!takesNewFiles(folder))
        return Chosen::refuse(QStringLiteral("%1 指定的数据文件夹不可写：%2").arg(source, shown));
    return Choice{folder, false};
}

Result<Choice, QString> choose(const std::optional<QString> &option) {
    return choose(option, qEnvironmentVariable(environmentVariable), platform::dataFolder());
}

Result<Started, QString> start(const std::optional<QString> &option) {
    const Result<Choice, QString> chosen = choose(option);
    if (!chosen)
        return Result<Started, QString>::refuse(chosen.refusal());
    Started started{chosen.value().folder, QString(), QString()};
    if (chosen.value().isDefault) {
        const historymove::Outcome moved = historymove::run(menuStartFolder(), started.folder);
        started.notice = moved.notice;
        started.problem = moved.problem;
        // The old history is still whole in the old folder, so working in the new one would show
        // the teacher an empty history.
        if (moved.stayAtOldPlace)
            started.folder = menuStartFolder();
    }
    use(started.folder);
    return started;
}

void use(const QString &folder) {
    current_ = folder;
    // The "data" part must match the subfolder historymove::run() moves, or a moved history would
    // not be found here.
    DownloadDatabase::instance().setDatabasePath(QDir(folder).filePath(QStringLiteral("data/report.db")));
}

QString current() {
    return current_;
}

QString menuStartFolder(const QString &documentsFolder) {
    if (documentsFolder.trimmed().isEmpty())
        return {};
    return QDir::cleanPath(QDir(documentsFolder).absoluteFilePath(QStringLiteral("Lexoria")));
}

QString menuStartFolder() {
    return menuStartFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

} // namespace datafolder
