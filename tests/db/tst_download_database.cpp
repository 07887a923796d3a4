/*
 * Tests the storage of the download history through the DownloadDatabase singleton, on real SQLite
 * files below the working directory. A slot points the singleton at a fresh file, writes records
 * made by record(), drives the coroutines to their end with runTask and checks the helper's
 * answers; where the stored form matters, it looks at the same file through Plain, a separate
 * connection. The singleton and its path outlive a slot, so the connection is closed before the
 * path or the file under it is changed. RetryCounter reads the write queue's log lines to count
 * repeated attempts.
 */
#include "core/storage/download_database.h"
#include "core/platform/platform.h"
#include "core/storage/database_schema.h"
#include "core/storage/download_events.h"
#include "record_builder.h"
#include "task_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <sqlite3.h>
#include <vector>

namespace {

// A second, independent connection to the same file, as another process would hold it.
class Plain {
public:
    explicit Plain(const QString &path) {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        // Whatever it compares to: EXPLAIN only needs the collation to exist.
        sqlite3_create_collation(m_db, "lexoria_natural", SQLITE_UTF8, nullptr,
                                 [](void *, int, const void *, int, const void *) { return 0; });
    }
    // Temporaries such as Plain(path).exec(...) end here at the close of their statement, so they
    // hold no lock when the helper's next call runs.
    ~Plain() { sqlite3_close_v2(m_db); }

    // Returns false on an SQL error and logs it, so a test that depends on the statement wraps the
    // call in QVERIFY.
    bool exec(const QString &sql) {
        char *message = nullptr;
        const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            qWarning("%s: %s", qPrintable(sql), message);
        // SQLite allocates the message, so SQLite's own function must free it; on success the
        // pointer is still null and this does nothing.
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }

    // Every row of a query, each as its columns' texts.
    QList<QStringList> rows(const QString &sql) {
        QList<QStringList> result;
        sqlite3_stmt *stmt = nullptr;
        // A statement that does not compile gives an empty list, just like a query without rows;
        // only the warning tells the two apart.
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            qWarning("%s: %s", qPrintable(sql), sqlite3_errmsg(m_db));
            return result;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // NULL becomes the text <null>, so an expected row can tell it from an empty string,
            // which stays "".
            QStringList row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row << (sqlite3_column_type(stmt, i) == SQLITE_NULL
                            ? QStringLiteral("<null>")
                            : QString::fromUtf8(
                                  reinterpret_cast<const char *>(sqlite3_column_text(stmt, i))));
            result << row;
        }
        sqlite3_finalize(stmt);
        return result;
    }

    // Both value(0) calls fall back to an empty default, so a query without rows gives an empty
    // string instead of an out-of-range access.
    QString value(const QString &sql) { return rows(sql).value(0).value(0); }

private:
    sqlite3 *m_db = nullptr;
};

// One instance serves the whole program, so a path or timeout set in one slot still holds in the
// next.
DownloadDatabase &db() {
    return DownloadDatabase::instance();
}

// Points the helper at a new, empty database file of its own and returns the file's path.
QString useFreshDatabase(const QString &name) {
    // The old connection must be closed first: the folder removed below may be the one it has
    // open, and the new path is meant for the next opening.
    testsupport::runTask(db().closeForTesting());
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("dbs/") + name);
    // Removes the whole folder, not just report.db, so a journal or a file moved aside by an
    // earlier data row cannot leak into this one.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/report.db");
    // Only the path is set here and nothing is opened. A test can therefore still place its own
    // file there, as the version 1 and version 3 tests do, before the first operation opens it.
    db().setDatabasePath(path);
    return path;
}

// Fills the columns that the tests rarely vary with fixed values. recordsCarryEveryColumnTyped and
// updatesAndReplaceOnConflict compare against them literally, for example 7.pdf for id 7, so a
// change here must be carried over there. The school is left unset and is expected back as NULL.
DownloadRecord record(qint64 id, qint64 projectId, int status, const QString &name, qint64 userId = 1,
                      const QString &studentNo = QStringLiteral("1")) {
    return testsupport::RecordBuilder(id)
        .studentNo(studentNo)
        .project(projectId, QStringLiteral("期中作文"))
        .user(userId)
        .status(status)
        .student(name)
        .inClass(QStringLiteral("三班"))
        .subject(QStringLiteral("3"))
        .pdf(QStringLiteral("{\"linkUrl\":\"x\"}"))
        .savedAs(QStringLiteral("/tmp/r"), QStringLiteral("%1.pdf").arg(id));
}

// Gives the id that the helper reports, or -1 after a failure, which no test expects as an id.
// Callers that ignore the result still get the warning in the log.
qint64 insert(qint64 id, qint64 projectId, int status, const QString &name, qint64 userId = 1,
              const QString &studentNo = QStringLiteral("1")) {
    const auto result = testsupport::runTask(
        db().insertOrReplaceRecord(record(id, projectId, status, name, userId, studentNo)));
    if (!result.ok())
        qWarning("insert %lld failed: %s", id, qPrintable(result.error));
    return result.value.value_or(-1);
}

// Keeps the order of the records, so comparing the ids also checks the sorting.
QList<qint64> ids(const QList<DownloadRecord> &records) {
    QList<qint64> result;
    for (const DownloadRecord &record : records)
        result << record.id;
    return result;
}

// An absent code means no status condition; it does not mean status 0, which is a real status
// (Downloading).
std::optional<DownloadStatus> filter(std::optional<int> code) {
    return downloadStatusFilter(code);
}

// The stored time has a fixed width with the largest unit first, so comparing two such texts as
// strings also compares the times.
const QRegularExpression dateTimeFormat(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));

} // namespace

// Counts the write queue's retries of a locked database from its own debug lines, so a test
// sees how many attempts a write took instead of guessing from the time it took.
class RetryCounter {
public:
    // Only one counter may exist at a time, since count and previous handler are static. A second
    // one would save handle itself as the previous handler, and forwarding a message would then
    // recurse. The filter rule is needed because a disabled category drops its debug lines before
    // they reach a handler.
    RetryCounter() {
        s_count = 0;
        QLoggingCategory::setFilterRules(QStringLiteral("lexoria.core.db.queue.debug=true"));
        s_previous = qInstallMessageHandler(handle);
    }
    // Puts the earlier handler back and clears the rules, so later tests log as before.
    ~RetryCounter() {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int count() const { return s_count; }

private:
    // A message handler is a plain function pointer without an object, hence the static state.
    // Only the queue's "tried again" lines are swallowed and counted; other messages go on to the
    // previous handler, so failures still show up in the test log.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (context.category && qstrcmp(context.category, "lexoria.core.db.queue") == 0 &&
            message.contains(QLatin1String("tried again")))
            ++s_count;
        else if (s_previous)
            s_previous(type, context, message);
    }
    // Atomic because a message handler runs on whichever thread logs the message.
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

