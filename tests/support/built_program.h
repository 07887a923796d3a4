#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace testsupport {

// A program of the build that a test starts (lexoria-cli, a helper child). CMake hands its
// path relative to the test program's folder on Windows, where the build machine's absolute
// path means nothing (a cross-built tree run under Wine or copied to Windows), and absolute
// elsewhere (lexoria_program_path in cmake/LexoriaTesting.cmake).
inline QString builtProgram(const char *path) {
    const QString given = QString::fromUtf8(path);
    if (QDir::isAbsolutePath(given))
        return given;
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(given));
}

} // namespace testsupport
