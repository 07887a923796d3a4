#pragma once

#include <QString>

namespace files {

// Creates the folder with its missing parents; an existing folder is left alone.
// Throws FileError when path is empty or the folder cannot be created.
void createFolder(const QString &path);

} // namespace files
