#include "cli/console.h"

#include <QtGlobal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace console {

namespace {

void write(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool g_verbose = false;

void messageFilter(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_verbose)
        return;
    write(stderr, message + QLatin1Char('\n'));
}

// Restores the terminal's echo however the read ends.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

} // namespace

void out(const QString &line) { write(stdout, line + QLatin1Char('\n')); }
void err(const QString &line) { write(stderr, line + QLatin1Char('\n')); }

QString readLine(const QString &prompt, bool hidden) {
    const bool terminal = isatty(STDIN_FILENO);
    std::string line;
    if (terminal) {
        write(stderr, prompt);
        if (hidden) {
            EchoOff echoOff;
            std::getline(std::cin, line);
            write(stderr, QStringLiteral("\n")); // the Enter was not echoed
        } else {
            std::getline(std::cin, line);
        }
    } else {
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

void ConsoleBridge::showToast(const QString &text) {
    m_toastShown = true;
    err(text);
}

ProgressLine::ProgressLine() : m_terminal(isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(qint64 done, qint64 total, const QString &text) {
    constexpr int width = 30;
    const int filled = total < 1 ? 0 : static_cast<int>(qBound(qint64(0), done * width / total, qint64(width)));
    const QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.')) +
                         QStringLiteral("] ") + text;
    if (line == m_last)
        return;
    m_last = line;
    if (m_terminal) {
        // Clear to the end of the line: the new text may be shorter than the old one.
        write(stderr, QLatin1Char('\r') + line + QStringLiteral("\x1b[K"));
        m_open = true;
    } else {
        write(stderr, line + QLatin1Char('\n'));
    }
}

void ProgressLine::finish() {
    if (m_open)
        write(stderr, QStringLiteral("\n"));
    m_open = false;
    m_last.clear();
}

void installMessageFilter(bool verbose) {
    g_verbose = verbose;
    qInstallMessageHandler(messageFilter);
}

} // namespace console
