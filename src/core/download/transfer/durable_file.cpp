#include "core/download/transfer/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace durable {

namespace {

// ".XXXXXX": as long as the suffix other tools add, so names sized for them fit here too.
QString temporaryName(const QString &target) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = target + '.';
    for (int i = 0; i < PendingFile::temporarySuffixLength - 1; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return name;
}

#ifdef Q_OS_WIN

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY; // another program has the file open
    case ERROR_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

// The temporary file is deleted by Windows with its last handle (FILE_FLAG_DELETE_ON_CLOSE,
// set as it is made): a process that ends before publish(), by a crash or a kill, leaves
// nothing behind, as with Linux's O_TMPFILE. publish() gives the file its final name as a
// second link, which outlives the temporary name (link()).
int openExclusive(const QString &path) {
    const std::wstring wide = path.toStdWString();
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle); // deletes it
        errno = EMFILE;
        return -1;
    }
    return fd;
}

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// ntdll's FILE_LINK_INFORMATION (not in the Win32 headers).
struct LinkInformation {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

// Links the open file under target, replacing a file there when replace is set; 0 or an errno
// value. Windows' own call for it (NtSetInformationFile) takes the NT form of the path.
int link(HANDLE file, const QString &target, bool replace) {
    using SetInformation = LONG(NTAPI *)(HANDLE, void *, void *, ULONG, int);
    using StatusToError = ULONG(NTAPI *)(LONG);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto setInformation =
        reinterpret_cast<SetInformation>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtSetInformationFile")));
    static const auto statusToError =
        reinterpret_cast<StatusToError>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    if (!setInformation || !statusToError)
        return ENOSYS;
    QString native = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath());
    if (native.startsWith(QLatin1String("\\\\?\\")))
        native = native.mid(4);
    else if (native.startsWith(QLatin1String("\\\\")))
        native = QStringLiteral("UNC\\") + native.mid(2);
    const std::wstring name = (QStringLiteral("\\??\\") + native).toStdWString();
    const ULONG nameBytes = ULONG(name.size() * sizeof(WCHAR));
    std::vector<char> buffer(sizeof(LinkInformation) + nameBytes);
    auto *info = reinterpret_cast<LinkInformation *>(buffer.data());
    info->replaceIfExists = replace ? TRUE : FALSE;
    info->rootDirectory = nullptr;
    info->fileNameLength = nameBytes;
    std::memcpy(info->fileName, name.data(), nameBytes);
    ULONG_PTR status[2] = {0, 0}; // IO_STATUS_BLOCK
    const LONG result = setInformation(file, status, info, ULONG(buffer.size()), 11 /* FileLinkInformation */);
    return result >= 0 ? 0 : errnoOf(statusToError(result));
}

// Where a volume has no links (FAT, exFAT): the body copied into a plain temporary file that
// is then renamed over the target (only onto a free name unless replace is set); a crash in
// between leaves that copy behind. The copy keeps the file's modification time, which tells a
// file the teacher changed later. 0 or errno.
int copyOver(HANDLE file, const QString &target, bool replace) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = temporaryName(target).toStdWString();
        const HANDLE copy = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (copy == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return errnoOf(GetLastError());
        }
        int error = 0;
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
            error = errnoOf(GetLastError());
        std::vector<char> block(1 << 20);
        while (error == 0) {
            DWORD read = 0, written = 0;
            if (!ReadFile(file, block.data(), DWORD(block.size()), &read, nullptr)) {
                error = errnoOf(GetLastError());
                break;
            }
            if (read == 0)
                break;
            if (!WriteFile(copy, block.data(), read, &written, nullptr) || written != read)
                error = errnoOf(GetLastError());
        }
        FILETIME modified{};
        if (error == 0 && GetFileTime(file, nullptr, nullptr, &modified))
            SetFileTime(copy, nullptr, nullptr, &modified);
        if (error == 0 && !FlushFileBuffers(copy))
            error = errnoOf(GetLastError());
        CloseHandle(copy);
        const std::wstring to = target.toStdWString();
        const DWORD flags = (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH;
        if (error == 0 && !MoveFileExW(path.c_str(), to.c_str(), flags))
            error = errnoOf(GetLastError());
        if (error != 0)
            DeleteFileW(path.c_str());
        return error;
    }
    return EEXIST;
}

int closeFile(int fd) {
    return _close(fd);
}

#else

int openExclusive(const QString &path) {
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int closeFile(int fd) {
    return ::close(fd);
}

#ifdef O_TMPFILE
// Linking a file without a name goes through /proc; without it such a file could not be kept.
bool canLinkUnnamed() {
    static const bool can = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    return can;
}
#endif

#endif

} // namespace

PendingFile::PendingFile(QString target, int fd, QString temporaryPath)
    : m_target(std::move(target)), m_fd(fd), m_temporaryPath(std::move(temporaryPath)) {}

PendingFile::~PendingFile() {
    discard();
}

std::unique_ptr<PendingFile> PendingFile::create(const QString &target, int *error) {
#if defined(O_TMPFILE) && !defined(Q_OS_WIN)
    if (canLinkUnnamed()) {
        const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
        const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::unique_ptr<PendingFile>(new PendingFile(target, fd, {}));
        // File systems without unnamed files answer with one of these; use a named one there.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            *error = errno;
            return nullptr;
        }
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = temporaryName(target);
        const int fd = openExclusive(path);
        if (fd >= 0)
            return std::unique_ptr<PendingFile>(new PendingFile(target, fd, path));
        if (errno != EEXIST) {
            *error = errno;
            return nullptr;
        }
    }
    *error = EEXIST;
    return nullptr;
}

