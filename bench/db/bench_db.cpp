// Write throughput of the queued insert against a plain SQLite loop, and read latency of
// the history screen's queries on a database of one million records.
#include "core/storage/download_database.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {

// Compares two ways of inserting the same records, then prints query plans and times the history
// queries on one large database. runAll awaits these halves in order. Both use the
// DownloadDatabase singleton, so each closes it, gives it a new path and reopens it before its
// clock starts. The plain SQLite side and the large build use connections of their own, set up by
// openLikeTheApp. The insert databases are rebuilt each round, while the large one stays on disk
// for later runs.
constexpr int insertCount = 10000;
constexpr int rounds = 3;
// Only the product of these two numbers, 1,000,000, is compared with a database left by an earlier
// run. A new split with the same product, such as 100 by 10,000, would still reuse the old file,
// so delete that file by hand.
constexpr int projects = 50;
constexpr int recordsPerProject = 20000;
// An odd count gives the median a true middle: of 101 sorted times, index 50 has 50 on either
// side.
constexpr int runsPerQuery = 101;

// With 20 equally likely surnames, 王 heads about 5% of the names, and it is not among the given
// names. The search labels and page ranges in readBenchmark depend on that share, so adjust them
// if this list changes.
const QStringList surnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                              "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗"};
const QStringList givenNames = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                                "勇", "艳", "杰", "娟", "涛", "明", "超", "秀", "霞", "平",
                                "刚", "桂", "英", "华", "玉", "兰", "文", "斌", "宇", "浩",
                                "凯", "健", "俊", "帆", "帅", "旭", "宁", "博", "晨", "雪"};

// Consumes three or four numbers from the generator, depending on whether a second given character
// is added. The caller's seed therefore fixes the whole sequence of names, and an extra draw here
// shifts all later ones.
QString randomName(std::mt19937 &random) {
    QString name = surnames[random() % surnames.size()] + givenNames[random() % givenNames.size()];
    if (random() % 2)
        name += givenNames[random() % givenNames.size()];
    return name;
}

// Values for one row, made before any clock starts, so that generating names and JSON is not part
// of either insert time. The plain loop binds these strings without copying them.
struct Record {
    qint64 id;
    QString studentNo, title, name, className, subject, json, folder, fileName;
    int status;
};

// Ids run from 1 to insertCount without duplicates, so the OR REPLACE of the insert has nothing to
// replace in a fresh database.
std::vector<Record> makeRecords() {
    std::mt19937 random(7);
    std::vector<Record> records;
    for (int i = 0; i < insertCount; ++i) {
        Record r;
        r.id = i + 1;
        r.studentNo = QString::number(20240000 + i);
        r.title = QStringLiteral("期中作文");
        r.name = randomName(random);
        r.className = QStringLiteral("三班");
        r.subject = QStringLiteral("3");
        // Each arg call fills the lowest placeholder still present: the name, then the id, then
        // the size. The names contain no percent sign that a later call could mistake for a
        // placeholder.
        r.json = QStringLiteral(
                     "{\"name\":\"%1.pdf\",\"linkUrl\":\"http://127.0.0.1:8080/files/%2.pdf\",\"size\":%3}")
                     .arg(r.name)
                     .arg(r.id)
                     .arg(100000 + i);
        r.folder = QStringLiteral("/home/teacher/download/pdf/期中作文/一中/三班");
        r.fileName = r.name + QLatin1Char('_') + r.studentNo + QStringLiteral(".pdf");
        // One record in ten gets status 3: i = 9, 19, 29 and so on, 1,000 of the 10,000.
        r.status = i % 10 == 9 ? 3 : 0;
        records.push_back(r);
    }
    return records;
}

// SQLite allocates the message on failure, so it must go back through sqlite3_free. The callers
// here ignore the result and carry on, which leaves the line on stderr as the sign of a failed
// statement.
bool exec(sqlite3 *db, const QByteArray &sql) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.constData(), message);
        sqlite3_free(message);
        return false;
    }
    return true;
}

