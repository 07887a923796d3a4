#pragma once

#include <QCoroTask>
#include <QString>

// The archive a teacher hands to the school's IT ("导出诊断信息", lexoria-cli diagnose): the log
// files, the version, the operating system and the settings, never a secret (no token, no
// password, no proxy password; the settings are listed by name, not copied from the store).
namespace diagnostics {

// What only the program knows.
struct About {
    QString program;    // "Lexoria", "lexoria-cli"
    QString serviceUrl; // the service address this run uses
};

// The text of info.txt in the archive. Reads the preferences: the store must be open.
QString report(const About &about);

// Writes lexoria-diagnose-<yyyyMMdd-HHmmss>.zip into folder (made when missing): info.txt and
// logs/<each log file>. The files are read and the archive written on a worker thread, through
// a temporary file renamed once complete. Gives the archive's path; throws FileError.
QCoro::Task<QString> writeArchive(QString folder, About about);

} // namespace diagnostics
