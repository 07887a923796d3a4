#include "core/download/run_claim.h"

#include "core/storage/download_database.h"
#include "core/utils/log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>

namespace download {

namespace {

// The claims this process holds, by "<user>-<project>".
QHash<QString, std::weak_ptr<RunClaim>> &held() {
    static QHash<QString, std::weak_ptr<RunClaim>> claims;
    return claims;
}

} // namespace

RunClaim::RunClaim(QString key, std::unique_ptr<QLockFile> lock) : m_key(std::move(key)), m_lock(std::move(lock)) {}

RunClaim::~RunClaim() {
    held().remove(m_key);
    m_lock->unlock();
}

QString RunClaim::busyText() {
    return QStringLiteral("该项目正在下载");
}

std::shared_ptr<RunClaim> RunClaim::take(qint64 userId, qint64 projectId) {
    const QString key = QStringLiteral("%1-%2").arg(userId).arg(projectId);
    if (const std::shared_ptr<RunClaim> mine = held().value(key).lock())
        return mine;
    const QString folder = QFileInfo(DownloadDatabase::instance().databasePath()).absolutePath() +
                           QStringLiteral("/runs");
    QDir().mkpath(folder);
    auto lock = std::make_unique<QLockFile>(folder + QLatin1Char('/') + key + QStringLiteral(".lock"));
    // Only a holder that is gone frees the claim, never the age of the lock: a run may take hours.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError)
            return nullptr; // held by another process
        // A claim that cannot be written at all does not stop the teacher.
        qCWarning(lcDownload).noquote() << "run claim not writable for project" << projectId << ":"
                                        << int(lock->error());
    }
    std::shared_ptr<RunClaim> claim(new RunClaim(key, std::move(lock)));
    held().insert(key, claim);
    return claim;
}

} // namespace download
