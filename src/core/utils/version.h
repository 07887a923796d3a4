#pragma once

#include <QString>

// Which build this is, for a teacher to read out to the school's IT: the version of the CMake
// project, the commit it was built from and the build's date, made at build time
// (cmake/LexoriaBuildInfo.cmake). Everything that shows a version asks here.
namespace version {

QString number();    // "0.1.0"
QString commit();    // the commit's short hash, "-modified" appended for changed files; "unknown" outside git
QString buildDate(); // "2025-06-01" (UTC)
QString qtVersion(); // the Qt the program runs on

// "0.1.0 (commit 1a2b3c4d5e6f, built 2025-06-01)": what --version prints after the program's name.
QString full();

} // namespace version
