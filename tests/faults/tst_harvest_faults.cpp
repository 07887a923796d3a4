// A hostile report list on the real demo service, harvested and downloaded: what every record
// ends as and what is on disk. Also a folder that cannot be made, a database held by another
// program during the harvest, and status-0 records that no run is taking care of.
#include "harvest_outcome.h"
#include "../engine/engine_fixture.h"
#include "demo_fixture.h"
#include "core/download/interrupted_downloads.h"
#include "core/download/report_harvester.h"
#include "core/files/report_naming.h"
#include "core/download/background_download_service.h"
#include "core/signin/auth_service.h"
#include "core/storage/preference_keys.h"
#include "core/download/transfer/durable_file.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <sqlite3.h>

using namespace engine_test;

Q_DECLARE_METATYPE(demo::ReportFault)

// A file name sized by the naming rules still fits while it is written under its temporary name.
static_assert(durable::PendingFile::temporarySuffixLength <= naming::tempSuffixReserve);

namespace {

constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;

Project project(const QString &id, const QString &title) {
    Project item;
    item.id = id;
    item.title = title;
    item.subject = "1";
    return item;
}

// What a harvest and the pending run after it left behind.
struct Ending {
    QMap<int, int> statuses;
    int completedWithoutWholeFile = 0;
    int completedSharingAFile = 0;
    int failedWithoutReason = 0;
    int filesOnDisk = 0;
    int hiddenCharactersInNames = 0;
    int segmentsOverLimit = 0;
};

Ending ending(qint64 projectId, const QString &saveFolder) {
    Ending e;
    QSet<QString> paths;
    for (const DownloadRecord &r : records(kUser, projectId)) {
        e.statuses[int(r.status)]++;
        const QString path = naming::targetPath(r.folder, r.fileName);
        if (r.status == DownloadStatus::Completed) {
            const QByteArray bytes = readAll(path);
            if (!bytes.startsWith("%PDF-") || !bytes.right(1024).contains("%%EOF"))
                ++e.completedWithoutWholeFile;
            if (paths.contains(path))
                ++e.completedSharingAFile;
            paths.insert(path);
        }
        if (r.status == DownloadStatus::Failed && r.errorMsg.value_or(QString()).isEmpty())
            ++e.failedWithoutReason;
    }
    QDirIterator it(saveFolder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isFile())
            ++e.filesOnDisk;
        if (naming::removeInvisible(info.fileName()) != info.fileName())
            ++e.hiddenCharactersInNames;
        if (info.fileName().toUtf8().size() > naming::maxNameBytes)
            ++e.segmentsOverLimit;
    }
    return e;
}

} // namespace

class TestHarvestFaults : public QObject {
    Q_OBJECT

    testsupport::DemoFixture server; // the demo service; server-> reaches its switches
    QTemporaryDir *saveRoot = nullptr;
    int testNumber = 0;

    // No waits between automatic tries: these tests follow the harvest's faults.
    static download::Options quickOptions() {
        download::Options options;
        options.retryDelaysMs.clear();
        return options;
    }

    HarvestResult harvestAndDownload(const QString &projectId, const QString &title,
                                     QString saveFolder = {}) {
        ReportHarvester harvester(project(projectId, title),
                                  saveFolder.isEmpty() ? saveRoot->path() : saveFolder);
        const Outcome<HarvestResult> result = run(harvester.run());
        if (!result.ok())
            return HarvestResult::refuse({HarvestRefusal::Failed, result.error});
        if (testsupport::outcomeOf(*result.value) == testsupport::Started) {
            BackgroundDownloadService service(projectId.toLongLong(), DownloadStatus::Downloading, quickOptions());
            run(service.startDownloadFromLocalDb());
        }
        return *result.value;
    }

private slots:
    void initTestCase() {
        QVERIFY(freshStorage());
    }

