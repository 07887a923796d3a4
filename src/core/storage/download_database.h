#pragma once

#include "core/storage/database_recovery.h"
#include "core/storage/write_queue.h"
#include "models/download_record.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>

// The one access point to ./data/report.db. The connection belongs to one worker thread;
// every statement runs there and the caller is resumed with the result, on the thread that
// first used the helper (the UI thread). Writes go through the priority write queue; reads do not.
class DownloadDatabase {
public:
    static DownloadDatabase &instance();
    DownloadDatabase(const DownloadDatabase &) = delete;
    DownloadDatabase &operator=(const DownloadDatabase &) = delete;

    // Start-up, on every platform: initialises the SQLite engine and starts the worker thread;
    // does not open the database file.
    static void prepareEngine();

    // The database file, relative to the working directory unless absolute.
    // Default "./data/report.db". Tests point it elsewhere before the first use.
    void setDatabasePath(const QString &path);
    QString databasePath() const;
    // Closes the connection so the next operation opens the (possibly new) path again.
    QCoro::Task<> closeForTesting();

    // Opens the connection on first use; concurrent callers share one opening.
    QCoro::Task<> ensureOpen();
    // The note of a history file found damaged at an opening and moved aside, once: the window
    // and the console show its message() when DownloadEvents::historyRecovered is announced.
    std::optional<DatabaseRecovery> takeRecoveryNote();
    // How many openings have been started in this process (a shared opening counts once).
    int openingsStarted() const;
    // The engine's wait for a lock held elsewhere, applied at the next opening (default 5000 ms).
    void setBusyTimeoutForTesting(int milliseconds);

    // The statements that create a fresh database, in order (tables and indexes).
    static QStringList schemaStatements();

    // Writes (through the queue).
    // The harvest's record, replacing one with the same id; error_msg is written as "" and
    // data and datetime get their defaults. Gives the row id.
    QCoro::Task<qint64> insertOrReplaceRecord(const DownloadRecord &record);
    QCoro::Task<int> updateDownloadFromReport(qint64 id, const QString &json, const QString &fileName,
                                              const std::optional<QString> &studentNo = std::nullopt,
                                              const std::optional<QString> &studentName = std::nullopt,
                                              const std::optional<QString> &className = std::nullopt,
                                              const std::optional<QString> &schoolName = std::nullopt);
    QCoro::Task<int> updateDownloadPath(qint64 id, const QString &fileName);
    QCoro::Task<int> updateStatus(qint64 id, DownloadStatus status);
    // The download service's status write: the failure's reason with status 2, "" otherwise.
    QCoro::Task<int> updateStatusAndReason(qint64 id, DownloadStatus status, const QString &errorMsg);

    // Grouped writes. One statement with positional parameters.
    struct Statement {
        QByteArray sql;
        QVariantList args;
    };
    // Runs the statements in one transaction as one queued write: all of them or none, in
    // their order; a locked database retries the whole group. Gives each statement's change count.
    QCoro::Task<QList<int>> writeGroup(QList<Statement> statements, DbTaskPriority priority);
    // The statements of insertOrReplaceRecord, updateStatus and updateStatusAndReason, for groups.
    static Statement insertOrReplaceStatement(const DownloadRecord &record);
    static Statement updateStatusStatement(qint64 id, DownloadStatus status);
    static Statement updateStatusAndReasonStatement(qint64 id, DownloadStatus status,
                                                    const QString &errorMsg);
    // The harvest's records in one transaction (low priority, as one insert is).
    QCoro::Task<> insertOrReplaceRecords(QList<DownloadRecord> records);
    // Their statements, for a caller that builds them off the UI thread and hands them to
    // writeGroup itself.
    static QList<Statement> insertOrReplaceStatements(const QList<DownloadRecord> &records);

