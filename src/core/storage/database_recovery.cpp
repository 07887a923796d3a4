#include "core/storage/database_recovery.h"

#include "core/utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

QString DatabaseRecovery::message() const {
    return QStringLiteral("历史记录文件已损坏，已原样保留为 %1（未删除），并新建了历史记录；"
                          "重新运行项目的下载即可恢复其记录。")
        .arg(QDir::toNativeSeparators(keptFile));
}

namespace dbrecovery {

namespace {

// The engine pairs a database with its journal and index by these names.
const char *const companionSuffixes[] = {"-wal", "-shm"};

} // namespace

bool isDamage(int resultCode) {
    const int primary = resultCode & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool needsReopen(int resultCode) {
    const int primary = resultCode & 0xff;
    return isDamage(resultCode) || primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN ||
           primary == SQLITE_IOERR;
}

QString firstNotWritable(const QString &databaseFile) {
    const QFileInfo file(databaseFile);
    const QFileInfo folder(file.absolutePath());
    if (!folder.isWritable())
        return folder.absoluteFilePath();
    QStringList paths{file.absoluteFilePath()};
    for (const char *suffix : companionSuffixes)
        paths << file.absoluteFilePath() + QLatin1String(suffix);
    for (const QString &path : std::as_const(paths)) {
        const QFileInfo info(path);
        if (info.exists() && !info.isWritable())
            return info.absoluteFilePath();
    }
    return {};
}

DbError readOnlyError(const QString &notWritable) {
    const QString shown = QDir::toNativeSeparators(notWritable);
    const QString text =
        QFileInfo(notWritable).isDir()
            ? QStringLiteral("数据库只读：文件夹 %1 不可写。请把这个文件夹改为可写（例如 chmod u+w \"%1\"），"
                             "然后重试；不必移动任何文件。")
                  .arg(shown)
            : QStringLiteral("数据库只读：文件 %1 不可写。请把这个文件改为可写（在文件属性中取消“只读”，"
                             "或 chmod u+w \"%1\"），然后重试；不必移动或删除任何文件。")
                  .arg(shown);
    return DbError(text, SQLITE_READONLY);
}

QStringList companionsPresent(const QString &databaseFile) {
    QStringList present;
    for (const char *suffix : companionSuffixes) {
        if (QFileInfo::exists(databaseFile + QLatin1String(suffix)))
            present << QLatin1String(suffix);
    }
    return present;
}

DatabaseRecovery moveAside(const QString &databaseFile, const QDateTime &when, const QString &reason,
                           const QStringList &companionsFound) {
    const QString file = QFileInfo(databaseFile).absoluteFilePath();
    const QString stamped =
        file + QStringLiteral(".damaged-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second damaged file within the same second gets a number rather than replacing the first.
    QString kept = stamped;
    const auto taken = [](const QString &name) {
        if (QFileInfo::exists(name))
            return true;
        for (const char *suffix : companionSuffixes) {
            if (QFileInfo::exists(name + QLatin1String(suffix)))
                return true;
        }
        return false;
    };
    for (int n = 2; taken(kept); ++n)
        kept = stamped + QLatin1Char('-') + QString::number(n);

    DatabaseRecovery recovery{file, kept, {}, reason};
    // The file first: when it cannot move, nothing has changed.
    if (!QFile::rename(file, kept))
        throw FileError(QStringLiteral("历史记录文件 %1 已损坏，但无法移到 %2：请检查该文件夹的权限后重试")
                            .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(kept)));
    recovery.keptFiles << kept;
    // The journal and index follow under the names the engine pairs with the kept file, so it
    // opens with its journal for whoever looks into it. A journal left behind would be played
    // into the fresh database: when one cannot move, everything goes back.
    for (const char *suffix : companionSuffixes) {
        const QString from = file + QLatin1String(suffix);
        if (!QFileInfo::exists(from))
            continue;
        if (!companionsFound.contains(QLatin1String(suffix))) {
            // Made by the check itself (an empty journal, an index of the damaged file): no part
            // of what was found, and beside the kept file it would only puzzle.
            if (QFile::remove(from))
                continue;
        }
        const QString to = kept + QLatin1String(suffix);
        if (!QFile::rename(from, to)) {
            for (const QString &moved : std::as_const(recovery.keptFiles))
                QFile::rename(moved, file + moved.mid(kept.size()));
            throw FileError(
                QStringLiteral("历史记录文件 %1 已损坏，但无法移开 %2：请检查该文件夹的权限后重试")
                    .arg(QDir::toNativeSeparators(file), QDir::toNativeSeparators(from)));
        }
        recovery.keptFiles << to;
    }
    // The teacher reads the note; this line is for whoever looks into it (--verbose, the log).
    qCInfo(lcDb).noquote() << "damaged database moved aside:" << file << "->" << kept << "(" << reason << ")";
    return recovery;
}

} // namespace dbrecovery
