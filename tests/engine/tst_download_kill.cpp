#include "built_program.h"
#include "core/storage/download_database.h"
#include "engine_fixture.h"
#include "record_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace engine_test;

namespace {

constexpr qint64 kUser = 1203;
constexpr qint64 kProject = 77;
constexpr int kRecords = 240;
constexpr qint64 kSize = 96 * 1024;

qint64 completedCount() {
    const auto count =
        run(DownloadDatabase::instance().getTotalCountByStatus(kUser, kProject, DownloadStatus::Completed));
    return count.ok() ? *count.value : -1;
}

} // namespace

// A download run killed (SIGKILL) at any moment leaves every completed record with its whole
// file under its name, and its folder; a new run finishes the rest.
class TestDownloadKill : public QObject {
    Q_OBJECT

private:
    demo::DemoServer *server = nullptr;
    QTemporaryDir *saveRoot = nullptr;
    QString database;
    int testNumber = 0;

    QString folderOf(int i) const { return saveRoot->filePath(QStringLiteral("项目/班%1").arg(i % 8)); }

    bool runChild(QProcess &child) {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::builtProgram(DOWNLOAD_CHILD),
                    {database, QString::number(kUser), QString::number(kProject)});
        return child.waitForStarted(10000);
    }

    // Every completed record has its file, whole, and nothing else lies in the folders.
    void checkFiles() {
        const auto all = records(kUser, kProject);
        QCOMPARE(all.size(), kRecords);
        for (const DownloadRecord &record : all) {
            if (record.status != DownloadStatus::Completed)
                continue;
            QVERIFY2(QFileInfo(record.folder).isDir(), qPrintable(record.folder));
            const int i = int(record.id - 1000);
            QCOMPARE(readAll(record.folder + '/' + record.fileName),
                     demo::makePdf(QStringLiteral("k%1.pdf").arg(i), kSize));
        }
        for (int c = 0; c < 8; ++c) {
            for (const QString &name : QDir(folderOf(c)).entryList(QDir::Files | QDir::Hidden))
                QVERIFY2(name.startsWith('k') && name.endsWith(".pdf") && name.size() < 10, qPrintable(name));
        }
    }

private slots:
    void initTestCase() { QVERIFY(freshStorage()); }

    void init() {
        server = new demo::DemoServer;
        server->start();
        saveRoot = new QTemporaryDir;
        QVERIFY(saveRoot->isValid());
        QVERIFY(freshDatabase(QStringLiteral("kill-%1").arg(++testNumber)));
        database = DownloadDatabase::instance().databasePath();
        for (int i = 0; i < kRecords; ++i) {
            const QString name = QStringLiteral("k%1.pdf").arg(i);
            server->addFile(name, kSize);
            const QString inserted =
                testsupport::RecordBuilder(1000 + i)
                    .project(kProject)
                    .user(kUser)
                    .pdf(compactJson(QJsonObject{
                        {"id", i}, {"fileName", name}, {"linkUrl", server->baseUrl() + "files/" + name}}))
                    .savedAs(folderOf(i), name)
                    .insert();
            QVERIFY2(inserted.isEmpty(), qPrintable(inserted));
        }
        server->setFileDelayMs(20); // long enough for the kills to land mid-run
    }

    void cleanup() {
        delete server;
        delete saveRoot;
    }

    void killAtAnyMomentLeavesWholeFiles_data() {
        QTest::addColumn<int>("killAfter");
        QTest::newRow("right after the first group") << 1;
        QTest::newRow("half way") << kRecords / 2;
    }

    void killAtAnyMomentLeavesWholeFiles() {
        QFETCH(int, killAfter);
        // Two slots' worth of bodies past the kill point go out (some are mid-body when the
        // kill lands), the rest wait: the run cannot have finished before the kill, however
        // the machine schedules the two processes.
        server->holdFileBodiesAfter(killAfter + 12);
        QProcess child;
        QVERIFY(runChild(child));
        QElapsedTimer clock;
        clock.start();
        while (completedCount() < killAfter && clock.elapsed() < 120000)
            QTest::qWait(2);
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        server->holdFileBodies(false);
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        const qint64 completed = completedCount();
        QVERIFY2(completed >= killAfter && completed < kRecords, qPrintable(QString::number(completed)));
        checkFiles();

        // A new run takes up what the killed one left at 0 and finishes it.
        QProcess again;
        QVERIFY(runChild(again));
        QVERIFY(again.waitForFinished(120000));
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(completedCount(), qint64(kRecords));
        checkFiles();
    }
};

QTEST_GUILESS_MAIN(TestDownloadKill)
#include "tst_download_kill.moc"
