// Links that stop working after their first use, or after a while: "重新下载出错" and the resume
// of an interrupted run ask the service for fresh links first, and go on with the stored ones
// where it cannot give them. The demo service's expiring links answer 403 to a used link.
#include "core/download/background_download_service.h"
#include "core/download/download_recovery.h"
#include "core/download/interrupted_downloads.h"
#include "core/download/report_harvester.h"
#include "demo_fixture.h"
#include "engine_fixture.h"
#include "harvest_outcome.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sqlite3.h>

using namespace engine_test;

namespace {

constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;

Project project(const QString &id, const QString &title) {
    Project item;
    item.id = id;
    item.title = title;
    item.subject = QStringLiteral("1");
    return item;
}

download::Options quickOptions() {
    download::Options options;
    options.retryDelaysMs.clear();
    return options;
}

QJsonObject fileObject(const DownloadRecord &record) {
    return QJsonDocument::fromJson(record.json.toUtf8()).object();
}

QString linkOf(const DownloadRecord &record) {
    return fileObject(record).value("linkUrl").toString();
}

// The served file a record's link names ("r103139.pdf").
QString servedName(const DownloadRecord &record) {
    return QUrl(linkOf(record)).fileName();
}

// The stored file object without its link: what a refresh must leave as it was.
QJsonObject withoutLink(const DownloadRecord &record) {
    QJsonObject file = fileObject(record);
    file.remove("linkUrl");
    return file;
}

// The records' datetime as a second program would write it, minutes before now (local time,
// as SQLite's default writes it).
bool setHarvestedMinutesAgo(qint64 projectId, int minutes) {
    if (!runVoid(DownloadDatabase::instance().closeForTesting()).ok())
        return false;
    sqlite3 *db = nullptr;
    const QByteArray path = DownloadDatabase::instance().databasePath().toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    const QByteArray at = QDateTime::currentDateTime().addSecs(-60 * qint64(minutes)).toString("yyyy-MM-dd HH:mm:ss").toUtf8();
    const QByteArray sql = "UPDATE download_list SET datetime = '" + at +
                           "' WHERE essay_id = " + QByteArray::number(projectId);
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK &&
                    sqlite3_changes(db) > 0;
    sqlite3_close_v2(db);
    return ok;
}

QSet<qint64> idsIn(const QList<QJsonValue> &bodies) {
    QSet<qint64> ids;
    for (const QJsonValue &body : bodies)
        for (const QJsonValue &id : body.toArray())
            ids.insert(qint64(id.toDouble()));
    return ids;
}

} // namespace

class TestFreshLinks : public QObject {
    Q_OBJECT

private:
    testsupport::DemoFixture server;
    std::unique_ptr<QTemporaryDir> saveRoot;
    int testNumber = 0;

    QString harvest(const QString &id, const QString &title) {
        ReportHarvester harvester(project(id, title), saveRoot->path());
        const Outcome<HarvestResult> result = run(harvester.run());
        if (!result.ok())
            return result.error;
        return testsupport::outcomeOf(*result.value) == testsupport::Started ? QString()
                                                                              : QStringLiteral("not started");
    }

    // How the refresh is made to fail ("" lets it work).
    void breakRefresh(const QString &how) {
        if (how == "refused")
            server->setSuccessFalse(demo::kPathRecovery, QStringLiteral("稍后再试"));
        else if (how == "status 500")
            server->setStatusForPath(demo::kPathRecovery, 500);
        else if (how == "ids missing")
            server->setRawResponse(demo::kPathRecovery, R"({"code":200,"success":true,"msg":"","data":[]})");
        else if (how == "not an array")
            server->setRawResponse(demo::kPathRecovery, R"({"code":200,"success":true,"msg":"","data":{}})");
        else if (how == "unreachable")
            useBaseUrl(closedPortBaseUrl());
    }

private slots:
    void initTestCase() { QVERIFY(freshStorage()); }