    void init() {
        const QString signedIn = server.startSignedIn();
        QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
        QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(kUser));
        saveRoot = new QTemporaryDir;
        QVERIFY(freshDatabase(QStringLiteral("faults-%1").arg(++testNumber)));
    }

    void cleanup() {
        DownloadDatabase::instance().setBusyTimeoutForTesting(5000);
        server.stop();
        delete saveRoot;
    }

    // Fault -> records, their states and the files: every record completed with its own whole
    // file, no hidden characters and no over-long names on disk, the harvest ended by itself.
    void hostileReportLists_data() {
        QTest::addColumn<demo::ReportFault>("fault");
        QTest::addColumn<QString>("projectId");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("pagesAsked");
        QTest::newRow("duplicate ids") << demo::ReportFault::DuplicateIds << "1001" << 118 << 3;
        QTest::newRow("duplicate file names") << demo::ReportFault::DuplicateFileNames << "1001" << 120 << 3;
        QTest::newRow("NUL, control and bidi marks") << demo::ReportFault::HostileNames << "1001" << 120 << 3;
        QTest::newRow("300-byte names") << demo::ReportFault::LongNames << "1001" << 120 << 3;
        QTest::newRow("huge total, short page") << demo::ReportFault::HugeTotal << "1008" << 6 << 1;
    }
    void hostileReportLists() {
        QFETCH(demo::ReportFault, fault);
        QFETCH(QString, projectId);
        QFETCH(int, records);
        QFETCH(int, pagesAsked);
        server->setReportFault(projectId, fault);
        server->resetCounters();
        const HarvestResult result = harvestAndDownload(projectId, QStringLiteral("期中作文"));
        QCOMPARE(testsupport::outcomeOf(result), testsupport::Started);
        QCOMPARE(server->receivedBodies(demo::kPathReports).size(), pagesAsked);

        const Ending e = ending(projectId.toLongLong(), saveRoot->path());
        QCOMPARE(e.statuses, (QMap<int, int>{{1, records}}));
        QCOMPARE(e.completedWithoutWholeFile, 0);
        QCOMPARE(e.completedSharingAFile, 0);
        QCOMPARE(e.filesOnDisk, records);
        QCOMPARE(e.hiddenCharactersInNames, 0);
        QCOMPARE(e.segmentsOverLimit, 0);
    }

    // A title full of marks and a NUL, and a 100-character title: the project folder is made.
    void hostileTitles() {
        const QString title = QStringLiteral("期中\u202E") + QChar(0) + QString(100, QChar(0x9898));
        const HarvestResult result = harvestAndDownload("1008", title);
        QCOMPARE(testsupport::outcomeOf(result), testsupport::Started);
        const Ending e = ending(1008, saveRoot->path());
        QCOMPARE(e.statuses, (QMap<int, int>{{1, 6}}));
        QCOMPARE(e.hiddenCharactersInNames, 0);
        QCOMPARE(e.segmentsOverLimit, 0);
    }

    // A class folder whose place is taken by a file: that record fails with the reason, the
    // others of the project are downloaded.
    void folderThatCannotBeMade() {
        const QJsonArray reports = server->makeReports("1007", 3);
        QJsonArray changed;
        for (int i = 0; i < 3; ++i) {
            QJsonObject r = reports.at(i).toObject();
            r.insert("filePath", i == 1 ? "一中/占用" : "一中/三班");
            changed.append(r);
        }
        server->setReports("1007", changed);
        QDir(saveRoot->path()).mkpath("少量报告/一中");
        QFile blocker(saveRoot->filePath("少量报告/一中/占用"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const HarvestResult result = harvestAndDownload("1007", QStringLiteral("少量报告"));
        QCOMPARE(testsupport::outcomeOf(result), testsupport::Started);
        const auto rows = records(kUser, 1007);
        const qint64 blockedId = qint64(changed.at(1).toObject().value("id").toDouble());
        QCOMPARE(rows.value(blockedId).status, DownloadStatus::Failed);
        const QString reason = rows.value(blockedId).errorMsg.value_or(QString());
        // A fixed reason: the refusal's text names the teacher's folders.
        QCOMPARE(reason, QStringLiteral("文件写入失败：无法创建文件夹"));
        QCOMPARE(ending(1007, saveRoot->path()).statuses, (QMap<int, int>{{1, 2}, {2, 1}}));
    }

    // The save folder's disk fills up during the downloads: what still fits is completed with
    // its whole file, the rest fails with "磁盘空间不足" and leaves nothing behind.
    void fullDisk() {
#ifdef Q_OS_WIN
        QSKIP("no small disk to fill on Windows: the full disk is a tmpfs mounted by root on Linux");
#endif
        const QString disk = saveRoot->filePath("small-disk");
        QVERIFY(QDir().mkpath(disk));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "lexoria-test", disk}) != 0)
            QSKIP("no tmpfs can be mounted here (needs root)");
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {disk}); });
        const HarvestResult result = harvestAndDownload("1001", QStringLiteral("期中作文"), disk);
        QCOMPARE(testsupport::outcomeOf(result), testsupport::Started);

        const Ending e = ending(1001, disk);
        QVERIFY2(e.statuses.value(1) > 0 && e.statuses.value(2) > 0,
                 qPrintable(QString::number(e.statuses.value(1))));
        QCOMPARE(e.statuses.value(1) + e.statuses.value(2), 120);
        QCOMPARE(e.completedWithoutWholeFile, 0);
        QCOMPARE(e.filesOnDisk, e.statuses.value(1));
        for (const DownloadRecord &r : records(kUser, 1001)) {
            if (r.status == DownloadStatus::Failed)
                QCOMPARE(r.errorMsg.value_or(QString()), QStringLiteral("磁盘空间不足"));
        }
    }

    // Another program holds the database's write lock for 3 s while the harvest writes: every
    // record lands and is downloaded. Held for good, the harvest says so.
    void databaseHeldDuringTheHarvest() {
        const QString path = DownloadDatabase::instance().databasePath();
        QVERIFY(runVoid(DownloadDatabase::instance().ensureOpen()).ok());
        sqlite3 *other = nullptr;
        QVERIFY(sqlite3_open(path.toUtf8().constData(), &other) == SQLITE_OK);
        QVERIFY(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK);
        QTimer::singleShot(3000, [other] { sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr); });
        HarvestResult result = harvestAndDownload("1001", QStringLiteral("期中作文"));
        QCOMPARE(testsupport::outcomeOf(result), testsupport::Started);
        QCOMPARE(ending(1001, saveRoot->path()).statuses, (QMap<int, int>{{1, 120}}));

        QVERIFY(freshDatabase(QStringLiteral("faults-held-%1").arg(testNumber)));
        DownloadDatabase::instance().setBusyTimeoutForTesting(20);
        QVERIFY(runVoid(DownloadDatabase::instance().ensureOpen()).ok());
        const QString second = DownloadDatabase::instance().databasePath();
        sqlite3 *holder = nullptr;
        QVERIFY(sqlite3_open(second.toUtf8().constData(), &holder) == SQLITE_OK);
        QVERIFY(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK);
        ReportHarvester harvester(project("1001", QStringLiteral("期中作文")), saveRoot->path());
        const Outcome<HarvestResult> failed = run(harvester.run());
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
        sqlite3_close(other);
        QVERIFY(failed.ok());
        QCOMPARE(testsupport::outcomeOf(*failed.value), testsupport::Failed);
        QVERIFY2(failed.value->refusal().reason.startsWith(QStringLiteral("数据库被占用")),
                 qPrintable(failed.value->refusal().reason));
        QCOMPARE(harvester.failedWrites(), 120); // one transaction: all of them or none
        QVERIFY(runVoid(DownloadDatabase::instance().closeForTesting()).ok());
    }

    // Records left at status 0 by a run that died: taken up, except the project the caller
    // runs itself; a project with a run under way is left to that run.
    void interruptedDownloadsAreTakenUp() {
        ReportHarvester first(project("1008", QStringLiteral("英语周测")), saveRoot->path());
        ReportHarvester second(project("1001", QStringLiteral("期中作文")), saveRoot->path());
        QCOMPARE(testsupport::outcomeOf(*run(first.run()).value), testsupport::Started);
        QCOMPARE(testsupport::outcomeOf(*run(second.run()).value), testsupport::Started);
        // Nobody started a run: as after a kill.
        const Outcome<int> skipping = run(interrupted::resumeDownloads(kUser, quickOptions(), 1001));
        QVERIFY2(skipping.ok(), qPrintable(skipping.error));
        QCOMPARE(*skipping.value, 6);
        QCOMPARE(ending(1008, saveRoot->path()).statuses, (QMap<int, int>{{1, 6}}));
        QCOMPARE(ending(1001, saveRoot->path()).statuses, (QMap<int, int>{{0, 120}}));

        const Outcome<int> all = run(interrupted::resumeDownloads(kUser, quickOptions()));
        QCOMPARE(*all.value, 120);
        QCOMPARE(ending(1001, saveRoot->path()).statuses, (QMap<int, int>{{1, 120}}));
        QCOMPARE(*run(interrupted::resumeDownloads(kUser, quickOptions())).value, 0);
    }
};

QTEST_GUILESS_MAIN(TestHarvestFaults)
#include "tst_harvest_faults.moc"
