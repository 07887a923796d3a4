// The database under faults: the order of the first writes, grouped writes, a lock held by
// another connection (also while the file is opened and checked), a read-only file met at
// opening, student numbers that do not fit 64 bits.
#include "core/storage/download_database.h"
#include "record_builder.h"
#include "task_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <memory>
#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using testsupport::runTask;

namespace {

DownloadDatabase &db() {
    return DownloadDatabase::instance();
}

// A second connection to the same file, as another process would hold it.
class OtherConnection {
public:
    explicit OtherConnection(const QString &path) {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~OtherConnection() { sqlite3_close_v2(m_db); }
    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    QString value(const QString &sql) {
        sqlite3_stmt *stmt = nullptr;
        QString text;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return text;
    }

private:
    sqlite3 *m_db = nullptr;
};

QString useFreshDatabase(const QString &name) {
    runTask(db().closeForTesting());
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("dbs/") + name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    db().setDatabasePath(folder + QStringLiteral("/report.db"));
    return folder + QStringLiteral("/report.db");
}

// Opens the file (creating the schema) and closes it again, so the next operation opens it.
void createAndClose(const QString &path) {
    runTask(db().ensureOpen());
    runTask(db().closeForTesting());
    db().setDatabasePath(path);
}

DownloadRecord record(qint64 id, const QString &folder, const QString &studentNo = QStringLiteral("1")) {
    return testsupport::RecordBuilder(id)
        .studentNo(studentNo)
        .project(5, QStringLiteral("期中作文"))
        .user(1)
        .student(QStringLiteral("甲"))
        .inClass(QStringLiteral("三班"))
        .pdf(QStringLiteral("{}"))
        .savedAs(folder, QStringLiteral("a.pdf"));
}

QCoro::Task<QStringList> firstWritesAndARead() {
    // All three are asked for before the database is open.
    auto first = db().insertOrReplaceRecord(record(1, QStringLiteral("first")));
    auto second = db().insertOrReplaceRecord(record(1, QStringLiteral("second")));
    auto read = db().getDownloadsByUserId(1, 5);
    co_await first;
    co_await second;
    const QList<DownloadRecord> seen = co_await read;
    auto after = db().getDownloadsByUserId(1, 5);
    const QList<DownloadRecord> final = co_await after;
    co_return QStringList{seen.value(0).folder, final.value(0).folder};
}

// Takes from this thread, and the threads it starts later (the database worker), the right to
// write what a file's mode forbids, so a read-only file is read-only here as it is to a
// teacher. True when file modes hold for this process.
bool fileModesHold() {
#ifdef Q_OS_LINUX
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
#else
    return true;
#endif
}

QFile::Permissions withoutWrite(QFile::Permissions permissions) {
    return permissions & ~(QFile::WriteOwner | QFile::WriteUser | QFile::WriteGroup | QFile::WriteOther);
}

} // namespace

class TestDatabaseFaults : public QObject {
    Q_OBJECT

    bool m_modesHold = false;

private slots:
    // Before the first use of the database, which starts its worker thread.
    void initTestCase() { m_modesHold = fileModesHold(); }

    void cleanup() { db().setBusyTimeoutForTesting(5000); }

