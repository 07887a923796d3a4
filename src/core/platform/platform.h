#pragma once

#include <QChar>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>

// Everything that differs between Windows and the other platforms. The rules are plain
// functions that take the platform as a parameter, so the Windows answers are tested on every
// platform; platform.cpp holds them. What must touch the running system (processes, drives,
// the console) is implemented once per platform in platform_win.cpp and platform_unix.cpp.
namespace platform {

enum class Os { Windows, Posix };

// The platform this program was built for.
Os hostOs();

// The separator used when folders and file names are joined: '\' on Windows, '/' elsewhere.
QChar separator(Os os = hostOs());
// Whether file names must avoid Windows' reserved device names.
bool reservedDeviceNamesMatter(Os os = hostOs());

// The save folder proposed while none is stored, and, when it is not the usual one, why.
struct SaveFolderDefault {
    QString folder;
    QString note; // shown in the save folder dialog; empty for the usual folder
};
// <documents>\Lexoria on Windows, <documents>/Lexoria elsewhere; where the documents folder is
// unknown, Lexoria under the home folder, with a note.
SaveFolderDefault chooseDefaultSaveFolder(Os os, const QString &documentsFolder, const QString &homeFolder);
// The choice for this computer.
SaveFolderDefault defaultSaveFolderChoice();
QString defaultSaveFolder();

// The folder of this user's log files. Windows: <localAppData>\Lexoria\logs
// (%LOCALAPPDATA%); elsewhere <XDG_STATE_HOME>/lexoria, where an unset or relative
// XDG_STATE_HOME means <home>/.local/state.
QString chooseLogFolder(Os os, const QString &localAppData, const QString &xdgStateHome, const QString &home);
// The same for this computer and user.
QString logFolder();

// The folder of this user's history (data/report.db below it) when no other is named: Windows
// <localAppData>\Lexoria (%LOCALAPPDATA%: never a Documents folder a sync client may hold);
// elsewhere <XDG_DATA_HOME>/lexoria, where an unset or relative XDG_DATA_HOME means
// <home>/.local/share.
QString chooseDataFolder(Os os, const QString &localAppData, const QString &xdgDataHome, const QString &home);
// The same for this computer and user.
QString dataFolder();

// Why the system refused to make a folder or file at path, in words for the teacher: a drive
// that does not exist (Windows), a name longer than the file system takes, a path beyond
// Windows' 260 characters, or else the plain failure.
QString pathRefusal(Os os, const QString &path, bool driveMissing);
// The same for this computer; on Windows the path's drive is looked at.
QString pathRefusal(const QString &path);

// The bytes free for this user on the volume of path (a file that may not exist yet, in a
// folder that does); -1 when the system cannot tell. Cheap enough to ask for every file.
qint64 freeBytes(const QString &path);

// A program and its arguments. On Windows the arguments are given as one command-line text
// (nativeArguments): explorer parses its own command line and splits an unquoted path at commas.
struct Command {
    QString program;
    QStringList arguments;
    QString nativeArguments;
};
// Windows: explorer "<folder>". Elsewhere: xdg-open <folder>.
Command showFolderCommand(Os os, const QString &absoluteFolder);
// Windows: explorer.exe /select,"<file>". Elsewhere the fallback used when the desktop's file
// manager does not answer: the file's folder through xdg-open.
Command showFileCommand(Os os, const QString &absoluteFile);

// Shows folders and files in the platform's file manager. Screens and tests inject their own.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the folder.
    virtual QCoro::Task<> showFolder(QString absoluteFolder) = 0;
    // Opens the file's folder with the file selected (on Linux through
    // org.freedesktop.FileManager1.ShowItems, falling back to the folder).
    virtual QCoro::Task<> showFile(QString absoluteFile) = 0;
};

// The platform's real file manager.
std::shared_ptr<FileManager> systemFileManager();
// The one used by the application; tests replace it.
std::shared_ptr<FileManager> fileManager();
void setFileManager(std::shared_ptr<FileManager> manager);

// Sending a PDF to the printer, as this system does it.
struct PrintOutcome {
    enum class Way {
        PrintVerb, // Windows: the "print" verb of the PDF's default program
        Lp,        // CUPS's lp, where it is on PATH
        Viewer,    // the desktop's PDF viewer (xdg-open), from which the teacher prints
        None,      // nothing that prints or shows a PDF was found
    };
    Way way = Way::None;
    QString lpFailure; // why lp refused, when the viewer was opened instead
};
// Windows: ShellExecute's "print" verb, falling back to opening the file. Elsewhere: lp with
// the file where lp is on PATH (its answer awaited), else the desktop's viewer. Programs get
// their arguments as a list, never through a shell.
QCoro::Task<PrintOutcome> printFile(QString absoluteFile);
// What the teacher is told of it, naming the file with the system's separators.
QString printMessage(const PrintOutcome &outcome, const QString &absoluteFile);

// Students' data is the teacher's alone (a shared staff-room computer has other accounts).
// Linux: drops the group and other bits of an existing file or folder, whatever the umask made
// it (owner bits stay, so a file made read-only on purpose stays read-only). Windows: nothing,
// the per-user folder's ACL already keeps other accounts out. False when the mode could not be
// changed.
bool restrictToOwner(const QString &path);
// Creates an empty file readable and writable by its owner only, when none exists, so a file
// another library is about to create never exists with a wider mode. False when it could not
// be made; an existing file is left as it is.
bool createPrivateFile(const QString &path);

namespace detail {
// Per-platform probe behind defaultSaveFolderChoice().
QString documentsFolder();
// Whether path names a drive letter that this computer lacks (Windows only).
bool driveMissing(const QString &path);
} // namespace detail

} // namespace platform
