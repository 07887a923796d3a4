#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The console as the command-line client uses it. One implementation per platform: termios
// and isatty on Unix; the console API on Windows, where text goes to a console as UTF-16 so
// Chinese shows in cmd.exe and PowerShell whatever the code page.
namespace terminal {

enum class Stream { Out, Err };

// Once at start: on Windows the console's output code page becomes UTF-8 (for what other
// code writes as bytes). Nothing elsewhere.
void setUp();

bool inputIsTerminal();
bool isTerminal(Stream stream);
// Columns of the terminal behind stream; 0 when it is no terminal or does not say.
int width(Stream stream);

// Writes text as it is (no line end added) and flushes: UTF-8 to files and pipes.
void write(Stream stream, const QString &text);

// One line of standard input without its line end; no value at the end of input. With echo
// false and a terminal on standard input the typed characters are not shown.
std::optional<QString> readLine(bool echo);

// While the returned holder lives, the first Ctrl+C (SIGINT, or the console's Ctrl+C and
// Ctrl+Break on Windows) calls `interrupted` on the thread of the event loop instead of
// ending the process; a second one ends the process at once, as usual. One at a time.
std::shared_ptr<void> onInterrupt(std::function<void()> interrupted);

} // namespace terminal