// The same file set-up as the application's opening: pragmas, schema, version.
sqlite3 *openLikeTheApp(const QString &path) {
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA busy_timeout = 5000");
    exec(db, "PRAGMA synchronous = NORMAL");
    // Tables and version number are committed together, so a run stopped in between leaves neither
    // behind.
    exec(db, "BEGIN EXCLUSIVE");
    for (const QString &statement : DownloadDatabase::schemaStatements())
        exec(db, statement.toUtf8());
    exec(db, "PRAGMA user_version = 2");
    exec(db, "COMMIT");
    return db;
}

// The length is in bytes, two for each UTF-16 unit: "王伟" is passed as 4. SQLITE_STATIC means
// SQLite keeps the pointer without copying, so the string must stay alive and unchanged until the
// statement has been stepped and reset. A temporary must not be passed here.
void bindText(sqlite3_stmt *stmt, int index, const QString &text) {
    sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
}

double plainInserts(const QString &path, const std::vector<Record> &records) {
    sqlite3 *db = openLikeTheApp(path);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT OR REPLACE INTO download_list (id, student_id, essay_id, userid, title, status, "
        "student_name, className, subject, json, local_filepath, error_msg, download_path) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        -1, &stmt, nullptr);
    QElapsedTimer clock;
    clock.start();
    // No BEGIN surrounds the loop, so each step is a transaction of its own and the time includes
    // 10,000 commits. The statement is prepared once, outside the clock.
    for (const Record &r : records) {
        sqlite3_bind_int64(stmt, 1, r.id);
        bindText(stmt, 2, r.studentNo);
        sqlite3_bind_int64(stmt, 3, 1);
        sqlite3_bind_int64(stmt, 4, 1);
        bindText(stmt, 5, r.title);
        sqlite3_bind_int64(stmt, 6, r.status);
        bindText(stmt, 7, r.name);
        bindText(stmt, 8, r.className);
        bindText(stmt, 9, r.subject);
        bindText(stmt, 10, r.json);
        bindText(stmt, 11, r.folder);
        sqlite3_bind_text(stmt, 12, "", 0, SQLITE_STATIC);
        bindText(stmt, 13, r.fileName);
        if (sqlite3_step(stmt) != SQLITE_DONE)
            std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
        // A statement must be reset before new values can be bound to it; without this the next
        // iteration's binds would be refused.
        sqlite3_reset(stmt);
    }
    // Read before the connection closes, since closing the last connection to a WAL database
    // checkpoints it and would add to the time.
    const double ms = clock.nsecsElapsed() / 1e6;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ms;
}

// The path is copied into the coroutine, but the records are only pointed to, so the caller must
// keep the vector alive until the task ends. insertBenchmark does so by awaiting the task while it
// holds the vector.
QCoro::Task<double> queuedInserts(QString path, const std::vector<Record> *records) {
    DownloadDatabase &db = DownloadDatabase::instance();
    // The database of the previous round must be fully closed before the path changes.
    auto closing = db.closeForTesting();
    co_await closing;
    db.setDatabasePath(path);
    auto opening = db.ensureOpen();
    co_await opening;
    QElapsedTimer clock;
    clock.start();
    // A QCoro task starts when it is created, so all inserts are submitted before the first is
    // awaited and can pile up in the queue. Awaiting inside the loop would instead measure one
    // round trip after another. Filling each DownloadRecord falls inside the clock too.
    std::vector<QCoro::Task<qint64>> tasks;
    tasks.reserve(records->size());
    for (const Record &r : *records) {
        DownloadRecord record;
        record.id = r.id;
        record.studentNo = r.studentNo;
        record.projectId = 1;
        record.userId = 1;
        record.title = r.title;
        record.status = static_cast<DownloadStatus>(r.status);
        record.studentName = r.name;
        record.className = r.className;
        record.subject = r.subject;
        record.json = r.json;
        record.folder = r.folder;
        record.fileName = r.fileName;
        tasks.push_back(db.insertOrReplaceRecord(record));
    }
    // The time ends once the last task is done, whatever order they finish in. An exception from
    // an insert surfaces here and travels up to runAll.
    for (auto &task : tasks)
        co_await task;
    co_return clock.nsecsElapsed() / 1e6;
}

// Takes a copy because it sorts. An even count yields the upper of the two middle values, and the
// list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<bool> insertBenchmark(QString folder) {
    const std::vector<Record> records = makeRecords();
    std::vector<double> queued, plain;
    for (int round = 0; round < rounds; ++round) {
        const QString roundFolder = folder + QStringLiteral("/round%1").arg(round);
        // Rows left by an earlier run have the same ids, so the insert would replace them instead
        // of adding new ones.
        QDir(roundFolder).removeRecursively();
        auto run = queuedInserts(roundFolder + "/queue/report.db", &records);
        queued.push_back(co_await run);
        plain.push_back(plainInserts(roundFolder + "/plain/report.db", records));
        std::printf("  round %d: queue %.1f ms, plain %.1f ms\n", round + 1, queued.back(), plain.back());
    }
    const double q = median(queued), p = median(plain);
    // Milliseconds times 1000 over the count gives microseconds per insert: 250 ms for 10,000 is
    // 25 us. A ratio above 1 means the queue was slower.
    std::printf(
        "(a) %d inserts, median of %d rounds: via the write queue %.1f ms (%.1f us each), plain C API "
        "loop %.1f ms (%.1f us each), ratio %.2f\n",
        insertCount, rounds, q, q * 1000 / insertCount, p, p * 1000 / insertCount, q / p);
    co_return true;
}

