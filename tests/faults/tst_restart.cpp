// lexoria-cli killed with SIGKILL in the middle of its downloads, then run again: every record
// ends completed with its whole PDF or failed, none stays "下载中". A second console command
// on another project takes up what the killed one left.
#include "built_program.h"
#include "demo_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#ifndef Q_OS_WIN
#include <csignal>
#endif
#include <sqlite3.h>

namespace {

const QString kProject = QStringLiteral("1001");
constexpr qint64 kPdfBytes = 8 * 1024;

struct Row {
    qint64 id = 0;
    int status = -1;
    QString path;
    QString link;
};

// The project's records as the file holds them, read by a connection of the test's own.
QList<Row> readRows(const QString &dbPath) {
    QList<Row> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, status, local_filepath, download_path, json FROM download_list",
                           -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto text = [stmt](int i) {
                return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
            };
            Row row;
            row.id = sqlite3_column_int64(stmt, 0);
            row.status = sqlite3_column_int(stmt, 1);
            row.path = text(2) + QLatin1Char('/') + text(3);
            row.link = QJsonDocument::fromJson(text(4).toUtf8()).object().value("linkUrl").toString();
            rows.append(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

QMap<int, int> statusCounts(const QList<Row> &rows) {
    QMap<int, int> counts;
    for (const Row &row : rows)
        counts[row.status]++;
    return counts;
}

} // namespace

class TestRestart : public QObject {
    Q_OBJECT

    demo::DemoServer m_server;
    QTemporaryDir m_work;
    QSet<QString> m_failing;

    QProcess *startCli(const QStringList &arguments) {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LEXORIA_PROFILE", "restart");
        env.insert("XDG_CONFIG_HOME", m_work.filePath("config"));
        env.insert("LEXORIA_BASE_URL", m_server.baseUrl());
        env.remove("LEXORIA_NO_KEYCHAIN");
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_work.path());
        process->start(testsupport::builtProgram(LEXORIA_CLI_PATH), arguments);
        return process;
    }

    int runCli(const QStringList &arguments, const QByteArray &input = {}) {
        QProcess *process = startCli(arguments);
        process->write(input);
        process->closeWriteChannel();
        const bool finished = process->waitForFinished(180000);
        if (!finished)
            process->kill();
        const int code = finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        if (code != 0)
            qWarning().noquote() << arguments.join(' ') << "exit" << code
                                 << QString::fromUtf8(process->readAllStandardError());
        delete process;
        return code;
    }

    QString dbPath() const { return m_work.filePath("data/report.db"); }

    // Starts `download`, kills it with SIGKILL once `completed` records are done, and checks
    // that it left records at 0 behind.
    void killDuringDownloads(int completed) {
        // Thirty bodies past the kill point go out, the rest wait until the kill has landed:
        // records are certainly left at 0, however fast the run goes.
        m_server.holdFileBodiesAfter(completed + 30);
        QProcess *process = startCli({"download", kProject, "--save-dir", m_work.filePath("save")});
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 120000 && statusCounts(readRows(dbPath())).value(1) < completed)
            QThread::msleep(10);
#ifdef Q_OS_WIN
        process->kill(); // TerminateProcess: no chance to clean up, as SIGKILL
#else
        ::kill(pid_t(process->processId()), SIGKILL);
#endif
        process->waitForFinished(10000);
        m_server.holdFileBodies(false);
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
        delete process;
        const QMap<int, int> left = statusCounts(readRows(dbPath()));
        QVERIFY2(left.value(0) > 0, "the kill came after the last download");
    }

    void checkEveryRecordSettled() {
        const QList<Row> rows = readRows(dbPath());
        QCOMPARE(rows.size(), 300);
        for (const Row &row : rows) {
            const QString file = QUrl(row.link).fileName();
            QVERIFY2(row.status == 1 || row.status == 2,
                     qPrintable(QStringLiteral("%1 at %2").arg(row.id).arg(row.status)));
            if (row.status == 2) {
                QVERIFY2(m_failing.contains(file), qPrintable(file));
                continue;
            }
            QFile saved(row.path);
            QVERIFY2(saved.open(QIODevice::ReadOnly), qPrintable(row.path));
            QCOMPARE(saved.readAll(), demo::makePdf(file, kPdfBytes));
        }
        QCOMPARE(statusCounts(rows).value(2), m_failing.size());
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariable("LEXORIA_KEYRING_MISSING") == QLatin1String("1"))
            QSKIP("no credential store can be started here (dbus-run-session / gnome-keyring-daemon)");
        m_server.seedDefault();
        demo::ReportOptions options;
        options.pdfBytes = kPdfBytes;
        options.schools = {"一中", "二中"};
        options.classes = {"一班", "二班"};
        const QJsonArray reports = m_server.makeReports(kProject, 300, options);
        m_server.setReports(kProject, reports);
        // Three links answer 500 so some records end failed.
        for (int i : {7, 150, 299}) {
            const QString file =
                QUrl(reports.at(i).toObject().value("pdfFile").toObject().value("linkUrl").toString())
                    .fileName();
            m_failing.insert(file);
            m_server.failFile(file, 500);
        }
        // Slow enough that a kill lands while many records are still to come.
        m_server.setFileDelayMs(20);
        m_server.start();
        QVERIFY(m_work.isValid());
        QCOMPARE(runCli({"login", "--account", "demo"}, "demo123\n"), 0);
    }

    void killedDownloadRunAgain() {
        killDuringDownloads(30);
        // Failed files make the exit status 1; what matters is where every record ends.
        const int code = runCli({"download", kProject, "--save-dir", m_work.filePath("save")});
        QVERIFY(code == 0 || code == 1);
        checkEveryRecordSettled();
    }

    // The killed run's project is not run again by hand: the next console command, for another
    // project, takes its records up.
    void killedDownloadTakenUpByAnotherCommand() {
        // From an empty database and save folder, so the kill waits for this run's downloads.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dbPath() + QLatin1String(suffix));
        QVERIFY(QDir(m_work.filePath("save")).removeRecursively());
        killDuringDownloads(60);
        QCOMPARE(runCli({"retry", "1006"}), 0);
        checkEveryRecordSettled();
    }
};

QTEST_GUILESS_MAIN(TestRestart)
#include "tst_restart.moc"
