/*
 * Drives a report harvest, the filling in of records that have no PDF, and the restart sequence
 * against a demo service, then compares the requests the service received with the database rows
 * and files left behind. Before each test the service is started and signed in and a new save
 * folder and database are made, so tests share the fixture members but no records. Harvest tests
 * let ReportHarvester write the rows; recovery and restart tests plant their own rows with
 * insert() and script the service's answers. Faults and answers have to be set on the server
 * before the run under test starts, and rows are read once it has ended.
 */
#include "harvest_outcome.h"
#include "core/download/download_recovery.h"
#include "core/download/report_harvester.h"
#include "core/api/http_client.h"
#include "core/download/background_download_service.h"
#include "core/export/project_export.h"
#include "core/projects/project_list.h"
#include "core/signin/auth_service.h"
#include "core/storage/preference_keys.h"
#include "demo_fixture.h"
#include "engine_fixture.h"
#include "record_builder.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace engine_test;

namespace {

// The id the demo service signs in with; init() checks that the storage holds the same one, since
// rows are looked up by it.
constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;
constexpr qint64 kOwnProject = 4242; // records made by the tests themselves

Project project(const QString &id, const QString &title) {
    Project item;
    item.id = id;
    item.title = title;
    item.subject = "1";
    return item;
}

// The frame around a raw answer. "code" stays 200 and "msg" empty whatever success says, so
// answers built here differ only in success and data.
QByteArray envelope(bool success, const QJsonValue &data) {
    return QJsonDocument(QJsonObject{{"code", 200}, {"success", success}, {"msg", ""}, {"data", data}})
        .toJson(QJsonDocument::Compact);
}

// The default is Undefined and not null, so leaving the argument out gives a report with no
// "pdfFile" key, while an explicit null would be sent as null. The student number follows from the
// id (2 gives S2), which lets a test predict file names made with it.
QJsonObject reportRecord(qint64 id, const QJsonValue &pdfFile = QJsonValue(QJsonValue::Undefined)) {
    QJsonObject r{{"id", id},
                  {"studentNo", QStringLiteral("S%1").arg(id)},
                  {"studentName", "甲"},
                  {"className", "一班"},
                  {"schoolName", "一中"},
                  {"filePath", "一中/一班"}};
    if (!pdfFile.isUndefined())
        r.insert("pdfFile", pdfFile);
    return r;
}

// Plants a row of kOwnProject without a harvest; true when the builder returns an empty text.
// Statuses as the tests use them: 0 waiting for the pending run, 1 downloaded, 2 failed, 3 without
// a PDF. The student is named 旧名字 so that a recovery that replaces the name can be told from one
// that leaves it.
bool insert(qint64 id, int status, const QString &json, const QString &folder, const QString &name) {
    return testsupport::RecordBuilder(id)
        .studentNo(QStringLiteral("S%1").arg(id))
        .project(kOwnProject, QStringLiteral("自建"))
        .user(kUser)
        .status(status)
        .student(QStringLiteral("旧名字"))
        .inClass(QStringLiteral("一班"))
        .subject(QStringLiteral("1"))
        .pdf(json)
        .savedAs(folder, name)
        .insert()
        .isEmpty();
}

// A status that no row has gets no key. Comparing the whole map with {{1, 7}} therefore proves two
// things: seven rows are done, and no row is in another state.
QMap<int, int> statusCounts(const QMap<qint64, DownloadRecord> &rows) {
    QMap<int, int> counts;
    for (const DownloadRecord &row : rows)
        counts[int(row.status)]++;
    return counts;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test slot, and again for each row of a
// _data slot, so a test can rely on an empty database and may leave server faults or changed
// storage behind for the next start to replace.
class TestHarvestRecovery : public QObject {
    Q_OBJECT

private:
    testsupport::DemoFixture server; // the demo service; server-> reaches its switches
    // Owned by the fixture: made in init() and deleted in cleanup(), which also removes the folder
    // on disk with the files downloaded into it.
    QTemporaryDir *saveRoot = nullptr;
    // Counted up before each test or data row, so that no two of them open a database of the same
    // name.
    int testNumber = 0;

    // The absolute form in which links are stored. It is built from the base URL at the time of
    // the call, so the service must be running. Answers may carry "/files/rec.pdf";
    // recoveryInChunks expects the stored link to equal this.
    QString link(const QString &file) const { return server->baseUrl() + "files/" + file; }
    // A stored file object with just the name and the link, which is enough for a run to fetch the
    // file and, where the row has no file name, to name it.
    QString pdfJson(const QString &fileName, const QString &file) const {
        return compactJson(QJsonObject{{"fileName", fileName}, {"linkUrl", link(file)}});
    }

    Outcome<HarvestResult> harvest(ReportHarvester &harvester) { return run(harvester.run()); }

    // The pending run does not linger between its reads.
    static download::Options quickOptions() {
        download::Options options;
        options.retryDelaysMs.clear();
        return options;
    }

private slots:
    void initTestCase() {
        QVERIFY(freshStorage());
    }

    // Signing in comes first because it puts the token and the user id into the storage, and the
    // harvest needs both. As this is repeated each time, a test may wipe the storage, as
    // harvestWithoutUserIdWritesNothing does.
    void init() {
        const QString signedIn = server.startSignedIn();
        QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
        QCOMPARE(StorageService::getInt(prefkey::userId), std::optional<qint64>(kUser));
        saveRoot = new QTemporaryDir;
        QVERIFY(freshDatabase(QStringLiteral("harvest-%1").arg(++testNumber)));
    }

    void cleanup() {
        server.stop();
        delete saveRoot;
    }

    // 120 reports at 50 a page take three requests, for 50, 50 and 20 reports.
    void harvestsEveryPage() {
        ReportHarvester harvester(project("1001", "期中作文"), saveRoot->path());
        // The spies have to be attached before the run, as the first signal (0 of 0) is sent
        // before the total is known.
        QSignalSpy progress(&harvester, &ReportHarvester::progress);
        QSignalSpy students(&harvester, &ReportHarvester::students);
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Started);
        QCOMPARE(testsupport::recordsOf(*result.value), 120);
        QCOMPARE(harvester.failedWrites(), 0);

        // The sort below begins at the second body, so index 0 stays the one that arrived first
        // and the comparison still fails if page 1 was not asked for first.
        QList<QJsonValue> bodies = server->receivedBodies(demo::kPathReports);
        QCOMPARE(bodies.size(), 3);
        // Page 1 goes alone (it tells the total); the pages after it are asked side by side and
        // reach the service in any order.
        std::sort(bodies.begin() + 1, bodies.end(), [](const QJsonValue &a, const QJsonValue &b) {
            return a.toObject().value("currentPage").toInt() < b.toObject().value("currentPage").toInt();
        });
        for (int page = 1; page <= 3; ++page)
            QCOMPARE(bodies.at(page - 1),
                     QJsonValue(QJsonObject{{"currentPage", page},
                                            {"pageSize", 50},
                                            {"filter", QJsonObject{{"aiWritingProjectId", "1001"}}}}));
        QList<QPair<int, int>> seen;
        for (const auto &signal : progress)
            seen.append({signal.at(0).toInt(), signal.at(1).toInt()});
        // Page 1 tells the total; pages 2 and 3 come together.
        QCOMPARE(seen, (QList<QPair<int, int>>{{0, 0}, {50, 120}, {120, 120}}));
        // A total of 0 means that it is not known yet, hence a text without numbers.
        QCOMPARE(ReportHarvester::progressText(0, 0), QStringLiteral("正在获取总数..."));
        QCOMPARE(ReportHarvester::progressText(50, 120), QStringLiteral("已下载 50 / 120 条"));
        // The students are announced once with the full list of 120, not page by page.
        QCOMPARE(students.size(), 1);
        const QStringList entries = students.last().at(0).toStringList();
        QCOMPARE(entries.size(), 120);
        QVERIFY2(entries.first().contains(QStringLiteral("（S")), qPrintable(entries.first()));

        // A harvest stores the links, names the files and makes the folders, but transfers
        // nothing: all rows wait with status 0 for a separate run.
        const auto rows = records(kUser, 1001);
        QCOMPARE(rows.size(), 120);
        QCOMPARE(statusCounts(rows), (QMap<int, int>{{0, 120}}));
        const QString projectFolder = QDir(saveRoot->path()).filePath("期中作文");
        for (const DownloadRecord &row : rows) {
            // Joined with the platform's separator below the save folder.
            const QString folder = QDir::fromNativeSeparators(row.folder);
            // The slash after the project folder matters: without it, a sibling folder whose name
            // merely begins with the title would pass too.
            QVERIFY2(folder.startsWith(projectFolder + "/") && QFileInfo(folder).isDir(), qPrintable(folder));
            QVERIFY(row.fileName.endsWith(".pdf"));
            const QJsonObject pdf = QJsonDocument::fromJson(row.json.toUtf8()).object();
            QVERIFY(pdf.value("linkUrl").toString().startsWith(server->baseUrl()));
            QCOMPARE(row.title, QStringLiteral("期中作文"));
        }
    }

    // Each report's "schoolName" is kept in school_name as the service sent it (NULL when it sent
    // none) and fills the export's 学校 column.
    void harvestKeepsSchools_data() {
        QTest::addColumn<QStringList>("sent");   // per report; "<absent>", "<null>" stand for those
        QTest::addColumn<QStringList>("stored"); // "<null>": NULL
        QTest::newRow("two schools") << QStringList{"一中", "二中", "一中"}
                                     << QStringList{"一中", "二中", "一中"};
        QTest::newRow("absent, null, blank")
            << QStringList{"<absent>", "<null>", ""} << QStringList{"<null>", "<null>", ""};
    }
    // Rewrites "schoolName" in generated reports, harvests them, and follows the value through the
    // database into the exported table.
    void harvestKeepsSchools() {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, stored);
        QJsonArray reports = server->makeReports("1001", int(sent.size()));
        // Rows are keyed by record id while the test data goes by position, so the ids are kept in
        // sending order to match the two.
        QList<qint64> ids;
        for (int i = 0; i < sent.size(); ++i) {
            // This is a copy of the array's element; the changes reach the service only through
            // the replace() at the end of the loop.
            QJsonObject report = reports.at(i).toObject();
            ids << qint64(report.value("id").toDouble());
            if (sent.at(i) == "<absent>")
                report.remove("schoolName");
            else if (sent.at(i) == "<null>")
                report.insert("schoolName", QJsonValue::Null);
            else
                report.insert("schoolName", sent.at(i));
            reports.replace(i, report);
        }
        server->setReports("1001", reports);
        ReportHarvester harvester(project("1001", "期中作文"), saveRoot->path());
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Started);
        const auto rows = records(kUser, 1001);
        QCOMPARE(rows.size(), sent.size());
        // NULL and a blank text must stay apart here: value_or turns only NULL into "<null>", so a
        // stored "" is compared as "".
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(rows.value(ids.at(i)).schoolName.value_or("<null>"), stored.at(i));

