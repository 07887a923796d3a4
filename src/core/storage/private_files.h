#pragma once

#include <QString>

// The local files that name students (the database, the preferences) are readable by the
// teacher's account only, whatever the umask. The save folder is not among them: teachers
// share it on purpose, and the files there keep the folder's own rules.
namespace privatefiles {

// The database's folder loses its group and other bits; the database file is made empty and
// private when missing (the engine gives its -wal and -shm the database file's mode), and an
// existing file, -wal and -shm lose their group and other bits. What cannot be changed is
// left to the opening, which names the file when it matters.
void protectDatabase(const QString &absoluteDatabasePath);

// A folder of private files: made when missing, then loses its group and other bits.
void protectFolder(const QString &folder);
// A file loses its group and other bits.
void protectFile(const QString &file);

} // namespace privatefiles
