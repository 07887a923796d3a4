#pragma once

#include "core/utils/loading_util.h"

#include <QString>

// The terminal side of the console client: output in UTF-8, the password prompt and the
// progress line. Results go to standard output; progress, toasts and errors to standard error.
namespace console {

void out(const QString &line);
void err(const QString &line);

// One line of standard input, without its line end. With a terminal on standard input the
// prompt goes to standard error and, when hidden, the typed characters are not echoed.
// Empty at the end of input.
QString readLine(const QString &prompt, bool hidden);

// Shows toasts of the HTTP client on standard error; there is no loading overlay here.
class ConsoleBridge : public UiBridge {
public:
    void openLoadingOverlay(QObject *) override {}
    void closeLoadingOverlay(QObject *) override {}
    void showToast(const QString &text) override;
    // Whether a toast has told the user about a failure already.
    bool toastShown() const { return m_toastShown; }

private:
    bool m_toastShown = false;
};

// A progress line on standard error. On a terminal it is redrawn in place with a carriage
// return; elsewhere (a log, a test) each changed text is one line.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    // done of total, with the text after the bar; total < 1 draws an empty bar.
    void update(qint64 done, qint64 total, const QString &text);
    // Ends the line so later output starts on a fresh one.
    void finish();

private:
    bool m_terminal;
    bool m_open = false;
    QString m_last;
};

// Diagnostic lines of the core (qDebug, qInfo) are dropped unless verbose; warnings stay.
void installMessageFilter(bool verbose);

} // namespace console