        const excel::ExportProject exported{kUser, 1001, QStringLiteral("期中作文"), QStringLiteral("1")};
        const auto written =
            run(excel::exportProject(exported, saveRoot->path(), QDateTime::currentDateTime()));
        // There are two layers to check: ok() says that the export ended without an exception, and
        // the inner optional holds the path of the written file, which is read next.
        QVERIFY2(written.ok() && *written.value, qPrintable(written.error));
        const QString html = QString::fromUtf8(readAll(**written.value));
        // Columns 序号, 作文ID, 记录id, 标题, 学科, 学校, ...: the school by record id.
        QMap<qint64, QString> schoolOf;
        // The match is non-greedy and the dot also takes line breaks, so each row is found by
        // itself even if it spans lines; a greedy one would run from the first <tr> to the last
        // </tr>.
        const QRegularExpression row(QStringLiteral("<tr>(.*?)</tr>"),
                                     QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpression cell(QStringLiteral("<td>(.*?)</td>"),
                                      QRegularExpression::DotMatchesEverythingOption);
        for (auto rows = row.globalMatch(html); rows.hasNext();) {
            QStringList cells;
            for (auto cells_ = cell.globalMatch(rows.next().captured(1)); cells_.hasNext();)
                cells << cells_.next().captured(1);
            // Rows with fewer than six plain <td> cells have no school column, and at(5) would be
            // out of range. A heading set in <td> would land under key 0, as its text is no
            // number, and fail the size check below.
            if (cells.size() > 5)
                schoolOf.insert(cells.at(2).toLongLong(), cells.at(5));
        }
        QCOMPARE(schoolOf.size(), sent.size());
        // The export does not keep the difference the database makes: NULL and a blank school both
        // come out as an empty cell.
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(schoolOf.value(ids.at(i)), stored.at(i) == "<null>" ? QString() : stored.at(i));
    }

