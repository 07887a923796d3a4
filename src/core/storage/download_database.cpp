/*
 * Keeps the download history in SQLite without blocking the caller: SQL and arguments are built on
 * the calling thread, run as jobs on one worker thread, and their results come back through
 * coroutines resumed on the thread that owns the Resumer. Reads go straight to the worker through
 * queryRows or queryRecords; writes first enter m_queue, which may run an attempt again. Either
 * way a statement waits for ensureOpen, which lets concurrent callers share one opening, and then
 * runs through onConnection, which closes the connection after a fault that makes it useless. The
 * state behind this is the open flag, the pending opening event and the recovery note in Impl.
 * Writes that changed rows are announced through DownloadEvents once the coroutine is back on its
 * own thread.
 */
#include "core/storage/download_database.h"

#include "core/errors.h"
#include "core/storage/database_schema.h"
#include "core/storage/database_worker.h"
#include "core/storage/download_events.h"
#include "core/files/report_naming.h"
#include "core/platform/platform.h"
#include "core/utils/async.h"
#include "core/utils/log.h"
#include "core/utils/natural_order.h"

#include <algorithm>
#include <atomic>

#include <sqlite3.h>

namespace {

constexpr int defaultBusyTimeoutMs = 5000;

// The counting statements name their result "count" because queryCount reads that column, and they
// end with their condition because narrowed() may append the class test to them.
const QByteArray kCountByStatus =
    "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ? AND status = ?";
const QByteArray kCountAll = "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ?";
// The name's placeholder comes before the status, so callers append the arguments in that order.
const QByteArray kCountByNameAndStatus = "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND "
                                         "essay_id = ? AND student_name LIKE ? AND status = ?";
const QByteArray kCountByName =
    "SELECT COUNT(*) AS count FROM download_list WHERE userid = ? AND essay_id = ? AND student_name LIKE ?";
// A row with the same id is deleted and inserted anew, so the columns not listed here do not
// survive: data becomes NULL and datetime takes its default, the present local time. The
// placeholders are positional and must stay in step with insertOrReplaceStatement.
const QByteArray kInsert =
    "INSERT OR REPLACE INTO download_list (id, student_id, essay_id, userid, title, status, student_name, "
    "className, school_name, subject, json, local_filepath, error_msg, download_path) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const QByteArray kUpdatePath = "UPDATE download_list SET download_path = ? WHERE id = ?";
// A failed record marked again was retried: it takes the time of its retry, so the list shows
// when it was last tried (the status on the right is the one the record had).
const QByteArray kUpdateStatus =
    "UPDATE download_list SET status = ?, datetime = CASE WHEN status = 2 THEN "
    "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime') ELSE datetime END WHERE id = ?";
// The retry time follows the same rule as in kUpdateStatus; the reason is bound between the status
// and the id.
const QByteArray kUpdateStatusAndReason =
    "UPDATE download_list SET status = ?, error_msg = ?, datetime = CASE WHEN status = 2 THEN "
    "strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime') ELSE datetime END WHERE id = ?";

// The condition goes into the SQL as it stands, so it holds placeholders and never values. The
// times are stored as year-to-second text of fixed width, which sorts as text in the order of
// time.
QByteArray selectRows(const char *condition) {
    return QByteArray("SELECT * FROM download_list WHERE ") + condition + " ORDER BY datetime DESC";
}

// Pages count from 0: page 0 skips nothing and page 3 skips 3 * pageSize rows. The index is
// widened to 64 bits before the multiplication so that a large one cannot overflow int. The two
// numbers are written into the SQL, so the arguments stay those of the condition alone.
QByteArray selectPage(const char *condition, int pageIndex) {
    return selectRows(condition) + " LIMIT " + QByteArray::number(DownloadDatabase::pageSize) + " OFFSET " +
           QByteArray::number(qint64(pageIndex) * DownloadDatabase::pageSize);
}

// The class narrowing, grouped as the per-class counts group: appended to a condition (or a
// statement that ends with its condition); its two values go after the condition's own.
QByteArray narrowed(const QByteArray &condition, QVariantList &args,
                    const std::optional<DownloadDatabase::ClassKey> &inClass) {
    // Without a class neither the condition nor the arguments change, so callers can pass their
    // optional class through unconditionally.
    if (!inClass)
        return condition;
    // A missing school or class is NULL in the table but an empty string in a ClassKey; COALESCE
    // makes the two meet. Because the values are appended here, arguments for anything later in
    // the statement, such as a LIMIT, must be added after this call.
    args << inClass->schoolName << inClass->className;
    return condition + " AND COALESCE(school_name, '') = ? AND COALESCE(className, '') = ?";
}

// Matches the name anywhere in the text: "li" becomes "%li%". An empty name gives "%%", which
// matches any name that is not NULL.
QString namePattern(const QString &name) {
    return QLatin1Char('%') + name + QLatin1Char('%');
}

// An absent value becomes an invalid QVariant and not an empty string, so the two stay distinct;
// optionalColumnText is the way back.
QVariant optionalText(const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant();
}

// student_id has INTEGER affinity: digits that fit 64 bits are stored as an integer, as they
// always were, but longer ones would become a rounded floating-point number. Those go in as
// a BLOB of their text, which no affinity touches and which reads back as the same text.
QVariant studentNoValue(const QString &studentNo) {
    // The trimmed copy serves the test alone; what is stored is the text as it was given.
    const QString digits = studentNo.trimmed();
    bool fits = false;
    digits.toLongLong(&fits);
    const bool signedLiteral = digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+'));
    // toLongLong fails both for text that is no number and for a number that is too long, so the
    // digits are checked separately to tell these apart. At least one digit must follow the sign:
    // "+" and an empty text are no integers.
    const bool integerLiteral =
        digits.size() > (signedLiteral ? 1 : 0) &&
        std::all_of(digits.begin() + (signedLiteral ? 1 : 0), digits.end(),
                    [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    // For example 9223372036854775807 still fits and goes in as text for the column to convert,
    // while 9223372036854775808 is all digits but does not fit and goes in as bytes. "A12" is no
    // integer literal and stays text.
    if (integerLiteral && !fits)
        return studentNo.toUtf8();
    return studentNo;
}

// Text columns: integers as digits (student_id has INTEGER affinity, so "7" is stored as 7).
QString columnText(const QVariant &value) {
    // NULL and a column the row does not have both read as an empty string.
    if (!value.isValid() || value.isNull())
        return QString();
    // Bytes are what studentNoValue stores for a number too long for 64 bits.
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

// For fields where NULL and an empty string mean different things; columnText alone would merge
// them.
std::optional<QString> optionalColumnText(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return columnText(value);
}

// Reads columns by name, so their order in the row does not matter, and a column that is absent
// leaves 0, an empty text or no value. Some names differ between table and record: essay_id is
// projectId, local_filepath is folder and download_path is fileName. It touches no shared state,
// which lets queryRecords call it on the worker thread.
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

// Takes the task by value so that it lives in this coroutine's frame until its result has been
// converted.
QCoro::Task<qint64> toInt64(QCoro::Task<QVariant> task) {
    const QVariant value = co_await task;
    co_return value.toLongLong();
}

QCoro::Task<int> toInt(QCoro::Task<QVariant> task) {
    const QVariant value = co_await task;
    co_return value.toInt();
}

} // namespace

// The state behind the public class. The order of the first two members matters: the worker keeps
// a pointer to the resumer and is destroyed first, joining its thread, so the resumer outlives the
// last call to finished(). Jobs built by onConnection refer back to this object, so it must live
// as long as they do.
struct DownloadDatabase::Impl {
    Resumer resumer;
    Worker worker{&resumer};
    // A relative path, so it depends on the process's working directory at the time of the
    // opening.
    QString path = QStringLiteral("./data/report.db");
    int busyTimeoutMs = defaultBusyTimeoutMs;
    // Cleared by the worker too, when a fault leaves the connection of no more use.
    std::atomic<bool> open = false;
    std::shared_ptr<OneShotEvent> opening; // set while an opening is under way
    int openings = 0;
    std::optional<DatabaseRecovery> recovery; // not yet shown

    // Builds the job without sending it; it is posted when it is awaited. The worker then holds
    // its address, so it must stay in place until the coroutine is resumed.
    template <typename Fn> OnWorker<Fn> onWorker(Fn fn) { return OnWorker<Fn>(&worker, std::move(fn)); }

    // fn on the open connection. A fault after which the connection is of no use (the file
    // damaged, made read-only, gone) closes it, so the next use opens and checks the file
    // again instead of failing for ever.
    template <typename Fn> auto onConnection(Fn fn) {
        // Runs on the worker thread. Faults other than DbError pass through and leave the
        // connection open.
        return onWorker([this, fn = std::move(fn)](DatabaseConnection &connection) {
            try {
                return fn(connection);
            } catch (const DbError &e) {
                if (dbrecovery::needsReopen(e.code())) {
                    qCInfo(lcDb).noquote() << "closing the database after:" << e.text();
                    // Closed here, on the thread that owns the connection. Clearing the flag
                    // afterwards makes the next ensureOpen start a new opening.
                    connection.close();
                    open = false;
                }
                // The statement has still failed: OnWorker::run catches this and await_resume
                // throws it again in the awaiting coroutine.
                throw;
            }
        });
    }
};

DownloadDatabase::DownloadDatabase() : d(new Impl) {}

// Destroying Impl joins the worker thread, so this waits for the job running at that moment.
DownloadDatabase::~DownloadDatabase() {
    delete d;
}

// Made on the first call. The Resumer inside is a QObject and belongs to the thread that makes
// this call, so that thread is where the awaiting coroutines are resumed; its event loop must be
// running for them to go on.
DownloadDatabase &DownloadDatabase::instance() {
    static DownloadDatabase helper;
    return helper;
}

void DownloadDatabase::prepareEngine() {
    sqlite3_initialize();
    // The same check the engine binding makes: an in-memory database opens and closes.
    sqlite3 *probe = nullptr;
    // A failure is logged and startup goes on; nothing is reported to the caller.
    if (sqlite3_open(":memory:", &probe) != SQLITE_OK)
        qCWarning(lcDb).noquote() << "SQLite cannot open an in-memory database:" << sqlite3_errmsg(probe);
    // Needed after a failed open too, since SQLite usually hands out a handle even then; closing a
    // null handle does nothing.
    sqlite3_close(probe);
    instance(); // the worker thread is ready before the first screen
}

// Takes effect at the next opening, which copies the path into its job. A connection that is
// already open stays on its file.
void DownloadDatabase::setDatabasePath(const QString &path) {
    d->path = path;
}

QString DownloadDatabase::databasePath() const {
    return d->path;
}

// Rises once for each opening that is started, not for each caller: ten statements sent while the
// file is still being opened add 1 together.
int DownloadDatabase::openingsStarted() const {
    return d->openings;
}

// Like the path, this is read when an opening starts and does not change an open connection.
void DownloadDatabase::setBusyTimeoutForTesting(int milliseconds) {
    d->busyTimeoutMs = milliseconds;
}

QStringList DownloadDatabase::schemaStatements() {
    return dbschema::statements();
}

// Every statement awaits this before it goes to the worker. It returns at once when the database
// is open, and otherwise joins the opening under way or starts one. A failed opening is not
// remembered, so the next call tries again.
QCoro::Task<> DownloadDatabase::ensureOpen() {
    if (d->open)
        co_return;
    // A copy of the pointer is held across the wait because open() resets d->opening before it
    // sets the event; this copy keeps the event alive for its waiter.
    std::shared_ptr<OneShotEvent> opening = d->opening;
    if (!opening) {
        opening = std::make_shared<OneShotEvent>();
        // Recorded before open() is called, as that coroutine runs at once up to its first
        // suspension and resets this field when it ends.
        d->opening = opening;
        ++d->openings;
        // Detached because the opening belongs to no single caller: it serves whoever waits on the
        // event.
        lexoria::detach(open(opening), "database opening");
    }
    // The caller that started the opening waits like the others and, being first, is resumed
    // first: every caller's next statement reaches the worker in the order the callers asked.
    co_await *opening;
}

// Opens the file on the worker and settles the outcome for the waiters of the event. Errors are
// caught and handed to the event, never thrown from here, since this coroutine runs detached.
QCoro::Task<> DownloadDatabase::open(std::shared_ptr<OneShotEvent> opening) {
    std::exception_ptr error;
    try {
        // Path and timeout are copied into the job here, so the worker never reads members that
        // the setters may change meanwhile.
        auto call = d->onWorker([path = d->path, busy = d->busyTimeoutMs](DatabaseConnection &connection) {
            std::exception_ptr failed;
            try {
                connection.open(path, busy);
            } catch (...) {
                // Carried as a value: an exception leaving the job would take the place of its
                // result, and the recovery note would be lost with it.
                failed = std::current_exception();
            }
            // A file moved aside is told of even when the fresh one then failed to open.
            return std::make_pair(connection.takeRecovery(), failed);
        });
        auto outcome = co_await call;
        error = outcome.second;
        if (outcome.first) {
            // Stored before the announcement, so a listener that calls takeRecoveryNote from its
            // handler finds the note.
            d->recovery = std::move(outcome.first);
            DownloadEvents::instance().announceHistoryRecovered();
        }
    } catch (...) {
        // Whatever fails, the code below must still be reached: without the event being set, the
        // callers in ensureOpen would wait for ever.
        error = std::current_exception();
    }
    // The helper lives for the whole process, so `this` is still valid here.
    d->opening.reset();
    // Flag and pending opening are both settled before the event is set, since that releases the
    // waiters. After a success they find the database open; after a failure no opening is pending,
    // and a new attempt can start.
    d->open = !error;
    opening->set(error);
}

// Takes the note out as it returns it, so one recovery is shown once: a second call gives nothing
// until another file has been moved aside.
std::optional<DatabaseRecovery> DownloadDatabase::takeRecoveryNote() {
    return std::exchange(d->recovery, std::nullopt);
}

QCoro::Task<> DownloadDatabase::closeForTesting() {
    // An opening under way is awaited first, whatever its outcome; otherwise it could finish after
    // the close and mark the database open again.
    if (auto opening = d->opening) {
        try {
            co_await *opening;
        } catch (...) {
        }
    }
    auto call = d->onWorker([](DatabaseConnection &connection) {
        connection.close();
        // The value has no meaning. OnWorker keeps its result in std::optional, which cannot hold
        // void, so a job has to return something.
        return true;
    });
    co_await call;
    d->open = false;
}

// The path of the reads that work on plain rows; it does not pass through m_queue. SQL and
// arguments are taken by value because the coroutine goes on after the caller's own variables may
// be gone.
QCoro::Task<QList<QVariantMap>> DownloadDatabase::queryRows(QByteArray sql, QVariantList args) {
    auto opening = ensureOpen();
    co_await opening;
    // Kept in a local, and so in this frame, because the worker holds the job's address until the
    // coroutine is resumed.
    auto call =
        d->onConnection([sql = std::move(sql), args = std::move(args)](DatabaseConnection &connection) {
            return connection.run(sql, args).rows;
        });
    QList<QVariantMap> rows = co_await call;
    co_return rows;
}

QCoro::Task<qint64> DownloadDatabase::queryCount(QByteArray sql, QVariantList args) {
    auto query = queryRows(std::move(sql), std::move(args));
    const QList<QVariantMap> rows = co_await query;
    // value(0) on an empty list gives an empty row, so a statement without a result row counts as
    // 0 too instead of failing.
    co_return rows.value(0).value(QStringLiteral("count")).toLongLong(); // NULL counts as 0
}
// The statement should select every column of download_list: recordFromRow looks them up by name,
// and one left out would silently read as empty.
QCoro::Task<QList<DownloadRecord>> DownloadDatabase::queryRecords(QByteArray sql, QVariantList args) {
    auto opening = ensureOpen();
    co_await opening;
    // The rows become records on the worker: a project's whole list (a run's first read of
    // 20,000 pending records) would otherwise be converted on the caller's, the UI, thread.
    auto call =
        d->onConnection([sql = std::move(sql), args = std::move(args)](DatabaseConnection &connection) {
            const QList<QVariantMap> rows = connection.run(sql, args).rows;
            QList<DownloadRecord> converted;
            converted.reserve(rows.size());
            for (const QVariantMap &row : rows)
                converted.append(recordFromRow(row));
            return converted;
        });
    QList<DownloadRecord> records = co_await call;
    co_return records;
}

// Not a coroutine itself: the write is handed to the queue during the call. The queued function
// owns the SQL and the arguments and passes copies on, so an attempt leaves them whole for the
// next one.
QCoro::Task<QVariant> DownloadDatabase::queueWrite(QByteArray sql, QVariantList args, DbTaskPriority priority,
                                                   WriteResult result) {
    // Every attempt starts from the beginning: it obtains the connection and runs the statement.
    return m_queue.enqueue([this, sql = std::move(sql), args = std::move(args),
                            result] { return executeWrite(sql, args, result); },
                           priority);
}

// One attempt at a queued write. It opens the database again if an earlier fault closed it, which
// is why the opening belongs here and not in queueWrite.
QCoro::Task<QVariant> DownloadDatabase::executeWrite(QByteArray sql, QVariantList args, WriteResult result) {
    auto opening = ensureOpen();
    co_await opening;
    auto call =
        d->onConnection([sql = std::move(sql), args = std::move(args)](DatabaseConnection &connection) {
            const StatementResult outcome = connection.run(sql, args);
            // The id and the change count are all that travels back to the calling thread.
            return StatementResultSummary{outcome.lastInsertId, outcome.changes};
        });
    const StatementResultSummary summary = co_await call;
    // Runs after the coroutine has been resumed, so listeners are not called on the worker thread.
    // A statement that matched no row announces nothing.
    if (summary.changes > 0)
        DownloadEvents::instance().announceRecordsChanged();
    // The queue carries a QVariant, so the caller chooses here which of the two numbers it gets;
    // toInt64 and toInt unpack it.
    co_return result == WriteResult::rowId ? QVariant(summary.lastInsertId) : QVariant(summary.changes);
}

// The number given back is the record's own id, because id is the INTEGER PRIMARY KEY and
// therefore the row id.
QCoro::Task<qint64> DownloadDatabase::insertOrReplaceRecord(const DownloadRecord &record) {
    Statement insert = insertOrReplaceStatement(record);
    return toInt64(
        queueWrite(std::move(insert.sql), std::move(insert.args), DbTaskPriority::low, WriteResult::rowId));
}

// The values follow the column order of kInsert one by one. The record's data and createdAt are
// not written. School and subject keep the difference between absent and empty.
DownloadDatabase::Statement DownloadDatabase::insertOrReplaceStatement(const DownloadRecord &r) {
    return {kInsert,
            {r.id, studentNoValue(r.studentNo), r.projectId, r.userId, r.title, int(r.status), r.studentName,
             r.className, optionalText(r.schoolName), optionalText(r.subject), r.json, r.folder,
             r.errorMsg.value_or(QString()), r.fileName}};
}

DownloadDatabase::Statement DownloadDatabase::updateStatusStatement(qint64 id, DownloadStatus status) {
    return {kUpdateStatus, {int(status), id}};
}

DownloadDatabase::Statement DownloadDatabase::updateStatusAndReasonStatement(qint64 id, DownloadStatus status,
                                                                             const QString &errorMsg) {
    return {kUpdateStatusAndReason, {int(status), errorMsg, id}};
}

// Replaces the whole row, so the caller must supply every field each time, including those that
// did not change. An unknown modification time (a negative number) and an empty digest are stored
// as NULL. Latin-1 maps each byte to one character, so the header values come back byte for byte
// in validatorsOf.
DownloadDatabase::Statement DownloadDatabase::storeValidatorsStatement(qint64 id, const PdfValidators &validators) {
    static const QByteArray sql =
        "INSERT OR REPLACE INTO pdf_validators (id, etag, last_modified, length, local_path, modified, digest, "
        "kept_local) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    return {sql,
            {id, QString::fromLatin1(validators.etag), QString::fromLatin1(validators.lastModified),
             validators.length, validators.path,
             validators.modifiedMs >= 0 ? QVariant(validators.modifiedMs) : QVariant(),
             validators.digest.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(validators.digest)),
             validators.keptLocal ? 1 : 0}};
}

// Gives the stored validators by record id. The join leaves out records that have none, so an id
// missing from the result means nothing is known about that record's file.
QCoro::Task<QHash<qint64, DownloadDatabase::PdfValidators>>
DownloadDatabase::validatorsOf(qint64 userId, qint64 projectId, DownloadStatus status) {
    // The project's records by idx_download_user_essay_status_time, each validator by its key.
    static const QByteArray sql =
        "SELECT v.id AS id, v.etag AS etag, v.last_modified AS last_modified, v.length AS length, "
        "v.local_path AS local_path, v.modified AS modified, v.digest AS digest, v.kept_local AS kept_local "
        "FROM download_list d JOIN pdf_validators v ON v.id = d.id "
        "WHERE d.userid = ? AND d.essay_id = ? AND d.status = ?";
    auto reading = queryRows(sql, {userId, projectId, int(status)});
    const QList<QVariantMap> rows = co_await reading;
    QHash<qint64, PdfValidators> found;
    found.reserve(rows.size());
    for (const QVariantMap &row : rows) {
        PdfValidators v;
        v.etag = row.value(QStringLiteral("etag")).toString().toLatin1();
        v.lastModified = row.value(QStringLiteral("last_modified")).toString().toLatin1();
        v.length = row.value(QStringLiteral("length")).toLongLong();
        v.path = row.value(QStringLiteral("local_path")).toString();
        const QVariant modified = row.value(QStringLiteral("modified"));
        // The reverse of storeValidatorsStatement: NULL becomes -1, which keeps "not known" apart
        // from a stored time of 0.
        v.modifiedMs = modified.isNull() ? -1 : modified.toLongLong();
        v.digest = row.value(QStringLiteral("digest")).toString().toLatin1();
        v.keptLocal = row.value(QStringLiteral("kept_local")).toInt() != 0;
        found.insert(row.value(QStringLiteral("id")).toLongLong(), v);
    }
    co_return found;
}

// Status 1 is required as well as the mark, so a record that has since become pending or failed is
// not counted even though its validator row still carries kept_local.
QCoro::Task<qint64> DownloadDatabase::keptLocalCount(qint64 userId, qint64 projectId) {
    static const QByteArray sql = "SELECT COUNT(*) AS count FROM download_list d JOIN pdf_validators v ON v.id = d.id "
                                  "WHERE d.userid = ? AND d.essay_id = ? AND d.status = 1 AND v.kept_local = 1";
    return queryCount(sql, {userId, projectId});
}

// Can be repeated without harm: the table's key is the pair of user and project, so a second stop
// is ignored, and clearing a project that was not stopped deletes nothing.
QCoro::Task<> DownloadDatabase::setRunStopped(qint64 userId, qint64 projectId, bool stopped) {
    static const QByteArray stop = "INSERT OR IGNORE INTO stopped_runs (userid, essay_id) VALUES (?, ?)";
    static const QByteArray go = "DELETE FROM stopped_runs WHERE userid = ? AND essay_id = ?";
    auto writing = queueWrite(stopped ? stop : go, {userId, projectId}, DbTaskPriority::medium, WriteResult::changes);
    co_await writing;
}

// The table's key allows one row for each project, so the list has no duplicates; sorting by
// essay_id keeps its order stable between calls.
QCoro::Task<QList<qint64>> DownloadDatabase::stoppedProjects(qint64 userId) {
    static const QByteArray sql = "SELECT essay_id FROM stopped_runs WHERE userid = ? ORDER BY essay_id";
    auto query = queryRows(sql, {userId});
    const QList<QVariantMap> rows = co_await query;
    QList<qint64> projects;
    for (const QVariantMap &row : rows)
        projects.append(row.value(QStringLiteral("essay_id")).toLongLong());
    co_return projects;
}

// Finds the records stored in the folder or anywhere below it, whichever user they belong to. The
// separator on the second argument keeps neighbours out: "/a/b" matches "/a/b" and "/a/b/c" but
// not "/a/bc". The start is compared with substr instead of LIKE, because in LIKE a "%" or "_" in
// a folder name would act as a wildcard and letter case would be ignored.
QCoro::Task<QList<DownloadRecord>> DownloadDatabase::recordsUnder(QString folder) {
    static const QByteArray sql = "SELECT * FROM download_list WHERE local_filepath = ?1 OR "
                                  "substr(local_filepath, 1, length(?2)) = ?2";
    return queryRecords(sql, {folder, folder + platform::separator()});
}

// Gives the full path of the folder the project may use under saveFolder, trying the names in the
// order given. It goes through the write queue because it may record a claim, and it fails with a
// DbError when none of the names can be had.
QCoro::Task<QString> DownloadDatabase::claimProjectFolder(qint64 userId, qint64 projectId, QString saveFolder,
                                                          QStringList names) {
    auto queued = m_queue.enqueue(
        [this, userId, projectId, saveFolder = std::move(saveFolder), names = std::move(names)] {
            return executeClaim(userId, projectId, saveFolder, names);
        },
        DbTaskPriority::medium);
    const QVariant chosen = co_await queued;
    co_return chosen.toString();
}

QCoro::Task<QVariant> DownloadDatabase::executeClaim(qint64 userId, qint64 projectId, QString saveFolder,
                                                     QStringList names) {
    auto opening = ensureOpen();
    co_await opening;
    // Copies everything it needs, since it runs on the worker thread. The whole search is one job,
    // so no other statement of this program runs between its steps.
    auto call = d->onConnection([=](DatabaseConnection &connection) {
        const QChar sep = platform::separator();
        QStringList candidates = names;
        const QByteArray ownerOf = "SELECT userid, essay_id FROM project_folders WHERE folder_key = ?";
        const QByteArray claim = "INSERT INTO project_folders (folder_key, folder, userid, essay_id) VALUES (?, ?, ?, ?)";
        // The projects that have records in the folder or below it, ordered by their smallest
        // record id, so the first row names the one taken as owner.
        const QByteArray usedBy = "SELECT userid, essay_id, MIN(rowid) AS first FROM download_list "
                                  "WHERE local_filepath = ?1 OR substr(local_filepath, 1, length(?2)) = ?2 "
                                  "GROUP BY userid, essay_id ORDER BY first";
        // The highest rowid is the claim added last, so a project with several folders goes by its
        // latest one.
        const QByteArray earlier = "SELECT folder FROM project_folders WHERE userid = ? AND essay_id = ? "
                                   "ORDER BY rowid DESC LIMIT 1";
        // A project is the same only when both numbers agree: two users with the same essay_id are
        // different owners.
        const auto isMe = [&](const QVariantMap &row) {
            return row.value(QStringLiteral("userid")).toLongLong() == userId &&
                   row.value(QStringLiteral("essay_id")).toLongLong() == projectId;
        };
        // The name the project already took somewhere comes first: a project keeps its folder's
        // name whatever save folder it goes to.
        const QList<QVariantMap> taken = connection.run(earlier, {userId, projectId}).rows;
        if (!taken.isEmpty()) {
            const QString folder = taken.first().value(QStringLiteral("folder")).toString();
            // Keeps the last part of the path: "/save/Essay" gives "Essay". Without a separator
            // lastIndexOf gives -1 and the whole text is kept. The name is put in front, so those
            // supplied by the caller remain as fallbacks.
            candidates.prepend(folder.mid(folder.lastIndexOf(sep) + 1));
        }
        // Looking up the owner and recording the claim belong together, so they share one
        // transaction.
        const QString chosen = connection.inTransaction([&] {
            // For example, with the names "Essay" and "Essay (2)": if another project owns
            // "Essay", it is passed over, and "Essay (2)", which has neither an owner nor records,
            // is claimed and returned.
            for (const QString &name : std::as_const(candidates)) {
                const QString path = saveFolder + sep + name;
                // Ownership is looked up by the key and not by the path, so names that a
                // case-ignoring file system treats as one folder count as one here.
                const QString key = naming::pathKey(path);
                const QList<QVariantMap> owner = connection.run(ownerOf, {key}).rows;
                if (!owner.isEmpty()) {
                    // A repeated call for the same project ends here with the same path and writes
                    // nothing.
                    if (isMe(owner.first()))
                        return path;
                    continue;
                }
                const QList<QVariantMap> users = connection.run(usedBy, {path, path + sep}).rows;
                // Covers folders that hold records but have no claim yet. If this project is among
                // their users it may take the folder, even when others have records there too.
                if (!users.isEmpty() && std::none_of(users.begin(), users.end(), isMe)) {
                    // Records of another project are there already: that project keeps it.
                    const QVariantMap &first = users.first();
                    // Recording the other project's claim settles the question for later calls,
                    // which then stop at the owner lookup above.
                    connection.run(claim, {key, path, first.value(QStringLiteral("userid")),
                                           first.value(QStringLiteral("essay_id"))});
                    continue;
                }
                connection.run(claim, {key, path, userId, projectId});
                return path;
            }
            // Each name was taken; the empty text is turned into an error below.
            return QString();
        });
        // Thrown outside the transaction, so this refusal does not undo the claims just noted for
        // other projects.
        if (chosen.isEmpty())
            throw DbError(QStringLiteral("没有可用的项目文件夹：同名项目过多"), 0);
        return chosen;
    });
    const QString chosen = co_await call;
    co_return QVariant(chosen);
}

// Keeps the order of the records, which matters when an id occurs twice: the later insert replaces
// the earlier one.
QList<DownloadDatabase::Statement> DownloadDatabase::insertOrReplaceStatements(const QList<DownloadRecord> &records) {
    QList<Statement> inserts;
    inserts.reserve(records.size());
    for (const DownloadRecord &record : records)
        inserts.append(insertOrReplaceStatement(record));
    return inserts;
}

// Sends the records to the worker as one job instead of one for each record, at low priority like
// a single insert.
QCoro::Task<> DownloadDatabase::insertOrReplaceRecords(QList<DownloadRecord> records) {
    auto group = writeGroup(insertOrReplaceStatements(records), DbTaskPriority::low);
    co_await group;
}

QCoro::Task<QList<int>> DownloadDatabase::writeGroup(QList<Statement> statements, DbTaskPriority priority) {
    // Queued here, before the first suspension, so groups keep the order of the calls.
    auto queued = m_queue.enqueue(
        [this, statements = std::move(statements)] { return executeGroup(statements); }, priority);
    // The queue carries a QVariant, so the list of change counts is wrapped by executeGroup and
    // unwrapped here.
    const QVariant changes = co_await queued;
    co_return changes.value<QList<int>>();
}

// One attempt at a queued group. The statements are turned into the pairs that runGroup takes; SQL
// and arguments are implicitly shared by Qt, so this copies references and not the texts.
QCoro::Task<QVariant> DownloadDatabase::executeGroup(QList<Statement> statements) {
    auto opening = ensureOpen();
    co_await opening;
    // Shared, not copied: the queued write keeps its statements for a retry after a busy database.
    QList<std::pair<QByteArray, QVariantList>> plain;
    plain.reserve(statements.size());
    for (const Statement &statement : std::as_const(statements))
        plain.append({statement.sql, statement.args});
    // This frame ends on the UI thread after the queued write has handed its rows to a worker
    // to be freed: it must not be their last holder.
    statements = {};
    auto call = d->onConnection(
        [plain = std::move(plain)](DatabaseConnection &connection) { return connection.runGroup(plain); });
    const QList<int> changes = co_await call;
    // One announcement serves the whole group, however many rows it changed, and there is none if
    // it changed nothing.
    if (std::any_of(changes.begin(), changes.end(), [](int n) { return n > 0; }))
        DownloadEvents::instance().announceRecordsChanged();
    co_return QVariant::fromValue(changes);
}

// Stores a freshly fetched report and puts the record back to pending. The optional fields that
// are absent leave their columns as they are. The references are read before the function returns,
// so the caller's variables need not outlive the call.
QCoro::Task<int> DownloadDatabase::updateDownloadFromReport(qint64 id, const QString &json,
                                                            const QString &fileName,
                                                            const std::optional<QString> &studentNo,
                                                            const std::optional<QString> &studentName,
                                                            const std::optional<QString> &className,
                                                            const std::optional<QString> &schoolName) {
    QByteArray sql = "UPDATE download_list SET status = ?, json = ?, download_path = ?, error_msg = ?";
    // Status 0 is pending, and the empty text clears the reason of an earlier failure.
    QVariantList args{0, json, fileName, QString()};
    // Holds the addresses of the parameters, so the loop can tell by address which one is the
    // student number.
    const std::pair<const char *, const std::optional<QString> *> optionals[] = {
        {", student_id = ?", &studentNo},
        {", student_name = ?", &studentName},
        {", className = ?", &className},
        {", school_name = ?", &schoolName},
    };
    for (const auto &[assignment, value] : optionals) {
        if (*value) {
            // Assignment and argument are added together to keep the placeholders in step. With
            // just className given, the SQL gains ", className = ?" and the arguments are 0, json,
            // fileName, the empty text, className and then the id.
            sql += assignment;
            // The student number needs the special handling of long digits; the other fields are
            // plain text.
            args.append(value == &studentNo ? studentNoValue(**value) : QVariant(**value));
        }
    }
    sql += " WHERE id = ?";
    // Added last, because its placeholder stands in the WHERE clause after all the assignments.
    args.append(id);
    return toInt(queueWrite(std::move(sql), std::move(args), DbTaskPriority::medium, WriteResult::changes));
}

QCoro::Task<int> DownloadDatabase::updateDownloadPath(qint64 id, const QString &fileName) {
    return toInt(queueWrite(kUpdatePath, {fileName, id}, DbTaskPriority::medium, WriteResult::changes));
}

// Gives the number of rows changed: 1, or 0 when no record has this id. Setting the status a
// record already has still counts as 1.
QCoro::Task<int> DownloadDatabase::updateStatus(qint64 id, DownloadStatus status) {
    return toInt(queueWrite(kUpdateStatus, {int(status), id}, DbTaskPriority::medium, WriteResult::changes));
}

QCoro::Task<int> DownloadDatabase::updateStatusAndReason(qint64 id, DownloadStatus status,
                                                         const QString &errorMsg) {
    Statement update = updateStatusAndReasonStatement(id, status, errorMsg);
    return toInt(queueWrite(std::move(update.sql), std::move(update.args), DbTaskPriority::medium,
                            WriteResult::changes));
}

// Gives one entry for each school and class, counted in a single pass. A comparison is 1 or 0 in
// SQLite, so summing it counts the rows that match: statuses 1, 1, 2, 0 and NULL give 2 completed,
// 1 failed, 0 unavailable and 2 pending. NULL and empty names fall into one group, which matches
// the test in narrowed().
QCoro::Task<QList<DownloadDatabase::ClassCounts>> DownloadDatabase::getCountsByClass(qint64 userId,
                                                                                     qint64 projectId) {
    // Served by idx_download_user_essay; statuses other than 1 to 3 count as pending.
    static const QByteArray sql =
        "SELECT COALESCE(school_name, '') AS school, COALESCE(className, '') AS class_name, "
        "SUM(status = 1) AS completed, SUM(status = 2) AS failed, SUM(status = 3) AS unavailable, "
        "SUM(status NOT IN (1, 2, 3) OR status IS NULL) AS pending "
        "FROM download_list WHERE userid = ? AND essay_id = ? GROUP BY school, class_name";
    QCoro::Task<QList<QVariantMap>> reading = queryRows(sql, {userId, projectId});
    const QList<QVariantMap> rows = co_await reading;
    QList<ClassCounts> counts;
    counts.reserve(rows.size());
    for (const QVariantMap &row : rows) {
        ClassCounts c;
        c.schoolName = row.value(QStringLiteral("school")).toString();
        c.className = row.value(QStringLiteral("class_name")).toString();
        c.completed = row.value(QStringLiteral("completed")).toLongLong();
        c.failed = row.value(QStringLiteral("failed")).toLongLong();
        c.unavailable = row.value(QStringLiteral("unavailable")).toLongLong();
        c.pending = row.value(QStringLiteral("pending")).toLongLong();
        counts << c;
    }
    // In the order a teacher counts classes (一班, 二班, … 十班), not the engine's text order.
    std::sort(counts.begin(), counts.end(), [](const ClassCounts &a, const ClassCounts &b) {
        if (a.schoolName != b.schoolName)
            return natural::less(a.schoolName, b.schoolName);
        return natural::less(a.className, b.className);
    });
    co_return counts;
}

// Prepares typed text for both kinds of match. The KC normalization turns full-width digits and
// letters into plain ones, so "１２" finds 12. The name keeps its inner spaces and the number loses
// them: " 2024 01 " gives the name "2024 01" and the number "202401".
DownloadDatabase::SearchTerms DownloadDatabase::searchTerms(const QString &typed) {
    const QString plain = typed.normalized(QString::NormalizationForm_KC);
    SearchTerms terms;
    terms.name = plain.trimmed();
    for (const QChar c : plain)
        if (!c.isSpace())
            terms.number += c;
    return terms;
}

// Builds the one statement behind the page, the full list and the count, so the three agree on
// which records match. Conditions and arguments grow side by side and must be added in the same
// order. A pageSize of 0 or less means no limit.
DownloadDatabase::Statement DownloadDatabase::recordsStatement(qint64 userId, qint64 projectId,
                                                               const RecordQuery &query, int pageIndex,
                                                               int pageSize) {
    Statement statement;
    QVariantList &args = statement.args;
    args << userId << projectId;
    QByteArray condition = "userid = ? AND essay_id = ?";
    if (query.status) {
        condition += " AND status = ?";
        args << int(*query.status);
    }
    if (const SearchTerms terms = searchTerms(query.search); !terms.isEmpty()) {
        // The number as text: student_id holds integers, and long numbers as text.
        condition += " AND (student_name LIKE ? OR CAST(student_id AS TEXT) LIKE ?)";
        // Either pattern may match, so one search box serves names and student numbers.
        args << namePattern(terms.name) << namePattern(terms.number);
    }
    // Must come before the page's LIMIT and OFFSET are added, as it appends its own two arguments.
    condition = narrowed(condition, args, query.inClass);
    QByteArray sql = "SELECT * FROM download_list WHERE " + condition;
    // The natural collation has to be registered on the connection, or SQLite refuses the
    // statement. The id at the end gives records that are equal in all else a fixed order, so a
    // page neither repeats nor skips them.
    if (query.order == RecordOrder::ByClass)
        sql += " ORDER BY school_name COLLATE lexoria_natural, className COLLATE lexoria_natural, student_id, id";
    else
        sql += " ORDER BY datetime DESC";
    if (pageSize > 0) {
        sql += " LIMIT ? OFFSET ?";
        args << pageSize << qint64(pageIndex) * pageSize;
    }
    statement.sql = sql;
    return statement;
}

QCoro::Task<qint64> DownloadDatabase::countRecords(qint64 userId, qint64 projectId, RecordQuery query) {
    // Besides the sorting it saves, this keeps the text after the condition to one plain ORDER BY.
    query.order = RecordOrder::Newest; // no order to count
    Statement statement = recordsStatement(userId, projectId, query, 0, 0);
    // Cuts out the part from " WHERE " up to " ORDER BY " and puts it behind a COUNT. This relies
    // on recordsStatement always writing both words; typed text cannot confuse the search because
    // it is bound and never part of the SQL. The page size of 0 adds no LIMIT arguments, so the
    // remaining ones fit the shortened statement.
    const qsizetype from = statement.sql.indexOf(" WHERE ");
    const qsizetype to = statement.sql.indexOf(" ORDER BY ");
    QByteArray sql = "SELECT COUNT(*) AS count FROM download_list" + statement.sql.mid(from, to - from);
    return queryCount(std::move(sql), std::move(statement.args));
}

QCoro::Task<QList<DownloadRecord>> DownloadDatabase::recordPage(qint64 userId, qint64 projectId, RecordQuery query,
                                                                int pageIndex, int pageSize) {
    // At least 1, because recordsStatement takes 0 as "no limit" and would return the whole
    // project.
    Statement statement = recordsStatement(userId, projectId, query, pageIndex, qMax(1, pageSize));
    return queryRecords(std::move(statement.sql), std::move(statement.args));
}

// The same selection as recordPage without a limit, so the result can be as large as the project.
QCoro::Task<QList<DownloadRecord>> DownloadDatabase::records(qint64 userId, qint64 projectId, RecordQuery query) {
    Statement statement = recordsStatement(userId, projectId, query, 0, 0);
    return queryRecords(std::move(statement.sql), std::move(statement.args));
}

QString DownloadDatabase::StatusCounts::endText() const {
    return QStringLiteral("下载完成：成功 %1，失败 %2，无法下载 %3").arg(completed).arg(failed).arg(unavailable);
}

// The same counting as getCountsByClass, for the project as a whole. Without GROUP BY the engine
// returns one row even when there are no records; its sums are then NULL and read as 0.
QCoro::Task<DownloadDatabase::StatusCounts> DownloadDatabase::statusCounts(qint64 userId, qint64 projectId) {
    static const QByteArray sql =
        "SELECT SUM(status = 1) AS completed, SUM(status = 2) AS failed, SUM(status = 3) AS unavailable, "
        "SUM(status NOT IN (1, 2, 3) OR status IS NULL) AS pending "
        "FROM download_list WHERE userid = ? AND essay_id = ?";
    QCoro::Task<QList<QVariantMap>> reading = queryRows(sql, {userId, projectId});
    const QList<QVariantMap> rows = co_await reading;
    const QVariantMap row = rows.value(0);
    StatusCounts counts;
    counts.completed = row.value(QStringLiteral("completed")).toLongLong();
    counts.failed = row.value(QStringLiteral("failed")).toLongLong();
    counts.unavailable = row.value(QStringLiteral("unavailable")).toLongLong();
    counts.pending = row.value(QStringLiteral("pending")).toLongLong();
    co_return counts;
}

QCoro::Task<qint64> DownloadDatabase::completedCount(qint64 userId, qint64 projectId) {
    return queryCount(kCountByStatus, {userId, projectId, 1});
}

QCoro::Task<qint64> DownloadDatabase::getTotalCountByStatus(qint64 userId, qint64 projectId,
                                                            std::optional<DownloadStatus> status,
                                                            const std::optional<ClassKey> &inClass) {
    // The arguments follow the SQL: user, project, the status if there is one, then the two class
    // values that narrowed() adds. The same test on status must choose both the argument and the
    // statement.
    QVariantList args{userId, projectId};
    if (status)
        args << int(*status);
    const QByteArray sql = narrowed(status ? kCountByStatus : kCountAll, args, inClass);
    return queryCount(sql, args);
}

QCoro::Task<qint64> DownloadDatabase::getTotalCountByNameAndStatus(qint64 userId, qint64 projectId,
                                                                   const QString &name,
                                                                   std::optional<DownloadStatus> status,
                                                                   const std::optional<ClassKey> &inClass) {
    // The name pattern stands before the status, as in the counting statements it is bound to.
    QVariantList args{userId, projectId, namePattern(name)};
    if (status)
        args << int(*status);
    const QByteArray sql = narrowed(status ? kCountByNameAndStatus : kCountByName, args, inClass);
    return queryCount(sql, args);
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByStatus(qint64 projectId, int pageIndex, std::optional<DownloadStatus> status,
                                       qint64 userId, const std::optional<ClassKey> &inClass) {
    QVariantList args{userId, projectId};
    if (status)
        args << int(*status);
    // The same narrowing as in getTotalCountByStatus, so the total and the pages describe the same
    // records.
    const QByteArray condition = narrowed(
        status ? "userid = ? AND essay_id = ? AND status = ?" : "userid = ? AND essay_id = ?", args, inClass);
    return queryRecords(selectPage(condition.constData(), pageIndex), args);
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByNameAndStatus(qint64 projectId, const QString &name, int pageIndex,
                                              std::optional<DownloadStatus> status, qint64 userId,
                                              const std::optional<ClassKey> &inClass) {
    QVariantList args{userId, projectId, namePattern(name)};
    if (status)
        args << int(*status);
    // The condition mirrors kCountByNameAndStatus and kCountByName; a change to one needs the same
    // change in the other, or the page count no longer fits the list.
    const QByteArray condition =
        narrowed(status ? "userid = ? AND essay_id = ? AND student_name LIKE ? AND status = ?"
                        : "userid = ? AND essay_id = ? AND student_name LIKE ?",
                 args, inClass);
    return queryRecords(selectPage(condition.constData(), pageIndex), args);
}

QCoro::Task<QList<DownloadRecord>> DownloadDatabase::getDownloadsByUserId(qint64 userId, qint64 projectId) {
    return queryRecords(selectRows("userid = ? AND essay_id = ?"), {userId, projectId});
}

// DISTINCT gives a project once, however many of its records have the status.
QCoro::Task<QList<qint64>> DownloadDatabase::getProjectIdsWithStatus(qint64 userId, DownloadStatus status) {
    auto query =
        queryRows("SELECT DISTINCT essay_id FROM download_list WHERE userid = ? AND status = ? ORDER BY "
                  "essay_id",
                  {userId, int(status)});
    const QList<QVariantMap> rows = co_await query;
    QList<qint64> ids;
    for (const QVariantMap &row : rows)
        ids.append(row.value(QStringLiteral("essay_id")).toLongLong());
    co_return ids;
}

QCoro::Task<QList<DownloadRecord>>
DownloadDatabase::getDownloadsByUserIdAndStatus(qint64 userId, qint64 projectId, DownloadStatus status) {
    return queryRecords(selectRows("userid = ? AND essay_id = ? AND status =?"),
                        {userId, projectId, int(status)});
}

// Replaces a link only while the record still holds the old one and still has the given status, so
// an update prepared from an earlier read cannot overwrite what was written since. Gives the
// number of records changed.
QCoro::Task<int> DownloadDatabase::replaceStoredLinks(QList<LinkUpdate> updates, DownloadStatus status) {
    // Nothing to do: returns without queueing a write or opening the database.
    if (updates.isEmpty())
        co_return 0;
    static const QByteArray sql = "UPDATE download_list SET json = ? WHERE id = ? AND json = ? AND status = ?";
    QList<Statement> statements;
    statements.reserve(updates.size());
    for (const LinkUpdate &update : std::as_const(updates))
        statements.append({sql, {update.json, update.id, update.was, int(status)}});
    auto group = writeGroup(std::move(statements), DbTaskPriority::medium);
    const QList<int> changes = co_await group;
    // An update whose record had moved on counts 0: with three updates and changes of 1, 0 and 1
    // the result is 2.
    int changed = 0;
    for (int n : changes)
        changed += n;
    co_return changed;
}