// One million records: 50 projects of 20,000, random names and statuses 0..3.
void buildLargeDatabase(const QString &path) {
    if (QFile::exists(path)) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *stmt = nullptr;
        // Stays -1 when the file cannot be read or has no such table, which can't match the
        // expected count and so leads to a rebuild.
        qint64 count = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM download_list", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        // Only the row count is checked. After a change to the schema, the seed or the generated
        // values, the old file still passes and has to be deleted by hand.
        if (count == qint64(projects) * recordsPerProject) {
            std::printf("(b) reusing %s\n", qPrintable(path));
            return;
        }
        QFile::remove(path);
    }
    QElapsedTimer clock;
    clock.start();
    sqlite3 *db = openLikeTheApp(path);
    std::mt19937 random(11);
    sqlite3_stmt *stmt = nullptr;
    // Some columns are fixed in the SQL, so the bind numbers don't follow the column positions: 4
    // is status, the sixth column, and 8 is datetime, the fourteenth.
    sqlite3_prepare_v2(
        db,
        "INSERT INTO download_list (id, student_id, essay_id, userid, title, status, student_name, "
        "className, subject, json, local_filepath, error_msg, download_path, datetime) VALUES "
        "(?, ?, ?, 1, '期中作文', ?, ?, '三班', '3', ?, '/home/teacher/download/pdf/期中作文', '', ?, ?)",
        -1, &stmt, nullptr);
    // One transaction spares a million commits. It also means an interrupted build leaves an empty
    // table, which the count check above rejects next time.
    exec(db, "BEGIN");
    for (int project = 1; project <= projects; ++project) {
        for (int k = 0; k < recordsPerProject; ++k) {
            // Project 1 gets ids from 1,000,000, project 2 from 2,000,000. The ranges stay apart
            // as long as recordsPerProject is at most 1,000,000.
            const qint64 id = qint64(project) * 1000000 + k;
            const QString name = randomName(random);
            const QString studentNo = QString::number(20240000 + k);
            // A harvest inserts a project's records over a few minutes, some in the same second.
            const int second = project * 3600 + k / 4;
            // Project 50 with k = 19999 gives second 184999, which becomes 2024-03-03 03:23:19.
            // The zero padding makes text order equal time order, as ORDER BY datetime needs.
            const QByteArray datetime = QStringLiteral("2024-03-%1 %2:%3:%4")
                                            .arg(1 + second / 86400, 2, 10, QLatin1Char('0'))
                                            .arg(second / 3600 % 24, 2, 10, QLatin1Char('0'))
                                            .arg(second / 60 % 60, 2, 10, QLatin1Char('0'))
                                            .arg(second % 60, 2, 10, QLatin1Char('0'))
                                            .toUtf8();
            const QString json = QStringLiteral("{\"linkUrl\":\"http://127.0.0.1:8080/f/%1.pdf\"}").arg(id);
            const QString file = name + QLatin1Char('_') + studentNo + QStringLiteral(".pdf");
            sqlite3_bind_int64(stmt, 1, id);
            bindText(stmt, 2, studentNo);
            sqlite3_bind_int64(stmt, 3, project);
            sqlite3_bind_int64(stmt, 4, random() % 4);
            bindText(stmt, 5, name);
            bindText(stmt, 6, json);
            bindText(stmt, 7, file);
            sqlite3_bind_text(stmt, 8, datetime.constData(), int(datetime.size()), SQLITE_STATIC);
            sqlite3_step(stmt);
            sqlite3_reset(stmt);
        }
    }
    exec(db, "COMMIT");
    sqlite3_finalize(stmt);
    // Moves the large write-ahead log into the database file and empties it, so later reads need
    // not go through the log.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    std::printf("(b) built %d records in %.1f s\n", projects * recordsPerProject, clock.elapsed() / 1000.0);
}