    void harvestOutcomes_data() {
        QTest::addColumn<QString>("projectId");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("withoutPdf");
        QTest::newRow("one of three has a PDF") << "1007" << int(testsupport::Started) << 1 << 2;
        QTest::newRow("no reports at all") << "1006" << int(testsupport::NothingToDownload) << 0 << 0;
        QTest::newRow("no report has a PDF") << "1003" << int(testsupport::NothingToDownload) << 0 << 5;
    }

    // NothingToDownload does not mean that nothing was written: project 1003 still leaves five
    // rows with status 3, while 1006 leaves none. The records counted are those with and without a
    // PDF together, 1 + 2 = 3 for project 1007. One request is made even for an empty project,
    // because the total comes with page 1.
    void harvestOutcomes() {
        QFETCH(QString, projectId);
        QFETCH(int, outcome);
        QFETCH(int, pending);
        QFETCH(int, withoutPdf);
        ReportHarvester harvester(project(projectId, "项目"), saveRoot->path());
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(int(testsupport::outcomeOf(*result.value)), outcome);
        QCOMPARE(testsupport::recordsOf(*result.value), pending + withoutPdf);
        QCOMPARE(server->receivedBodies(demo::kPathReports).size(), 1);
        const auto rows = records(kUser, projectId.toLongLong());
        QCOMPARE(statusCounts(rows).value(0), pending);
        QCOMPARE(statusCounts(rows).value(3), withoutPdf);
        for (const DownloadRecord &row : rows) { // folders are made for reports without a PDF too
            QVERIFY(QFileInfo(row.folder).isDir());
            // Without a PDF there is neither a file object nor a name to store; a later recovery
            // fills in both.
            if (int(row.status) == 3) {
                QCOMPARE(row.json, QString());
                QCOMPARE(row.fileName, QString());
            }
        }
    }

