// A teacher's round on one project: runs again after more essays were corrected, runs that
// fail or are cancelled half way, a choice of classes, and two processes at the same project.
#include "built_program.h"
#include "core/download/project_download.h"
#include "core/download/report_harvester.h"
#include "core/download/run_claim.h"
#include "core/files/report_naming.h"
#include "core/storage/download_database.h"
#include "demo_fixture.h"
#include "engine_fixture.h"
#include "harvest_outcome.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace engine_test;

namespace {

constexpr qint64 kUser = testsupport::DemoFixture::teacherUserId;
const QString kProject = QStringLiteral("1001");
const QStringList kClasses = {QStringLiteral("一班"), QStringLiteral("二班"), QStringLiteral("三班"),
                              QStringLiteral("四班"), QStringLiteral("五班"), QStringLiteral("六班")};

Project project() {
    Project item;
    item.id = kProject;
    item.title = QStringLiteral("期中作文");
    item.subject = QStringLiteral("1");
    return item;
}

download::Options quickOptions() {
    download::Options options;
    options.retryDelaysMs.clear();
    return options;
}

// Every record's columns, and every file's digest under the save folder: what a failed or
// cancelled run must leave exactly as it was.
struct Snapshot {
    QMap<qint64, QString> rows;
    QMap<QString, QByteArray> files;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const QString &root) {
    Snapshot shot;
    for (const DownloadRecord &r : records(kUser, kProject.toLongLong()))
        shot.rows.insert(r.id, QStringList{QString::number(int(r.status)), r.studentName, r.className,
                                           r.schoolName.value_or("<null>"), r.folder, r.fileName, r.json,
                                           r.errorMsg.value_or("<null>")}
                                   .join(QChar(0x1f)));
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        shot.files.insert(path, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1));
    }
    return shot;
}

int countStatus(qint64 projectId, DownloadStatus status) {
    int n = 0;
    for (const DownloadRecord &r : records(kUser, projectId))
        n += r.status == status ? 1 : 0;
    return n;
}

// nginx on a free port of 127.0.0.1 serving a folder, with the status of every request logged.
class Nginx {
public:
    static QString binary() {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("nginx"));
#ifdef Q_OS_WIN
        return found;
#else
        return found.isEmpty() && QFile::exists("/usr/sbin/nginx") ? QStringLiteral("/usr/sbin/nginx") : found;
#endif
    }

    bool start(const QString &root) {
        m_root = root;
        QDir().mkpath(www());
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        QFile config(root + "/nginx.conf");
        if (!config.open(QIODevice::WriteOnly))
            return false;
#ifdef Q_OS_WIN
        const QString user;
#else
        const QString user = ::geteuid() == 0 ? QStringLiteral("user root;") : QString();
#endif
        config.write(QStringLiteral(R"(worker_processes 1;
daemon off;
%1
pid %2/nginx.pid;
error_log %2/error.log;
events { worker_connections 64; }
http {
    log_format statuses '$status $request_uri';
    access_log %2/access.log statuses;
    types { application/pdf pdf; }
    client_body_temp_path %2/body;
    proxy_temp_path %2/proxy;
    fastcgi_temp_path %2/fastcgi;
    uwsgi_temp_path %2/uwsgi;
    scgi_temp_path %2/scgi;
    server { listen 127.0.0.1:%3; root %2/www; }
}
)")
                         .arg(user, root)
                         .arg(m_port)
                         .toUtf8());
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(binary(), {"-c", root + "/nginx.conf", "-p", root});
        if (!m_process.waitForStarted(10000))
            return false;
        // Up once it answers.
        return waitUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            return socket.waitForConnected(200);
        });
    }

    ~Nginx() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    QString www() const { return m_root + "/www"; }

    // The reports with their PDFs written under www ("n<i>.pdf", generated, of size bytes) and
    // their links pointing here; empty when a file cannot be written.
    QJsonArray serve(QJsonArray reports, qint64 size) const {
        for (int i = 0; i < reports.size(); ++i) {
            QJsonObject report = reports.at(i).toObject();
            const QString file = QStringLiteral("n%1.pdf").arg(i);
            QFile out(www() + '/' + file);
            if (!out.open(QIODevice::WriteOnly) || out.write(demo::makePdf(file, size)) != size)
                return {};
            QJsonObject pdf = report.value("pdfFile").toObject();
            pdf.insert("linkUrl", url(file));
            report.insert("pdfFile", pdf);
            reports.replace(i, report);
        }
        return reports;
    }
    QString url(const QString &file) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(file); }
    // The statuses of the requests logged so far, in order.
    QStringList statuses() const {
        QStringList found;
        for (const QByteArray &line : readAll(m_root + "/access.log").split('\n'))
            if (!line.isEmpty())
                found << QString::fromLatin1(line.split(' ').first());
        return found;
    }

