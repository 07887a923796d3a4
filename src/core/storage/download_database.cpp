#include "core/storage/download_database.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <sqlite3.h>
#include <thread>

namespace {

constexpr int schemaVersion = 2;
constexpr int defaultBusyTimeoutMs = 5000;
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

// The connection and its prepared statements. Used on the database worker thread only.
class Connection {
public:
    ~Connection() { close(); }

    bool isOpen() const { return m_db != nullptr; }

    // The opening sequence: folder, file, configure, and the schema when the version is not 2.
    // Any failure closes the connection again and is passed on.
    void open(const QString &path, int busyTimeoutMs) {
        close();
        const QFileInfo file(path);
        const QString absolutePath = file.absoluteFilePath();
        if (!QDir().mkpath(file.absolutePath()))
            throw FileError(QStringLiteral("cannot create the folder %1").arg(file.absolutePath()));
        const int rc =
            sqlite3_open_v2(absolutePath.toUtf8().constData(), &m_db,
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
            if (version != schemaVersion)
                stamp(version);
        } catch (...) {
            close();
            throw;
        }
    }

    void close() {
        for (const auto &cached : std::as_const(m_cache))
            sqlite3_finalize(cached.stmt);
        m_cache.clear();
        if (m_db) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
    }

    StatementResult run(const QByteArray &sql, const QVariantList &args) {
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

private:
    void configure(int busyTimeoutMs) {
        run("PRAGMA journal_mode = WAL", {}); // answers with a row
        run(QByteArray("PRAGMA busy_timeout = ") + QByteArray::number(busyTimeoutMs), {});
        run("PRAGMA synchronous = NORMAL", {});
    }

    void stamp(qint64 version) {
        run("BEGIN EXCLUSIVE", {});
        try {
            if (version == 0) {
                for (const QString &statement : DownloadDatabase::schemaStatements())
                    run(statement.toUtf8(), {});
            }
            run("PRAGMA user_version = " + QByteArray::number(schemaVersion), {});
            run("COMMIT", {});
        } catch (...) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    const CachedStatement &prepare(const QByteArray &sql) {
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

    void bind(sqlite3_stmt *stmt, int index, const QVariant &value) {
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
            rc = text.isEmpty() ? sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC)
                                : sqlite3_bind_text16(stmt, index, text.constData(), int(text.size() * 2),
                                                      SQLITE_STATIC);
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

    static QVariantMap readRow(sqlite3_stmt *stmt, const QStringList &columns) {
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

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, CachedStatement> m_cache;
};

// A step sent to the database worker. It lives in the awaiting coroutine's frame until the
// worker has run it and the coroutine has been resumed on its own thread.
struct Job {
    virtual ~Job() = default;
    virtual void run(Connection &connection) noexcept = 0;
    std::coroutine_handle<> waiter;
};

// Resumes, on the thread that owns it, every coroutine whose job the worker has finished.
// Finished jobs are collected and handed over with one event, however many there are.
class Resumer : public QObject {
public:
    void finished(std::coroutine_handle<> waiter) {
        bool wake;
        {
            std::lock_guard lock(m_mutex);
            wake = m_done.empty();
            m_done.push_back(waiter);
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent *event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        std::vector<std::coroutine_handle<>> done;
        {
            std::lock_guard lock(m_mutex);
            done.swap(m_done);
        }
        for (auto waiter : done)
            waiter.resume();
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<std::coroutine_handle<>> m_done;
};

// The one thread that owns the connection: runs jobs one at a time in arrival order.
class Worker {
public:
    explicit Worker(Resumer *resumer) : m_resumer(resumer), m_thread([this] { loop(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(Job *job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_wake.notify_one();
    }

private:
    void loop() {
        for (;;) {
            Job *job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    break;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            job->run(m_connection);
            m_resumer->finished(job->waiter);
        }
        m_connection.close();
    }

    Resumer *m_resumer;
    Connection m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job *> m_jobs;
    bool m_stop = false;
    std::thread m_thread; // last: starts once everything above exists
};

// co_await on it runs fn(connection) on the worker and gives its value.
// Note for every coroutine here: GCC 12 may destroy a temporary closure or aggregate of a
// co_await expression twice, so awaited calls are first stored in a local and then awaited.
template <typename Fn> struct OnWorker final : Job {
    using Result = std::invoke_result_t<Fn &, Connection &>;
    Worker *worker;
    Fn fn;
    std::optional<Result> result;
    std::exception_ptr error;

    OnWorker(Worker *w, Fn f) : worker(w), fn(std::move(f)) {}
    void run(Connection &connection) noexcept override {
        try {
            result.emplace(fn(connection));
        } catch (...) {
            error = std::current_exception();
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter = handle;
        worker->post(this);
    }
    Result await_resume() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
};

const QByteArray kCountByStatus =
    "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ? AND status = ?";
const QByteArray kCountAll = "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ?";
const QByteArray kCountByNameAndStatus = "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND "
                                         "essay_id = ? AND student_name LIKE ? AND status = ?";
const QByteArray kCountByName =
    "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ? AND student_name LIKE ?";
const QByteArray kInsert =
    "INSERT OR REPLACE INTO download_list (id, student_id, essay_id, userid, title, status, student_name, "
    "className, subject, json, local_filepath, error_msg, download_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, "
    "?, ?, ?)";
const QByteArray kUpdatePath = "UPDATE download_list SET download_path = ? WHERE id = ?";
const QByteArray kUpdateStatus = "UPDATE download_list SET status = ? WHERE id = ?";
const QByteArray kUpdateStatusAndReason = "UPDATE download_list SET status = ?, error_msg = ? WHERE id = ?";

QByteArray selectRows(const char *condition) {
    return QByteArray("SELECT * FROM download_list WHERE ") + condition + " ORDER BY datetime DESC";
}

QByteArray selectPage(const char *condition, int pageIndex) {
    return selectRows(condition) + " LIMIT " + QByteArray::number(DownloadDatabase::pageSize) + " OFFSET " +
           QByteArray::number(qint64(pageIndex) * DownloadDatabase::pageSize);
}

QString namePattern(const QString &name) {
    return QLatin1Char('%') + name + QLatin1Char('%');
}

QVariant optionalText(const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant();
}

// Text columns: integers as digits (student_id has INTEGER affinity, so "7" is stored as 7).
QString columnText(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

std::optional<QString> optionalColumnText(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return columnText(value);
}

DownloadRecord recordFromRow(const QVariantMap &row) {
    DownloadRecord r;
    r.id = row.value(QStringLiteral("id")).toLongLong();
    r.studentNo = columnText(row.value(QStringLiteral("student_id")));
    r.projectId = row.value(QStringLiteral("essay_id")).toLongLong();
    r.userId = row.value(QStringLiteral("userid")).toLongLong();
    r.title = columnText(row.value(QStringLiteral("title")));
    r.status = downloadStatusFromValue(row.value(QStringLiteral("status")));
    r.studentName = columnText(row.value(QStringLiteral("student_name")));
    r.className = columnText(row.value(QStringLiteral("className")));
    r.subject = optionalColumnText(row.value(QStringLiteral("subject")));
    r.schoolName = optionalColumnText(row.value(QStringLiteral("school_name")));
    r.data = optionalColumnText(row.value(QStringLiteral("data")));
    r.json = columnText(row.value(QStringLiteral("json")));
    r.folder = columnText(row.value(QStringLiteral("local_filepath")));
    r.errorMsg = optionalColumnText(row.value(QStringLiteral("error_msg")));
    r.fileName = columnText(row.value(QStringLiteral("download_path")));
    r.createdAt = columnText(row.value(QStringLiteral("datetime")));
    return r;
}

QCoro::Task<qint64> toInt64(QCoro::Task<QVariant> task) {
    co_return (co_await task).toLongLong();
}

QCoro::Task<int> toInt(QCoro::Task<QVariant> task) {
    co_return (co_await task).toInt();
}

} // namespace

struct DownloadDatabase::Impl {
    Resumer resumer;
    Worker worker{&resumer};
    QString path = QStringLiteral("./data/report.db");
    int busyTimeoutMs = defaultBusyTimeoutMs;
    bool open = false;
    std::shared_ptr<OneShotEvent> opening; // set while an opening is under way
    int openings = 0;

    template <typename Fn> OnWorker<Fn> onWorker(Fn fn) { return OnWorker<Fn>(&worker, std::move(fn)); }
};

DownloadDatabase::DownloadDatabase() : d(new Impl) {}

DownloadDatabase::~DownloadDatabase() {
    delete d;
}

DownloadDatabase &DownloadDatabase::instance() {
    static DownloadDatabase helper;
    return helper;
}

void DownloadDatabase::prepareEngine() {
    sqlite3_initialize();
    // The same check the engine binding makes: an in-memory database opens and closes.
    sqlite3 *probe = nullptr;
    if (sqlite3_open(":memory:", &probe) != SQLITE_OK)
        qWarning().noquote() << "SQLite cannot open an in-memory database:" << sqlite3_errmsg(probe);
    sqlite3_close(probe);
    instance(); // the worker thread is ready before the first screen
}

void DownloadDatabase::setDatabasePath(const QString &path) {
    d->path = path;
}

QString DownloadDatabase::databasePath() const {
    return d->path;
}

int DownloadDatabase::openingsStarted() const {
    return d->openings;
}

void DownloadDatabase::setBusyTimeoutForTesting(int milliseconds) {
    d->busyTimeoutMs = milliseconds;
}

QStringList DownloadDatabase::schemaStatements() {
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS download_list ("
                       "id INTEGER PRIMARY KEY, "
                       "school_name TEXT, "
                       "essay_id INTEGER, "
                       "userid INTEGER NOT NULL, "
                       "title TEXT, "
                       "status INTEGER DEFAULT 0, "
                       "student_id INTEGER, "
                       "student_name TEXT, "
                       "className TEXT, "
                       "subject TEXT, "
                       "data TEXT, "
                       "json TEXT, "
                       "local_filepath TEXT, "
                       "error_msg TEXT, "
                       "download_path TEXT, "
                       "datetime TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_userid ON download_list (userid)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_essay_id ON download_list (essay_id)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_status ON download_list (status)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_download_user_essay ON download_list (userid, essay_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS essay_list ("
                       "essay_id INTEGER PRIMARY KEY, "
                       "title TEXT, "
                       "score INTEGER DEFAULT 0, "
                       "userid INTEGER NOT NULL, "
                       "status INTEGER DEFAULT 0, "
                       "total_count INTEGER, "
                       "finish_count INTEGER DEFAULT 0, "
                       "subject TEXT, "
                       "json TEXT, "
                       "local_filepath TEXT NOT NULL, "
                       "datetime TEXT DEFAULT (strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))"),
        // The history screen pages a project's records newest first, optionally by status, and
        // filters them by name: these let the engine walk one project's entries in order and
        // test the name inside the index, without a sort and without visiting the table.
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_status_time ON download_list "
                       "(userid, essay_id, status, datetime, student_name)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_download_user_essay_time ON download_list "
                       "(userid, essay_id, datetime, student_name)"),
    };
}

QCoro::Task<> DownloadDatabase::ensureOpen() {
    if (d->open)
        co_return;
    if (auto opening = d->opening) {
        co_await *opening;
        co_return;
    }
    auto opening = std::make_shared<OneShotEvent>();
    d->opening = opening;
    ++d->openings;
    std::exception_ptr error;
    try {
        auto call = d->onWorker([path = d->path, busy = d->busyTimeoutMs](Connection &connection) {
            connection.open(path, busy);
            return true;
        });
        co_await call;
    } catch (...) {
        error = std::current_exception();
    }
    // The helper lives for the whole process, so `this` is still valid here.
    d->opening.reset();
    d->open = !error;
    opening->set(error);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> DownloadDatabase::closeForTesting() {
    if (auto opening = d->opening) {
        try {
            co_await *opening;
        } catch (...) {
        }
    }
    auto call = d->onWorker([](Connection &connection) {
        connection.close();
        return true;
    });
    co_await call;
    d->open = false;
}

QCoro::Task<QList<QVariantMap>> DownloadDatabase::queryRows(QByteArray sql, QVariantList args) {
    auto opening = ensureOpen();
    co_await opening;
    auto call = d->onWorker([sql = std::move(sql), args = std::move(args)](Connection &connection) {
        return connection.run(sql, args).rows;
    });
    co_return co_await call;
}

QCoro::Task<qint64> DownloadDatabase::queryCount(QByteArray sql, QVariantList args) {
    auto query = queryRows(std::move(sql), std::move(args));
    const QList<QVariantMap> rows = co_await query;
    co_return rows.value(0).value(QStringLiteral("count")).toLongLong(); // NULL counts as 0
}
QCoro::Task<QList<DownloadRecord>> DownloadDatabase::queryRecords(QByteArray sql, QVariantList args) {
    auto query = queryRows(std::move(sql), std::move(args));
    const QList<QVariantMap> rows = co_await query;
    QList<DownloadRecord> records;
    records.reserve(rows.size());
    for (const QVariantMap &row : rows)
        records.append(recordFromRow(row));
    co_return records;
}

QCoro::Task<QVariant> DownloadDatabase::queueWrite(QByteArray sql, QVariantList args, DbTaskPriority priority,
                                                   WriteResult result) {
    // Every attempt starts from the beginning: it obtains the connection and runs the statement.
    return m_queue.enqueue([this, sql = std::move(sql), args = std::move(args),
                            result] { return executeWrite(sql, args, result); },
                           priority);
}

QCoro::Task<QVariant> DownloadDatabase::executeWrite(QByteArray sql, QVariantList args, WriteResult result) {
    auto opening = ensureOpen();
    co_await opening;
    auto call = d->onWorker([sql = std::move(sql), args = std::move(args)](Connection &connection) {
        const StatementResult outcome = connection.run(sql, args);
        return StatementResultSummary{outcome.lastInsertId, outcome.changes};
    });
    const StatementResultSummary summary = co_await call;
    co_return result == WriteResult::rowId ? QVariant(summary.lastInsertId) : QVariant(summary.changes);
}

QCoro::Task<qint64> DownloadDatabase::insertOrReplaceRecord(const DownloadRecord &record) {
    const DownloadRecord &r = record;
    return toInt64(
        queueWrite(kInsert,
                   {r.id, r.studentNo, r.projectId, r.userId, r.title, int(r.status), r.studentName,
                    r.className, optionalText(r.subject), r.json, r.folder, QString(), r.fileName},
                   DbTaskPriority::low, WriteResult::rowId));
}

QCoro::Task<int> DownloadDatabase::updateDownloadFromReport(qint64 id, const QString &json,
                                                            const QString &fileName,
                                                            const std::optional<QString> &studentNo,
                                                            const std::optional<QString> &studentName,
                                                            const std::optional<QString> &className,
                                                            const std::optional<QString> &schoolName) {
    QByteArray sql = "UPDATE download_list SET status = ?, json = ?, download_path = ?, error_msg = ?";
    QVariantList args{0, json, fileName, QString()};
    const std::pair<const char *, const std::optional<QString> *> optionals[] = {
        {", student_id = ?", &studentNo},
        {", student_name = ?", &studentName},
        {", className = ?", &className},
        {", school_name = ?", &schoolName},
    };
    for (const auto &[assignment, value] : optionals) {
        if (*value) {
            sql += assignment;
            args.append(**value);
        }
    }
    sql += " WHERE id = ?";
    args.append(id);
    return toInt(queueWrite(std::move(sql), std::move(args), DbTaskPriority::medium, WriteResult::changes));
}

QCoro::Task<int> DownloadDatabase::updateDownloadPath(qint64 id, const QString &fileName) {
    return toInt(queueWrite(kUpdatePath, {fileName, id}, DbTaskPriority::medium, WriteResult::changes));
}

QCoro::Task<int> DownloadDatabase::updateStatus(qint64 id, DownloadStatus status) {
    return toInt(queueWrite(kUpdateStatus, {int(status), id}, DbTaskPriority::medium, WriteResult::changes));
}

QCoro::Task<int> DownloadDatabase::updateStatusAndReason(qint64 id, DownloadStatus status,
                                                         const QString &errorMsg) {
    return toInt(queueWrite(kUpdateStatusAndReason, {int(status), errorMsg, id}, DbTaskPriority::medium,
                            WriteResult::changes));
}

QCoro::Task<qint64> DownloadDatabase::getTotalCountByEssayId(qint64 userId, qint64 essayId) {
    return queryCount(kCountByStatus, {userId, essayId, 1});
}

QCoro::Task<qint64> DownloadDatabase::getTotalCountByStatus(qint64 userId, qint64 essayId,
                                                            std::optional<DownloadStatus> status) {
    if (status)
        return queryCount(kCountByStatus, {userId, essayId, int(*status)});
    return queryCount(kCountAll, {userId, essayId});
}

QCoro::Task<qint64> DownloadDatabase::getTotalCountByNameAndStatus(qint64 userId, qint64 essayId,
                                                                   const QString &name,
                                                                   std::optional<DownloadStatus> status) {
    if (status)
        return queryCount(kCountByNameAndStatus, {userId, essayId, namePattern(name), int(*status)});
    return queryCount(kCountByName, {userId, essayId, namePattern(name)});
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByStatus(qint64 essayId, int pageIndex, std::optional<DownloadStatus> status,
                                       qint64 userId) {
    if (status)
        return queryRecords(selectPage("userid = ? AND essay_id = ? AND status = ?", pageIndex),
                            {userId, essayId, int(*status)});
    return queryRecords(selectPage("userid = ? AND essay_id = ?", pageIndex), {userId, essayId});
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByNameAndStatus(qint64 essayId, const QString &name, int pageIndex,
                                              std::optional<DownloadStatus> status, qint64 userId) {
    if (status)
        return queryRecords(
            selectPage("userid = ? AND essay_id = ? AND student_name LIKE ? AND status = ?", pageIndex),
            {userId, essayId, namePattern(name), int(*status)});
    return queryRecords(selectPage("userid = ? AND essay_id = ? AND student_name LIKE ?", pageIndex),
                        {userId, essayId, namePattern(name)});
}

QCoro::Task<QList<DownloadRecord>> DownloadDatabase::getDownloadsByUserId(qint64 userId, qint64 essayId) {
    return queryRecords(selectRows("userid = ? AND essay_id = ?"), {userId, essayId});
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByUserIdAndStatus(qint64 userId, qint64 essayId, DownloadStatus status) {
    return queryRecords(selectRows("userid = ? AND essay_id = ? AND status =?"),
                        {userId, essayId, int(status)});
}
