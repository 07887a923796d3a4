/*
 * Creates a folder path on request and reports failure as a FileError.
 */
#include "core/files/folders.h"

#include "core/errors.h"
#include "core/platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace files {

void createFolder(const QString &path) {
    if (path.isEmpty())
        throw FileError(QStringLiteral("no folder given"));
    // A plain file of that name is not a folder: mkpath then fails and the error is thrown.
    if (QFileInfo(path).isDir())
        return;
    if (!QDir().mkpath(path))
        throw FileError(platform::pathRefusal(path)); // the teacher sees this text
}

} // namespace files
