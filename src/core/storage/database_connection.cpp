#include "core/storage/database_connection.h"

#include "core/errors.h"
#include "core/storage/database_schema.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

// Page reads put their offset into the statement text, so the cache would grow with every
// page ever shown; past this size it starts over.
constexpr int statementCacheLimit = 128;

const char *resultCodeName(int code) {
    switch (code & 0xff) {
    case SQLITE_ERROR:
        return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
        return "SQLITE_INTERNAL";
    case SQLITE_PERM:
        return "SQLITE_PERM";
    case SQLITE_ABORT:
        return "SQLITE_ABORT";
    case SQLITE_BUSY:
        return "SQLITE_BUSY";
    case SQLITE_LOCKED:
        return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
        return "SQLITE_NOMEM";
    case SQLITE_READONLY:
        return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
        return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
        return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
        return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
        return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
        return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
        return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
        return "SQLITE_PROTOCOL";
    case SQLITE_SCHEMA:
        return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
        return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
        return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
        return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
        return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
        return "SQLITE_NOLFS";
    case SQLITE_AUTH:
        return "SQLITE_AUTH";
    case SQLITE_RANGE:
        return "SQLITE_RANGE";
    case SQLITE_NOTADB:
        return "SQLITE_NOTADB";
    default:
        return "SQLITE_UNKNOWN";
    }
}

// The engine's message with its result code, e.g. "database is locked (code 5 SQLITE_BUSY)",
// so callers and the write queue can recognise a lock by its text.
DbError engineError(sqlite3 *db, int rc) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    return DbError(
        QStringLiteral("%1 (code %2 %3)").arg(message).arg(code).arg(QLatin1String(resultCodeName(code))),
        code);
}

} // namespace

DatabaseConnection::~DatabaseConnection() {
    close();
}

void DatabaseConnection::open(const QString &path, int busyTimeoutMs) {
    close();
    const QFileInfo file(path);
    const QString absolutePath = file.absoluteFilePath();
    if (!QDir().mkpath(file.absolutePath()))
        throw FileError(QStringLiteral("cannot create the folder %1").arg(file.absolutePath()));
    const int rc = sqlite3_open_v2(absolutePath.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const DbError error = engineError(m_db, rc);
        close();
        throw error;
    }
    try {
        configure(busyTimeoutMs);
        const qint64 version =
            run("PRAGMA user_version", {}).rows.value(0).value("user_version").toLongLong();
        if (version != dbschema::version)
            stamp(version);
    } catch (...) {
        close();
        throw;
    }
}

void DatabaseConnection::close() {
    for (const auto &cached : std::as_const(m_cache))
        sqlite3_finalize(cached.stmt);
    m_cache.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

StatementResult DatabaseConnection::run(const QByteArray &sql, const QVariantList &args) {
    if (!m_db)
        throw DbError(QStringLiteral("the database is not open"));
    const CachedStatement &cached = prepare(sql);
    sqlite3_stmt *stmt = cached.stmt;
    // Reset and unbind whatever happens, so no statement keeps a lock or a stale pointer.
    struct Reset {
        sqlite3_stmt *stmt;
        ~Reset() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    } reset{stmt};
    for (int i = 0; i < args.size(); ++i)
        bind(stmt, i + 1, args.at(i));

    StatementResult result;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        result.rows.append(readRow(stmt, cached.columns));
    if (rc != SQLITE_DONE)
        throw engineError(m_db, rc);
    result.lastInsertId = sqlite3_last_insert_rowid(m_db);
    result.changes = sqlite3_changes(m_db);
    return result;
}

void DatabaseConnection::configure(int busyTimeoutMs) {
    run("PRAGMA journal_mode = WAL", {}); // answers with a row
    run(QByteArray("PRAGMA busy_timeout = ") + QByteArray::number(busyTimeoutMs), {});
    run("PRAGMA synchronous = NORMAL", {});
}

void DatabaseConnection::stamp(qint64 version) {
    run("BEGIN EXCLUSIVE", {});
    try {
        if (version == 0) {
            for (const QString &statement : dbschema::statements())
                run(statement.toUtf8(), {});
        }
        run("PRAGMA user_version = " + QByteArray::number(dbschema::version), {});
        run("COMMIT", {});
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

const CachedStatement &DatabaseConnection::prepare(const QByteArray &sql) {
    auto found = m_cache.constFind(sql);
    if (found != m_cache.constEnd())
        return *found;
    if (m_cache.size() >= statementCacheLimit) {
        for (const auto &cached : std::as_const(m_cache))
            sqlite3_finalize(cached.stmt);
        m_cache.clear();
    }
    CachedStatement cached;
    const int rc = sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &cached.stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(cached.stmt);
        throw engineError(m_db, rc);
    }
    const int count = sqlite3_column_count(cached.stmt);
    for (int i = 0; i < count; ++i)
        cached.columns.append(QString::fromUtf8(sqlite3_column_name(cached.stmt, i)));
    return *m_cache.insert(sql, cached);
}

void DatabaseConnection::bind(sqlite3_stmt *stmt, int index, const QVariant &value) {
    int rc;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(stmt, index);
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
        rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
        rc = sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QString: {
        // The argument list outlives the step, so the engine may read the text in place.
        const QString &text = *static_cast<const QString *>(value.constData());
        rc = text.isEmpty()
                 ? sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC)
                 : sqlite3_bind_text16(stmt, index, text.constData(), int(text.size() * 2), SQLITE_STATIC);
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        rc = sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    }
    if (rc != SQLITE_OK)
        throw engineError(m_db, rc);
}

QVariantMap DatabaseConnection::readRow(sqlite3_stmt *stmt, const QStringList &columns) {
    QVariantMap row;
    for (int i = 0; i < columns.size(); ++i) {
        QVariant value;
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            value = qint64(sqlite3_column_int64(stmt, i));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(stmt, i);
            break;
        case SQLITE_TEXT:
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                                      sqlite3_column_bytes(stmt, i));
            break;
        case SQLITE_BLOB:
            value = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                               sqlite3_column_bytes(stmt, i));
            break;
        default:
            break; // NULL stays an absent value
        }
        row.insert(columns.at(i), value);
    }
    return row;
}