// QtTest runs the slots in the order of their declaration, and they share one database helper.
// Apart from defaultFileAndSchema, a slot starts from useFreshDatabase; the two data-driven search
// slots do so in their first row only and reuse the content for the rest.
class TestDownloadDatabase : public QObject {
    Q_OBJECT

private slots:
    // Called once before the first slot. A data folder that stayed behind would make
    // defaultFileAndSchema fail, since it expects no file before the first opening.
    void initTestCase() {
        // Left over from an earlier run of this program in the same working directory.
        QDir("data").removeRecursively();
        QDir("dbs").removeRecursively();
        // Comes before the first opening, which happens in defaultFileAndSchema.
        DownloadDatabase::prepareEngine();
    }

    // Runs first: the default path is relative to the working directory.
    void defaultFileAndSchema() {
        QCOMPARE(db().databasePath(), QStringLiteral("./data/report.db"));
        // Asking for the path must not create anything; the file appears with ensureOpen below.
        QVERIFY(!QFile::exists("data/report.db"));
        const auto opened = testsupport::runTask(db().ensureOpen());
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QVERIFY(QFile::exists("data/report.db"));

        Plain plain("data/report.db");
        QCOMPARE(plain.value("PRAGMA user_version"), QString::number(dbschema::version));
        QCOMPARE(plain.value("PRAGMA journal_mode"), QStringLiteral("wal"));
        // SQLite reports a column's default as the source text of its expression, so this is
        // compared as text and not evaluated.
        const QString now = QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')");
        // Each row reads name, type, NOT NULL flag, default, position in the primary key. So
        // {"status", "INTEGER", "0", "0", "0"} is a nullable integer that defaults to 0 and is no
        // key. The list is in column order, and a moved column fails the comparison too.
        const QList<QStringList> expectedColumns = {
            {"id", "INTEGER", "0", "<null>", "1"},          {"school_name", "TEXT", "0", "<null>", "0"},
            {"essay_id", "INTEGER", "0", "<null>", "0"},    {"userid", "INTEGER", "1", "<null>", "0"},
            {"title", "TEXT", "0", "<null>", "0"},          {"status", "INTEGER", "0", "0", "0"},
            {"student_id", "INTEGER", "0", "<null>", "0"},  {"student_name", "TEXT", "0", "<null>", "0"},
            {"className", "TEXT", "0", "<null>", "0"},      {"subject", "TEXT", "0", "<null>", "0"},
            {"data", "TEXT", "0", "<null>", "0"},           {"json", "TEXT", "0", "<null>", "0"},
            {"local_filepath", "TEXT", "0", "<null>", "0"}, {"error_msg", "TEXT", "0", "<null>", "0"},
            {"download_path", "TEXT", "0", "<null>", "0"},  {"datetime", "TEXT", "0", now, "0"},
        };
        QCOMPARE(
            plain.rows(
                "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('download_list')"),
            expectedColumns);
        const QList<QStringList> essayColumns =
            plain.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('essay_list')");
        // Here userid and local_filepath carry the NOT NULL flag, so a row without an owner or a
        // folder is refused by the engine.
        const QList<QStringList> expectedEssayColumns = {
            {"essay_id", "INTEGER", "0", "<null>", "1"}, {"title", "TEXT", "0", "<null>", "0"},
            {"score", "INTEGER", "0", "0", "0"},         {"userid", "INTEGER", "1", "<null>", "0"},
            {"status", "INTEGER", "0", "0", "0"},        {"total_count", "INTEGER", "0", "<null>", "0"},
            {"finish_count", "INTEGER", "0", "0", "0"},  {"subject", "TEXT", "0", "<null>", "0"},
            {"json", "TEXT", "0", "<null>", "0"},        {"local_filepath", "TEXT", "1", "<null>", "0"},
            {"datetime", "TEXT", "0", now, "0"},
        };
        QCOMPARE(essayColumns, expectedEssayColumns);
        // Creation order: the table, the four indexes in their order, essay_list, then ours.
        const QList<QStringList> objects = plain.rows("SELECT name FROM sqlite_master WHERE name NOT LIKE "
                                                      "'sqlite_autoindex%' ORDER BY rowid");
        QList<QStringList> expectedObjects = {{"download_list"},           {"idx_download_userid"},
                                              {"idx_download_essay_id"},   {"idx_download_status"},
                                              {"idx_download_user_essay"}, {"essay_list"}};
        // Only the first six objects are pinned. Tables that the schema creates after essay_list
        // can grow in number without breaking this check.
        QCOMPARE(objects.mid(0, 6), expectedObjects);
        // The order within the index matters: with userid first it serves a search by user alone
        // as well as one by user and project.
        QCOMPARE(plain.rows("SELECT name FROM pragma_index_info('idx_download_user_essay') ORDER BY seqno"),
                 (QList<QStringList>{{"userid"}, {"essay_id"}}));
    }

    void recordsCarryEveryColumnTyped() {
        const QString path = useFreshDatabase("types");
        // 007 and A07 go into the same INTEGER column to show both outcomes of its affinity: the
        // first turns into the number 7, the second is no number and stays text.
        QCOMPARE(insert(7, 10, 0, "张三", 1, "007"), 7);
        QCOMPARE(insert(8, 10, 0, "李四", 1, "A07"), 8);
        DownloadRecord subjectless = record(9, 10, 3, "王五");
        // Without a value the subject must be stored as NULL and come back as nullopt, which is
        // different from an empty subject. The cleared json comes back as an empty string.
        subjectless.subject.reset();
        subjectless.json.clear();
        QCOMPARE(testsupport::runTask(db().insertOrReplaceRecord(subjectless)).value.value_or(-1), 9);

        const auto records = testsupport::runTask(db().getDownloadsByUserId(1, 10));
        QVERIFY2(records.ok(), qPrintable(records.error));
        QCOMPARE(records.value->size(), 3);
        // The records are picked by id because this slot checks columns; rows written within the
        // same second have no order worth relying on.
        QHash<qint64, DownloadRecord> byId;
        for (const DownloadRecord &r : *records.value)
            byId.insert(r.id, r);

        const DownloadRecord first = byId.value(7);
        // Digits only: integer affinity drops the leading zeros.
        QCOMPARE(Plain(path).value("SELECT typeof(student_id) FROM download_list WHERE id = 7"),
                 QStringLiteral("integer"));
        QCOMPARE(first.studentNo, QStringLiteral("7"));
        QCOMPARE(byId.value(8).studentNo, QStringLiteral("A07"));
        // Both type names are joined into one text, so a single comparison covers the two columns.
        QCOMPARE(
            Plain(path).value("SELECT typeof(essay_id) || typeof(status) FROM download_list WHERE id = 7"),
            QStringLiteral("integerinteger"));
        QCOMPARE(first.projectId, 10);
        QCOMPARE(first.userId, 1);
        QCOMPARE(first.status, DownloadStatus::Downloading);
        QCOMPARE(first.title, QStringLiteral("期中作文"));
        QCOMPARE(first.studentName, QStringLiteral("张三"));
        QCOMPARE(first.className, QStringLiteral("三班"));
        QCOMPARE(first.subject, std::optional<QString>(QStringLiteral("3")));
        QCOMPARE(first.json, QStringLiteral("{\"linkUrl\":\"x\"}"));
        QCOMPARE(first.folder, QStringLiteral("/tmp/r"));
        QCOMPARE(first.errorMsg, std::optional<QString>(QString())); // written as "", not NULL
        QCOMPARE(first.fileName, QStringLiteral("7.pdf"));
        // record() sets neither school nor data, so these two show that an unset optional survives
        // the round trip as nullopt and not as an empty string.
        QCOMPARE(first.schoolName, std::nullopt);
        QCOMPARE(first.data, std::nullopt);
        QVERIFY(first.createdAt.contains(dateTimeFormat));
        QCOMPARE(byId.value(9).subject, std::nullopt);
        QCOMPARE(byId.value(9).status, DownloadStatus::Unavailable);
        QCOMPARE(byId.value(9).json, QString());
    }

