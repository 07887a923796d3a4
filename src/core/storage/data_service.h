#pragma once

#include "core/storage/write_queue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// One download_list row: every column by name; NULL columns hold a null QVariant.
using DbRow = QVariantMap;

// The one access point to ./data/report.db. The connection belongs to one worker thread;
// every statement runs there and the caller is resumed with the result, on the thread that
// first used the helper (the UI thread). Writes go through the priority write queue; reads do not.
class DbHelper {
public:
    static DbHelper &instance();
    DbHelper(const DbHelper &) = delete;
    DbHelper &operator=(const DbHelper &) = delete;

    // Prepares the SQLite engine for the process; does not open the database file.
    static void initWindowsDatabase();

    // The database file, relative to the working directory unless absolute.
    // Default "./data/report.db". Tests point it elsewhere before the first use.
    void setDatabasePath(const QString &path);
    QString databasePath() const;
    // Closes the connection so the next operation opens the (possibly new) path again.
    QCoro::Task<> closeForTesting();

    // Opens the connection on first use; concurrent callers share one opening.
    QCoro::Task<> ensureOpen();
    // How many openings have been started in this process (a shared opening counts once).
    int openingsStarted() const;
    // The engine's wait for a lock held elsewhere, applied at the next opening (default 5000 ms).
    void setBusyTimeoutForTesting(int milliseconds);

    // The statements that create a fresh database, in order (tables and indexes).
    static QStringList schemaStatements();

    // Writes (through the queue).
    QCoro::Task<qint64> insertDownload2(qint64 id, const QString &studentNo, qint64 essayId, qint64 userId,
                                        const QString &title, int status, const QString &studentName,
                                        const QString &className, const std::optional<QString> &subject,
                                        const QString &json, const QString &folder, const QString &fileName);
    QCoro::Task<int> updateDownloadFromReport(qint64 id, const QString &json, const QString &fileName,
                                              const std::optional<QString> &studentNo = std::nullopt,
                                              const std::optional<QString> &studentName = std::nullopt,
                                              const std::optional<QString> &className = std::nullopt,
                                              const std::optional<QString> &schoolName = std::nullopt);
    QCoro::Task<int> updateDownloadPath(qint64 id, const QString &fileName);
    QCoro::Task<int> updateStatus1(qint64 id, int status);

    // Reads.
    QCoro::Task<qint64> getTotalCountByEssayId(qint64 userId, qint64 essayId);
    QCoro::Task<qint64> getTotalCountByStatus(qint64 userId, qint64 essayId, std::optional<int> status);
    QCoro::Task<qint64> getTotalCountByNmaeAndStatus(qint64 userId, qint64 essayId, const QString &name,
                                                     std::optional<int> status);
    QCoro::Task<QList<DbRow>> getDownloadsByStatus(qint64 essayId, int pageIndex, std::optional<int> status,
                                                   qint64 userId);
    QCoro::Task<QList<DbRow>> getDownloadsByNmaeAndStatus(qint64 essayId, const QString &name, int pageIndex,
                                                          std::optional<int> status, qint64 userId);
    QCoro::Task<QList<DbRow>> getDownloadsByUserId(qint64 userId, qint64 essayId);
    QCoro::Task<QList<DbRow>> getDownloadsByUserIdAndStatus(qint64 userId, qint64 essayId, int status);

    WriteQueue &writeQueue() { return m_queue; }

    static constexpr int pageSize = 6;

private:
    enum class WriteResult { rowId, changes };
    struct Impl;

    DbHelper();
    ~DbHelper();
    // Parameters by value: the caller's arguments may be gone when these first resume.
    QCoro::Task<QList<DbRow>> queryRows(QByteArray sql, QVariantList args);
    QCoro::Task<qint64> queryCount(QByteArray sql, QVariantList args);
    QCoro::Task<QVariant> queueWrite(QByteArray sql, QVariantList args, DbTaskPriority priority,
                                     WriteResult result);
    QCoro::Task<QVariant> executeWrite(QByteArray sql, QVariantList args, WriteResult result);

    Impl *d;
    WriteQueue m_queue;
};
