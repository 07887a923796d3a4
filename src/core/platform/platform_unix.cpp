// Linux and other freedesktop systems.
#include "core/platform/platform.h"
#include "core/platform/terminal.h"

#include "core/errors.h"

#include <QCoroProcess>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#ifdef LEXORIA_USE_DBUS
#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/ioctl.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <unistd.h>

namespace platform {

// Answers the platform questions for POSIX systems through system calls, D-Bus and child
// processes, and runs the terminal side of the program. Showing a file asks the session bus first
// and falls back to a detached opener; printing tries lp first and then the same opener. The
// command lines for showing come from the shared rules, called with Os::Posix. An interrupt
// travels from the signal handler through a socket pair to a notifier in the event loop, so the
// callback runs as ordinary code. That pair is shared by the whole process and, once made, is
// reused by later registrations.
Os hostOs() {
    return Os::Posix;
}

// Asks about the containing folder because statvfs fails on a file that does not exist yet.
// f_bavail leaves out blocks reserved for root, and it counts in units of f_frsize: 1000 blocks of
// 4096 bytes give 4096000.
qint64 freeBytes(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// Uses lstat so that a symbolic link is refused instead of chmod changing the file it points to.
bool restrictToOwner(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    // Keeps only the owner's bits: 0644 becomes 0600, and 0444 becomes 0400. Setuid, setgid and
    // sticky bits go too, which is why the comparison below masks with 07777 and not 0777.
    const mode_t kept = info.st_mode & S_IRWXU;
    if ((info.st_mode & 07777) == kept)
        return true;
    return ::chmod(name.constData(), kept) == 0;
}

bool createPrivateFile(const QString &path) {
    // O_EXCL makes the existence check and the creation one step, and the mode is given at
    // creation, so there is no moment with wider permissions. The umask can only take bits away
    // from 0600.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Must read errno before any other call can overwrite it. A path that is already taken counts
    // as success, with its mode untouched.
    return errno == EEXIST;
}

namespace detail {
QString documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
bool driveMissing(const QString &) {
    return false;
}
} // namespace detail

namespace {

// The core has no GUI module, so the folder goes to the desktop's opener. It is started
// detached: some openers stay in the foreground as long as the file manager window lives.
void startDetached(const Command &command) {
    if (!QProcess::startDetached(command.program, command.arguments))
        throw FileError(QStringLiteral("%1 could not be started for %2")
                            .arg(command.program, command.arguments.join(QLatin1Char(' '))));
}

#ifdef LEXORIA_USE_DBUS
// Asks the session's file manager to show the file selected; false when none answers.
QCoro::Task<bool> showItem(QString absoluteFile) {
    // Each failure here becomes false, not an exception, so that the caller can fall back to
    // opening the folder.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs, not plain paths, and then a startup id, which may be empty.
    call << QStringList{QUrl::fromLocalFile(absoluteFile).toString()} << QString();
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 5000));
    // The reply may already be there, for instance when the call failed at once; only a pending
    // one is awaited, for at most 5000 ms.
    if (!watcher.isFinished()) {
        auto finished = qCoro(&watcher, &QDBusPendingCallWatcher::finished);
        co_await finished;
    }
    if (watcher.isError()) {
        qDebug().noquote() << "FileManager1.ShowItems failed:" << watcher.error().message();
        co_return false;
    }
    co_return true;
}
#else
QCoro::Task<bool> showItem(QString) {
    co_return false;
}
#endif

class FreedesktopFileManager : public FileManager {
public:
    QCoro::Task<> showFolder(QString absoluteFolder) override {
        startDetached(showFolderCommand(Os::Posix, absoluteFolder));
        co_return;
    }

    QCoro::Task<> showFile(QString absoluteFile) override {
        QCoro::Task<bool> asking = showItem(absoluteFile);
        const bool shown = co_await asking;
        if (!shown)
            startDetached(showFileCommand(Os::Posix, absoluteFile));
    }
};

} // namespace

std::shared_ptr<FileManager> systemFileManager() {
    return std::make_shared<FreedesktopFileManager>();
}

// Leaves way at None when neither program can be started. When lp fails, its reason is kept in
// lpFailure, and the viewer is tried next.
QCoro::Task<PrintOutcome> printFile(QString absoluteFile) {
    PrintOutcome outcome;
    if (const QString lp = QStandardPaths::findExecutable(QStringLiteral("lp")); !lp.isEmpty()) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(lp, {absoluteFile});
        // lp only queues the job: its answer comes at once, or the spooler is stuck.
        auto finishing = qCoro(process).waitForFinished(std::chrono::seconds(30));
        const bool finished = co_await finishing;
        if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            outcome.way = PrintOutcome::Way::Lp;
            co_return outcome;
        }
        // After 30 seconds without an end, lp is stopped so that it does not outlive this attempt.
        if (!finished)
            process.kill();
        const QString said = QString::fromLocal8Bit(process.readAll()).simplified();
        // Prefers lp's own words, with stderr merged into them, and uses Qt's error text when lp
        // printed nothing.
        outcome.lpFailure = said.isEmpty() ? process.errorString() : said;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty() && QProcess::startDetached(opener, {absoluteFile}))
        outcome.way = PrintOutcome::Way::Viewer;
    co_return outcome;
}

} // namespace platform

namespace terminal {

namespace {
int descriptor(Stream stream) {
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

// Restores the terminal's echo however the read ends.
class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // m_active is set only once the change has succeeded, so the destructor never writes back
        // settings that were not read. TCSAFLUSH also discards input typed but not yet read.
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

void setUp() {}

bool inputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

bool isTerminal(Stream stream) {
    return isatty(descriptor(stream)) != 0;
}

// Returns 0 when the stream is not a terminal or its size cannot be read.
int width(Stream stream) {
    winsize size{};
    if (!isTerminal(stream) || ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void write(Stream stream, const QString &text) {
    FILE *file = stream == Stream::Out ? stdout : stderr;
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

std::optional<QString> readLine(bool echo) {
    std::string line;
    bool got = false;
    if (!echo && inputIsTerminal()) {
        EchoOff echoOff;
        got = static_cast<bool>(std::getline(std::cin, line));
    } else {
        got = static_cast<bool>(std::getline(std::cin, line));
    }
    // Tells the end of input from an empty line: a bare Enter gives an empty string, while end of
    // input with nothing read gives nullopt. A last line without a newline is still returned.
    if (!got && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace terminal

namespace terminal {

namespace {

// The signal handler may only write a byte; the event loop reads it.
int g_interruptPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed.
void onSigint(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
    std::signal(SIGINT, SIG_DFL); // a second Ctrl+C ends the process
}

} // namespace

// The returned handle owns the registration: releasing it restores the default SIGINT action and
// deletes the notifier. It is null when the socket pair cannot be made.
std::shared_ptr<void> onInterrupt(std::function<void()> interrupted) {
    if (g_interruptPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_interruptPipe) != 0)
        return nullptr;
    auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, interrupted] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_interruptPipe[0], &byte, 1);
        // Disabled before the callback runs, so one registration reports at most one interrupt.
        notifier->setEnabled(false);
        interrupted();
    });
    struct sigaction action = {};
    action.sa_handler = &onSigint;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted blocking calls such as read resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    return std::shared_ptr<void>(notifier, [](void *held) {
        std::signal(SIGINT, SIG_DFL);
        delete static_cast<QSocketNotifier *>(held);
    });
}

} // namespace terminal
