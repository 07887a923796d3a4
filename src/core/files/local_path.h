#pragma once

#include <QChar>
#include <QString>

#include "core/platform/platform.h"

// Paths of downloaded files as the history screen and the export show and open them.
namespace localpath {

// Trimmed, every "/" and "\" turned into sep.
QString normalizeLocalPath(const QString &path, QChar sep = platform::separator());
// Drive letter and colon then a separator, or two leading backslashes; on a platform whose
// separator is '/', a leading '/' too.
bool isAbsolutePath(const QString &path, QChar sep = platform::separator());
// folder + name, name alone when absolute, separators inside the parts left as they are.
QString joinPath(const QString &folder, const QString &name, QChar sep = platform::separator());

} // namespace localpath