    void updatesAndReplaceOnConflict() {
        const QString path = useFreshDatabase("replace");
        insert(5, 10, 2, "张三");
        // Stays open beside the helper's connection for the whole slot and sees each write as soon
        // as it is committed.
        Plain plain(path);

        // With the optional values, they are overwritten; status back to 0, error_msg "".
        plain.exec("UPDATE download_list SET error_msg = 'old'");
        const auto full = testsupport::runTask(db().updateDownloadFromReport(
            5, "{\"a\":1}", "new.pdf", QStringLiteral("12"), QStringLiteral("张三丰"), QStringLiteral("四班"),
            QStringLiteral("一中")));
        // The update methods report how many rows they changed: 1 for a known id, 0 for an unknown
        // one, and -1 here only if the call failed.
        QCOMPARE(full.value.value_or(-1), 1);
        QCOMPARE(
            plain.rows("SELECT status, json, download_path, error_msg, student_id, student_name, className, "
                       "school_name FROM download_list WHERE id = 5"),
            (QList<QStringList>{{"0", "{\"a\":1}", "new.pdf", "", "12", "张三丰", "四班", "一中"}}));

        // Without them, those four columns stay as they were.
        QCOMPARE(testsupport::runTask(db().updateDownloadFromReport(5, "{}", "again.pdf")).value.value_or(-1),
                 1);
        QCOMPARE(
            plain.rows("SELECT json, download_path, student_id, student_name, className, school_name FROM "
                       "download_list WHERE id = 5"),
            (QList<QStringList>{{"{}", "again.pdf", "12", "张三丰", "四班", "一中"}}));

        // The two narrow updates follow each other and are read back together, which shows that
        // setting the status leaves the path just written alone.
        QCOMPARE(testsupport::runTask(db().updateDownloadPath(5, "p.pdf")).value.value_or(-1), 1);
        QCOMPARE(testsupport::runTask(db().updateStatus(5, DownloadStatus::Completed)).value.value_or(-1), 1);
        QCOMPARE(plain.rows("SELECT download_path, status FROM download_list WHERE id = 5"),
                 (QList<QStringList>{{"p.pdf", "1"}}));
        // A record that does not exist: nothing changes, and that is no error.
        QCOMPARE(testsupport::runTask(db().updateStatus(404, DownloadStatus::Completed)).value.value_or(-1),
                 0);

        // Inserting the same id again replaces the whole row.
        plain.exec("UPDATE download_list SET datetime = '2000-01-01 00:00:00', data = 'x' WHERE id = 5");
        // The row now holds a school from the first update and data set just above. Both must be
        // NULL afterwards, which proves that the old row is replaced and not merged with the new
        // one.
        QCOMPARE(insert(5, 10, 0, "新名字"), 5);
        const auto rows = plain.rows("SELECT school_name, data, student_name, status, download_path, "
                                     "datetime FROM download_list WHERE id = 5");
        // The same id must not lead to a second row.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].mid(0, 5), (QStringList{"<null>", "<null>", "新名字", "0", "5.pdf"}));
        QVERIFY(rows[0][5] != QLatin1String("2000-01-01 00:00:00"));
        QVERIFY(rows[0][5].contains(dateTimeFormat));
    }

    void pagesCountsAndOrder() {
        const QString path = useFreshDatabase("pages");
        // The status is id % 4, so among the 14 records status 1 holds 1, 5, 9 and 13, status 2
        // holds 2, 6, 10 and 14, and status 3 holds 3, 7 and 11. The expected lists below follow
        // from this.
        for (int id = 1; id <= 14; ++id)
            insert(id, 10, id % 4, QStringLiteral("学生%1").arg(id));
        insert(100, 11, 1, "other project");
        insert(101, 10, 1, "other user", 2);
        // Distinct times so the order is defined: a higher id is newer.
        Plain(path).exec("UPDATE download_list SET datetime = printf('2024-01-01 00:00:%02d', id % 60)");

        // Mind the argument order: getDownloadsByStatus takes the project first and the user last,
        // while the counting calls below take the user first. Both are plain numbers, so a swap
        // would compile.
        auto page = [](int index, std::optional<int> status) {
            return ids(testsupport::runTask(db().getDownloadsByStatus(10, index, filter(status), 1))
                           .value.value_or(QList<DownloadRecord>{}));
        };
        // A page holds six records and the index starts at 0: page 0 has 14 to 9, page 1 has 8 to
        // 3, page 2 only 2 and 1. A page past the end is empty and no error.
        QCOMPARE(page(0, std::nullopt), (QList<qint64>{14, 13, 12, 11, 10, 9}));
        QCOMPARE(page(2, std::nullopt), (QList<qint64>{2, 1}));
        QCOMPARE(page(3, std::nullopt), QList<qint64>{});
        // Records 100 and 101 also have status 1 but belong to another project and another user.
        // They would show up here if either condition were lost.
        QCOMPARE(page(0, 1), (QList<qint64>{13, 9, 5, 1}));
        QCOMPARE(page(1, 1), QList<qint64>{});

        QCOMPARE(testsupport::runTask(db().getTotalCountByStatus(1, 10, std::nullopt)).value.value_or(-1),
                 14);
        QCOMPARE(testsupport::runTask(db().getTotalCountByStatus(1, 10, DownloadStatus::Failed))
                     .value.value_or(-1),
                 4);
        // An unknown project counts 0 instead of failing.
        QCOMPARE(testsupport::runTask(db().getTotalCountByStatus(1, 99, std::nullopt)).value.value_or(-1), 0);
        // Completed records only.
        QCOMPARE(testsupport::runTask(db().completedCount(1, 10)).value.value_or(-1), 4);
        QCOMPARE(
            ids(testsupport::runTask(db().getDownloadsByUserIdAndStatus(1, 10, DownloadStatus::Unavailable))
                    .value.value_or(QList<DownloadRecord>{})),
            (QList<qint64>{11, 7, 3}));
        QCOMPARE(testsupport::runTask(db().getDownloadsByUserId(1, 10)).value->size(), 14);
    }