// The statements are written out here, not taken from DownloadDatabase, so a change to its queries
// has to be repeated by hand. They cover pages and counts, with and without a name and a status.
void printPlans(const QString &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    const char *statements[] = {
        "SELECT * FROM download_list WHERE userid = 1 AND essay_id = 1 ORDER BY datetime DESC LIMIT 6 OFFSET "
        "60",
        "SELECT * FROM download_list WHERE userid = 1 AND essay_id = 1 AND status = 1 ORDER BY datetime DESC "
        "LIMIT 6 OFFSET 60",
        "SELECT * FROM download_list WHERE userid = 1 AND essay_id = 1 AND student_name LIKE '%王%' ORDER BY "
        "datetime DESC LIMIT 6 OFFSET 0",
        "SELECT * FROM download_list WHERE userid = 1 AND essay_id = 1 AND student_name LIKE '%王%' AND "
        "status = 1 "
        "ORDER BY datetime DESC LIMIT 6 OFFSET 0",
        "SELECT COUNT(*) AS count FROM download_list WHERE userid = 1 AND essay_id = 1",
        "SELECT COUNT(*) AS count FROM download_list WHERE userid = 1 AND essay_id = 1 AND status = 1",
        "SELECT COUNT(*) AS count FROM download_list WHERE userid = 1 AND essay_id = 1 AND student_name LIKE "
        "'%王%'",
        "SELECT COUNT(*) AS count FROM download_list WHERE userid = 1 AND essay_id = 1 AND student_name LIKE "
        "'%王%' "
        "AND status = 1",
    };
    std::printf("query plans:\n");
    for (const char *sql : statements) {
        sqlite3_stmt *stmt = nullptr;
        // EXPLAIN QUERY PLAN returns one row per step without running the query; column 3 holds
        // the readable description.
        sqlite3_prepare_v2(db, (QByteArray("EXPLAIN QUERY PLAN ") + sql).constData(), -1, &stmt, nullptr);
        QStringList steps;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            steps << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
        sqlite3_finalize(stmt);
        std::printf("  %s\n    -> %s\n", sql, qPrintable(steps.join(QStringLiteral("; "))));
    }
    sqlite3_close(db);
}

// All three are in milliseconds.
struct Latency {
    double median, p90, max;
};

