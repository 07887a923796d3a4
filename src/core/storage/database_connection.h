#pragma once

#include "core/storage/database_recovery.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

// The outcome of one statement: its rows, or for a write its row id and change count.
struct StatementResult {
    QList<QVariantMap> rows;
    qint64 lastInsertId = 0;
    int changes = 0;
};

struct StatementResultSummary {
    qint64 lastInsertId = 0;
    int changes = 0;
};

struct CachedStatement {
    sqlite3_stmt *stmt = nullptr;
    QStringList columns;
};

// The SQLite connection and its prepared statements. Used on the database worker thread only.
class DatabaseConnection {
public:
    ~DatabaseConnection();

    bool isOpen() const { return m_db != nullptr; }

    // The opening sequence: folder, a check that every file the engine writes may be written
    // (a read-only one fails with its name), file, integrity check (a damaged file is moved
    // aside and a fresh one started, see takeRecovery), configure, and the schema when the
    // version is not 2. Any failure closes the connection again and is passed on.
    void open(const QString &path, int busyTimeoutMs);
    // The note of a damaged file moved aside by an opening, once; kept until taken even when
    // that opening failed later, so the teacher always hears of it.
    std::optional<DatabaseRecovery> takeRecovery() { return std::exchange(m_recovery, std::nullopt); }

    void close();
    // Runs one statement with its arguments; the engine's error as DbError.
    StatementResult run(const QByteArray &sql, const QVariantList &args);
    // Runs the statements in one transaction: all or none. BEGIN IMMEDIATE takes the write lock
    // first, so a lock held elsewhere is waited for (busy time-out) before anything runs.
    // Gives each statement's change count.
    QList<int> runGroup(const QList<std::pair<QByteArray, QVariantList>> &statements);
    // fn() inside one such transaction: committed when it returns, rolled back when it throws.
    template <typename Fn> auto inTransaction(Fn fn) {
        run("BEGIN IMMEDIATE", {});
        try {
            auto result = fn();
            run("COMMIT", {});
            return result;
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void rollback();
    void openFile(const QString &absolutePath, int busyTimeoutMs);
    QString damageFound();
    void configure(int busyTimeoutMs);
    void stamp(qint64 version);
    const CachedStatement &prepare(const QByteArray &sql);
    void bind(sqlite3_stmt *stmt, int index, const QVariant &value);
    static QVariantMap readRow(sqlite3_stmt *stmt, const QStringList &columns);

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, CachedStatement> m_cache;
    QString m_path; // absolute, set while open
    std::optional<DatabaseRecovery> m_recovery;
};