    // The typed name acts as a LIKE pattern with its wildcards in force: % finds all eight names
    // and not just 王%五, and 李_四 finds 李x四 as well. Escaping the input would change these counts.
    void nameFilterWildcards_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("statusOrNone"); // -1: no status condition
        QTest::addColumn<int>("count");
        QTest::newRow("plain text") << "张三" << -1 << 2;
        QTest::newRow("with status") << "张三" << 1 << 1;
        QTest::newRow("percent matches all") << "%" << -1 << 8;
        QTest::newRow("underscore matches any one") << "李_四" << -1 << 2;
        QTest::newRow("ASCII case ignored") << "ab" << -1 << 2;
        QTest::newRow("nothing") << "赵" << -1 << 0;
    }
    void nameFilterWildcards() {
        QFETCH(QString, name);
        QFETCH(int, statusOrNone);
        const std::optional<DownloadStatus> status =
            filter(statusOrNone < 0 ? std::nullopt : std::optional<int>(statusOrNone));
        QFETCH(int, count);
        // The data is written in the first row only, and the later rows query the same database.
        // "plain text" must therefore stay the first row.
        if (QTest::currentDataTag() == QLatin1String("plain text")) {
            useFreshDatabase("names");
            const QStringList names = {"张三", "张三丰", "李_四", "李x四", "王%五", "abc", "ABD", "孙七"};
            // Only the second name, 张三丰, gets status 1, so 张三 finds two records without a status
            // condition and one with it.
            for (int i = 0; i < names.size(); ++i)
                insert(i + 1, 10, i == 1 ? 1 : 0, names[i]);
        }
        QCOMPARE(
            testsupport::runTask(db().getTotalCountByNameAndStatus(1, 10, name, status)).value.value_or(-1),
            count);
        const auto rows = testsupport::runTask(db().getDownloadsByNameAndStatus(10, name, 0, status, 1));
        QVERIFY2(rows.ok(), qPrintable(rows.error));
        // The first page is capped at six, so the % row with eight matches returns 6 records while
        // the count above still says 8.
        QCOMPARE(rows.value->size(), std::min(count, 6));
        // Page 2 would begin with the 13th match, beyond what eight names can give.
        QCOMPARE(testsupport::runTask(db().getDownloadsByNameAndStatus(10, name, 2, status, 1)).value->size(),
                 0);
    }

    // The rows type the same values in different ways. Spaces inside a number, as in 2023 0101,
    // must not matter, and full-width digits and letters count as their ASCII forms. A part such
    // as 2023010 finds both 20230101 and 20230102.
    void searchByNameOrNumber_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("number") << "20230101" << QList<qint64>{1};
        QTest::newRow("number with spaces") << " 2023 0101 " << QList<qint64>{1};
        QTest::newRow("full-width digits") << "２０２３０１０１" << QList<qint64>{1};
        QTest::newRow("full-width with an ideographic space") << "２０２３　０１０２" << QList<qint64>{2};
        QTest::newRow("part of a number") << "2023010" << QList<qint64>{1, 2};
        QTest::newRow("number longer than 64 bits") << "12345678901234567890 1234" << QList<qint64>{3};
        QTest::newRow("name") << " 李四 " << QList<qint64>{2};
        QTest::newRow("full-width letters of a name") << "Ａｌｉｃｅ" << QList<qint64>{4};
        QTest::newRow("nothing") << "2024" << QList<qint64>{};
    }
    // The history's search finds a student by name or by number, however the number is typed.
    void searchByNameOrNumber() {
        QFETCH(QString, typed);
        QFETCH(QList<qint64>, expected);
        // The first row fills the database for the later ones, so "number" has to stay on top.
        if (QTest::currentDataTag() == QLatin1String("number")) {
            useFreshDatabase("search");
            insert(1, 10, 0, QStringLiteral("张三"), 1, QStringLiteral("20230101"));
            insert(2, 10, 1, QStringLiteral("李四"), 1, QStringLiteral("20230102"));
            // These 24 digits exceed a 64-bit integer, whose largest value has 19 digits; the
            // number must be findable all the same.
            insert(3, 10, 2, QStringLiteral("王五"), 1, QStringLiteral("123456789012345678901234"));
            insert(4, 10, 0, QStringLiteral("Alice"), 1, QStringLiteral("7"));
            insert(5, 11, 0, QStringLiteral("张三"), 1, QStringLiteral("20230101")); // another project
        }
        DownloadDatabase::RecordQuery query;
        query.search = typed;
        // The count and the list come from separate calls with the same query and must agree; a
        // difference would give a pager the wrong number of pages.
        QCOMPARE(testsupport::runTask(db().countRecords(1, 10, query)).value.value_or(-1), expected.size());
        QList<qint64> found = ids(testsupport::runTask(db().records(1, 10, query)).value.value_or(QList<DownloadRecord>{}));
        // Sorted by id because this slot is about which records match and not about their order.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, expected);
    }

    // By class: school and class as a teacher counts them (二班 before 十班), then number;
    // pages of any size; the class narrowing and the status filter apply.
    void orderByClassAndPageSizes() {
        const QString path = useFreshDatabase("order");
        struct Row {
            qint64 id;
            const char *school;
            const char *className;
            const char *number;
        };
        // Inserted out of order on purpose, so neither the id nor the order of insertion can
        // produce the expected result by accident.
        const Row rows[] = {{1, "二中", "一班", "3"}, {2, "一中", "十班", "1"}, {3, "一中", "二班", "12"},
                            {4, "一中", "二班", "2"}, {5, "二中", "一班", "1"}, {6, "一中", "十班", "0"}};
        for (const Row &r : rows) {
            const auto written = testsupport::runTask(db().insertOrReplaceRecord(
                testsupport::RecordBuilder(r.id)
                    .studentNo(QString::fromUtf8(r.number))
                    .project(10, QStringLiteral("期中作文"))
                    .user(1)
                    .status(r.id == 4 ? 1 : 0)
                    .student(QStringLiteral("学生%1").arg(r.id))
                    .school(QString::fromUtf8(r.school))
                    .inClass(QString::fromUtf8(r.className))));
            QVERIFY2(written.ok(), qPrintable(written.error));
        }
        // One second per id gives the default order at the end of the slot a definite answer, 6
        // down to 1.
        Plain(path).exec("UPDATE download_list SET datetime = printf('2024-01-01 00:00:%02d', id)");
        DownloadDatabase::RecordQuery query;
        query.order = DownloadDatabase::RecordOrder::ByClass;
        // Captures query by reference, so each call uses the class, status and order set in it at
        // that moment.
        const auto pageOf = [&](int index, int size) {
            return ids(testsupport::runTask(db().recordPage(1, 10, query, index, size))
                           .value.value_or(QList<DownloadRecord>{}));
        };
        // 一中 before 二中; 二班 before 十班; numbers by value (2 before 12).
        QCOMPARE(pageOf(0, 50), (QList<qint64>{4, 3, 6, 2, 5, 1}));
        // With four records per page, page 1 starts at the fifth entry of the full order and holds
        // the remaining two.
        QCOMPARE(pageOf(1, 4), (QList<qint64>{5, 1}));
        QCOMPARE(ids(testsupport::runTask(db().records(1, 10, query)).value.value_or(QList<DownloadRecord>{})),
                 (QList<qint64>{4, 3, 6, 2, 5, 1}));
        // The class is named together with its school, since the same class name can occur in
        // several schools. Number 0 (id 6) comes before number 1 (id 2).
        query.inClass = DownloadDatabase::ClassKey{QStringLiteral("一中"), QStringLiteral("十班")};
        QCOMPARE(pageOf(0, 6), (QList<qint64>{6, 2}));
        // Must be cleared, or the status check below would still be limited to 十班.
        query.inClass.reset();
        // Record 4 is the only one with status 1, so it drops out and the other five keep their
        // order.
        query.status = DownloadStatus::Downloading;
        QCOMPARE(pageOf(0, 20), (QList<qint64>{3, 6, 2, 5, 1}));
        QCOMPARE(testsupport::runTask(db().countRecords(1, 10, query)).value.value_or(-1), 5);
        // Newest first stays the default order.
        QCOMPARE(ids(testsupport::runTask(db().recordPage(1, 10, {}, 0, 20)).value.value_or(QList<DownloadRecord>{})),
                 (QList<qint64>{6, 5, 4, 3, 2, 1}));
    }

    // Two orders, two searches and two status choices make eight rows. The class condition is
    // added only where there is a search and no status, so it is covered once for each order.
    void listQueriesUseAnIndex_data() {
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("statusOrNone");
        QTest::addColumn<bool>("inClass");
        for (const int order : {0, 1})
            for (const QString &search : {QString(), QStringLiteral("2023")})
                for (const int status : {-1, 2})
                    QTest::addRow("%s, %s, %s", order ? "by class" : "newest", search.isEmpty() ? "all" : "search",
                                  status < 0 ? "any status" : "failed")
                        << order << search << status << (status < 0 && !search.isEmpty());
    }
    // The engine finds one project's records through an index, never by reading the whole table.
    void listQueriesUseAnIndex() {
        QFETCH(int, order);
        QFETCH(QString, search);
        QFETCH(int, statusOrNone);
        QFETCH(bool, inClass);
        const QString path = useFreshDatabase("plans");
        // The project is id % 4, so project 2 owns 10 of the 40 records; an index then has
        // something to narrow down.
        for (int id = 1; id <= 40; ++id)
            insert(id, id % 4, id % 3, QStringLiteral("学生%1").arg(id), 1, QString::number(20230100 + id));
        QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
        DownloadDatabase::RecordQuery query;
        query.order = order ? DownloadDatabase::RecordOrder::ByClass : DownloadDatabase::RecordOrder::Newest;
        query.search = search;
        query.status = filter(statusOrNone < 0 ? std::nullopt : std::optional<int>(statusOrNone));
        if (inClass)
            query.inClass = DownloadDatabase::ClassKey{QString(), QStringLiteral("三班")};
        // Builds the SQL without running it, so the test can explain the same text that the helper
        // would use.
        const DownloadDatabase::Statement statement = DownloadDatabase::recordsStatement(1, 2, query, 1, 20);
        QVERIFY(!statement.sql.contains("2023")); // every value is a parameter
        // The search term is bound with wildcards around it, 2023 as %2023%, and the argument must
        // be absent when nothing is searched.
        QVERIFY(statement.args.contains(QVariant(QStringLiteral("%2023%"))) == !search.isEmpty());
        Plain plain(path);
        // Collects statistics about the real rows, so the planner chooses by them and not by its
        // built-in guesses.
        QVERIFY(plain.exec("ANALYZE"));
        // The parameters stay unbound, since explaining shows how the query would run without
        // reading any records.
        const QList<QStringList> plan = plain.rows(QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromUtf8(statement.sql));
        QVERIFY(!plan.isEmpty());
        // Guards against an empty success: a plan whose lines never mention the table with an
        // index would pass the loop's first check.
        bool searched = false;
        for (const QStringList &step : plan) {
            const QString detail = step.last();
            // A scan that walks an index is accepted; only reading the bare table fails. The
            // detail text is the last column of a plan row.
            QVERIFY2(!detail.startsWith(QLatin1String("SCAN download_list")) || detail.contains(QLatin1String("INDEX")),
                     qPrintable(detail));
            searched = searched || (detail.contains(QLatin1String("download_list")) && detail.contains(QLatin1String("INDEX")));
        }
        QVERIFY(searched);
    }

    // A retried record shows when it was tried last; a first mark keeps the harvest's time.
    void retriedRecordTakesItsNewTime() {
        const QString path = useFreshDatabase("retry_time");
        // Records 1 and 2 start as failed, so their next mark is a retry and renews the time.
        // Record 3 starts as downloading, so its mark is the first one and leaves the time alone.
        insert(1, 10, 2, QStringLiteral("重试成功"));
        insert(2, 10, 2, QStringLiteral("重试又失败"));
        insert(3, 10, 0, QStringLiteral("第一次"));
        // Sets all three times far into the past, so a renewed time is clearly later even though
        // the whole slot runs within a second.
        Plain(path).exec("UPDATE download_list SET datetime = '2020-01-01 08:00:00'");
        QVERIFY(testsupport::runTask(db().updateStatus(1, DownloadStatus::Completed)).ok());
        QVERIFY(testsupport::runTask(db().updateStatusAndReason(2, DownloadStatus::Failed, QStringLiteral("网络异常"))).ok());
        QVERIFY(testsupport::runTask(db().updateStatus(3, DownloadStatus::Completed)).ok());
        const QList<DownloadRecord> rows = testsupport::runTask(db().getDownloadsByUserId(1, 10)).value.value_or(QList<DownloadRecord>{});
        QCOMPARE(rows.size(), 3);
        for (const DownloadRecord &r : rows) {
            QVERIFY(dateTimeFormat.match(r.createdAt).hasMatch());
            if (r.id == 3)
                QCOMPARE(r.createdAt, QStringLiteral("2020-01-01 08:00:00"));
            else
                QVERIFY2(r.createdAt > QStringLiteral("2020-01-01 08:00:00"), qPrintable(r.createdAt));
        }
    }

    void statusCountsAndTheirEndText() {
        useFreshDatabase("status_counts");
        // Four of status 1, six of status 2, one of status 3, and then 0 and 7. The last two fall
        // into the fourth count, which also takes a code that has no status of its own.
        const int statuses[] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 0, 7};
        for (int i = 0; i < int(std::size(statuses)); ++i)
            insert(i + 1, 10, statuses[i], QStringLiteral("学生"));
        // Another user's record in the same project, which must not raise the first count to 5.
        insert(100, 10, 1, QStringLiteral("别人的"), 2);
        const auto counts = testsupport::runTask(db().statusCounts(1, 10));
        QVERIFY2(counts.ok(), qPrintable(counts.error));
        QCOMPARE(*counts.value, (DownloadDatabase::StatusCounts{4, 6, 1, 2}));
        // The text names three of the four counts; the two records in the remaining one are left
        // out of it.
        QCOMPARE(counts.value->endText(), QStringLiteral("下载完成：成功 4，失败 6，无法下载 1"));
        // A project without records gives zeros and not an error.
        QCOMPARE(*testsupport::runTask(db().statusCounts(1, 99)).value, DownloadDatabase::StatusCounts{});
    }

    void concurrentCallersShareOneOpening() {
        useFreshDatabase("shared");
        // The counter runs on over the whole program, so only the difference matters.
        int before = db().openingsStarted();
        // A QCoro task starts running when it is called, so the read and the write are both under
        // way before either is awaited. Awaiting the first before calling the second would not
        // test the sharing.
        auto read = db().getTotalCountByStatus(1, 1, std::nullopt);
        auto write = db().updateStatus(1, DownloadStatus::Completed);
        const auto readResult = testsupport::runTask(std::move(read));
        const auto writeResult = testsupport::runTask(std::move(write));
        QVERIFY2(readResult.ok() && writeResult.ok(), qPrintable(readResult.error + writeResult.error));
        QCOMPARE(db().openingsStarted() - before, 1);

        // A failed opening is shared too, and the next operation starts again.
        const QString blocker = QDir::current().absoluteFilePath("dbs/shared/not-a-folder");
        // A plain file now sits where the path below needs a folder, so the opening has to fail on
        // any platform.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The connection from the first half must go, or the calls below would not need an opening
        // at all.
        QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
        db().setDatabasePath(blocker + "/report.db");
        before = db().openingsStarted();
        auto first = db().completedCount(1, 1);
        auto second = db().completedCount(1, 1);
        const auto firstResult = testsupport::runTask(std::move(first));
        const auto secondResult = testsupport::runTask(std::move(second));
        QVERIFY(!firstResult.ok() && !secondResult.ok());
        // Equal texts show that both callers got the outcome of the same attempt.
        QCOMPARE(firstResult.error, secondResult.error);
        QCOMPARE(db().openingsStarted() - before, 1);
        // The failure is not remembered: this call tries again, which raises the difference to 2.
        QVERIFY(!testsupport::runTask(db().completedCount(1, 1)).ok());
        QCOMPARE(db().openingsStarted() - before, 2);
    }

    // A file that is no database, or a database cut in half, is moved aside as it was found and
    // a fresh one serves; a sound file is never moved. The note names the kept file once.
    void damagedFileIsMovedAside_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("journal"); // a -wal found beside the file, if any
        QTest::addColumn<bool>("movedAside");
        QTest::newRow("garbage") << "garbage" << QByteArray() << true;
        QTest::newRow("cut in half") << "half" << QByteArray() << true;
        QTest::newRow("garbage with a journal") << "garbage" << QByteArray(4096, 'W') << true;
        QTest::newRow("cut in half with a journal") << "half" << QByteArray(4096, 'W') << true;
        QTest::newRow("sound") << "none" << QByteArray() << false;
    }
    void damagedFileIsMovedAside() {
        QFETCH(QString, damage);
        QFETCH(QByteArray, journal);
        QFETCH(bool, movedAside);
        // Rows with the same damage share a folder name, but useFreshDatabase empties the folder,
        // so files kept by the earlier row are gone.
        const QString path = useFreshDatabase("damaged-" + damage);
        // Enough records for many pages, so half of the file lacks most of them.
        QList<DownloadRecord> records;
        for (qint64 id = 1; id <= 620; ++id)
            records << record(id, 5, 1, QStringLiteral("学生%1").arg(id));
        QVERIFY(testsupport::runTask(db().insertOrReplaceRecords(records)).ok());
        // Closing the last connection lets SQLite bring its write-ahead log into the main file, so
        // the bytes read below contain the records.
        QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
        QByteArray content;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            content = file.readAll();
            // Makes sure that the file really spans many pages, since half of a tiny database
            // would prove little.
            QVERIFY2(content.size() > 64 * 1024, QByteArray::number(content.size()));
            if (damage == QLatin1String("garbage"))
                content = QByteArray("this is a text file, not a database\n").repeated(2000);
            else if (damage == QLatin1String("half"))
                content.truncate(content.size() / 2);
            // Emptied first, so no old bytes remain behind a content that is now shorter. For the
            // sound row the same bytes are written back.
            QVERIFY(file.resize(0));
            QCOMPARE(file.write(content), content.size());
        }
        // The journal has to lie beside the file before the next opening, which is when the two
        // are looked at.
        if (!journal.isEmpty()) {
            QFile wal(path + "-wal");
            QVERIFY(wal.open(QIODevice::WriteOnly));
            QCOMPARE(wal.write(journal), journal.size());
        }
        // No note may be pending from an earlier row, or the one taken below could be about
        // another file.
        QVERIFY(!db().takeRecoveryNote());
        // Created before the first read, because that read opens the file and the signal is sent
        // on the way.
        QSignalSpy announced(&DownloadEvents::instance(), &DownloadEvents::historyRecovered);

        // An ordinary call triggers the check and the recovery, and it must succeed even for a
        // damaged file; the caller only sees an empty history.
        const auto read = testsupport::runTask(db().getTotalCountByStatus(1, 5, std::nullopt));
        QVERIFY2(read.ok(), qPrintable(read.error));
        // The pattern also matches names with a suffix, such as a kept -wal, so the number of
        // entries can be compared with the expected files below.
        const QStringList kept =
            QDir(QFileInfo(path).absolutePath()).entryList({"report.db.damaged-*"}, QDir::Files);
        // The sound file is the counter-example: all 620 records are still there, and there is
        // neither a kept file nor a signal nor a note.
        if (!movedAside) {
            QCOMPARE(*read.value, 620);
            QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));
            QCOMPARE(announced.size(), 0);
            QVERIFY(!db().takeRecoveryNote());
            return;
        }
        QCOMPARE(*read.value, 0);
        QCOMPARE(announced.size(), 1);
        const std::optional<DatabaseRecovery> note = db().takeRecoveryNote();
        QVERIFY(note);
        QVERIFY(!db().takeRecoveryNote()); // told once
        // The kept name ends in eight digits, a hyphen and six digits, with no further suffix.
        const QRegularExpression name(R"(^report\.db\.damaged-\d{8}-\d{6}$)");
        QVERIFY2(name.match(QFileInfo(note->keptFile).fileName()).hasMatch(), qPrintable(note->keptFile));
        QCOMPARE(note->databaseFile, QFileInfo(path).absoluteFilePath());
        // The message names the file as the platform writes paths (backslashes on Windows).
        QVERIFY2(note->message().contains(QDir::toNativeSeparators(note->keptFile)) &&
                     note->message().contains("重新运行"),
                 qPrintable(note->message()));
        QVERIFY2(kept.contains(QFileInfo(note->keptFile).fileName()), qPrintable(kept.join(' ')));
        QFile keptFile(note->keptFile);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QVERIFY(keptFile.readAll() == content); // exactly as found
        // The journal found goes with it under the name the engine pairs with the kept file;
        // what the check itself made does not stay beside it.
        QStringList expected{note->keptFile};
        if (!journal.isEmpty())
            expected << note->keptFile + "-wal";
        // The order counts as well: the database file first, then its journal.
        QCOMPARE(note->keptFiles, expected);
        // Equal sizes show that nothing else with the kept name was left in the folder.
        QCOMPARE(kept.size(), expected.size());
        QFile keptJournal(note->keptFile + "-wal");
        QCOMPARE(keptJournal.exists(), !journal.isEmpty());
        if (!journal.isEmpty()) {
            QVERIFY(keptJournal.open(QIODevice::ReadOnly));
            QVERIFY(keptJournal.readAll() == journal);
        }

        // The fresh file takes records, and the next opening finds it sound.
        QCOMPARE(insert(1, 5, 1, "重来"), 1);
        // Closed so that the following count opens the file again and puts the new database
        // through the same check.
        QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
        QCOMPARE(*testsupport::runTask(db().getTotalCountByStatus(1, 5, std::nullopt)).value, 1);
        QVERIFY(!db().takeRecoveryNote());
    }

    void versionOneKeepsItsTables() {
        const QString path = useFreshDatabase("v1");
        const QString table =
            QStringLiteral("CREATE TABLE download_list (id INTEGER PRIMARY KEY, student_name TEXT)");
        {
            Plain plain(path);
            QVERIFY(plain.exec(table));
            QVERIFY(plain.exec("INSERT INTO download_list VALUES (1, 'kept')"));
            QVERIFY(plain.exec("PRAGMA user_version = 1"));
        }
        // Upgrades the version 1 file in place. The old table is deliberately too narrow, so a
        // step that tried to rebuild it would show in the comparison below.
        const auto opened = testsupport::runTask(db().ensureOpen());
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        Plain plain(path);
        QCOMPARE(plain.value("PRAGMA user_version"), QString::number(dbschema::version));
        // Its table stays as it was; only the validators', project folders' and stopped runs' tables are added.
        QCOMPARE(plain.rows("SELECT type, sql FROM sqlite_master WHERE type = 'table'"),
                 (QList<QStringList>{{"table", table},
                                     {"table", dbschema::validatorsTable().replace("IF NOT EXISTS ", "")},
                                     {"table", dbschema::projectFoldersTable().replace("IF NOT EXISTS ", "")},
                                     {"table", dbschema::stoppedRunsTable().replace("IF NOT EXISTS ", "")}}));
        QCOMPARE(plain.value("SELECT student_name FROM download_list"), QStringLiteral("kept"));

        // A statement error that is not a lock reaches the caller at once.
        RetryCounter retries;
        // The old table has no status column, which makes this a failing write that no waiting
        // could cure.
        const auto update = testsupport::runTask(db().updateStatus(1, DownloadStatus::Completed));
        QVERIFY(update.isDbError);
        QVERIFY2(update.error.contains("no such column: status"), qPrintable(update.error));
        QCOMPARE(retries.count(), 0); // a non-lock error is not retried
    }

    // A version-3 file gains the columns of what was written, keeping its validators; a file an
    // older program stamped back to 3 after that opens again without adding anything twice.
    void versionThreeGainsWrittenColumns() {
        const QString path = useFreshDatabase("v3");
        {
            Plain plain(path);
            // Builds the older layout from the current statements, leaving out the two that
            // mention the validators and the project folders; the validators follow by hand in
            // their narrower form.
            for (const QString &statement : dbschema::statements()) {
                if (!statement.contains("pdf_validators") && !statement.contains("project_folders"))
                    QVERIFY(plain.exec(statement));
            }
            QVERIFY(plain.exec("CREATE TABLE pdf_validators (id INTEGER PRIMARY KEY, etag TEXT, "
                               "last_modified TEXT, length INTEGER NOT NULL, local_path TEXT NOT NULL)"));
            QVERIFY(plain.exec("INSERT INTO pdf_validators VALUES (7, '\"e\"', NULL, 42, '/x/7.pdf')"));
            QVERIFY(plain.exec("PRAGMA user_version = 3"));
        }
        // The first round adds the columns. The second starts from a file marked as version 3 that
        // already has them, where adding them blindly would fail with a duplicate column.
        for (int opening = 0; opening < 2; ++opening) {
            const auto opened = testsupport::runTask(db().ensureOpen());
            QVERIFY2(opened.ok(), qPrintable(opened.error));
            QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
            Plain plain(path);
            QCOMPARE(plain.value("PRAGMA user_version"), QString::number(dbschema::version));
            // The row from before the upgrade keeps its values; the new columns read NULL, NULL
            // and 0.
            QCOMPARE(plain.rows("SELECT id, etag, length, modified, digest, kept_local FROM pdf_validators"),
                     (QList<QStringList>{{"7", "\"e\"", "42", "<null>", "<null>", "0"}}));
            QCOMPARE(plain.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'project_folders'"),
                     QStringLiteral("1"));
            QVERIFY(plain.exec("PRAGMA user_version = 3")); // what an older program does
        }
    }

    // Which folder a project gets under a save folder, in the order projects ask for names: a
    // project keeps the folder it took (in any save folder), no two projects share one, and a
    // folder that an older history's records of another project fill stays that project's.
    void projectFoldersHaveOneOwner() {
        useFreshDatabase("folders");
        const QString sep = QString(platform::separator());
        // The names are candidates in order of preference, and the result is the full path of the
        // one taken. A refusal turns into an empty string, which no comparison below expects.
        const auto claim = [](qint64 user, qint64 project, const QString &save, const QStringList &names) {
            const auto chosen = testsupport::runTask(db().claimProjectFolder(user, project, save, names));
            if (!chosen.ok())
                qWarning("claim failed: %s", qPrintable(chosen.error));
            return chosen.value.value_or(QString());
        };
        const QStringList term = {"期末作文", "期末作文（1002）", "期末作文（1002）_2"};
        const QStringList other = {"期末作文", "期末作文（1003）", "期末作文（1003）_2"};
        // Project 1001 comes first and gets the plain title, so 1002 has to take its second
        // candidate. Asking again in the reverse situation changes nothing, as the two calls after
        // that show.
        QCOMPARE(claim(1, 1001, "/s", {"期末作文", "期末作文（1001）"}), "/s" + sep + "期末作文");
        QCOMPARE(claim(1, 1002, "/s", term), "/s" + sep + "期末作文（1002）");
        QCOMPARE(claim(1, 1001, "/s", {"期末作文", "期末作文（1001）"}), "/s" + sep + "期末作文");
        QCOMPARE(claim(1, 1002, "/s", term), "/s" + sep + "期末作文（1002）");
        // Another save folder: the project's own earlier name comes first.
        QCOMPARE(claim(1, 1002, "/t", term), "/t" + sep + "期末作文（1002）");
        // The plain title is still free under /t, because 1002 kept its longer name there.
        QCOMPARE(claim(1, 1003, "/t", other), "/t" + sep + "期末作文");
        // Another teacher's project of the same title is another owner.
        QCOMPARE(claim(2, 1001, "/s", {"期末作文", "期末作文（1001）"}), "/s" + sep + "期末作文（1001）");
        // Nothing free: refused, nothing claimed.
        QVERIFY(!testsupport::runTask(db().claimProjectFolder(1, 1004, "/s", {"期末作文"})).ok());

        // An older history: project 7's records fill /s/旧作文 without any claim.
        const DownloadRecord old = testsupport::RecordBuilder(70)
                                       .project(7, QStringLiteral("旧作文"))
                                       .user(1)
                                       .savedAs("/s" + sep + "旧作文" + sep + "一中", QStringLiteral("a.pdf"))
                                       .build();
        QVERIFY(testsupport::runTask(db().insertOrReplaceRecord(old)).ok());
        // Project 8 never claimed anything, yet it must step back from a folder that holds project
        // 7's record in its subfolder 一中. Project 7 itself then gets that folder.
        QCOMPARE(claim(1, 8, "/s", {"旧作文", "旧作文（8）"}), "/s" + sep + "旧作文（8）");
        QCOMPARE(claim(1, 7, "/s", {"旧作文", "旧作文（7）"}), "/s" + sep + "旧作文");
        // A name that only starts like the folder is another folder.
        QCOMPARE(claim(1, 9, "/s", {"旧作"}), "/s" + sep + "旧作");
        // Records in subfolders count as well: the record was saved in 一中 below this folder.
        const auto under = testsupport::runTask(db().recordsUnder("/s" + sep + "旧作文"));
        QVERIFY(under.ok());
        QCOMPARE(ids(*under.value), QList<qint64>{70});
        // The match has to end at a separator, otherwise 旧作 would also cover 旧作文 and its record.
        QVERIFY(testsupport::runTask(db().recordsUnder("/s" + sep + "旧作")).value->isEmpty());
    }

    void lockedDatabaseIsRetried() {
        // Kept short so that a blocked attempt gives up quickly and the waits between attempts
        // make up most of the time measured below.
        db().setBusyTimeoutForTesting(20);
        const QString path = useFreshDatabase("locked");
        insert(1, 10, 0, "张三");
        Plain other(path);
        // This connection should report a conflict at once and not wait, since a wait here would
        // block the thread that also runs the timers.
        other.exec("PRAGMA busy_timeout = 0");

        // Released while the queue waits between attempts: the write goes through.
        RetryCounter retries;
        // In write-ahead mode this keeps out other writers but not readers, on which the read
        // further down relies.
        QVERIFY(other.exec("BEGIN EXCLUSIVE"));
        QElapsedTimer clock;
        clock.start();
        auto update = db().updateStatus(1, DownloadStatus::Failed);
        bool committed = false;
        QObject scope; // the release never outlives this test
        // Fires while runTask spins the event loop below. 300 ms lies within the 480 ms that the
        // queue waits in total, so an attempt is still left after the release.
        QTimer::singleShot(300, Qt::PreciseTimer, &scope, [&other, &committed] { committed = other.exec("COMMIT"); });
        const auto released = testsupport::runTask(std::move(update));
        QVERIFY2(released.ok(), qPrintable(released.error));
        QCOMPARE(*released.value, 1);
        QVERIFY(committed); // it landed only after the other connection let go
        QVERIFY(retries.count() >= 1);
        QCOMPARE(other.value("SELECT status FROM download_list WHERE id = 1"), QStringLiteral("2"));

        // Held throughout: four attempts, 480 ms of waits, then the engine's lock error.
        QVERIFY(other.exec("BEGIN EXCLUSIVE"));
        const int retriesBefore = retries.count();
        clock.restart();
        auto blocked = db().updateStatus(1, DownloadStatus::Unavailable);
        // Reads still work while another connection writes (write-ahead log).
        const auto count = testsupport::runTask(db().getTotalCountByStatus(1, 10, DownloadStatus::Failed));
        QCOMPARE(count.value.value_or(-1), 1);
        const auto failed = testsupport::runTask(std::move(blocked));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(other.exec("COMMIT"));
        QVERIFY(!failed.ok());
        QVERIFY(failed.isDbError);
        QVERIFY2(failed.error.contains("database is locked"), qPrintable(failed.error));
        // Only a lower bound is checked, since the engine's own busy wait and a slow machine can
        // add to the 480 ms.
        QVERIFY2(elapsed >= 480, qPrintable(QString::number(elapsed)));
        // The first attempt is no retry, so four attempts leave three log lines.
        QCOMPARE(retries.count() - retriesBefore, WriteQueue::maxAttempts - 1);
        // Still 2 and not 3: the write that gave up left nothing behind.
        QCOMPARE(other.value("SELECT status FROM download_list WHERE id = 1"), QStringLiteral("2"));

        // The helper is shared, so the short timeout must not reach the next slot; closing makes
        // that slot start with a new connection.
        db().setBusyTimeoutForTesting(5000);
        QVERIFY(testsupport::runTask(db().closeForTesting()).ok());
    }

    void tenQueuedWritesAllComplete() {
        const QString path = useFreshDatabase("ten");
        std::vector<QCoro::Task<qint64>> tasks;
        // The calls queue their writes at once and nothing is awaited yet, so all ten are pending
        // together.
        for (int id = 1; id <= 10; ++id)
            tasks.push_back(db().insertOrReplaceRecord(record(id, 10, 0, QStringLiteral("学生%1").arg(id))));
        // Three workers serve the queue and the other seven writes wait for their turn. The check
        // must come before the first await, while the event loop has not yet run.
        QCOMPARE(db().writeQueue().runningWorkers(), 3);
        // Awaiting one task also lets the others go on; each must report its own id, so results
        // cannot be mixed up between writes.
        for (int id = 1; id <= 10; ++id)
            QCOMPARE(testsupport::runTask(std::move(tasks[id - 1])).value.value_or(-1), id);
        // The workers end when the queue is empty and do not linger.
        QCOMPARE(db().writeQueue().runningWorkers(), 0);
        QCOMPARE(Plain(path).value("SELECT COUNT(*) FROM download_list"), QStringLiteral("10"));
    }
};

// Provides an application object without a GUI, which the timers and waitFor need for their event
// loop. The moc include below is required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestDownloadDatabase)
#include "tst_download_database.moc"
