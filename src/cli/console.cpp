#include "cli/console.h"

#include "core/platform/terminal.h"

#include <QtGlobal>

namespace console {

namespace {

using terminal::Stream;

void show(Stream stream, const QString &text) {
    static const bool ready = (terminal::setUp(), true);
    Q_UNUSED(ready);
    terminal::write(stream, text);
}

bool g_verbose = false;

void messageFilter(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if ((type == QtDebugMsg || type == QtInfoMsg) && !g_verbose)
        return;
    show(Stream::Err, message + QLatin1Char('\n'));
}

// Columns the text takes on a terminal: East Asian characters are two columns wide.
int displayWidth(const QString &text) {
    int columns = 0;
    for (const QChar c : text) {
        if (c.isLowSurrogate())
            continue; // counted with its high half
        columns += c.unicode() >= 0x1100 ? 2 : 1;
    }
    return columns;
}

// The text cut so that it fits into columns.
QString fitted(const QString &text, int columns) {
    QString result;
    int used = 0;
    for (const QChar c : text) {
        const int w = displayWidth(QString(c));
        if (used + w > columns)
            break;
        result += c;
        used += w;
    }
    return result;
}

} // namespace

void out(const QString &line) {
    show(Stream::Out, line + QLatin1Char('\n'));
}
void err(const QString &line) {
    show(Stream::Err, line + QLatin1Char('\n'));
}

QString readLine(const QString &prompt, bool hidden) {
    const bool terminal = terminal::inputIsTerminal();
    if (terminal)
        show(Stream::Err, prompt);
    const std::optional<QString> line = terminal::readLine(!hidden);
    if (terminal && hidden)
        show(Stream::Err, QStringLiteral("\n")); // the Enter was not echoed
    return line.value_or(QString());
}

void ConsoleBridge::showToast(const QString &text) {
    m_toastShown = true;
    err(text);
}

ProgressLine::ProgressLine() : m_terminal(terminal::isTerminal(Stream::Err)) {}

ProgressLine::~ProgressLine() {
    finish();
}

void ProgressLine::update(qint64 done, qint64 total, const QString &text) {
    constexpr int width = 30;
    const int filled =
        total < 1 ? 0 : static_cast<int>(qBound(qint64(0), done * width / total, qint64(width)));
    const QString line = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
                         QString(width - filled, QLatin1Char('.')) + QStringLiteral("] ") + text;
    if (line == m_last)
        return;
    m_last = line;
    if (m_terminal) {
        // Redrawn in place: kept within one row (a wrapped line cannot be redrawn) and padded
        // with spaces over what a longer earlier text left. No escape sequences, so the old
        // Windows console shows it too.
        const int columns = terminal::width(Stream::Err);
        const int room = (columns > 0 ? columns : 80) - 1;
        const QString shown = fitted(line, room);
        show(Stream::Err, QLatin1Char('\r') + shown + QString(room - displayWidth(shown), QLatin1Char(' ')));
        m_open = true;
    } else {
        show(Stream::Err, line + QLatin1Char('\n'));
    }
}

void ProgressLine::finish() {
    if (m_open)
        show(Stream::Err, QStringLiteral("\n"));
    m_open = false;
    m_last.clear();
}

void installMessageFilter(bool verbose) {
    g_verbose = verbose;
    qInstallMessageHandler(messageFilter);
}

} // namespace console
