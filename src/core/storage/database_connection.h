#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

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

    // The opening sequence: folder, file, configure, and the schema when the version is not 2.
    // Any failure closes the connection again and is passed on.
    void open(const QString &path, int busyTimeoutMs);

    void close();
    // Runs one statement with its arguments; the engine's error as DbError.
    StatementResult run(const QByteArray &sql, const QVariantList &args);

private:
    void configure(int busyTimeoutMs);
    void stamp(qint64 version);
    const CachedStatement &prepare(const QByteArray &sql);
    void bind(sqlite3_stmt *stmt, int index, const QVariant &value);
    static QVariantMap readRow(sqlite3_stmt *stmt, const QStringList &columns);

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, CachedStatement> m_cache;
};
