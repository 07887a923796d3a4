#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

// The file-system steps that make a downloaded body a durable file under its final name.
// Everything that differs per platform for that lives here.
namespace durable {

// A body on its way to disk: an open file that has no final name yet. Where the system offers
// files without a name (Linux O_TMPFILE) or deletes a file with its last handle (Windows)
// nothing is left behind by a crash; elsewhere a crash leaves a temporary file beside the
// target, hidden by its suffix. Destroying it discards the body unless it was published. Not
// thread-safe; it may be handed from thread to thread.
class PendingFile {
public:
    // The longest suffix a temporary name adds to the target's name.
    static constexpr int temporarySuffixLength = 7;

    // Creates the file for target in target's folder. Null and *error set (an errno value) when
    // it cannot be created.
    static std::unique_ptr<PendingFile> create(const QString &target, int *error);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    QString target() const { return m_target; }
    // Another final name in the same folder (the file is already made there); without
    // replaceExisting, publish() gives that name only while no file has it (EEXIST otherwise).
    void retarget(const QString &target, bool replaceExisting) {
        m_target = target;
        m_replace = replaceExisting;
    }
    qint64 size() const { return m_size; }

    // 0 or the errno value of the failed write.
    int write(const char *data, qint64 length);
    // Starts the write-back of what has been written so far and not yet started, without
    // waiting for it, so the later flush finds little left to do.
    void startWriteBack();
    // Flushes the data (and what is needed to read it back) to the device. 0 or errno.
    int syncData();
    int descriptor() const { return m_fd; }
    // Gives the file its final name, replacing an older file of that name in one step (unless
    // retargeted without replacing). 0 or errno; the file is closed either way and discarded on
    // failure.
    int publish();

private:
    PendingFile(QString target, int fd, QString temporaryPath);
    void discard();

    QString m_target;
    bool m_replace = true;
    int m_fd = -1;
    QString m_temporaryPath; // empty for a file without a name
    qint64 m_size = 0;
    qint64 m_writeBackFrom = 0;
};

// Flushes the data of all the files to the device, as one group; gives 0 or an errno value for
// each file. On Linux one syncfs per file system: the group shares one writeback sweep and one
// journal commit, which is far cheaper than a flush per file. Elsewhere each file is flushed on
// its own, several at once.
std::vector<int> syncAll(const std::vector<PendingFile *> &files);

// Flushes the given folders' entries to the device, each once, together with the entry of
// every folder above them that this process has not flushed before (a folder made by this
// run is only found again after a crash when its parent was flushed too). 0 or the first
// errno met. Thread-safe.
int syncFolders(const QSet<QString> &folders);

} // namespace durable