int PendingFile::write(const char *data, qint64 length) {
    while (length > 0) {
#ifdef Q_OS_WIN
        const int n = _write(m_fd, data, unsigned(std::min<qint64>(length, 1 << 30)));
#else
        const ssize_t n = ::write(m_fd, data, size_t(length));
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return ENOSPC;
        data += n;
        length -= n;
        m_size += n;
    }
    return 0;
}

void PendingFile::startWriteBack() {
#ifdef Q_OS_LINUX
    if (m_size > m_writeBackFrom)
        ::sync_file_range(m_fd, m_writeBackFrom, m_size - m_writeBackFrom, SYNC_FILE_RANGE_WRITE);
#endif
    m_writeBackFrom = m_size;
}

int PendingFile::syncData() {
#ifdef Q_OS_WIN
    return _commit(m_fd) == 0 ? 0 : errno;
#elif defined(Q_OS_DARWIN)
    return ::fcntl(m_fd, F_FULLFSYNC) == 0 || ::fsync(m_fd) == 0 ? 0 : errno;
#else
    while (::fdatasync(m_fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
#endif
}

int PendingFile::publish() {
    int result = 0;
#ifdef Q_OS_WIN
    result = link(handleOf(m_fd), m_target, m_replace);
    if (result != 0 && result != ENOSPC && result != EACCES && result != EBUSY && result != EROFS &&
        result != ENAMETOOLONG && result != EEXIST)
        result = copyOver(handleOf(m_fd), m_target, m_replace);
    // The temporary name goes with the handle; the final name stays.
    closeFile(m_fd);
    m_fd = -1;
    m_temporaryPath.clear();
#else
    const QByteArray target = QFile::encodeName(m_target);
    if (m_temporaryPath.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW) == 0) {
            closeFile(m_fd);
            m_fd = -1;
            return 0;
        }
        if (errno != EEXIST || !m_replace) {
            result = errno;
            discard();
            return result;
        }
        // An older file holds the name: link under a temporary name, then replace it in one step.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = temporaryName(m_target);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                         AT_SYMLINK_FOLLOW) == 0) {
                m_temporaryPath = path;
                break;
            }
            if (errno != EEXIST) {
                result = errno;
                discard();
                return result;
            }
        }
        if (m_temporaryPath.isEmpty()) {
            discard();
            return EEXIST;
        }
    }
    if (!m_replace) {
        // Onto a free name only: a link fails where a file is, a rename would replace it.
        if (::link(QFile::encodeName(m_temporaryPath).constData(), target.constData()) != 0)
            result = errno;
    } else if (::rename(QFile::encodeName(m_temporaryPath).constData(), target.constData()) == 0) {
        m_temporaryPath.clear();
    } else {
        result = errno;
    }
    closeFile(m_fd);
    m_fd = -1;
#endif
    discard();
    return result;
}

void PendingFile::discard() {
    if (m_fd >= 0) {
        closeFile(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryPath.isEmpty()) {
        QFile::remove(m_temporaryPath);
        m_temporaryPath.clear();
    }
}

std::vector<int> syncAll(const std::vector<PendingFile *> &files) {
    std::vector<int> errors(files.size(), 0);
#ifdef Q_OS_LINUX
    QHash<dev_t, std::vector<size_t>> byDevice;
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat status;
        if (::fstat(files[i]->descriptor(), &status) == 0)
            byDevice[status.st_dev].push_back(i);
        else
            errors[i] = errno;
    }
    for (auto it = byDevice.cbegin(); it != byDevice.cend(); ++it) {
        const int error = ::syncfs(files[it.value().front()]->descriptor()) == 0 ? 0 : errno;
        for (const size_t i : it.value())
            errors[i] = error;
    }
#else
    // Flushes wait on the device, not the processor; several at once let it batch them.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    std::vector<size_t> indexes(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        indexes[i] = i;
    QtConcurrent::blockingMap(pool, indexes, [&](size_t i) { errors[i] = files[i]->syncData(); });
#endif
    return errors;
}

int syncFolders(const QSet<QString> &folders) {
#ifdef Q_OS_WIN
    // No folder is flushed on Windows: the name publish() gives through link() is a change NTFS
    // journals itself, and the copy made on a volume without links (copyOver) was renamed with
    // MOVEFILE_WRITE_THROUGH.
    Q_UNUSED(folders);
    return 0;
#else
    // One caller at a time: a folder marked as flushed must really be flushed before another
    // caller relies on it.
    static std::mutex mutex;
    static QSet<QString> flushedBefore;
    std::lock_guard lock(mutex);
    QSet<QString> toFlush;
    for (const QString &folder : folders) {
        QString current = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        toFlush.insert(current);
        // A folder seen for the first time may be new: its entry lives in its parent.
        while (!flushedBefore.contains(current)) {
            flushedBefore.insert(current);
            const QString parent = QFileInfo(current).absolutePath();
            if (parent == current)
                break;
            toFlush.insert(parent);
            current = parent;
        }
    }
    int firstError = 0;
    for (const QString &folder : std::as_const(toFlush)) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (!firstError)
                firstError = errno;
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (firstError) {
        for (const QString &folder : std::as_const(toFlush))
            flushedBefore.remove(folder); // flushed again next time
    }
    return firstError;
#endif
}

} // namespace durable