    // What the server said of a completed record's file, for asking "only if changed" next time,
    // and what this program wrote there, for telling a file the teacher changed since.
    struct PdfValidators {
        QByteArray etag;
        QByteArray lastModified;
        qint64 length = -1;      // of the file as written
        QString path;            // the file they describe
        qint64 modifiedMs = -1;  // the file's modification time as written; -1: not known
        QByteArray digest;       // SHA-256 (hex) of the server's latest body; empty: not known
        bool keptLocal = false;  // the last run kept the teacher's changed file
    };
    // Kept with the completed mark in one group.
    static Statement storeValidatorsStatement(qint64 id, const PdfValidators &validators);
    // The validators of the user's project's records that have this status, by record id.
    QCoro::Task<QHash<qint64, PdfValidators>> validatorsOf(qint64 userId, qint64 projectId,
                                                            DownloadStatus status);
    // Completed records of the project whose changed file the last run kept.
    QCoro::Task<qint64> keptLocalCount(qint64 userId, qint64 projectId);

    // The folder the project owns under saveFolder: the first of names (in order of
    // preference) that no other project owns, the project's own earlier choice there first.
    // A folder that records of other projects already use (a history from before folders were
    // owned) belongs to the earliest of them, unless the project itself has records there.
    // Decided and stored in one transaction, so two processes never both get one folder.
    QCoro::Task<QString> claimProjectFolder(qint64 userId, qint64 projectId, QString saveFolder, QStringList names);
    // Whether the teacher stopped the project's run: its pending records then wait for
    // "继续下载" instead of being taken up again at the next start.
    QCoro::Task<> setRunStopped(qint64 userId, qint64 projectId, bool stopped);
    QCoro::Task<QList<qint64>> stoppedProjects(qint64 userId);

    // Every record whose folder is folder or lies below it.
    QCoro::Task<QList<DownloadRecord>> recordsUnder(QString folder);

    // One class folder, as the per-class counts name it: narrows the reads below to it.
    struct ClassKey {
        QString schoolName;
        QString className;
        bool operator==(const ClassKey &) const = default;
    };

    // How a list of a project's records is ordered.
    enum class RecordOrder {
        Newest,  // newest datetime first, as the history has always listed them
        ByClass, // by school and class (as a teacher counts them), then student number
    };
    // What the history screen lists, or the export writes.
    struct RecordQuery {
        std::optional<DownloadStatus> status;
        QString search; // a student's name or number as typed; blank for none
        std::optional<ClassKey> inClass;
        RecordOrder order = RecordOrder::Newest;
    };
    // What a typed search looks for. The name: trimmed, in NFKC (full-width letters become
    // plain ones). The number: NFKC too (full-width digits become digits) and without any
    // blank, so "2023 0101" and "２０２３０１０１" find 20230101. % and _ keep their LIKE meaning.
    struct SearchTerms {
        QString name;
        QString number;
        bool isEmpty() const { return name.isEmpty() && number.isEmpty(); }
    };
    static SearchTerms searchTerms(const QString &typed);
    // The statement of one page (pageSize records from pageIndex * pageSize), or of every
    // record when pageSize is 0; every value is a parameter.
    static Statement recordsStatement(qint64 userId, qint64 projectId, const RecordQuery &query, int pageIndex,
                                      int pageSize);
    QCoro::Task<qint64> countRecords(qint64 userId, qint64 projectId, RecordQuery query);
    QCoro::Task<QList<DownloadRecord>> recordPage(qint64 userId, qint64 projectId, RecordQuery query,
                                                  int pageIndex, int pageSize);
    // Every record the query selects, in its order (the export).
    QCoro::Task<QList<DownloadRecord>> records(qint64 userId, qint64 projectId, RecordQuery query);

    // The project's records by status.
    struct StatusCounts {
        qint64 completed = 0;
        qint64 failed = 0;
        qint64 unavailable = 0;
        qint64 pending = 0;
        bool operator==(const StatusCounts &) const = default;
        // "下载完成：成功 N，失败 M，无法下载 K", said when a run or a retry ends.
        QString endText() const;
    };
    QCoro::Task<StatusCounts> statusCounts(qint64 userId, qint64 projectId);