    void init() {
        const QString signedIn = server.startSignedIn();
        QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
        saveRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(freshDatabase(QStringLiteral("fresh-links-%1").arg(++testNumber)));
    }

    void cleanup() {
        server.stop();
        saveRoot.reset();
    }

    // Project 1008 downloaded with links that work once; three files answer 404 on the first
    // try, which uses their links up. The re-download then asks for fresh links for the
    // failed records and completes them; where it gets none, the stored links are tried and
    // answer 403 again, unless the service stopped expiring them.
    void retryAfterLinksExpired_data() {
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<bool>("expiring"); // links still expire at the re-download
        QTest::addColumn<bool>("fresh");    // the failed records get new links
        QTest::addColumn<int>("completed");
        QTest::newRow("fresh links") << "" << true << true << 6;
        QTest::newRow("refresh refused: 403 again") << "refused" << true << false << 3;
        QTest::newRow("refresh answers 500: 403 again") << "status 500" << true << false << 3;
        QTest::newRow("ids missing from the answer: 403 again") << "ids missing" << true << false << 3;
        QTest::newRow("answer not a list: 403 again") << "not an array" << true << false << 3;
        QTest::newRow("service unreachable: 403 again") << "unreachable" << true << false << 3;
        QTest::newRow("refresh refused, stored links work") << "refused" << false << false << 6;
    }
    void retryAfterLinksExpired() {
        QFETCH(QString, refresh);
        QFETCH(bool, expiring);
        QFETCH(bool, fresh);
        QFETCH(int, completed);

        server->setExpiringLinks(true);
        QCOMPARE(harvest("1008", QStringLiteral("英语周测")), QString());
        const QMap<qint64, DownloadRecord> harvested = records(kUser, 1008);
        QCOMPARE(harvested.size(), 6);
        QSet<qint64> failing;
        for (const DownloadRecord &record : harvested) {
            QVERIFY2(QUrl(linkOf(record)).query().startsWith("token="), qPrintable(linkOf(record)));
            if (failing.size() < 3) {
                failing.insert(record.id);
                server->failFile(servedName(record), 404);
            }
        }
        BackgroundDownloadService first(1008, DownloadStatus::Downloading, quickOptions());
        const Outcome<int> firstRun = run(first.startDownloadFromLocalDb());
        QVERIFY2(firstRun.ok(), qPrintable(firstRun.error));
        QCOMPARE(*firstRun.value, 6);
        const QMap<qint64, DownloadRecord> before = records(kUser, 1008);
        for (const DownloadRecord &record : before) {
            QCOMPARE(int(record.status), int(failing.contains(record.id) ? DownloadStatus::Failed : DownloadStatus::Completed));
            server->failFile(servedName(record), 0);
        }

        server->setExpiringLinks(expiring);
        breakRefresh(refresh);
        server->resetCounters();
        RestartDownload restart(kUser, 1008, quickOptions());
        const Outcome<RestartDownload::Counts> counts = run(restart.run([] { return true; }));
        QCOMPARE(server.pointClient(), QString());
        QVERIFY2(counts.ok(), qPrintable(counts.error));
        QCOMPARE(counts.value->retried, 3);

        // One chunk of the failed records' ids, whatever came of it.
        const QList<QJsonValue> asked = server->receivedBodies(demo::kPathRecovery);
        if (refresh == "unreachable") {
            QVERIFY(asked.isEmpty());
        } else {
            QVERIFY(!asked.isEmpty());
            for (const QJsonValue &body : asked)
                QCOMPARE(idsIn({body}), failing);
        }

        const QMap<qint64, DownloadRecord> after = records(kUser, 1008);
        int done = 0;
        for (const DownloadRecord &record : after) {
            const DownloadRecord &was = before.value(record.id);
            // The path is the record's own: folder and name stay whatever the link.
            QCOMPARE(record.folder, was.folder);
            QCOMPARE(record.fileName, was.fileName);
            QCOMPARE(withoutLink(record), withoutLink(was));
            QCOMPARE(servedName(record), servedName(was));
            const bool relinked = linkOf(record) != linkOf(was);
            QCOMPARE(relinked, fresh && failing.contains(record.id));
            if (record.status == DownloadStatus::Completed) {
                ++done;
                QCOMPARE(readAll(record.folder + "/" + record.fileName), demo::makePdf(servedName(record), 16 * 1024));
            } else {
                QCOMPARE(int(record.status), int(DownloadStatus::Failed));
                QVERIFY2(record.errorMsg.value_or(QString()).contains("403"),
                         qPrintable(record.errorMsg.value_or("<null>")));
            }
        }
        QCOMPARE(done, completed);
    }

