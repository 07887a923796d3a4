/*
 * Narrows files and folders to the owner's access through the platform layer, logging failures
 * instead of reporting them to the caller.
 */
#include "core/storage/private_files.h"

#include "core/platform/platform.h"
#include "core/utils/log.h"

#include <QDir>
#include <QFileInfo>

namespace privatefiles {

namespace {
// A missing path is skipped silently, so absent -wal and -shm files cause no warning.
void restrict(const QString &path) {
    if (QFileInfo::exists(path) && !platform::restrictToOwner(path))
        qCWarning(lcStorage) << "could not make private to this account:" << QDir::toNativeSeparators(path);
}
} // namespace

void protectDatabase(const QString &absoluteDatabasePath) {
    restrict(QFileInfo(absoluteDatabasePath).absolutePath());
    platform::createPrivateFile(absoluteDatabasePath);
    // The empty suffix covers the database file itself.
    for (const char *suffix : {"", "-wal", "-shm"})
        restrict(absoluteDatabasePath + QLatin1String(suffix));
}

void protectFolder(const QString &folder) {
    QDir().mkpath(folder);
    restrict(folder);
}

void protectFile(const QString &file) {
    restrict(file);
}

} // namespace privatefiles