private:
    QString m_root;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace

class TestProjectRerun : public QObject {
    Q_OBJECT

private:
    testsupport::DemoFixture server;
    QTemporaryDir *saveRoot = nullptr;
    int testNumber = 0;

    // Six classes, with PDFs of the demo service: five students each with one school; with two,
    // 一班 to 三班 have six (three per school), 四班 to 六班 four.
    void sixClasses(const QStringList &schools = {QStringLiteral("一中")}) {
        demo::ReportOptions options;
        options.classes = kClasses;
        options.schools = schools;
        server->setReports(kProject, server->makeReports(kProject, 30, options));
    }

    Outcome<HarvestResult> download(download::ProjectDownload &job, download::Scope scope = {}) {
        return run(job.start(download::RunMode::Awaited, std::move(scope)));
    }

    Outcome<HarvestResult> download(download::Scope scope = {}) {
        download::ProjectDownload job(project(), saveRoot->path(), quickOptions());
        return download(job, std::move(scope));
    }

private slots:
    void initTestCase() { QVERIFY(freshStorage()); }

    void init() {
        const QString signedIn = server.startSignedIn();
        QVERIFY2(signedIn.isEmpty(), qPrintable(signedIn));
        saveRoot = new QTemporaryDir;
        QVERIFY(freshDatabase(QStringLiteral("rerun-%1").arg(++testNumber)));
    }

    void cleanup() {
        server.stop();
        delete saveRoot;
    }

