#include "core/files/folders.h"

#include "core/errors.h"

#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace files {

void createFolder(const QString &path) {
    if (path.isEmpty())
        throw FileError(QStringLiteral("no folder given"));
    if (QFileInfo(path).isDir())
        return;
    // The system's reason (name too long, no permission, disk full, ...) goes with the error.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdU16String()), error);
    if (error || !QFileInfo(path).isDir())
        throw FileError(QStringLiteral("无法创建文件夹 %1：%2")
                            .arg(path, error ? QString::fromLocal8Bit(error.message().c_str())
                                             : QStringLiteral("not a folder")));
}

} // namespace files