// Runs one query kind runsPerQuery times with fresh arguments each time.
template <typename MakeTask> QCoro::Task<Latency> measure(MakeTask makeTask) {
    std::vector<double> times;
    for (int run = 0; run < runsPerQuery; ++run) {
        QElapsedTimer clock;
        clock.start();
        // The task is created inside the clock, so choosing the arguments and submitting the query
        // count as well. Runs don't overlap: the next begins when this one has been answered.
        auto task = makeTask(run);
        co_await task;
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With 101 runs these are the sorted times at index 50, 90 and 100.
    co_return Latency{times[times.size() / 2], times[times.size() * 9 / 10], times.back()};
}

QCoro::Task<bool> readBenchmark(QString path) {
    DownloadDatabase &db = DownloadDatabase::instance();
    auto closing = db.closeForTesting();
    co_await closing;
    db.setDatabasePath(path);
    auto opening = db.ensureOpen();
    co_await opening;

    std::mt19937 random(3);
    // The helpers share one generator by reference, so it must outlive the rows that call them.
    // Projects are 1 to 50, as buildLargeDatabase writes them.
    auto project = [&] { return qint64(1 + random() % projects); };
    auto status = [&] { return std::optional<DownloadStatus>(static_cast<DownloadStatus>(random() % 4)); };
    const QString common = QStringLiteral("王");
    // Needs 1 of 20 surnames, a second given character (1 in 2) and 伟 twice (1 in 40 each), so one
    // name in 64,000. A project of 20,000 holds about 0.3 of them, too few to fill a page.
    const QString rare = QStringLiteral("王伟伟");
    const int allPages = recordsPerProject / DownloadDatabase::pageSize;

    // Exactly one of the two functions is set in each row. They are separate because their tasks
    // return different types, and the loop below picks the one that is not empty.
    struct Row {
        const char *label;
        std::function<QCoro::Task<QList<DownloadRecord>>(int)> page;
        std::function<QCoro::Task<qint64>(int)> count;
    };
    // The page queries take the project first and the user last, the counts take the user first.
    // Both are plain numbers, so a swap would compile and silently query the wrong rows.
    const std::vector<Row> rows = {
        {"getDownloadsByStatus, no status, random page of 3334",
         [&](int) { return db.getDownloadsByStatus(project(), int(random() % allPages), std::nullopt, 1); },
         {}},
        {"getDownloadsByStatus, status 0..3, random page of ~834",
         [&](int) { return db.getDownloadsByStatus(project(), int(random() % (allPages / 4)), status(), 1); },
         {}},
        {"getDownloadsByStatus, no status, page 0",
         [&](int) { return db.getDownloadsByStatus(project(), 0, std::nullopt, 1); },
         {}},
        {"getDownloadsByNameAndStatus '王' (~5%), no status, random page of ~166",
         [&](int) {
             // About 1,000 of a project's 20,000 names match, which is 166 full pages of six.
             return db.getDownloadsByNameAndStatus(project(), common, int(random() % 166), std::nullopt, 1);
         },
         {}},
        {"getDownloadsByNameAndStatus '王' (~5%), status, random page of ~41",
         [&](int) {
             // One of four statuses leaves about 250 matches, or 41 full pages.
             return db.getDownloadsByNameAndStatus(project(), common, int(random() % 41), status(), 1);
         },
         {}},
        {"getDownloadsByNameAndStatus '王伟伟' (rare), no status, page 0",
         [&](int) { return db.getDownloadsByNameAndStatus(project(), rare, 0, std::nullopt, 1); },
         {}},
        {"getTotalCountByStatus, no status",
         {},
         [&](int) { return db.getTotalCountByStatus(1, project(), std::nullopt); }},
        {"getTotalCountByStatus, status 0..3",
         {},
         [&](int) { return db.getTotalCountByStatus(1, project(), status()); }},
        {"getTotalCountByNameAndStatus '王', no status",
         {},
         [&](int) { return db.getTotalCountByNameAndStatus(1, project(), common, std::nullopt); }},
        {"getTotalCountByNameAndStatus '王', status 0..3",
         {},
         [&](int) { return db.getTotalCountByNameAndStatus(1, project(), common, status()); }},
        {"completedCount", {}, [&](int) { return db.completedCount(1, project()); }},
    };
    std::printf("(b) read latency over %d runs each (ms, measured from the caller's co_await):\n",
                runsPerQuery);
    for (const Row &row : rows) {
        Latency latency{};
        if (row.page) {
            auto measuring = measure(row.page);
            latency = co_await measuring;
        } else {
            auto measuring = measure(row.count);
            latency = co_await measuring;
        }
        std::printf("  %-72s median %6.3f  p90 %6.3f  max %6.3f\n", row.label, latency.median, latency.p90,
                    latency.max);
    }
    co_return true;
}

// The large database is built after the insert rounds and opened by the singleton only in
// readBenchmark. An exception from any step ends the run with exit status 1.
QCoro::Task<int> runAll(QString folder) {
    try {
        auto inserts = insertBenchmark(folder + "/inserts");
        co_await inserts;
        const QString big = folder + "/large/report.db";
        buildLargeDatabase(big);
        printPlans(big);
        auto reads = readBenchmark(big);
        co_await reads;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        co_return 1;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    DownloadDatabase::prepareEngine();
    // The folder lies under the current directory and is not removed at the end; a later run finds
    // its large database only when started from the same place.
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("bench-db-data"));
    std::printf("bench_db: data in %s\n", qPrintable(folder));
    // waitFor runs an event loop until runAll finishes, then passes its result on as the exit
    // status.
    return QCoro::waitFor(runAll(folder));
}
