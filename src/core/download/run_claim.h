#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class QLockFile;

namespace download {

// One run of a project at a time, across processes: the window and the console, or two
// consoles, would otherwise fetch the same PDFs twice. The claim is a lock file per user and
// project beside the database; a process that died leaves a lock the next claim takes over.
// Within one process the claim is shared: its runs (the pending run, a retry) already keep out
// of each other's records.
class RunClaim {
public:
    // The claim, or nullptr while another process holds it.
    static std::shared_ptr<RunClaim> take(qint64 userId, qint64 projectId);
    // What a refused start tells the teacher.
    static QString busyText();
    ~RunClaim();

private:
    RunClaim(QString key, std::unique_ptr<QLockFile> lock);
    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace download