    // A read-only file, leftover -shm or folder met at opening: the reason names it, nothing is
    // moved, and once the mode is fixed the next use in the same process opens and reads.
    void readOnlyAtOpeningNamesTheFile_data() {
        QTest::addColumn<QString>("blocked"); // relative to the database's folder
        QTest::addColumn<QString>("said");
        QTest::newRow("read-only file") << "report.db"
                                        << "文件";
        QTest::newRow("read-only leftover -shm") << "report.db-shm"
                                                 << "文件";
        QTest::newRow("read-only leftover -wal") << "report.db-wal"
                                                 << "文件";
        QTest::newRow("read-only folder") << "."
                                          << "文件夹";
    }
    void readOnlyAtOpeningNamesTheFile() {
        QFETCH(QString, blocked);
        QFETCH(QString, said);
        if (!m_modesHold)
            QSKIP("file modes do not bind this process (root that may not drop its override)");
#ifdef Q_OS_WIN
        // Windows' read-only attribute does not stop new files in a folder.
        if (blocked == QLatin1String("."))
            QSKIP("a read-only folder still takes new files on Windows");
#endif
        const QString path = useFreshDatabase("readonly");
        QVERIFY(runTask(db().insertOrReplaceRecords({record(60, "f")})).ok());
        runTask(db().closeForTesting());
        const QString target = QFileInfo(QFileInfo(path).absolutePath() + "/" + blocked).absoluteFilePath();
        if (!QFileInfo::exists(target)) {
            // What a run on a read-only file leaves behind once its writer has gone.
            QFile leftover(target);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }
        const QFile::Permissions writable = QFile::permissions(target);
        QVERIFY(QFile::setPermissions(target, withoutWrite(writable)));

        const auto refused = runTask(db().getDownloadsByUserId(1, 5));
        QVERIFY(!refused.ok());
        QVERIFY(refused.isDbError);
        // The reason names the file as the platform writes paths.
        const QString expected =
            QStringLiteral("数据库只读：%1 %2 不可写").arg(said, QDir::toNativeSeparators(target));
        QVERIFY2(refused.error.startsWith(expected), qPrintable(refused.error + " / " + expected));
        const auto write = runTask(db().updateStatus(60, DownloadStatus::Failed));
        QVERIFY2(write.error.startsWith(expected), qPrintable(write.error));

        QVERIFY(QFile::setPermissions(target, writable));
        const auto read = runTask(db().getDownloadsByUserId(1, 5));
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.value->size(), 1);
        QVERIFY(runTask(db().updateStatus(60, DownloadStatus::Completed)).ok());
        const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({"*damaged*"});
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));
        QVERIFY(!db().takeRecoveryNote());
        runTask(db().closeForTesting());
    }

    // A report id twice among the first records: the later write wins, and a read asked after
    // both sees it, as it would once the database is open.
    void firstWritesKeepTheirOrder() {
        const QString path = useFreshDatabase("order");
        createAndClose(path);
        const auto folders = runTask(firstWritesAndARead());
        QVERIFY2(folders.ok(), qPrintable(folders.error));
        QCOMPARE(*folders.value, (QStringList{"second", "second"}));
    }

    void groupIsAllOrNothing() {
        useFreshDatabase("group");
        QList<DownloadDatabase::Statement> statements{
            DownloadDatabase::insertOrReplaceStatement(record(10, "f")),
            DownloadDatabase::insertOrReplaceStatement(record(11, "f")),
            {"INSERT INTO nowhere VALUES (?)", {1}}};
        const auto failed = runTask(db().writeGroup(statements, DbTaskPriority::low));
        QVERIFY(!failed.ok());
        QVERIFY2(failed.error.startsWith(QStringLiteral("数据库错误：")), qPrintable(failed.error));
        QCOMPARE(runTask(db().getDownloadsByUserId(1, 5)).value->size(), 0);

        statements.removeLast();
        statements.append(DownloadDatabase::updateStatusStatement(10, DownloadStatus::Completed));
        statements.append(DownloadDatabase::updateStatusStatement(99, DownloadStatus::Completed));
        const auto written = runTask(db().writeGroup(statements, DbTaskPriority::medium));
        QVERIFY2(written.ok(), qPrintable(written.error));
        QCOMPARE(*written.value, (QList<int>{1, 1, 1, 0}));
        const auto rows = runTask(db().getDownloadsByUserIdAndStatus(1, 5, DownloadStatus::Completed));
        QCOMPARE(rows.value->size(), 1);
    }

    // Another program holds the write lock for 2.5 s: the page's records wait and land.
    void lockHeldForSecondsIsWaitedFor() {
        const QString path = useFreshDatabase("held");
        createAndClose(path);
        OtherConnection other(path);
        QVERIFY(other.exec("BEGIN IMMEDIATE"));
        // The insert can only land once the other program has let go: it must find it gone.
        bool released = false;
        QObject scope; // the release never outlives this test
        QTimer::singleShot(2500, Qt::PreciseTimer, &scope, [&other, &released] { released = other.exec("COMMIT"); });
        const auto inserted = runTask(db().insertOrReplaceRecords({record(20, "f"), record(21, "f")}));
        QVERIFY2(inserted.ok(), qPrintable(inserted.error));
        QVERIFY(released);
        QCOMPARE(other.value("SELECT COUNT(*) FROM download_list"), QStringLiteral("2"));
    }

    void lockThatStaysFailsWithAReason() {
        const QString path = useFreshDatabase("stays");
        createAndClose(path);
        db().setBusyTimeoutForTesting(20);
        OtherConnection other(path);
        QVERIFY(other.exec("BEGIN IMMEDIATE"));
        const auto failed = runTask(db().insertOrReplaceRecords({record(30, "f")}));
        other.exec("ROLLBACK");
        QVERIFY(!failed.ok());
        QVERIFY(failed.isDbError);
        QVERIFY2(failed.error.startsWith(QStringLiteral("数据库被占用：database is locked")),
                 qPrintable(failed.error));
        runTask(db().closeForTesting());
    }

    // Another program holds the file for itself while it is opened: the opening fails as
    // occupied, the file is not taken for damaged and stays where it is, and once the other
    // program lets go the same records are read.
    void lockedAtOpeningIsNotDamage() {
        const QString path = useFreshDatabase("exclusive");
        QVERIFY(runTask(db().insertOrReplaceRecords({record(50, "f"), record(51, "f")})).ok());
        runTask(db().closeForTesting());
        db().setBusyTimeoutForTesting(20);
        auto other = std::make_unique<OtherConnection>(path);
        QVERIFY(other->exec("PRAGMA locking_mode = EXCLUSIVE"));
        QVERIFY(other->exec("BEGIN EXCLUSIVE"));
        QVERIFY(other->exec("UPDATE download_list SET title = title"));
        const auto failed = runTask(db().getDownloadsByUserId(1, 5));
        QVERIFY(!failed.ok());
        QVERIFY2(failed.error.startsWith(QStringLiteral("数据库被占用")), qPrintable(failed.error));
        QVERIFY(!db().takeRecoveryNote());
        const QStringList kept = QDir(QFileInfo(path).absolutePath()).entryList({"*damaged*"});
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(' ')));

        QVERIFY(other->exec("COMMIT"));
        other.reset(); // an exclusive connection keeps its lock until it closes
        const auto read = runTask(db().getDownloadsByUserId(1, 5));
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.value->size(), 2);
        QVERIFY(!db().takeRecoveryNote());
    }

    void studentNumbersKeepTheirDigits_data() {
        QTest::addColumn<QString>("studentNo");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("storedAs");
        QTest::newRow("beyond 64 bits") << "18446744073709551616"
                                        << "18446744073709551616"
                                        << "blob";
        QTest::newRow("30 digits") << "123456789012345678901234567890"
                                   << "123456789012345678901234567890"
                                   << "blob";
        QTest::newRow("largest 64-bit") << "9223372036854775807"
                                        << "9223372036854775807"
                                        << "integer";
        QTest::newRow("leading zeros, as ever") << "007"
                                                << "7"
                                                << "integer";
        QTest::newRow("negative") << "-12"
                                  << "-12"
                                  << "integer";
        QTest::newRow("letters") << "S100"
                                 << "S100"
                                 << "text";
    }
    void studentNumbersKeepTheirDigits() {
        QFETCH(QString, studentNo);
        QFETCH(QString, readBack);
        QFETCH(QString, storedAs);
        const QString path = useFreshDatabase("students");
        QVERIFY(runTask(db().insertOrReplaceRecord(record(40, "f", studentNo))).ok());
        QCOMPARE(runTask(db().getDownloadsByUserId(1, 5)).value->value(0).studentNo, readBack);
        OtherConnection other(path);
        QCOMPARE(other.value("SELECT typeof(student_id) FROM download_list"), storedAs);
        // The recovery's update keeps the digits the same way.
        QVERIFY(runTask(db().updateDownloadFromReport(40, "{}", "a.pdf", studentNo)).ok());
        QCOMPARE(runTask(db().getDownloadsByUserId(1, 5)).value->value(0).studentNo, readBack);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseFaults)
#include "tst_database_faults.moc"
