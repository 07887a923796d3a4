#pragma once

#include "core/errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// What happened to a history file that could not be used as it was. The database keeps the
// note until the window or the console takes it and shows message(); the text is made here
// only, so both say the same.
struct DatabaseRecovery {
    QString databaseFile;  // the history file, absolute
    QString keptFile;      // where the damaged file was moved
    QStringList keptFiles; // every file moved aside (the file, then its -wal and -shm if any)
    QString reason;        // the engine's finding, for the log

    // One line in Chinese: which file was kept, and that running a project again restores
    // its records.
    QString message() const;
};

// The rules for opening a history file that may be damaged or read-only. Used on the
// database worker thread.
namespace dbrecovery {

// An engine result code that means the file itself is damaged or no database at all. A lock,
// a read-only file, a full disk or a missing permission never is.
bool isDamage(int resultCode);

// An engine result code after which the open connection is of no more use: a damaged file,
// a file that became read-only or went away. The connection is closed, and the next use opens
// again (and checks again), so nothing stays failed once the cause is gone.
bool needsReopen(int resultCode);

// The first file the engine would need to write but may not: the folder (where the -wal and
// -shm files are made), the file, then a leftover -wal or -shm. Empty when all are writable.
QString firstNotWritable(const QString &databaseFile);

// The refusal for a file or folder that may not be written: which one, and what to do.
DbError readOnlyError(const QString &notWritable);

// The -wal and -shm suffixes of the files beside the database file now.
QStringList companionsPresent(const QString &databaseFile);

// Moves the damaged file and the -wal and -shm found beside it before it was opened
// (companionsFound) aside as <file>.damaged-<yyyyMMdd-HHmmss> (with -wal, -shm after it),
// never deleting any of them; only a -wal or -shm that the check itself made is removed. Fails
// with FileError and leaves the file where it was when it cannot be moved.
DatabaseRecovery moveAside(const QString &databaseFile, const QDateTime &when, const QString &reason,
                           const QStringList &companionsFound);

} // namespace dbrecovery