    // Reads. Records come newest datetime first; pages hold pageSize records.
    // The number of completed (status 1) records of the project.
    QCoro::Task<qint64> completedCount(qint64 userId, qint64 projectId);
    QCoro::Task<qint64> getTotalCountByStatus(qint64 userId, qint64 projectId,
                                              std::optional<DownloadStatus> status,
                                              const std::optional<ClassKey> &inClass = std::nullopt);
    // Names match when student_name contains name.
    QCoro::Task<qint64> getTotalCountByNameAndStatus(qint64 userId, qint64 projectId, const QString &name,
                                                     std::optional<DownloadStatus> status,
                                                     const std::optional<ClassKey> &inClass = std::nullopt);
    QCoro::Task<QList<DownloadRecord>>
    getDownloadsByStatus(qint64 projectId, int pageIndex, std::optional<DownloadStatus> status, qint64 userId,
                         const std::optional<ClassKey> &inClass = std::nullopt);
    QCoro::Task<QList<DownloadRecord>>
    getDownloadsByNameAndStatus(qint64 projectId, const QString &name, int pageIndex,
                                std::optional<DownloadStatus> status, qint64 userId,
                                const std::optional<ClassKey> &inClass = std::nullopt);
    QCoro::Task<QList<DownloadRecord>> getDownloadsByUserId(qint64 userId, qint64 projectId);
    QCoro::Task<QList<DownloadRecord>> getDownloadsByUserIdAndStatus(qint64 userId, qint64 projectId,
                                                                     DownloadStatus status);
    // The projects (essay_id) of the user that have records with this status, in ascending order.
    QCoro::Task<QList<qint64>> getProjectIdsWithStatus(qint64 userId, DownloadStatus status);

    // One class folder's records by status, for the per-class overview.
    struct ClassCounts {
        QString schoolName;
        QString className;
        qint64 completed = 0;
        qint64 failed = 0;
        qint64 unavailable = 0; // the report has no PDF
        qint64 pending = 0;
        qint64 total() const { return completed + failed + unavailable + pending; }
    };
    // Every class folder of the project, by school and class name: one grouped read.
    QCoro::Task<QList<ClassCounts>> getCountsByClass(qint64 userId, qint64 projectId);

    // Fresh links. The record's stored PDF file object (json) becomes `json`, only while the
    // record still holds `was` and has `status`: a record that the harvest or a run changed
    // meanwhile keeps what it got. Folder and file name are never touched here.
    struct LinkUpdate {
        qint64 id = 0;
        QString was;
        QString json;
    };
    // One transaction (medium priority); gives how many records changed.
    QCoro::Task<int> replaceStoredLinks(QList<LinkUpdate> updates, DownloadStatus status);

    WriteQueue &writeQueue() { return m_queue; }

    static constexpr int pageSize = 6;

private:
    enum class WriteResult { rowId, changes };
    struct Impl;

    DownloadDatabase();
    ~DownloadDatabase();
    // Parameters by value: the caller's arguments may be gone when these first resume.
    QCoro::Task<QList<QVariantMap>> queryRows(QByteArray sql, QVariantList args);
    QCoro::Task<QList<DownloadRecord>> queryRecords(QByteArray sql, QVariantList args);
    QCoro::Task<qint64> queryCount(QByteArray sql, QVariantList args);
    QCoro::Task<QVariant> queueWrite(QByteArray sql, QVariantList args, DbTaskPriority priority,
                                     WriteResult result);
    QCoro::Task<QVariant> executeWrite(QByteArray sql, QVariantList args, WriteResult result);
    QCoro::Task<QVariant> executeGroup(QList<Statement> statements);
    QCoro::Task<QVariant> executeClaim(qint64 userId, qint64 projectId, QString saveFolder, QStringList names);
    // Opens the connection and wakes the callers waiting in ensureOpen().
    QCoro::Task<> open(std::shared_ptr<OneShotEvent> opening);

    Impl *d;
    WriteQueue m_queue;
};
