/*
 * Builds a text report of the program, system and chosen settings, and packs it with the log files
 * into a zip archive. The report is made first, on the calling thread; a worker then creates the
 * folder and drives minizip, whose file access goes through callbacks sharing one QSaveFile as
 * their stream. Failures travel back as return values and text, and become a FileError only once
 * the worker has finished.
 */
#include "core/diagnostics/diagnostics.h"

#include "core/errors.h"
#include "core/platform/platform.h"
#include "core/proxy/proxy_setting.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "core/utils/log_file.h"
#include "core/utils/version.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QtConcurrent>

#include <zip.h>

namespace diagnostics {

namespace {

// minizip writes through these, so the archive goes to any path Qt can write (minizip's own
// file functions take narrow paths, which Windows reads in the local code page), through a
// QSaveFile: an archive that fails half-way leaves nothing behind.
voidpf openFile(voidpf, const void *path, int mode) {
    // Serves new archives alone: a mode without the create flag, as for appending, gets a null
    // stream, which minizip treats as a failed open.
    if (!(mode & ZLIB_FILEFUNC_MODE_CREATE))
        return nullptr;
    // The path arrives as the untyped pointer writeZip gave to zipOpen2_64, so both sides must
    // agree that it is a QString. The new object belongs to the stream until closeFile deletes it.
    auto *file = new QSaveFile(*static_cast<const QString *>(path));
    if (!file->open(QIODevice::WriteOnly)) {
        // With a null stream closeFile is never called, so the object has to go here.
        delete file;
        return nullptr;
    }
    return file;
}

uLong readFile(voidpf, voidpf stream, void *buffer, uLong size) {
    const qint64 read = static_cast<QSaveFile *>(stream)->read(static_cast<char *>(buffer), qint64(size));
    // uLong has no negative values: Qt's -1 for a failure would turn into a huge count, so it is
    // reported as 0 bytes.
    return read < 0 ? 0 : uLong(read);
}

uLong writeFile(voidpf, voidpf stream, const void *buffer, uLong size) {
    const qint64 written = static_cast<QSaveFile *>(stream)->write(static_cast<const char *>(buffer), qint64(size));
    // minizip compares this count with the size it asked for, so 0 or a short write makes its call
    // fail.
    return written < 0 ? 0 : uLong(written);
}

ZPOS64_T tellFile(voidpf, voidpf stream) {
    return ZPOS64_T(static_cast<QSaveFile *>(stream)->pos());
}

// Needed even for a plain new archive: on closing an entry minizip goes back to fill in the
// checksum and sizes in its header. At position 100, an offset of 20 from the current position
// leads to 120; an offset from the start is used as it is.
long seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto *file = static_cast<QSaveFile *>(stream);
    qint64 target = qint64(offset);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target += file->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        target += file->size();
    return file->seek(target) ? 0 : -1;
}

// Closing commits; an archive whose writing failed was abandoned before (closeZip's failure).
int closeFile(voidpf, voidpf stream) {
    auto *file = static_cast<QSaveFile *>(stream);
    // commit() moves the temporary file to its final name, and returns false if an earlier write
    // failed. The object is deleted either way, so the stream must not be used afterwards.
    const bool committed = file->commit();
    delete file;
    return committed ? 0 : -1;
}

int fileError(voidpf, voidpf stream) {
    return static_cast<QSaveFile *>(stream)->error() == QFileDevice::NoError ? 0 : 1;
}

zip_fileinfo infoAt(const QDateTime &time) {
    zip_fileinfo info{};
    info.tmz_date.tm_sec = uInt(time.time().second());
    info.tmz_date.tm_min = uInt(time.time().minute());
    info.tmz_date.tm_hour = uInt(time.time().hour());
    info.tmz_date.tm_mday = uInt(time.date().day());
    // minizip counts months from 0, Qt from 1: March is 3 here and is stored as 2. The year is
    // passed in full, since minizip takes off 1980 itself.
    info.tmz_date.tm_mon = uInt(time.date().month() - 1);
    info.tmz_date.tm_year = uInt(time.date().year());
    return info;
}

// Adds one entry, deflated; its name in UTF-8 (the language encoding flag says so).
bool addEntry(zipFile zip, const QString &name, const QByteArray &bytes, const QDateTime &time) {
    const zip_fileinfo info = infoAt(time);
    const QByteArray utf8Name = name.toUtf8();
    constexpr uLong utf8NameFlag = 1 << 11;
    // The negative window size asks for raw deflate data without a zlib header, as the zip format
    // requires. The zero before it (raw) leaves compression and checksum to minizip.
    if (zipOpenNewFileInZip4_64(zip, utf8Name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
                                0, 0, utf8NameFlag, 0) != ZIP_OK)
        return false;
    const bool written = zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())) == ZIP_OK;
    // The close comes first in the condition so that the entry is closed even after a failed
    // write.
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

