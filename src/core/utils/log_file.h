#pragma once

#include <QString>
#include <QStringList>

// The log a teacher can send to the school's IT: every message the program's categories let
// through (Info and above by default, debug lines only with --verbose) goes, with its time,
// program, process and category, to lexoria.log in the user's log folder
// (platform::logFolder()), and on to the handler installed before (the console). Both programs
// write the same file, one line at a time; at maxBytes it becomes lexoria.log.1 and the older
// ones move up, keptFiles in all. Lines at Info level carry no student names, report JSON or
// paths (the categories' rule, core/utils/log.h); secrets named with redact() never appear.
namespace logfile {

constexpr qint64 maxBytes = 1024 * 1024;
constexpr int keptFiles = 5;
inline const QString baseName = QStringLiteral("lexoria.log");

// Installs the message handler for program ("lexoria", "lexoria-cli") writing into folder.
// A folder that cannot be made or written is said once as a warning (to the handler before)
// and the program goes on without a log file.
void install(const QString &program, const QString &folder);
// The folder in use; empty when the log is off.
QString folder();
// The log's files in folder that exist, the newest first.
QStringList files(const QString &folder);

// A value that must never reach the log (a password, a token): every line that holds it has
// it replaced by "***". Values of fewer than 4 characters are not taken (they would blot out
// common text); an empty one is ignored.
void redact(const QString &secret);

// Removes the handler again (tests).
void uninstallForTesting();

} // namespace logfile
