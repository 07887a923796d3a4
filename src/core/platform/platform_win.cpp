// Windows.
#include "core/platform/platform.h"
#include "core/platform/terminal.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QtConcurrent>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace platform {

Os hostOs() {
    return Os::Windows;
}

qint64 freeBytes(const QString &path) {
    const std::wstring folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath()).toStdWString();
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
}

// The per-user folders (Documents, AppData) carry an ACL that keeps other accounts out, and
// files made in them inherit it.
bool restrictToOwner(const QString &path) {
    return QFileInfo::exists(path);
}

bool createPrivateFile(const QString &path) {
    QFile file(path);
    return file.exists() || file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

namespace detail {
QString documentsFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
bool driveMissing(const QString &path) {
    if (path.size() < 2 || path[1] != QLatin1Char(':') || !path[0].isLetter())
        return false;
    const std::wstring root = path.left(2).toStdWString() + L"\\";
    const UINT type = GetDriveTypeW(root.c_str());
    return type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN;
}
} // namespace detail

namespace {

// Explorer is awaited until it ends; its exit code means nothing (it is 1 on success).
QCoro::Task<> run(Command command) {
    QProcess process;
    // The command line is taken as written: explorer parses it itself (see showFileCommand).
    process.setNativeArguments(command.nativeArguments);
    auto wrapper = qCoro(process);
    // Awaitables are named, not temporaries: GCC 12 mishandles temporaries that live across
    // a co_await when the coroutine throws afterwards.
    QCoro::Task<bool> starting = wrapper.start(command.program, command.arguments);
    const bool started = co_await starting;
    if (!started)
        throw FileError(process.errorString());
    QCoro::Task<bool> finishing = wrapper.waitForFinished(-1);
    co_await finishing;
}

class WindowsFileManager : public FileManager {
public:
    QCoro::Task<> showFolder(QString absoluteFolder) override {
        return run(showFolderCommand(Os::Windows, absoluteFolder));
    }
    QCoro::Task<> showFile(QString absoluteFile) override {
        return run(showFileCommand(Os::Windows, absoluteFile));
    }
};

} // namespace

std::shared_ptr<FileManager> systemFileManager() {
    return std::make_shared<WindowsFileManager>();
}

QCoro::Task<PrintOutcome> printFile(QString absoluteFile) {
    const std::wstring file = QDir::toNativeSeparators(absoluteFile).toStdWString();
    // ShellExecute may wait for the program it starts: on a worker thread of its own, with COM
    // set up there as the shell asks. The PDF's default program prints it (most show their
    // print dialog first); a file type without a "print" verb is opened instead, and the
    // teacher prints from there.
    QFuture<PrintOutcome> asking = QtConcurrent::run([file] {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        PrintOutcome outcome;
        const auto run = [&file](const wchar_t *verb) {
            return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, verb, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
        };
        if (run(L"print"))
            outcome.way = PrintOutcome::Way::PrintVerb;
        else if (run(L"open"))
            outcome.way = PrintOutcome::Way::Viewer;
        if (SUCCEEDED(com))
            CoUninitialize();
        return outcome;
    });
    const PrintOutcome outcome = co_await asking;
    co_return outcome;
}

} // namespace platform

namespace terminal {

namespace {
HANDLE handle(Stream stream) {
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Restores the console's echo however the read ends.
class EchoOff {
public:
    explicit EchoOff(HANDLE input) : m_input(input) {
        if (!GetConsoleMode(m_input, &m_saved))
            return;
        m_active = SetConsoleMode(m_input, m_saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff() {
        if (m_active)
            SetConsoleMode(m_input, m_saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    HANDLE m_input;
    DWORD m_saved = 0;
    bool m_active = false;
};

// A line typed into the console, read as UTF-16 so Chinese arrives whatever the code page.
std::optional<QString> readConsoleLine(HANDLE input) {
    QString line;
    wchar_t buffer[256];
    for (;;) {
        DWORD read = 0;
        if (!ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &read, nullptr) || read == 0)
            return line.isEmpty() ? std::nullopt : std::optional<QString>(line);
        line += QString::fromWCharArray(buffer, qsizetype(read));
        const qsizetype end = line.indexOf(QLatin1Char('\n'));
        if (end >= 0) {
            line.truncate(end);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            return line;
        }
    }
}
} // namespace

void setUp() {
    SetConsoleOutputCP(CP_UTF8);
}

bool inputIsTerminal() {
    return isConsole(GetStdHandle(STD_INPUT_HANDLE));
}

bool isTerminal(Stream stream) {
    return isConsole(handle(stream));
}

int width(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void write(Stream stream, const QString &text) {
    FILE *file = stream == Stream::Out ? stdout : stderr;
    std::fflush(file);
    const HANDLE h = handle(stream);
    if (isConsole(h)) {
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    std::fflush(file);
}

std::optional<QString> readLine(bool echo) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (isConsole(input)) {
        if (echo)
            return readConsoleLine(input);
        EchoOff echoOff(input);
        return readConsoleLine(input);
    }
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace terminal

namespace terminal {

namespace {

std::function<void()> g_interrupted;
bool g_interruptSeen = false;

BOOL WINAPI onConsoleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (g_interruptSeen || !g_interrupted)
        return FALSE; // a second one ends the process
    g_interruptSeen = true;
    // This runs on a thread of its own: the event loop's thread does the work.
    QMetaObject::invokeMethod(QCoreApplication::instance(), g_interrupted, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

std::shared_ptr<void> onInterrupt(std::function<void()> interrupted) {
    g_interrupted = std::move(interrupted);
    g_interruptSeen = false;
    SetConsoleCtrlHandler(&onConsoleControl, TRUE);
    return std::shared_ptr<void>(nullptr, [](void *) {
        SetConsoleCtrlHandler(&onConsoleControl, FALSE);
        g_interrupted = nullptr;
    });
}

} // namespace terminal