    // A run that cannot read the whole list, or is cancelled while reading it, leaves every
    // record and every file of the earlier run exactly as it was, and fetches nothing.
    void failedRerunChangesNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::newRow("page 2 fails") << "page2" << int(testsupport::Failed)
                                      << QStringLiteral("第 2 页获取失败（HTTP 500）");
        QTest::newRow("the service refuses") << "refused" << int(testsupport::Refused) << QStringLiteral("无权限");
        QTest::newRow("cancelled after page 1") << "cancel" << int(testsupport::Cancelled)
                                                << QStringLiteral("已取消");
    }
    void failedRerunChangesNothing() {
        QFETCH(QString, fault);
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        const Outcome<HarvestResult> first = download();
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(testsupport::outcomeOf(*first.value), testsupport::Started);
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 120);
        const Snapshot before = snapshot(saveRoot->path());
        QCOMPARE(before.files.size(), 120);

        server->resetCounters();
        download::ProjectDownload job(project(), saveRoot->path(), quickOptions());
        if (fault == "page2") {
            server->failReportPage(kProject, 2, 500);
        } else if (fault == "refused") {
            server->setSuccessFalse(demo::kPathReports, QStringLiteral("无权限"));
        } else {
            connect(&job, &download::ProjectDownload::progress, &job, [&job](int received, int total) {
                if (total > 0 && received > 0)
                    job.cancel();
            });
        }
        const Outcome<HarvestResult> again = download(job);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(int(testsupport::outcomeOf(*again.value)), outcome);
        if (!reason.isEmpty())
            QCOMPARE(again.value->refusal().reason, reason);
        QCOMPARE(testsupport::recordsOf(*again.value), 0);
        QCOMPARE(snapshot(saveRoot->path()), before);
        QCOMPARE(server->downloadsServed() + server->notModifiedAnswers(), 0);
    }

    // Only the chosen classes are recorded and fetched; another class's records of an earlier
    // run stay as they are; a choice that matches nothing records nothing.
    void chosenClassesOnly_data() {
        QTest::addColumn<QStringList>("schools");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<int>("expected");
        QTest::newRow("two of six classes") << QStringList{} << QStringList{"二班", "五班"} << 10;
        QTest::newRow("one school of two") << QStringList{"二中"} << QStringList{} << 15;
        QTest::newRow("a class of one school") << QStringList{"一中"} << QStringList{"一班"} << 3;
        QTest::newRow("a class nobody is in") << QStringList{} << QStringList{"七班"} << 0;
    }
    void chosenClassesOnly() {
        QFETCH(QStringList, schools);
        QFETCH(QStringList, classes);
        QFETCH(int, expected);
        sixClasses({QStringLiteral("一中"), QStringLiteral("二中")});
        // An earlier run of 三班 alone.
        const Outcome<HarvestResult> earlier = download({{}, {QStringLiteral("三班")}});
        QVERIFY2(earlier.ok(), qPrintable(earlier.error));
        QCOMPARE(testsupport::recordsOf(*earlier.value), 6);
        const Snapshot before = snapshot(saveRoot->path());

        server->resetCounters();
        const Outcome<HarvestResult> chosen = download({schools, classes});
        QVERIFY2(chosen.ok(), qPrintable(chosen.error));
        const auto rows = records(kUser, kProject.toLongLong());
        if (expected == 0) {
            QCOMPARE(testsupport::outcomeOf(*chosen.value), testsupport::NoMatch);
            QCOMPARE(snapshot(saveRoot->path()), before);
            return;
        }
        QCOMPARE(testsupport::outcomeOf(*chosen.value), testsupport::Started);
        QCOMPARE(testsupport::recordsOf(*chosen.value), expected);
        const download::Scope scope{schools, classes};
        const Snapshot after = snapshot(saveRoot->path());
        int inScope = 0;
        for (const DownloadRecord &r : rows) {
            download::ListedReport listed;
            listed.className = r.className;
            listed.schoolName = r.schoolName;
            if (scope.includes(listed)) {
                ++inScope;
                QCOMPARE(r.status, DownloadStatus::Completed);
            } else {
                QCOMPARE(r.className, QStringLiteral("三班")); // of the earlier run, untouched
                QCOMPARE(after.rows.value(r.id), before.rows.value(r.id));
            }
        }
        QCOMPARE(inScope, expected);
        // Each chosen report asked for once: fetched, or found unchanged (三班 of 二中).
        QCOMPARE(server->downloadsServed() + server->notModifiedAnswers(), expected);
    }

    // A run again of an unchanged project asks "only if changed" and keeps every file; a
    // report changed on the service since, or whose file the teacher deleted, is fetched whole;
    // a service that sends no validators gets every file fetched as before.
    void rerunFetchesOnlyWhatChanged_data() {
        QTest::addColumn<bool>("validators");
        QTest::newRow("the service sends validators") << true;
        QTest::newRow("the service sends none") << false;
    }
    void rerunFetchesOnlyWhatChanged() {
        QFETCH(bool, validators);
        sixClasses();
        server->sendValidators(validators);
        const Outcome<HarvestResult> first = download();
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 30);

        const auto rows = records(kUser, kProject.toLongLong());
        const DownloadRecord changed = rows.first();
        const DownloadRecord deleted = rows.last();
        const QString changedFile = QStringLiteral("r%1.pdf").arg(changed.id);
        server->addFile(changedFile, 20 * 1024); // a new version of that report, another size
        QVERIFY(QFile::remove(deleted.folder + '/' + deleted.fileName));
        const Snapshot before = snapshot(saveRoot->path());

        server->resetCounters();
        const Outcome<HarvestResult> again = download();
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(testsupport::outcomeOf(*again.value), testsupport::Started);
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 30);
        QCOMPARE(server->downloadsServed(), validators ? 2 : 30);
        QCOMPARE(server->notModifiedAnswers(), validators ? 28 : 0);
        QCOMPARE(readAll(changed.folder + '/' + changed.fileName), demo::makePdf(changedFile, 20 * 1024));
        QVERIFY(QFileInfo(deleted.folder + '/' + deleted.fileName).size() > 0);
        // Every other file is the one of the first run, untouched.
        const Snapshot after = snapshot(saveRoot->path());
        for (auto it = before.files.cbegin(); it != before.files.cend(); ++it)
            if (!it.key().endsWith('/' + changed.fileName))
                QCOMPARE(after.files.value(it.key()), it.value());
    }

    // Two projects of one title (a title used again next term, an assignment copied to two
    // grades) with the same schools, classes and file names: each keeps a folder of its own, and
    // every completed file holds its own report, after each first run and each run again.
    void sameTitleProjectsKeepTheirOwnFiles() {
        Project second = project();
        second.id = QStringLiteral("1008");
        server->setReports(kProject, server->makeReports(kProject, 6));
        server->setReports(second.id, server->makeReports(second.id, 6));
        const auto wrongFiles = [&]() -> QString {
            QSet<QString> paths;
            int recorded = 0;
            for (qint64 projectId : {kProject.toLongLong(), second.id.toLongLong()}) {
                for (const DownloadRecord &r : records(kUser, projectId)) {
                    ++recorded;
                    const QString path = r.folder + '/' + r.fileName;
                    const QString link = QJsonDocument::fromJson(r.json.toUtf8()).object().value("linkUrl").toString();
                    if (r.status != DownloadStatus::Completed)
                        return path + " not completed";
                    if (readAll(path) != demo::makePdf(link.section('/', -1), 16 * 1024))
                        return path + " holds another report";
                    paths.insert(path);
                }
            }
            return paths.size() == recorded ? QString() : QStringLiteral("two records share a file");
        };
        for (const Project &item : {project(), second, project(), second}) {
            download::ProjectDownload job(item, saveRoot->path(), quickOptions());
            const Outcome<HarvestResult> ran = download(job);
            QVERIFY2(ran.ok(), qPrintable(ran.error));
            const QString wrong = wrongFiles();
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        // The first project keeps the plain title; the second is named apart by its id.
        QVERIFY(records(kUser, 1001).first().folder.startsWith(saveRoot->path() + "/期中作文/"));
        QVERIFY(records(kUser, 1008).first().folder.startsWith(saveRoot->path() + "/期中作文（1008）/"));
        // Runs again asked "only if changed" about their own files only.
        QCOMPARE(server->notModifiedAnswers(), 12);
    }

    // A report the teacher annotated (the reader appended to the file) is the teacher's: a run
    // again keeps it, with validators and without; a copy the service changed since lands beside
    // it; a further run writes nothing new; "--overwrite-changed" replaces it.
    void changedFilesStayTheTeachers_data() {
        QTest::addColumn<bool>("validators");
        QTest::addColumn<bool>("serviceChanged");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("validators, report unchanged") << true << false << false;
        QTest::newRow("validators, report changed") << true << true << false;
        QTest::newRow("no validators, report unchanged") << false << false << false;
        QTest::newRow("no validators, report changed") << false << true << false;
        QTest::newRow("overwrite, validators") << true << true << true;
        QTest::newRow("overwrite, no validators") << false << false << true;
    }
    void changedFilesStayTheTeachers() {
        QFETCH(bool, validators);
        QFETCH(bool, serviceChanged);
        QFETCH(bool, overwrite);
        server->setReports(kProject, server->makeReports(kProject, 4));
        server->sendValidators(validators);
        const Outcome<HarvestResult> first = download();
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 4);

        const DownloadRecord annotated = records(kUser, kProject.toLongLong()).first();
        const QString path = annotated.folder + '/' + annotated.fileName;
        const QString served = QStringLiteral("r%1.pdf").arg(annotated.id);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("\n% annotations of the teacher\n%%EOF\n");
        file.close();
        const QByteArray teachers = readAll(path);
        if (serviceChanged)
            server->addFile(served, 20 * 1024);
        const QByteArray servedNow = serviceChanged ? demo::makePdf(served, 20 * 1024) : demo::makePdf(served, 16 * 1024);
        const QString beside = annotated.folder + '/' + naming::newVersionFileName(annotated.fileName, 1);

        download::Options options = quickOptions();
        options.overwriteChangedFiles = overwrite;
        for (int round = 0; round < 2; ++round) {
            download::ProjectDownload job(project(), saveRoot->path(), options);
            const Outcome<HarvestResult> again = download(job);
            QVERIFY2(again.ok(), qPrintable(again.error));
            QCOMPARE(countStatus(1001, DownloadStatus::Completed), 4);
            const DownloadRecord after = records(kUser, kProject.toLongLong()).value(annotated.id);
            const std::optional<qint64> kept = run(DownloadDatabase::instance().keptLocalCount(kUser, 1001)).value;
            if (overwrite) {
                QCOMPARE(readAll(path), servedNow);
                QVERIFY(!QFile::exists(beside));
                QCOMPARE(after.errorMsg.value_or(QString()), QString());
                QCOMPARE(kept, std::optional<qint64>(0));
                continue;
            }
            QCOMPARE(readAll(path), teachers);
            QCOMPARE(kept, std::optional<qint64>(1));
            if (serviceChanged) {
                QCOMPARE(readAll(beside), servedNow);
                // The run that saved the new version names it; a later one finds nothing newer.
                QCOMPARE(after.errorMsg.value_or(QString()),
                         round == 0 ? QStringLiteral("本地文件已修改，已保留；新版已另存为“%1”")
                                          .arg(QFileInfo(beside).fileName())
                                    : QStringLiteral("本地文件已修改，已保留"));
            } else {
                QVERIFY(!QFile::exists(beside));
                QCOMPARE(after.errorMsg.value_or(QString()), QStringLiteral("本地文件已修改，已保留"));
            }
            // Never a second new version for the same copy of the service.
            QVERIFY(!QFile::exists(annotated.folder + '/' + naming::newVersionFileName(annotated.fileName, 2)));
        }
        // The teacher deletes the file: the next run fetches it again, as any missing file.
        QVERIFY(QFile::remove(path));
        const Outcome<HarvestResult> refetched = download();
        QVERIFY2(refetched.ok(), qPrintable(refetched.error));
        QCOMPARE(readAll(path), servedNow);
        QCOMPARE(records(kUser, kProject.toLongLong()).value(annotated.id).errorMsg.value_or(QString()), QString());
    }

    // A list whose "total" is missing or too low is read to its end, and the difference is said.
    void listReadPastItsTotal_data() {
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no total") << int(demo::ReportFault::NoTotal) << "服务未报告总数，实际收到 120 条";
        QTest::newRow("total below the count") << int(demo::ReportFault::LowTotal) << "服务报告共 50 条，实际收到 120 条";
    }
    void listReadPastItsTotal() {
        QFETCH(int, fault);
        QFETCH(QString, notice);
        server->setReportFault(kProject, demo::ReportFault(fault));
        const Outcome<HarvestResult> ran = download();
        QVERIFY2(ran.ok(), qPrintable(ran.error));
        QCOMPARE(testsupport::outcomeOf(*ran.value), testsupport::Started);
        QCOMPARE(ran.value->value().countNotice, notice);
        QCOMPARE(records(kUser, kProject.toLongLong()).size(), 120);
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 120);
    }

    // A report without its path fails alone, with a reason a teacher reads; the rest download.
    void incompleteReportFailsAlone() {
        QJsonArray reports = server->makeReports(kProject, 5);
        QJsonObject broken = reports.at(2).toObject();
        broken.remove("filePath");
        reports.replace(2, broken);
        server->setReports(kProject, reports);
        const Outcome<HarvestResult> ran = download();
        QVERIFY2(ran.ok(), qPrintable(ran.error));
        QCOMPARE(testsupport::outcomeOf(*ran.value), testsupport::Started);
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 4);
        const DownloadRecord failed = records(kUser, kProject.toLongLong()).value(broken.value("id").toInteger());
        QCOMPARE(failed.status, DownloadStatus::Failed);
        QCOMPARE(failed.errorMsg.value_or(QString()), QStringLiteral("报告数据不完整：缺少文件路径"));
        QVERIFY(failed.folder.isEmpty());
    }

    // A history started afresh (the damaged one moved aside): the files already in the save
    // folder carry the server's time, so the next run asks about them and keeps them.
    void filesFoundAgainByAFreshHistory_data() {
        QTest::addColumn<bool>("nginx");
        QTest::newRow("demo service") << false;
        QTest::newRow("nginx") << true;
    }
    void filesFoundAgainByAFreshHistory() {
        QFETCH(bool, nginx);
        if (nginx && Nginx::binary().isEmpty())
            QSKIP("nginx is not installed (scripts/install-deps.sh installs it)");
        QTemporaryDir root;
        Nginx server2;
        if (nginx) {
            QVERIFY(server2.start(root.path()));
            const QJsonArray reports = server2.serve(server->makeReports(kProject, 8), 20 * 1024);
            QVERIFY(!reports.isEmpty());
            server->setReports(kProject, reports);
        } else {
            server->setReports(kProject, server->makeReports(kProject, 8));
        }
        const Outcome<HarvestResult> first = download();
        QVERIFY2(first.ok(), qPrintable(first.error));
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 8);
        const Snapshot before = snapshot(saveRoot->path());

        QVERIFY(freshDatabase(QStringLiteral("rerun-%1-fresh").arg(testNumber)));
        server->resetCounters();
        const Outcome<HarvestResult> again = download();
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 8);
        QCOMPARE(snapshot(saveRoot->path()).files, before.files);
        if (nginx) {
            QVERIFY(waitUntil([&] { return server2.statuses().size() == 16; }));
            QCOMPARE(server2.statuses().mid(8), QStringList(8, "304"));
        } else {
            QCOMPARE(server->downloadsServed(), 0);
            QCOMPARE(server->notModifiedAnswers(), 8);
        }
    }

    // nginx answers the same conditional requests: 200 for every file at first, then 304.
    void nginxAnswersOnlyIfChanged() {
        if (Nginx::binary().isEmpty())
            QSKIP("nginx is not installed (scripts/install-deps.sh installs it)");
        QTemporaryDir root;
        Nginx nginx;
        QVERIFY(nginx.start(root.path()));
        const QJsonArray reports = nginx.serve(server->makeReports(kProject, 12), 30 * 1024);
        QVERIFY(!reports.isEmpty());
        server->setReports(kProject, reports);

        for (int round = 1; round <= 2; ++round) {
            const Outcome<HarvestResult> result = download();
            QVERIFY2(result.ok(), qPrintable(result.error));
            QCOMPARE(testsupport::outcomeOf(*result.value), testsupport::Started);
            QCOMPARE(countStatus(1001, DownloadStatus::Completed), 12);
        }
        QVERIFY(waitUntil([&] { return nginx.statuses().size() == 24; }));
        QCOMPARE(nginx.statuses(), QStringList(12, "200") + QStringList(12, "304"));
        for (const DownloadRecord &r : records(kUser, kProject.toLongLong())) {
            const QString file = QJsonDocument::fromJson(r.json.toUtf8()).object().value("linkUrl").toString().section('/', -1);
            QCOMPARE(readAll(r.folder + '/' + r.fileName), demo::makePdf(file, 30 * 1024));
        }
    }

    // While another process runs the project, a start says so and fetches nothing; once that
    // process has died, its claim is free again.
    void oneRunOfAProjectAtATime() {
        sixClasses();
        ReportHarvester harvester(project(), saveRoot->path());
        const Outcome<HarvestResult> recorded = run(harvester.run());
        QVERIFY2(recorded.ok(), qPrintable(recorded.error));
        QCOMPARE(testsupport::recordsOf(*recorded.value), 30);

        server->holdFileBodies(true);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(testsupport::builtProgram(DOWNLOAD_CHILD), {DownloadDatabase::instance().databasePath(),
                                                     QString::number(kUser), kProject});
        QVERIFY(child.waitForStarted(10000));
        // The child holds the claim once its first transfer reached the service.
        QVERIFY(waitUntil([&] { return server->downloadsInFlight() > 0; }, 60000));

        server->resetCounters();
        const Outcome<HarvestResult> refused = download();
        QVERIFY2(refused.ok(), qPrintable(refused.error));
        QCOMPARE(testsupport::outcomeOf(*refused.value), testsupport::Busy);
        QCOMPARE(refused.value->refusal().reason, QStringLiteral("该项目正在下载"));
        QVERIFY(server->receivedBodies(demo::kPathReports).isEmpty());

        child.kill();
        QVERIFY(child.waitForFinished(10000));
        server->holdFileBodies(false);
        const Outcome<HarvestResult> after = download();
        QVERIFY2(after.ok(), qPrintable(after.error));
        QCOMPARE(testsupport::outcomeOf(*after.value), testsupport::Started);
        QCOMPARE(countStatus(1001, DownloadStatus::Completed), 30);
    }
};

QTEST_GUILESS_MAIN(TestProjectRerun)
#include "tst_project_rerun.moc"
