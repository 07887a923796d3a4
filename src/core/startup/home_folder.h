#pragma once

#include <QString>

// The folder the program works in, which holds its history (./data/report.db). Started from
// the desktop menu (the desktop entry and the Start-menu shortcut pass --home) the program
// works in one fixed folder of the teacher's, <documents>/Lexoria, so every start sees the same
// history; started from a terminal without --home it works where it was started, as it always
// has (the demo, the tests and scripts rely on that).
namespace home {

// The option the menu entries pass.
inline const QString menuOption = QStringLiteral("home");

// <documents>/Lexoria; empty when the documents folder is unknown.
QString perUserFolder(const QString &documentsFolder);

struct Choice {
    QString folder;  // absolute; the working folder after enter()
    QString problem; // why the per-user folder is not used, for the teacher; empty when it is
};

// Started from the menu: the per-user folder under documentsFolder, made when missing;
// otherwise the working folder. A per-user folder that cannot be made or entered gives the
// working folder and the problem, never a silent switch. Makes the choice the working folder.
Choice enter(bool fromMenu, const QString &documentsFolder);

// enter() with this computer's documents folder (Linux: ~/Documents or the XDG one; Windows:
// Documents of the account that starts the program).
Choice enter(bool fromMenu);

} // namespace home
