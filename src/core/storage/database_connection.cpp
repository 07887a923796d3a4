#include "core/storage/database_connection.h"
#include "core/storage/private_files.h"

#include "core/errors.h"
#include "core/storage/database_schema.h"
#include "core/utils/log.h"
#include "core/utils/natural_order.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>

namespace {

// Page reads put their offset into the statement text, so the cache would grow with every
// page ever shown; past this size it starts over.
constexpr int statementCacheLimit = 128;

// The integrity check at opening reads the whole file; a file that takes longer than this is
// large and was readable so far, and counts as sound rather than delaying every start.
constexpr qint64 integrityCheckBudgetMs = 3000;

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

// A reason in Chinese, then the engine's message with its result code, e.g.
// "数据库被占用：database is locked (code 5 SQLITE_BUSY)",
// so callers and the write queue can recognise a lock by its text.
DbError engineError(sqlite3 *db, int rc) {
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    const QString message =
        db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    // What the teacher reads first; the engine's own text follows for whoever looks into it.
    const int primary = code & 0xff;
    const QString reason = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? QStringLiteral("数据库被占用")
                           : primary == SQLITE_FULL     ? QStringLiteral("磁盘空间不足")
                           : primary == SQLITE_READONLY ? QStringLiteral("数据库只读")
                                                        : QStringLiteral("数据库错误");
    return DbError(QStringLiteral("%1：%2 (code %3 %4)")
                       .arg(reason, message)
                       .arg(code)
                       .arg(QLatin1String(resultCodeName(code))),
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
        throw FileError(QStringLiteral("无法创建数据库文件夹 %1：请检查它的上级文件夹是否可写，然后重试")
                            .arg(QDir::toNativeSeparators(file.absolutePath())));
    // The engine opens a read-only file without complaint and fails at the first write, with no
    // word of which file: refuse it here by name and keep nothing open, so that the first use
    // after the mode is fixed opens again.
    if (const QString blocked = dbrecovery::firstNotWritable(absolutePath); !blocked.isEmpty())
        throw dbrecovery::readOnlyError(blocked);
    const QStringList companionsFound = dbrecovery::companionsPresent(absolutePath);
    try {
        openFile(absolutePath, busyTimeoutMs);
        if (const QString damage = damageFound(); !damage.isEmpty()) {
            close();
            m_recovery =
                dbrecovery::moveAside(absolutePath, QDateTime::currentDateTime(), damage, companionsFound);
            openFile(absolutePath, busyTimeoutMs);
        }
        // The file is sound (or fresh): closing may fold the journal into it again.
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        configure(busyTimeoutMs);
        const qint64 version =
            run("PRAGMA user_version", {}).rows.value(0).value("user_version").toLongLong();
        if (version != dbschema::version)
            stamp(version);
        if (sqlite3_db_readonly(m_db, "main") == 1) {
            const QString named = dbrecovery::firstNotWritable(absolutePath);
            throw dbrecovery::readOnlyError(named.isEmpty() ? absolutePath : named);
        }
    } catch (...) {
        close();
        throw;
    }
}

void DatabaseConnection::openFile(const QString &absolutePath, int busyTimeoutMs) {
    privatefiles::protectDatabase(absolutePath); // students' names: this account's only
    const int rc = sqlite3_open_v2(absolutePath.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const DbError error = engineError(m_db, rc);
        close();
        throw error;
    }
    m_path = absolutePath;
    // "lexoria_natural": class names the way a teacher counts them (core/utils/natural_order.h), for
    // the history's order by class. Only queries use it, never an index, so a file stays
    // readable by a program that does not know it.
    sqlite3_create_collation(
        m_db, "lexoria_natural", SQLITE_UTF8, nullptr, [](void *, int aLength, const void *a, int bLength, const void *b) {
            const QString left = QString::fromUtf8(static_cast<const char *>(a), aLength);
            const QString right = QString::fromUtf8(static_cast<const char *>(b), bLength);
            return natural::less(left, right) ? -1 : (natural::less(right, left) ? 1 : 0);
        });
    // Before the first read: a lock held elsewhere is waited for, not taken for damage.
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    // Until the file is known to be sound nothing may be written into it, not even the
    // journal's pages at closing: a damaged file is kept exactly as it was found.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

QString DatabaseConnection::damageFound() {
    QElapsedTimer clock;
    clock.start();
    sqlite3_progress_handler(
        m_db, 1000,
        [](void *started) {
            return static_cast<QElapsedTimer *>(started)->hasExpired(integrityCheckBudgetMs) ? 1 : 0;
        },
        &clock);
    QString finding;
    bool interrupted = false;
    try {
        const QList<QVariantMap> rows = run("PRAGMA quick_check(1)", {}).rows;
        const QString first = rows.value(0).value(QStringLiteral("quick_check")).toString();
        if (first != QLatin1String("ok"))
            finding = first.isEmpty() ? QStringLiteral("quick_check gave no answer") : first;
    } catch (const DbError &e) {
        // Only what the engine calls damage moves a file aside; a lock, a read-only or missing
        // file and the like pass on as they are.
        interrupted = (e.code() & 0xff) == SQLITE_INTERRUPT;
        if (dbrecovery::isDamage(e.code()))
            finding = e.text();
        else if (!interrupted) {
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
            throw;
        }
    }
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    if (interrupted)
        qCWarning(lcDb).noquote() << "integrity check of" << m_path << "stopped after" << clock.elapsed()
                                  << "ms; the file is used as it is";
    return finding;
}

void DatabaseConnection::close() {
    for (const auto &cached : std::as_const(m_cache))
        sqlite3_finalize(cached.stmt);
    m_cache.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
}

QList<int> DatabaseConnection::runGroup(const QList<std::pair<QByteArray, QVariantList>> &statements) {
    return inTransaction([&] {
        QList<int> changes;
        changes.reserve(statements.size());
        for (const auto &[sql, args] : statements)
            changes.append(run(sql, args).changes);
        return changes;
    });
}

void DatabaseConnection::rollback() {
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

StatementResult DatabaseConnection::run(const QByteArray &sql, const QVariantList &args) {
    if (!m_db)
        throw DbError(QStringLiteral("数据库未打开：请重试"), SQLITE_CANTOPEN);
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
    if (rc != SQLITE_DONE) {
        // A file made read-only while open: say which one, as the opening would.
        if ((rc & 0xff) == SQLITE_READONLY && !m_path.isEmpty()) {
            if (const QString blocked = dbrecovery::firstNotWritable(m_path); !blocked.isEmpty())
                throw dbrecovery::readOnlyError(blocked);
        }
        throw engineError(m_db, rc);
    }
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
        for (const QString &statement : dbschema::upgrade(version))
            run(statement.toUtf8(), {});
        for (const dbschema::AddedColumn &column : dbschema::addedColumns()) {
            const QList<QVariantMap> present =
                run(QByteArray("PRAGMA table_info(") + column.table + ")", {}).rows;
            const bool has = std::any_of(present.begin(), present.end(), [&](const QVariantMap &row) {
                return row.value(QStringLiteral("name")).toString() == QLatin1String(column.name);
            });
            if (!has)
                run(QByteArray("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name + " " +
                        column.definition,
                    {});
        }
        QSet<QString> listColumns;
        for (const QVariantMap &row : run("PRAGMA table_info(download_list)", {}).rows)
            listColumns.insert(row.value(QStringLiteral("name")).toString());
        const QList<QByteArray> needed = dbschema::searchIndexColumns();
        if (std::all_of(needed.begin(), needed.end(),
                        [&](const QByteArray &c) { return listColumns.contains(QString::fromLatin1(c)); }))
            for (const QString &statement : dbschema::searchIndexes())
                run(statement.toUtf8(), {});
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
    case QMetaType::QByteArray: {
        const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
        rc = sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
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