    // Records left pending by a run that ended: those harvested more than an hour ago get fresh
    // links before the resume takes them up, 20 ids a request; younger ones go with the links
    // they have. Project 1001's 120 records; with expiring links on, their stored links (handed
    // out before the switch) no longer work.
    void resumeRefreshesOldLinks_data() {
        QTest::addColumn<int>("minutesAgo");
        QTest::addColumn<bool>("expiring");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("completed");
        QTest::newRow("two hours old: fresh links") << 120 << true << "" << 6 << 120;
        QTest::newRow("an hour and a minute old: fresh links") << 61 << true << "" << 6 << 120;
        QTest::newRow("ten minutes old: stored links") << 10 << false << "" << 0 << 120;
        QTest::newRow("two hours old, refresh refused: stored links") << 120 << true << "refused" << 6 << 0;
        QTest::newRow("two hours old, refresh refused, stored links work") << 120 << false << "refused" << 6 << 120;
    }
    void resumeRefreshesOldLinks() {
        QFETCH(int, minutesAgo);
        QFETCH(bool, expiring);
        QFETCH(QString, refresh);
        QFETCH(int, requests);
        QFETCH(int, completed);

        QCOMPARE(harvest("1001", QStringLiteral("期中作文")), QString());
        QVERIFY(setHarvestedMinutesAgo(1001, minutesAgo));
        const QMap<qint64, DownloadRecord> before = records(kUser, 1001);
        QCOMPARE(before.size(), 120);

        server->setExpiringLinks(expiring);
        breakRefresh(refresh);
        server->resetCounters();
        const Outcome<int> resumed = run(interrupted::resumeDownloads(kUser, quickOptions()));
        QVERIFY2(resumed.ok(), qPrintable(resumed.error));
        QCOMPARE(*resumed.value, 120);

        const QList<QJsonValue> asked = server->receivedBodies(demo::kPathRecovery);
        QCOMPARE(asked.size(), requests);
        for (const QJsonValue &body : asked)
            QCOMPARE(body.toArray().size(), int(recovery::chunkSize));
        if (requests > 0)
            QCOMPARE(idsIn(asked), QSet<qint64>(before.keyBegin(), before.keyEnd()));

        const bool fresh = requests > 0 && refresh.isEmpty();
        int done = 0;
        for (const DownloadRecord &record : records(kUser, 1001)) {
            const DownloadRecord &was = before.value(record.id);
            QCOMPARE(record.folder, was.folder);
            QCOMPARE(record.fileName, was.fileName);
            QCOMPARE(withoutLink(record), withoutLink(was));
            QCOMPARE(linkOf(record) != linkOf(was), fresh);
            if (record.status == DownloadStatus::Completed) {
                ++done;
                QCOMPARE(readAll(record.folder + "/" + record.fileName),
                         demo::makePdf(servedName(record), 24 * 1024, record.studentName));
            } else {
                QVERIFY2(record.errorMsg.value_or(QString()).contains("403"),
                         qPrintable(record.errorMsg.value_or("<null>")));
            }
        }
        QCOMPARE(done, completed);
    }
};

QTEST_GUILESS_MAIN(TestFreshLinks)
#include "tst_fresh_links.moc"
