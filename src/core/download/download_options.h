#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace download {

// How a program runs its downloads. Made once at start-up from the start-up settings and handed
// to every job that starts a run; nothing keeps a process-wide copy.
struct Options {
    // The longest a transfer may take in all.
    int receiveTimeoutSec = 3600;
    int sendTimeoutSec = 3600;
    // A transfer that receives nothing for this long fails with "连接超时".
    int stallTimeoutSec = 60;
    // Extra certificates (PEM) to trust for the PDF links; empty: the system's only.
    QString caCertificateFile;
    // A body larger than this is no report (an endless body must not fill the disk); real
    // reports are kilobytes to a few MB. Six at once stay under 1 GB.
    qint64 maxBodyBytes = qint64(150) * 1024 * 1024;
    // A transfer that gets less than this a second over stallTimeoutSec fails with "网络太慢".
    qint64 minBytesPerSecond = 1024;
    // The waits before the automatic second, third and fourth try of a transfer that failed in
    // a way waiting can mend; a server's Retry-After is honoured up to maxRetryAfterMs.
    QList<int> retryDelaysMs = QList<int>() << 2000 << 8000 << 30000;
    int maxRetryAfterMs = 120000;
    // The teacher's share of the link for this run; absent: the stored setting, else 6 transfers
    // and no cap.
    std::optional<int> parallelTransfers;
    std::optional<int> maxKilobytesPerSecond;
    // A completed file the teacher changed since it was written is kept (a newer copy of the
    // server's goes beside it); set, the server's copy replaces it ("--overwrite-changed").
    bool overwriteChangedFiles = false;
};

} // namespace download