    // Refused is kept for an answer in which the service itself says success false; broken data,
    // HTTP errors and exceeded limits all end as Failed.
    void harvestFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::newRow("list not an array") << "list" << int(testsupport::Failed);
        QTest::newRow("record without integer id") << "id" << int(testsupport::Failed);
        QTest::newRow("fileName not a text") << "fileName" << int(testsupport::Failed);
        QTest::newRow("className missing") << "className" << int(testsupport::Failed);
        QTest::newRow("error on page 3") << "page3" << int(testsupport::Failed);
        QTest::newRow("success false") << "refused" << int(testsupport::Refused);
        QTest::newRow("page longer than asked for") << "long" << int(testsupport::Failed);
        QTest::newRow("every page the same reports") << "circle" << int(testsupport::Failed);
        QTest::newRow("answer over the size limit") << "huge" << int(testsupport::Failed);
    }

    // The harvest ends at the fault with its reason, and writes nothing: all records or none.
    void harvestFailures() {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QString projectId = "1007";
        const QJsonObject pdf{{"id", 1}, {"fileName", "a"}, {"linkUrl", "/files/a.pdf"}};
        // Valid reports stand before and after the one that may be spoilt, so a harvest that wrote
        // records as it read them would leave rows behind and fail the check for none.
        QJsonArray reports{reportRecord(1, pdf), reportRecord(2)};
        QJsonObject bad = reportRecord(3, pdf);
        if (fault == "list") {
            server->setRawResponse(demo::kPathReports,
                                   envelope(true, QJsonObject{{"list", QJsonObject()}, {"total", 1}}));
        } else if (fault == "id") {
            // Digits in a text do not count as an id here, so "3" ends the harvest, whereas the
            // recovery accepts "801" (see recoveryAnswerQuirks).
            bad.insert("id", "3");
        } else if (fault == "fileName") {
            bad.insert("pdfFile", QJsonObject{{"fileName", 5}, {"linkUrl", "/files/a.pdf"}});
        } else if (fault == "className") {
            bad.remove("className");
        } else if (fault == "page3") {
            // Project 1007 fits on one page; 1001 with its 120 reports has a third page that can
            // fail. Pages already received must then be dropped as well.
            projectId = "1001";
            server->failReportPage(projectId, 3, 500);
        } else if (fault == "refused") {
            server->setSuccessFalse(demo::kPathReports, "无权限");
        } else if (fault == "long" || fault == "circle") {
            // 51 reports on a page of 50; or the same 50 on every page under a total of 10^9.
            QJsonArray page;
            // "long" states a total that agrees with its 51 reports, so only the page length is
            // wrong. In "circle" each page has a proper length, but the total would call for
            // 1000000000 / 50 = 20 million pages; only noticing the repeated ids ends it.
            for (int id = 1; id <= (fault == "long" ? 51 : 50); ++id)
                page.append(reportRecord(id, pdf));
            const int total = fault == "long" ? 51 : 1000000000;
            server->setRawResponse(demo::kPathReports,
                                   envelope(true, QJsonObject{{"list", page}, {"total", total}}));
        } else if (fault == "huge") {
            // Letters that do not compress: the limit is ours, not Qt's guard against
            // decompression bombs.
            HttpClient::Settings limited;
            // init() takes a whole Settings object, so the current base URL is carried over;
            // otherwise the request would not reach the demo service.
            limited.baseUrl = HttpClient::baseUrl();
            limited.maxAnswerBytes = 1024 * 1024; // the mechanism, without 32 MB on the wire
            HttpClient::init(limited);
            // 2 MB, twice the limit set above. The bytes start uninitialized, and the loop below
            // writes each of them.
            QByteArray padding(2 * 1024 * 1024, Qt::Uninitialized);
            // The fixed seed makes the same bytes on every run.
            quint32 seed = 12345;
            for (char &c : padding) {
                // Unsigned arithmetic wraps at 2^32, which is well defined. The upper half is used
                // because the low bits of such a generator repeat quickly and would compress. The
                // first step gives 3554416254; its upper half is 54236, and 54236 % 62 = 48 picks
                // "W". Letters and digits also need no escaping inside the JSON text.
                seed = seed * 1103515245u + 12345u;
                c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(seed >> 16) % 62];
            }
            // Apart from its size this is a valid answer with an empty list, which would otherwise
            // count as nothing to download and not as Failed.
            server->setRawResponse(demo::kPathReports,
                                   R"({"code":200,"success":true,"data":{"list":[],"total":0,"pad":")" + padding +
                                       R"("}})");
        }
        reports.append(bad);
        reports.append(reportRecord(4, pdf));
        // Project 1001 keeps the service's own 120 reports; replacing them by these four would
        // leave no page 3 to fail.
        if (projectId == "1007")
            server->setReports(projectId, reports);

        ReportHarvester harvester(project(projectId, "项目"), saveRoot->path());
        const Outcome<HarvestResult> result = harvest(harvester);
        // A harvest that fails still returns a value: the fault arrives as an outcome with a
        // reason for the user, not as an exception.
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(int(testsupport::outcomeOf(*result.value)), outcome);
        const QString reason = result.value->refusal().reason;
        if (fault == "refused")
            QCOMPARE(reason, QStringLiteral("无权限"));
        else if (fault == "long")
            QCOMPARE(reason, QStringLiteral("服务返回的一页报告超过 50 条（第 1 页），已停止"));
        else if (fault == "circle")
            QCOMPARE(reason, QStringLiteral("服务重复返回已收到的报告（第 2 页），已停止"));
        else if (fault == "page3")
            QCOMPARE(reason, QStringLiteral("第 3 页获取失败（HTTP 500）"));
        else if (fault == "huge")
            QCOMPARE(reason, QStringLiteral("第 1 页获取失败（%1）").arg(HttpClient::tooLargeText(1024 * 1024)));
        else
            QVERIFY(!reason.isEmpty());
        QCOMPARE(records(kUser, projectId.toLongLong()).size(), 0);
        QCOMPARE(testsupport::recordsOf(*result.value), 0);
        // Page 1, then pages 2 to 5 side by side; the circle is seen on page 2.
        if (fault == "circle")
            QCOMPARE(server->receivedBodies(demo::kPathReports).size(), 1 + download::ReportListFetch::pagesAtOnce);

    }

    // A project page holds at most the six asked for; a longer one is refused as a whole.
    void projectPageLongerThanAskedForIsRefused() {
        // One more than a page may hold, seven. The total matches the list, so the length is the
        // only thing wrong.
        QJsonArray list;
        for (int id = 1; id <= projects::pageSize + 1; ++id)
            list.append(QJsonObject{{"id", QString::number(id)}, {"title", "项目"}, {"subject", "1"}});
        server->setRawResponse(demo::kPathProjects,
                               envelope(true, QJsonObject{{"list", list}, {"total", list.size()}}));
        const Outcome<projects::ListPage> page = run(projects::fetchPage(1, nullptr));
        QVERIFY(!page.ok());
        // Unlike the harvest, fetchPage reports a bad page as an exception kept in the Outcome; it
        // is thrown again here to check its type.
        QVERIFY_THROWS_EXCEPTION(TypeError, std::rethrow_exception(page.exception));
        QCOMPARE(page.error, QStringLiteral("服务返回的一页项目超过 6 个"));
    }

    void harvestWithoutUserIdWritesNothing() {
        // The token is saved across the wipe and put back, so that only the missing user id can be
        // what stops the harvest.
        const QString token = StorageService::getString(prefkey::accessToken);
        QVERIFY(freshStorage()); // signed in at the service, but no user id stored
        StorageService::setString(prefkey::accessToken, token);
        ReportHarvester harvester(project("1007", "少量报告"), saveRoot->path());
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY(result.ok());
        QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Failed);
        QVERIFY(records(kUser, 1007).isEmpty());
        // Also looks under user 0, where rows would end up if a missing id were taken as zero.
        QVERIFY(records(0, 1007).isEmpty());
    }

    // The last argument is asked whether the caller is still there, and here it says no from the
    // start. Page 1 is requested all the same, but no further page follows and nothing is written.
    void harvestEndsWhenTheCallerLeaves() {
        ReportHarvester harvester(project("1001", "期中作文"), saveRoot->path(), nullptr,
                                  [] { return false; });
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY(result.ok());
        QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Closed);
        QCOMPARE(testsupport::recordsOf(*result.value), 0);
        QCOMPARE(server->receivedBodies(demo::kPathReports).size(), 1);
        QVERIFY(records(kUser, 1001).isEmpty());
    }

    // The whole road over https with the service's self-signed certificate trusted: sign-in,
    // harvest, then the pending run the caller starts.
    void harvestAndDownloadOverHttps() {
        if (!demo::DemoServer::tlsAvailable())
            QSKIP("the demo service of this build has no TLS (cpp-httplib without OpenSSL on Windows)");
        QTemporaryDir certDir;
        QString cert, key;
        if (!makeCertificate(certDir.path(), &cert, &key))
            QSKIP("openssl cannot make a certificate here");
        testsupport::DemoFixture::Options tls;
        tls.certFile = cert;
        tls.keyFile = key;
        // init() has already started the service without a certificate; this starts it again with
        // TLS and signs in anew, so that the harvest below goes over https.
        const QString signedIn = server.startSignedIn(tls);
        QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));

        ReportHarvester harvester(project("1008", "英语周测"), saveRoot->path());
        const Outcome<HarvestResult> result = harvest(harvester);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Started);
        QCOMPARE(testsupport::recordsOf(*result.value), 6);

        download::Options options = quickOptions();
        // The file transfers take the certificate to trust from their own options; without it a
        // self-signed one would not pass verification.
        options.caCertificateFile = cert;
        BackgroundDownloadService service(1008, DownloadStatus::Downloading, options);
        const Outcome<int> taken = run(service.startDownloadFromLocalDb());
        QVERIFY2(taken.ok(), qPrintable(taken.error));
        // The number of records taken up, not of those that succeeded; that they succeeded is
        // shown by the status counts below.
        QCOMPARE(*taken.value, 6);
        const auto rows = records(kUser, 1008);
        QCOMPARE(statusCounts(rows), (QMap<int, int>{{1, 6}}));
        for (const DownloadRecord &row : rows)
            QVERIFY(QFileInfo(row.folder + "/" + row.fileName).size() > 0);
    }

    // 45 records without a PDF: requests of 20, 20 and 5 ids in the records' order; only
    // answers with a non-empty PDF file object fill a record.
    void recoveryInChunks() {
        for (int i = 0; i < 45; ++i)
            QVERIFY(insert(700000 + i, 3, "", saveRoot->filePath("x"), ""));
        const Outcome<QList<DownloadRecord>> before =
            run(DownloadDatabase::instance().getDownloadsByUserIdAndStatus(kUser, kOwnProject,
                                                                           DownloadStatus::Unavailable));
        QVERIFY(before.ok());
        // The order is read back from the database and not assumed to be that of insertion,
        // because the id lists in the requests are compared element by element.
        QList<qint64> order;
        for (const DownloadRecord &row : *before.value)
            order.append(row.id);

        QJsonArray answers;
        QSet<qint64> expected;
        for (int i = 0; i < order.size(); ++i) {
            const qint64 id = order.at(i);
            // The records fall into three groups of 15: i % 3 == 0 is answered with a file and
            // filled, 1 gets an empty file object, and 2 is missing from the answer. The last two
            // stay as they are.
            if (i % 3 == 0) {
                QJsonObject file{{"linkUrl", "/files/rec.pdf"}};
                // The fourth record gets a link alone, which is enough to fill it; its name is
                // then made from its own id, as "ry_<id>.pdf".
                if (i != 3) {
                    file.insert("id", 5000 + i);
                    file.insert("fileName", QStringLiteral("rec%1").arg(id));
                }
                answers.append(QJsonObject{{"id", id}, {"studentName", "新名字"}, {"pdfFile", file}});
                expected.insert(id);
            } else if (i % 3 == 1) {
                answers.append(QJsonObject{{"id", id}, {"pdfFile", QJsonObject()}});
            }
        }
        server->setRecoveryReports(answers);

        const Outcome<int> filled = run(recovery::recoverUnavailableDownloads(kUser, kOwnProject, nullptr));
        QVERIFY2(filled.ok(), qPrintable(filled.error));
        QCOMPARE(*filled.value, 15);

        const QList<QJsonValue> bodies = server->receivedBodies(demo::kPathRecovery);
        QCOMPARE(bodies.size(), 3);
        for (int chunk = 0; chunk < 3; ++chunk) {
            QJsonArray ids;
            // mid() stops at the end of the list, so the third chunk, from index 40, has the
            // remaining 5 ids.
            for (qint64 id : order.mid(chunk * 20, 20))
                ids.append(id);
            QCOMPARE(bodies.at(chunk).toArray(), ids);
        }
        const auto rows = records(kUser, kOwnProject);
        for (const DownloadRecord &row : rows) {
            const qint64 id = row.id;
            QCOMPARE(row.folder, saveRoot->filePath("x"));
            if (!expected.contains(id)) {
                QCOMPARE(int(row.status), 3);
                QCOMPARE(row.studentName, QStringLiteral("旧名字"));
                continue;
            }
            // A filled record goes back to waiting: the recovery stores the link and the name but
            // does not fetch the file.
            QCOMPARE(int(row.status), 0);
            QCOMPARE(row.studentName, QStringLiteral("新名字"));
            QCOMPARE(row.studentNo, QStringLiteral("S%1").arg(id)); // absent: unchanged
            const QString name =
                id == order.at(3) ? QStringLiteral("ry_%1.pdf").arg(id) : QStringLiteral("rec%1.pdf").arg(id);
            QCOMPARE(row.fileName, name);
            const QJsonObject json = QJsonDocument::fromJson(row.json.toUtf8()).object();
            // The service sent a path beginning with "/files/"; it is stored as an absolute
            // address.
            QCOMPARE(json.value("linkUrl").toString(), link("rec.pdf"));
        }
    }

    // Answers that repeat ids (the later one counts), name ids that were not asked for, are
    // not objects or carry ids that are no integers.
    void recoveryAnswerQuirks() {
        QVERIFY(insert(801, 3, "", saveRoot->filePath("q"), ""));
        QVERIFY(insert(802, 3, "", saveRoot->filePath("q"), ""));
        QVERIFY(insert(803, 3, "", saveRoot->filePath("q"), ""));
        // Record 801 first has no file, then one under the id "801" in text form, which counts: it
        // is the only one filled, and the slash in "a/1" becomes "_" in the file name. Record 802
        // has a file first and an empty object later, so it stays without. "8o3" is no number,
        // which leaves 803 unanswered, and 999 must not create a row.
        const QJsonArray answer{
            QJsonObject{{"id", 801}, {"pdfFile", QJsonObject()}},
            QJsonObject{{"id", 802}, {"pdfFile", QJsonObject{{"fileName", "b"}}}},
            QJsonObject{{"id", 999}, {"pdfFile", QJsonObject{{"fileName", "z"}}}},
            "not an object",
            QJsonObject{{"id", "8o3"}, {"pdfFile", QJsonObject{{"fileName", "c"}}}},
            QJsonObject{{"id", "801"}, {"pdfFile", QJsonObject{{"fileName", "a/1"}}}},
            QJsonObject{{"id", 802}, {"pdfFile", QJsonObject()}},
        };
        server->setRawResponse(demo::kPathRecovery, envelope(true, answer));
        const Outcome<int> filled = run(recovery::recoverUnavailableDownloads(kUser, kOwnProject, nullptr));
        QVERIFY2(filled.ok(), qPrintable(filled.error));
        QCOMPARE(*filled.value, 1);
        const auto rows = records(kUser, kOwnProject);
        QCOMPARE(int(rows.value(801).status), 0);
        QCOMPARE(rows.value(801).fileName, QStringLiteral("a_1.pdf"));
        QCOMPARE(int(rows.value(802).status), 3);
        QCOMPARE(int(rows.value(803).status), 3);
        QVERIFY(!rows.contains(999));

        // A refused answer passes the chunk over without an error.
        server->setRawResponse(demo::kPathRecovery, {});
        server->setSuccessFalse(demo::kPathRecovery, "稍后再试");
        const Outcome<int> refused = run(recovery::recoverUnavailableDownloads(kUser, kOwnProject, nullptr));
        QVERIFY2(refused.ok(), qPrintable(refused.error));
        QCOMPARE(*refused.value, 0);
    }

    // Only when all three counts are zero is there a sentence of its own; a single count above
    // zero gives the full line, zeros included.
    void summaryText_data() {
        QTest::addColumn<int>("filled");
        QTest::addColumn<int>("retried");
        QTest::addColumn<int>("downloaded");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0 << 0 << 0 << "暂无需要重新下载的文件";
        QTest::newRow("3, 2, 7") << 3 << 2 << 7 << "已处理：补齐 3 条，重试 2 条，下载 7 条";
        QTest::newRow("one download") << 0 << 0 << 1 << "已处理：补齐 0 条，重试 0 条，下载 1 条";
    }

    void summaryText() {
        QFETCH(int, filled);
        QFETCH(int, retried);
        QFETCH(int, downloaded);
        QFETCH(QString, text);
        QCOMPARE(RestartDownload::summaryText(filled, retried, downloaded), text);
    }

    void formatError() {
        // One record without a PDF is needed, because with none there would be no ids to ask for
        // and no request to fail. An HTTP 500 ends the recovery with an exception, unlike an
        // answer with success false, which is passed over.
        QVERIFY(insert(901, 3, "", saveRoot->filePath("e"), ""));
        server->setStatusForPath(demo::kPathRecovery, 500);
        const Outcome<int> status500 =
            run(recovery::recoverUnavailableDownloads(kUser, kOwnProject, nullptr));
        QVERIFY(!status500.ok());
        try {
            std::rethrow_exception(status500.exception);
        } catch (const std::exception &e) {
            QCOMPARE(RestartDownload::formatError(e), QStringLiteral("接口请求失败(500)"));
        }

        useBaseUrl(closedPortBaseUrl());
        const Outcome<int> unreachable =
            run(recovery::recoverUnavailableDownloads(kUser, kOwnProject, nullptr));
        // The client is pointed back at the service before the next check, since a failing QVERIFY
        // leaves the function at once.
        QCOMPARE(server.pointClient(), QString());
        QVERIFY(!unreachable.ok());
        try {
            std::rethrow_exception(unreachable.exception);
        } catch (const std::exception &e) {
            QCOMPARE(RestartDownload::formatError(e), QStringLiteral("网络请求失败"));
        }
        // Errors other than those of the request itself are shown with their own text.
        QCOMPARE(RestartDownload::formatError(TypeError("数据格式错误")), QStringLiteral("数据格式错误"));
        QCOMPARE(RestartDownload::formatError(std::runtime_error("plain")), QStringLiteral("plain"));
    }

    // Records 1 and 2 are filled, 3 and 4 are retried, and the pending run then takes 5 to 7
    // together with the two just filled. That is why downloaded is 5 and not 3: the filling has to
    // come before the pending run for its records to be fetched in the same restart.
    void restartRunsTheThreeSteps() {
        server->addFile("ok.pdf", 4096);
        const QString folder = saveRoot->filePath("r");
        QVERIFY(insert(1, 3, "", folder, ""));
        QVERIFY(insert(2, 3, "", folder, ""));
        QVERIFY(insert(3, 2, pdfJson("f3", "ok.pdf"), folder, "f3.pdf"));
        QVERIFY(insert(4, 2, pdfJson("f4", "ok.pdf"), folder, "f4.pdf"));
        // These rows have a file object but no file name; the run names the file after the
        // object's "fileName", so 5 is saved as f5.pdf.
        for (int id = 5; id <= 7; ++id)
            QVERIFY(insert(id, 0, pdfJson(QStringLiteral("f%1").arg(id), "ok.pdf"), folder, ""));
        server->setRecoveryReports(
            {QJsonObject{{"id", 1},
                         {"pdfFile", QJsonObject{{"fileName", "f1"}, {"linkUrl", "/files/ok.pdf"}}}},
             QJsonObject{{"id", 2},
                         {"pdfFile", QJsonObject{{"fileName", "f2"}, {"linkUrl", "/files/ok.pdf"}}}}});

        RestartDownload restart(kUser, kOwnProject, quickOptions());
        const Outcome<RestartDownload::Counts> counts = run(restart.run([] { return true; }));
        QVERIFY2(counts.ok(), qPrintable(counts.error));
        QCOMPARE(counts.value->filled, 2);
        QCOMPARE(counts.value->retried, 2);
        QCOMPARE(counts.value->downloaded, 5);
        QVERIFY(!counts.value->ended);
        QCOMPARE(statusCounts(records(kUser, kOwnProject)), (QMap<int, int>{{1, 7}}));
        for (int id = 1; id <= 7; ++id)
            QCOMPARE(readAll(QStringLiteral("%1/f%2.pdf").arg(folder).arg(id)),
                     demo::makePdf("ok.pdf", 4096));
    }

    // Recovered PDFs named like each other, or like a file the project already has, in one
    // folder: each record gets a path of its own and every file is kept.
    void recoveredNamesDoNotCollide() {
        const QString folder = saveRoot->filePath("c");
        // Each record has a served file of its own, so one transfer overwriting another would show
        // up in the contents, not only in the paths.
        for (const char *file : {"a.pdf", "b.pdf", "c.pdf"})
            server->addFile(file, 4096);
        QVERIFY(insert(1, 2, pdfJson("作文报告", "a.pdf"), folder, "作文报告.pdf"));
        QVERIFY(insert(2, 3, "", folder, ""));
        QVERIFY(insert(3, 3, "", folder, ""));
        // Both records are offered the very name that record 1 already uses in that folder.
        const auto recovered = [](const char *file) {
            return QJsonObject{{"fileName", "作文报告.pdf"}, {"linkUrl", QStringLiteral("/files/") + file}};
        };
        server->setRecoveryReports(
            {reportRecord(2, recovered("b.pdf")), reportRecord(3, recovered("c.pdf"))});

        RestartDownload restart(kUser, kOwnProject, quickOptions());
        const Outcome<RestartDownload::Counts> counts = run(restart.run([] { return true; }));
        QVERIFY2(counts.ok(), qPrintable(counts.error));
        const auto rows = records(kUser, kOwnProject);
        QCOMPARE(statusCounts(rows), (QMap<int, int>{{1, 3}}));
        QSet<QString> paths;
        // The set drops repeated paths, so a size of 3 afterwards means that no two records share
        // one. Record 1 keeps its name, and record 2 gets its student number added before the
        // extension.
        for (const auto &[id, file] : {std::pair<qint64, QString>{1, "a.pdf"}, {2, "b.pdf"}, {3, "c.pdf"}}) {
            const QString path = rows.value(id).folder + "/" + rows.value(id).fileName;
            paths.insert(path);
            QCOMPARE(readAll(path), demo::makePdf(file, 4096));
        }
        QCOMPARE(paths.size(), 3);
        QCOMPARE(rows.value(1).fileName, QStringLiteral("作文报告.pdf"));
        QCOMPARE(rows.value(2).fileName, QStringLiteral("作文报告_S2.pdf"));
    }

    // The caller leaving during the retry: that run finishes, the pending run never starts.
    void restartStopsWhenTheCallerLeaves() {
        server->addFile("ok.pdf", 4096);
        server->addFile("pending.pdf", 4096);
        // The delay keeps the retry's transfer open for a second, long enough for the 10 ms timer
        // to see the request and set alive to false before the file is complete.
        server->setFileDelayMs(1000);
        const QString folder = saveRoot->filePath("s");
        QVERIFY(insert(1, 2, pdfJson("f1", "ok.pdf"), folder, "f1.pdf"));
        QVERIFY(insert(2, 0, pdfJson("f2", "pending.pdf"), folder, "f2.pdf"));
        // The caller leaves once the retry's transfer is under way.
        bool alive = true;
        // Declared after alive and so destroyed before it; the slot, which holds alive by
        // reference, cannot run once that variable is gone.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (server->fileRequests("ok.pdf") > 0)
                alive = false;
        });
        watch.start(10);

        RestartDownload restart(kUser, kOwnProject, quickOptions());
        const Outcome<RestartDownload::Counts> counts = run(restart.run([&] { return alive; }));
        QVERIFY2(counts.ok(), qPrintable(counts.error));
        // "ended" tells a restart cut short from one that simply had nothing pending, as both
        // report 0 downloaded.
        QVERIFY(counts.value->ended);
        QCOMPARE(counts.value->retried, 1);
        QCOMPARE(counts.value->downloaded, 0);
        const auto rows = records(kUser, kOwnProject);
        QCOMPARE(int(rows.value(1).status), 1);
        QCOMPARE(int(rows.value(2).status), 0);
        // The status alone would not show a transfer that was begun and dropped; the request count
        // proves that none was started.
        QCOMPARE(server->fileRequests("pending.pdf"), 0);
    }
};

// Runs the tests with an event loop but without a display. The .moc include below is needed
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHarvestRecovery)
#include "tst_harvest_recovery.moc"