// Worker thread. False when the archive could not be written (nothing is left then).
bool writeZip(const QString &path, const QByteArray &info, const QStringList &logFiles) {
    // Zeroed so that the opaque pointer is null; the callbacks ignore it.
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openFile;
    functions.zread_file = readFile;
    functions.zwrite_file = writeFile;
    functions.ztell64_file = tellFile;
    functions.zseek64_file = seekFile;
    functions.zclose_file = closeFile;
    functions.zerror_file = fileError;
    // openFile reads the address of path during this call.
    zipFile zip = zipOpen2_64(&path, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip)
        return false;
    const QDateTime now = QDateTime::currentDateTime();
    bool ok = addEntry(zip, QStringLiteral("info.txt"), info, now);
    for (const QString &log : logFiles) {
        QFile file(log);
        // A log another program is writing is read as far as it goes.
        if (!ok || !file.open(QIODevice::ReadOnly))
            continue;
        ok = addEntry(zip, QStringLiteral("logs/") + QFileInfo(log).fileName(), file.readAll(),
                      QFileInfo(log).lastModified());
    }
    // zipClose stands first so that it runs even when ok is false: it releases minizip's handle
    // and, through closeFile, the QSaveFile. That may commit an archive lacking an entry, hence
    // the removal.
    if (zipClose(zip, nullptr) != ZIP_OK || !ok) {
        QFile::remove(path);
        return false;
    }
    return true;
}

QString orDash(const QString &text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// A stored 0 prints as "0"; the dash means no value is set.
QString number(const std::optional<qint64> &value) {
    return value ? QString::number(*value) : QStringLiteral("-");
}

} // namespace

QString report(const About &about) {
    QStringList lines;
    lines << QStringLiteral("Lexoria 诊断信息");
    lines << QStringLiteral("程序：%1 %2").arg(about.program, version::full());
    lines << QStringLiteral("生成时间：%1").arg(QDateTime::currentDateTime().toString(Qt::ISODate));
    lines << QStringLiteral("操作系统：%1（%2 %3，%4）")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("Qt：%1").arg(QString::fromLatin1(qVersion()));
    lines << QStringLiteral("配置：%1").arg(StorageService::profile());
    lines << QStringLiteral("服务地址（本次使用）：%1").arg(orDash(about.serviceUrl));
    lines << QString();
    // Named one by one: whatever else the store holds never reaches the archive.
    lines << QStringLiteral("设置（不含密码和令牌）：");
    lines << QStringLiteral("  服务地址：%1").arg(orDash(preferences::serviceAddress()));
    // The stored proxy is read only when the preference is not empty.
    lines << QStringLiteral("  代理：%1").arg(orDash(preferences::proxy().isEmpty() ? QString()
                                                                                    : proxy::stored().text()));
    lines << QStringLiteral("  同时下载数：%1").arg(number(preferences::parallelTransfers()));
    lines << QStringLiteral("  限速（KB/s）：%1").arg(number(preferences::maxKilobytesPerSecond()));
    lines << QStringLiteral("  保存位置：%1").arg(orDash(QDir::toNativeSeparators(preferences::saveFolder())));
    lines << QStringLiteral("  已登录：%1").arg(preferences::signedIn() ? QStringLiteral("是") : QStringLiteral("否"));
    // Tells whether a token exists without printing it.
    lines << QStringLiteral("  令牌：%1").arg(preferences::accessToken().isEmpty() ? QStringLiteral("无")
                                                                                 : QStringLiteral("已保存"));
    lines << QStringLiteral("  账号：%1").arg(orDash(preferences::account()));
    lines << QStringLiteral("  用户 ID：%1").arg(number(preferences::userId()));
    lines << QStringLiteral("  凭据存储：%1").arg(StorageService::credentialsInMemoryOnly()
                                                     ? QStringLiteral("不可用（仅本次运行的内存中）")
                                                     : QStringLiteral("可用"));
    lines << QString();
    const QString logFolder = logfile::folder();
    lines << QStringLiteral("日志文件夹：%1").arg(logFolder.isEmpty() ? QStringLiteral("无（无法写入）")
                                                                     : QDir::toNativeSeparators(logFolder));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Parameters are taken by value because the coroutine may outlast the caller's own strings.
QCoro::Task<QString> writeArchive(QString folder, About about) {
    // Made before the worker starts, so the preferences are read on the calling thread.
    const QByteArray info = report(about).toUtf8();
    // When this run has no log folder, the platform's is searched instead, so logs already there
    // can still be packed.
    const QString logFolder = logfile::folder().isEmpty() ? platform::logFolder() : logfile::folder();
    const QStringList logs = logfile::files(logFolder);
    const QString path = QDir(folder).absoluteFilePath(
        QStringLiteral("lexoria-diagnose-%1.zip").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    // The worker answers with the failure's text (QtConcurrent carries only its own exceptions).
    QFuture<QString> writing = QtConcurrent::run([folder, path, info, logs]() -> QString {
        // mkpath also succeeds when the folder exists.
        if (!QDir().mkpath(folder))
            return QStringLiteral("无法创建文件夹 %1").arg(QDir::toNativeSeparators(folder));
        if (!writeZip(path, info, logs))
            return QStringLiteral("无法写入 %1").arg(QDir::toNativeSeparators(path));
        // An empty text means success, which the check after the await relies on.
        return {};
    });
    // Waits without blocking the calling thread.
    const QString failure = co_await writing;
    if (!failure.isEmpty())
        throw FileError(failure);
    co_return path;
}

} // namespace diagnostics
