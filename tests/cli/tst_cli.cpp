// lexoria-cli run as a separate process against the demo service on 127.0.0.1: sign-in,
// projects, a whole project's download, failures, history and export, a damaged or read-only
// history file.
#include "built_program.h"
#include "demo_server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#ifdef Q_OS_WIN
#include <sqlite3.h>
#else
#include <unistd.h>
#endif

namespace {

const QString kAccount = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo123");
// Students of project 7002 whose names must never reach the log at its default level.
const QStringList kCanaryStudents = {QStringLiteral("金丝雀甲"), QStringLiteral("金丝雀乙")};

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
    QString all() const { return out + err; }
};

QJsonObject projectObject(const QString &id, const QString &title, int scanCount) {
    return {{"id", id},        {"title", title},           {"subject", "1"},
            {"score", "95"},   {"scanCount", scanCount},   {"createdTime", "2024-05-07 09:03:05"},
            {"isPost", false}, {"postInfo", QJsonObject()}};
}

// Report records with a file name of their own, so every report has its own file on disk.
QJsonArray uniqueReports(demo::DemoServer &server, const QString &projectId, int count,
                         const demo::ReportOptions &opt) {
    QJsonArray reports = server.makeReports(projectId, count, opt);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QJsonObject report = reports.at(i).toObject();
        if (report.contains("pdfFile")) {
            QJsonObject file = report.value("pdfFile").toObject();
            file.insert("fileName", report.value("studentName").toString() + "_" +
                                        report.value("studentNo").toString() + ".pdf");
            report.insert("pdfFile", file);
        }
        reports.replace(i, report);
    }
    return reports;
}

QString linkFileName(const QJsonObject &report) {
    return report.value("pdfFile").toObject().value("linkUrl").toString().section('/', -1);
}

// Every file below dir with its size.
QMap<QString, qint64> filesBelow(const QString &dir) {
    QMap<QString, qint64> files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(it.filePath(), it.fileInfo().size());
    }
    return files;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    demo::DemoServer m_server;
    std::unique_ptr<QTemporaryDir> m_work; // the working directory and profile of one test
    QString m_profile;
    int m_runs = 0;
    QJsonArray m_bigReports;
    QJsonArray m_mixedReports;
    bool m_asOwnerOnly = false; // run lexoria-cli bound by file modes even as root
    QHash<QString, QString> m_extraEnv;

    // setpriv's arguments that take from root the right to write what its mode forbids, so a
    // read-only file is read-only to the program as it is to a teacher.
    static QStringList ownerOnly() {
        return {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"),
                QStringLiteral("--inh-caps=-dac_override,-dac_read_search"), QStringLiteral("--")};
    }

    QString databaseFile() const { return m_work->filePath(QStringLiteral("data/report.db")); }
    QStringList keptFiles() const {
        return QDir(m_work->filePath(QStringLiteral("data"))).entryList({"report.db.damaged-*"}, QDir::Files);
    }

    QProcessEnvironment cliEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LEXORIA_PROFILE", m_profile);
        env.insert("XDG_CONFIG_HOME", m_work->filePath("config"));
        env.insert("LEXORIA_BASE_URL", m_server.baseUrl());
        env.remove("LEXORIA_NO_KEYCHAIN");
        env.remove("http_proxy");
        env.remove("https_proxy");
        for (auto it = m_extraEnv.constBegin(); it != m_extraEnv.constEnd(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    CliRun cli(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 180000) {
        QProcess process;
        process.setProcessEnvironment(cliEnvironment());
        process.setWorkingDirectory(m_work->path());
        if (m_asOwnerOnly)
            process.start(QStringLiteral("setpriv"),
                          ownerOnly() + QStringList{testsupport::builtProgram(LEXORIA_CLI_PATH)} + arguments);
        else
            process.start(testsupport::builtProgram(LEXORIA_CLI_PATH), arguments);
        CliRun run;
        if (!process.waitForStarted(30000))
            return run;
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // A Windows console program ends its lines with "\r\n"; the checks read lines.
        run.out = QString::fromUtf8(process.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        run.err = QString::fromUtf8(process.readAllStandardError()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // No output of any command may carry the password or a token.
        const QString token = m_server.currentToken(kAccount);
        if (run.all().contains(kPassword) || (!token.isEmpty() && run.all().contains(token)))
            run.exitCode = -100;
        return run;
    }

    bool signIn() {
        const CliRun run = cli({"login", "--account", kAccount}, kPassword.toUtf8() + "\n");
        if (run.exitCode != 0)
            qWarning().noquote() << "login failed:" << run.all();
        return run.exitCode == 0;
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariable("LEXORIA_KEYRING_MISSING") == QLatin1String("1"))
            QSKIP("no credential store can be started here (dbus-run-session / gnome-keyring-daemon)");
        m_server.seedDefault();
        demo::ReportOptions small;
        small.pdfBytes = 3 * 1024;
        small.schools = {"一中", "二中"};
        small.classes = {"一班", "二班"};
        m_bigReports = uniqueReports(m_server, "7001", 500, small);
        m_server.setReports("7001", m_bigReports);

        // 8 reports with PDFs (3 of them fail) and 2 without.
        m_mixedReports = uniqueReports(m_server, "7002", 8, small);
        for (const int index : {0, 5}) {
            QJsonObject report = m_mixedReports.at(index).toObject();
            report.insert("studentName", kCanaryStudents.at(index == 0 ? 0 : 1));
            m_mixedReports.replace(index, report);
        }
        demo::ReportOptions none = small;
        none.withPdf = false;
        for (const QJsonValue &r : m_server.makeReports("7002", 2, none))
            m_mixedReports.append(r);
        m_server.setReports("7002", m_mixedReports);

        m_server.setProjects(kAccount,
                             {projectObject("7001", "大批量/期末", 500),
                              projectObject("7002", "部分失败", 10), projectObject("7003", "空项目", 0)});
        m_server.setReports("7003", {});
        m_server.start();
    }

    void init() {
        m_asOwnerOnly = false;
        m_extraEnv.clear();
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        m_profile = QStringLiteral("cli-%1-%2").arg(QTest::currentTestFunction()).arg(++m_runs);
        m_server.clearSwitches();
        m_server.resetCounters();
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"fetch"};
        QTest::newRow("download without project") << QStringList{"download"};
        QTest::newRow("project id not a number") << QStringList{"history", "abc"};
        QTest::newRow("page 0") << QStringList{"projects", "--page", "0"};
        QTest::newRow("unknown status") << QStringList{"history", "7001", "--status", "9"};
        QTest::newRow("export without --out") << QStringList{"export", "7001"};
        QTest::newRow("merge without project") << QStringList{"merge"};
        QTest::newRow("merge --class without a name") << QStringList{"merge", "1001", "--class"};
        QTest::newRow("password as an argument") << QStringList{"login", "--password", "demo123"};
        QTest::newRow("option of another command") << QStringList{"projects", "--save-dir", "/tmp"};
        QTest::newRow("proxy not http") << QStringList{"--proxy", "ftp://127.0.0.1:21", "projects"};
        QTest::newRow("proxy without a port") << QStringList{"--proxy", "http://127.0.0.1", "projects"};
        QTest::newRow("proxy that is no address") << QStringList{"--proxy", "not a proxy", "projects"};
        QTest::newRow("proxy password on the command line")
            << QStringList{"--proxy", "http://u:secret@127.0.0.1:3128", "projects"};
        QTest::newRow("no transfer at once") << QStringList{"--parallel", "0", "projects"};
        QTest::newRow("seven at once") << QStringList{"--parallel", "7", "projects"};
        QTest::newRow("negative cap") << QStringList{"--max-rate", "-1", "projects"};
        QTest::newRow("plain http to another host")
            << QStringList{"--base-url", "http://example.com/", "projects"};
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        const CliRun run = cli(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("lexoria-cli:"), qPrintable(run.err));
        QCOMPARE(m_server.receivedBodies(demo::kPathLogin).size(), 0);
    }

    void login_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accepted") << kPassword << 0 << QStringLiteral("已登录：王老师");
        QTest::newRow("refused") << QStringLiteral("wrong-password") << 1
                                 << QStringLiteral("登录失败：账号或密码错误");
        QTest::newRow("blank") << QStringLiteral("   ") << 1 << QStringLiteral("请输入账号/手机号和密码");
    }
    void login() {
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        const CliRun run = cli({"login", "--account", kAccount, "--remember"}, password.toUtf8() + "\n");
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.all().contains(expected), qPrintable(run.all()));
        QVERIFY(!run.all().contains(password.trimmed()) || password.trimmed().isEmpty());

        // The sign-in outlasts the process: the next command is served as the teacher.
        const CliRun projects = cli({"projects"});
        if (exitCode == 0) {
            QCOMPARE(projects.exitCode, 0);
            QVERIFY2(projects.out.contains("共 3 条") && projects.out.contains("第 1/1 页"),
                     qPrintable(projects.out));
            QVERIFY(projects.out.contains("7001\t大批量/期末\t语文\t95 分\t0/500\t2024-05-07"));
        } else {
            QCOMPARE(projects.exitCode, 3);
            QVERIFY2(projects.err.contains("请先运行 lexoria-cli login"), qPrintable(projects.err));
        }
    }

    void throughProxy_data() {
        QTest::addColumn<bool>("signInAsked");
        QTest::addColumn<QString>("password"); // what the console is given
        QTest::addColumn<bool>("admitted");
        QTest::newRow("open proxy") << false << QString() << true;
        QTest::newRow("proxy with a sign-in") << true << QStringLiteral("tp-secret") << true;
        QTest::newRow("wrong proxy password") << true << QStringLiteral("not-it") << false;
    }
    // Every request of a run, calls and PDFs, goes through the proxy set once with --proxy
    // (tinyproxy logs each one); a refused proxy sign-in is said as such and reaches nothing.
    void throughProxy() {
        QFETCH(bool, signInAsked);
        QFETCH(QString, password);
        QFETCH(bool, admitted);
        const QString tinyproxy = QStandardPaths::findExecutable("tinyproxy", {"/usr/bin", "/usr/sbin"});
        if (tinyproxy.isEmpty())
            QSKIP("tinyproxy is not installed");
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString log = m_work->filePath("tinyproxy.log");
        QFile conf(m_work->filePath("tinyproxy.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nAllow 127.0.0.1\n"
                                  "LogLevel Connect\nLogFile \"%2\"\n")
                       .arg(port)
                       .arg(log)
                       .toUtf8());
        if (signInAsked)
            conf.write("BasicAuth teacher tp-secret\n");
        conf.close();
        QProcess proxyProcess;
        proxyProcess.start(tinyproxy, {"-d", "-c", conf.fileName()});
        QVERIFY(proxyProcess.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            proxyProcess.terminate();
            proxyProcess.waitForFinished(10000);
        });
        bool listening = false;
        for (int i = 0; i < 100 && !listening; ++i) { // until tinyproxy accepts, at most 100 tries
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            listening = socket.waitForConnected(100);
            if (!listening)
                QTest::qWait(50);
        }
        QVERIFY2(listening, "tinyproxy does not listen");

        m_extraEnv.insert("LEXORIA_PROXY_PASSWORD", password);
        const QString proxyAddress = QStringLiteral("http://") + (signInAsked ? "teacher@" : "") +
                                     QStringLiteral("127.0.0.1:%1").arg(port);
        const CliRun login = cli({"--proxy", proxyAddress, "login", "--account", kAccount}, kPassword.toUtf8() + "\n");
        if (!admitted) {
            QVERIFY2(login.exitCode == 1, qPrintable(login.all()));
            QVERIFY2(login.all().contains("代理服务器需要登录"), qPrintable(login.all()));
            QCOMPARE(m_server.receivedBodies(demo::kPathLogin).size(), 0);
            return;
        }
        QVERIFY2(login.exitCode == 0, qPrintable(login.all()));
        // The next run takes the kept proxy (and its password from the credential store).
        m_extraEnv.remove("LEXORIA_PROXY_PASSWORD");
        const CliRun run = cli({"download", "7001", "--save-dir", m_work->filePath("save")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QCOMPARE(m_server.downloadsServed(), 500);

        QFile logFile(log);
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(logFile.readAll());
        const QString origin = QStringLiteral("http://127.0.0.1:%1/").arg(m_server.port());
        // A request the proxy let through is one connection it made to the service (a request
        // it answered 407 first is logged too, but makes none).
        const int files = int(lines.count(QStringLiteral("GET ") + origin + "files/"));
        const int forwarded = int(lines.count(QStringLiteral("Established connection to host")));
        int callsServed = 0;
        for (const char *path : {demo::kPathKey, demo::kPathLogin, demo::kPathProfile, demo::kPathProjects,
                                 demo::kPathReports, demo::kPathRecovery})
            callsServed += int(m_server.receivedBodies(QString::fromLatin1(path)).size());
        // A transfer tried again (a connection dropped under load) is asked through the proxy too.
        int fileRequestsServed = 0;
        for (const QJsonValue &report : std::as_const(m_bigReports))
            fileRequestsServed += m_server.fileRequests(linkFileName(report.toObject()));
        QVERIFY(fileRequestsServed >= 500);
        // Nothing reached the service around the proxy (a request the proxy lost on its way is
        // tried again, so the proxy may see more than the service).
        QVERIFY2(files >= fileRequestsServed && files <= fileRequestsServed + 10, qPrintable(QString::number(files)));
        QVERIFY(callsServed >= 4);
        QVERIFY2(forwarded >= fileRequestsServed + callsServed, qPrintable(QString::number(forwarded)));
        // The proxy password is in the credential store, not in any file of the profile.
        if (!password.isEmpty()) {
            QDirIterator it(m_work->filePath("config"), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                QVERIFY(f.open(QIODevice::ReadOnly));
                QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(f.fileName()));
            }
        }
    }

    // 500 reports: every PDF lands in its folder; a second run finds every one unchanged at the
    // service (a 304 each) and keeps the files.
    void downloadWholeProject() {
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        for (int round = 1; round <= 2; ++round) {
            const CliRun run = cli({"download", "7001", "--save-dir", save});
            QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
            QVERIFY2(run.out.contains("下载结束：已完成 500 个，下载失败 0 个，无法下载 0 个"),
                     qPrintable(run.out));
            QVERIFY2(run.out.contains("文件位置：" + QDir::toNativeSeparators(save + "/大批量_期末")),
                     qPrintable(run.out));
            QVERIFY2(run.err.contains("已下载 500 / 500 条"), qPrintable(run.err));
            QCOMPARE(m_server.downloadsServed(), 500);
            QCOMPARE(m_server.notModifiedAnswers(), round == 1 ? 0 : 500);

            const QMap<QString, qint64> files = filesBelow(save);
            QCOMPARE(files.size(), 500);
            for (const QJsonValue &value : std::as_const(m_bigReports)) {
                const QJsonObject report = value.toObject();
                const QString path = save + "/大批量_期末/" + report.value("filePath").toString() + "/" +
                                     report.value("pdfFile").toObject().value("fileName").toString();
                QVERIFY2(files.value(path, -1) == 3 * 1024, qPrintable(path));
            }
        }
        const QJsonObject first = m_bigReports.at(0).toObject();
        const QByteArray expected = demo::makePdf(linkFileName(first), 3 * 1024);
        QFile file(save + "/大批量_期末/" + first.value("filePath").toString() + "/" +
                   first.value("pdfFile").toObject().value("fileName").toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected);

        const CliRun history = cli({"history", "7001", "--status", "1"});
        QCOMPARE(history.exitCode, 0);
        QVERIFY2(history.out.contains("共 500 条\n第 1/84 页\n已完成 500 条"), qPrintable(history.out));
        QCOMPARE(history.out.count("\t已完成") + history.out.count("已完成\t"), 6);
    }

    // The log at its default level and the diagnostics archive, after a proxy with a password,
    // a sign-in, a run with failures and a history: lines of every run, and never a student's
    // name, the sign-in password, the proxy password or the token. An archive holds info.txt
    // with the settings and the log.
    void logAndDiagnosticsHoldNoSecrets() {
        const QString state = m_work->filePath("state");
        const QString proxyPassword = QStringLiteral("Proxy-Canary-5512");
        m_extraEnv.insert("XDG_STATE_HOME", state);
        m_extraEnv.insert("LEXORIA_PROXY_PASSWORD", proxyPassword);
        QCOMPARE(cli({"--proxy", "http://pxuser@127.0.0.1:9", "status"}).exitCode, 0);
        const CliRun login = cli({"--proxy", "none", "login", "--account", kAccount}, kPassword.toUtf8() + "\n");
        QVERIFY2(login.exitCode == 0, qPrintable(login.all()));
        for (const int index : {0, 1})
            m_server.failFile(linkFileName(m_mixedReports.at(index).toObject()), 404);
        const CliRun run = cli({"download", "7002", "--save-dir", m_work->filePath("save")});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(cli({"history", "7002", "--name", kCanaryStudents.at(1)}).exitCode, 0);
        const CliRun diagnose = cli({"diagnose", "--out", m_work->filePath("diag")});
        QVERIFY2(diagnose.exitCode == 0, qPrintable(diagnose.all()));
        const QString token = m_server.currentToken(kAccount);
        QVERIFY(!token.isEmpty());
        const QStringList secrets = QStringList{kPassword, proxyPassword, token} + kCanaryStudents;

        // The log: one file (far below its size limit), lines of each run.
        const QStringList logs = QDir(state + "/lexoria").entryList({"lexoria.log*"}, QDir::Files);
        QCOMPARE(logs, QStringList{"lexoria.log"});
        QFile logFile(state + "/lexoria/lexoria.log");
        QVERIFY(logFile.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(logFile.readAll());
        QVERIFY2(log.count(QRegularExpression("lexoria-cli\\[\\d+\\] [IW] ")) >= 4, qPrintable(log));
        for (const QString &secret : secrets)
            QVERIFY2(!log.contains(secret), qPrintable(secret + " in the log:\n" + log));

        // The archive, read back by Python's zipfile: every member's bytes.
        const QStringList archives = QDir(m_work->filePath("diag")).entryList({"lexoria-diagnose-*.zip"}, QDir::Files);
        QCOMPARE(archives.size(), 1);
        QVERIFY(diagnose.out.contains(archives.first()));
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {"-c",
                      "import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1])\n"
                      "assert z.testzip() is None\n"
                      "for n in z.namelist():\n"
                      "    sys.stdout.write('== ' + n + '\\n' + z.read(n).decode('utf-8'))\n",
                      m_work->filePath("diag/" + archives.first())});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        const QString content = QString::fromUtf8(python.readAllStandardOutput());
        QVERIFY2(content.startsWith("== info.txt\n"), qPrintable(content));
        QVERIFY2(content.contains("\n== logs/lexoria.log\n"), qPrintable(content));
        QVERIFY2(content.contains(QStringLiteral("程序：lexoria-cli ")), qPrintable(content));
        QVERIFY2(content.contains(QStringLiteral("代理：none")), qPrintable(content));
        QVERIFY2(content.contains(QStringLiteral("令牌：已保存")), qPrintable(content));
        for (const QString &secret : secrets)
            QVERIFY2(!content.contains(secret), qPrintable(secret + " in the archive"));
    }

    // Failing files: a non-zero exit with the counts; history, retry and export on the records.
    void failuresHistoryRetryExport() {
        QVERIFY(signIn());
        for (int i = 0; i < 3; ++i)
            m_server.failFile(linkFileName(m_mixedReports.at(i).toObject()), 404);
        const QString save = m_work->filePath("save");
        const CliRun run = cli({"download", "7002", "--save-dir", save});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("下载结束：已完成 5 个，下载失败 3 个，无法下载 2 个"),
                 qPrintable(run.out));
        QCOMPARE(filesBelow(save).size(), 5);

        const CliRun failed = cli({"history", "7002", "--status", "下载失败"});
        QCOMPARE(failed.exitCode, 0);
        QCOMPARE(failed.out.count("下载失败\t"), 3);
        QVERIFY2(failed.out.contains("共 3 条\n第 1/1 页\n已完成 5 条"), qPrintable(failed.out));

        // The name search is trimmed.
        const QString name = m_mixedReports.at(4).toObject().value("studentName").toString();
        const CliRun byName = cli({"history", "7002", "--name", "  " + name + "  "});
        QCOMPARE(byName.exitCode, 0);
        QVERIFY2(byName.out.contains("\t" + name + "\t"), qPrintable(byName.out));
        const CliRun nobody = cli({"history", "7002", "--name", "无此人"});
        QVERIFY2(nobody.out.contains("共 0 条\n第 1/1 页\n已完成 5 条"), qPrintable(nobody.out));
        const CliRun page2 = cli({"history", "7002", "--page", "2"});
        QVERIFY2(page2.out.contains("共 10 条\n第 2/2 页"), qPrintable(page2.out));
        QCOMPARE(page2.out.count('\n'), 4 + 3);

        // Still failing: the retry says so and exits non-zero; once the files are served it succeeds.
        const CliRun stillFailing = cli({"retry", "7002"});
        QCOMPARE(stillFailing.exitCode, 1);
        QVERIFY2(stillFailing.out.contains("已处理：补齐 0 条，重试 3 条，下载 0 条"),
                 qPrintable(stillFailing.all()));
        m_server.clearSwitches();
        const CliRun retried = cli({"retry", "7002"});
        QCOMPARE(retried.exitCode, 0);
        QVERIFY2(retried.out.contains("已处理：补齐 0 条，重试 3 条，下载 0 条"), qPrintable(retried.all()));
        QCOMPARE(filesBelow(save).size(), 8);

        const QString out = m_work->filePath("export");
        QVERIFY(QDir().mkpath(out));
        const CliRun exported = cli({"export", "7002", "--out", out});
        QCOMPARE(exported.exitCode, 0);
        const QRegularExpression written("导出成功：(.*部分失败_7002_\\d{8}_\\d{6}\\.xls)\n");
        const auto match = written.match(exported.out);
        QVERIFY2(match.hasMatch(), qPrintable(exported.all()));
        QFile xls(match.captured(1));
        QVERIFY(xls.open(QIODevice::ReadOnly));
        const QByteArray bytes = xls.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF<html>") || bytes.startsWith("\xEF\xBB\xBF      <html>"));
        const QString html = QString::fromUtf8(bytes);
        QCOMPARE(html.count("<td>已完成</td>"), 8);
        QCOMPARE(html.count("<td>无法下载</td>"), 2);
        QCOMPARE(html.count("<td>语文</td>"), 10);
    }

    // Links that work once: the first try of three files fails (404) and uses their links up.
    // retry asks for fresh links and completes them; refused those, it tries the stored links,
    // which answer 403 again.
    void retryWithExpiredLinks_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("fresh links") << false;
        QTest::newRow("fresh links refused") << true;
    }
    void retryWithExpiredLinks() {
        QFETCH(bool, refused);
        QVERIFY(signIn());
        m_server.setExpiringLinks(true);
        for (int i = 0; i < 3; ++i)
            m_server.failFile(linkFileName(m_mixedReports.at(i).toObject()), 404);
        const QString save = m_work->filePath("save");
        const CliRun run = cli({"download", "7002", "--save-dir", save});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("下载结束：已完成 5 个，下载失败 3 个，无法下载 2 个"), qPrintable(run.all()));
        for (int i = 0; i < 3; ++i)
            m_server.failFile(linkFileName(m_mixedReports.at(i).toObject()), 0);
        if (refused)
            m_server.setSuccessFalse(demo::kPathRecovery, QStringLiteral("稍后再试"));

        const CliRun retried = cli({"retry", "7002"});
        QVERIFY2(retried.out.contains("已处理：补齐 0 条，重试 3 条，下载 0 条"), qPrintable(retried.all()));
        QCOMPARE(retried.exitCode, refused ? 1 : 0);
        if (refused)
            QVERIFY2(retried.err.contains("仍有 3 个文件下载失败"), qPrintable(retried.all()));
        QCOMPARE(filesBelow(save).size(), refused ? 5 : 8);
        for (int i = 0; i < 3 && !refused; ++i) {
            const QJsonObject report = m_mixedReports.at(i).toObject();
            QFile file(save + "/部分失败/" + report.value("filePath").toString() + "/" +
                       report.value("pdfFile").toObject().value("fileName").toString());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QCOMPARE(file.readAll(), demo::makePdf(linkFileName(report), 3 * 1024));
        }
    }

    // One PDF per chosen class of the project downloaded from the demo service (two schools,
    // 一班 and 二班 in each, 125 students a class); names that match nothing leave with a reason
    // and no file.
    void mergeClasses_data() {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QStringList>("files"); // "<path below the save folder>=<pages>"
        QTest::newRow("one class of one school")
            << "7001" << QStringList{"--class", "一班", "--school", "一中"} << 0
            << "一中 一班：已合并 125 名学生的报告，共 125 页："
            << QStringList{"大批量_期末/一中/一中 一班_全部报告.pdf=125"};
        QTest::newRow("a class of both schools, a new sheet each")
            << "7001" << QStringList{"--class", "二班", "--blank-after-odd"} << 0
            << "二中 二班：已合并 125 名学生的报告，共 250 页（含 125 页空白页）："
            << QStringList{"大批量_期末/一中/一中 二班_全部报告.pdf=250",
                           "大批量_期末/二中/二中 二班_全部报告.pdf=250"};
        QTest::newRow("two classes of one school")
            << "7001" << QStringList{"--school", "二中", "--class", "二班", "--class", "一班"} << 0
            << "二中 一班：已合并 125 名学生的报告"
            << QStringList{"大批量_期末/二中/二中 一班_全部报告.pdf=125",
                           "大批量_期末/二中/二中 二班_全部报告.pdf=125"};
        QTest::newRow("unknown class")
            << "7001" << QStringList{"--class", "一班", "--class", "九班"} << 1
            << "本项目没有班级“九班”。可选的班级：一中 一班、一中 二班、二中 一班、二中 二班"
            << QStringList{};
        QTest::newRow("unknown school")
            << "7001" << QStringList{"--school", "三中"} << 1 << "本项目没有学校“三中”" << QStringList{};
        QTest::newRow("nothing downloaded")
            << "7003" << QStringList{} << 1 << "该项目还没有下载记录" << QStringList{};
    }
    void mergeClasses() {
        QFETCH(QString, project);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(QStringList, files);
        // The pages are counted by poppler, never by the library that wrote them; the Windows
        // build has no poppler.
        if (!files.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            QSKIP("poppler's pdfinfo is not installed");
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        if (project == "7001") {
            const CliRun download = cli({"download", "7001", "--save-dir", save});
            QVERIFY2(download.exitCode == 0, qPrintable(download.all()));
        }
        const CliRun run = cli(QStringList{"merge", project} + options);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((exitCode == 0 ? run.out : run.err).contains(said), qPrintable(run.all()));
        QStringList written;
        for (const QString &path : filesBelow(save).keys()) {
            if (!path.endsWith("_全部报告.pdf"))
                continue;
            QProcess info;
            info.start("pdfinfo", {path});
            QVERIFY(info.waitForFinished(60000));
            const auto pages =
                QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(info.readAll()));
            written << path.mid(save.size() + 1) + "=" + pages.captured(1);
        }
        QCOMPARE(written, files);
    }

    // The console records and fetches the chosen classes only; a class the project does not
    // have records nothing and says which classes there are.
    void downloadChosenClasses_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("records");
        QTest::newRow("two classes of one school")
            << QStringList{"--school", "一中", "--class", "一班", "--class", "二班"} << 0
            << "下载结束：已完成 250 个，下载失败 0 个，无法下载 0 个" << 250;
        QTest::newRow("one class of both schools")
            << QStringList{"--class", "二班"} << 0 << "下载结束：已完成 250 个，下载失败 0 个，无法下载 0 个" << 250;
        QTest::newRow("a class the project does not have")
            << QStringList{"--class", "九班"} << 1 << "本项目没有班级“九班”。可选的班级：一班、二班" << 0;
        QTest::newRow("a school the project does not have")
            << QStringList{"--school", "三中", "--class", "一班"} << 1 << "本项目没有学校“三中”" << 0;
    }
    void downloadChosenClasses() {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QFETCH(int, records);
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        const CliRun run = cli(QStringList{"download", "7001", "--save-dir", save} + options);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2((exitCode == 0 ? run.out : run.err).contains(said), qPrintable(run.all()));
        QCOMPARE(m_server.downloadsServed(), records);
        QCOMPARE(filesBelow(save).size(), records);
        // Both rows that record anything hold two class folders; nothing recorded, none.
        const CliRun history = cli({"history", "7001", "--by-class"});
        QVERIFY2(history.out.contains(QStringLiteral("共 %1 个班级").arg(records ? 2 : 0)), qPrintable(history.all()));
    }

    // A list without a total, or with one too low, is read to its end and the console says so.
    void downloadPastAWrongTotal_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::newRow("no total") << "no-total" << "服务未报告总数，实际收到 500 条";
        QTest::newRow("total below the count") << "low-total" << "服务报告共 50 条，实际收到 500 条";
    }
    void downloadPastAWrongTotal() {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QVERIFY(signIn());
        m_server.setReportFault("7001", *demo::reportFaultFromName(fault));
        const CliRun run = cli({"download", "7001", "--save-dir", m_work->filePath("save")});
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QVERIFY2(run.out.contains(said + "\n下载结束：已完成 500 个，下载失败 0 个，无法下载 0 个"), qPrintable(run.out));
        QCOMPARE(filesBelow(m_work->filePath("save")).size(), 500);
    }

    // Ctrl+C stops the run as "停止下载" does: the transfers end, no file is left behind, the
    // rest stays pending and the counts are said; "retry" downloads the rest.
    void interruptStopsCleanly() {
#ifdef Q_OS_WIN
        QSKIP("Ctrl+C cannot be sent to a console program from here");
#else
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        m_server.holdFileBodiesAfter(20);
        QProcess process;
        process.setProcessEnvironment(cliEnvironment());
        process.setWorkingDirectory(m_work->path());
        process.start(testsupport::builtProgram(LEXORIA_CLI_PATH), {"download", "7001", "--save-dir", save});
        QVERIFY(process.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(m_server.downloadsServed() >= 20 && m_server.downloadsInFlight() > 0, 120000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        static const QRegularExpression said(QStringLiteral("已停止：已完成 (\\d+) 个，剩余 (\\d+) 个"));
        const QRegularExpressionMatch counts = said.match(err);
        QVERIFY2(counts.hasMatch(), qPrintable(err));
        const int done = counts.captured(1).toInt();
        QVERIFY2(done > 0 && done <= 20, qPrintable(err));
        QCOMPARE(done + counts.captured(2).toInt(), 500);
        // Hidden files too: a cut transfer leaves nothing.
        QDirIterator it(save, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        int files = 0;
        for (; it.hasNext(); it.next())
            ++files;
        QCOMPARE(files, done);

        m_server.holdFileBodies(false);
        m_server.clearSwitches();
        const CliRun rest = cli({"retry", "7001"});
        QVERIFY2(rest.exitCode == 0, qPrintable(rest.all()));
        QCOMPARE(filesBelow(save).size(), 500);
#endif
    }

    // A report the teacher changed stays theirs and the run's end counts it; with
    // --overwrite-changed the service's copy replaces it.
    void changedFileKeptUnlessReplaced() {
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        const auto readFile = [](const QString &name) {
            QFile in(name);
            return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
        };
        QCOMPARE(cli({"download", "7002", "--save-dir", save}).exitCode, 0);
        const QJsonObject first = m_mixedReports.at(0).toObject();
        const QString path = save + "/部分失败/" + first.value("filePath").toString() + "/" +
                             first.value("pdfFile").toObject().value("fileName").toString();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::Append), qPrintable(path));
        file.write("\n% the teacher's note\n%%EOF\n");
        file.close();
        const QByteArray teachers = readFile(path);

        const CliRun again = cli({"download", "7002", "--save-dir", save});
        QVERIFY2(again.out.contains("本地修改过的文件已保留：1 个"), qPrintable(again.out));
        QCOMPARE(readFile(path), teachers);
        const CliRun history = cli({"history", "7002", "--status", "1", "--name", first.value("studentName").toString()});
        QVERIFY2(history.out.contains("\t本地文件已修改，已保留\n"), qPrintable(history.out));

        const CliRun replaced = cli({"download", "7002", "--save-dir", save, "--overwrite-changed"});
        QVERIFY2(!replaced.out.contains("本地修改过的文件已保留"), qPrintable(replaced.out));
        QCOMPARE(readFile(path), demo::makePdf(linkFileName(first), 3 * 1024));
    }

    // Another program holds the database's write lock for longer than one wait of the engine
    // while the run marks its records: the writes are tried again, every record completes and
    // the command succeeds.
    void lockMetOnTheWay() {
        QVERIFY(signIn());
        m_server.setFileDelayMs(20); // the run lasts while the lock is taken
        std::atomic<int> servedAtLock{-1};
        std::thread holder([&] {
            for (int i = 0; i < 6000 && m_server.downloadsServed() < 30; ++i) // at most 60 s
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            servedAtLock = m_server.downloadsServed();
            // The holder waits its turn behind a write of the run, as any other program would.
#ifdef Q_OS_WIN
            // No sqlite3 shell on Windows: a connection of the test's own holds the lock, as
            // the shell's would (SQLite locks the file, whoever holds the connection).
            sqlite3 *holder = nullptr;
            bool held = sqlite3_open(databaseFile().toUtf8().constData(), &holder) == SQLITE_OK &&
                        sqlite3_busy_timeout(holder, 30000) == SQLITE_OK &&
                        sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (held) {
                std::this_thread::sleep_for(std::chrono::seconds(7));
                held = sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
            }
            sqlite3_close(holder);
            if (!held)
                servedAtLock = -2;
#else
            const QByteArray command = "(echo '.timeout 30000'; echo 'BEGIN IMMEDIATE;'; sleep 7; echo 'COMMIT;') "
                                       "| sqlite3 '" +
                                       databaseFile().toUtf8() + "'";
            if (std::system(command.constData()) != 0)
                servedAtLock = -2;
#endif
        });
        const CliRun run = cli({"download", "7001", "--save-dir", m_work->filePath("save")});
        holder.join();
        QVERIFY2(servedAtLock >= 30 && servedAtLock < 500, qPrintable(QString::number(servedAtLock)));
        QVERIFY2(run.exitCode == 0, qPrintable(run.all()));
        QVERIFY2(run.out.contains("下载结束：已完成 500 个，下载失败 0 个，无法下载 0 个"), qPrintable(run.out));
    }

    void exportFailures() {
        QVERIFY(signIn());
        const CliRun none = cli({"export", "7003", "--out", m_work->path()});
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.contains("暂无可导出的数据"), qPrintable(none.all()));

        const CliRun nothing = cli({"download", "7003", "--save-dir", m_work->filePath("save")});
        QCOMPARE(nothing.exitCode, 1);
        QVERIFY2(nothing.err.contains("没有可下载的pdf文件！"), qPrintable(nothing.all()));

        // Reports without a PDF are no failure of the download.
        const CliRun harvested = cli({"download", "7002", "--save-dir", m_work->filePath("save")});
        QCOMPARE(harvested.exitCode, 0);
        QVERIFY2(harvested.out.contains("下载结束：已完成 8 个，下载失败 0 个，无法下载 2 个"),
                 qPrintable(harvested.all()));
        const CliRun missingFolder = cli({"export", "7002", "--out", m_work->filePath("no/such/folder")});
        QCOMPARE(missingFolder.exitCode, 1);
        QVERIFY2(missingFolder.err.contains("导出失败："), qPrintable(missingFolder.all()));
    }

    // A sign-in that the service revoked, or that logout ended: every command that needs the
    // service stops with status 3 and says how to go on, without asking the service again;
    // status shows what is kept and never the token.
    void signInGone_data() {
        QTest::addColumn<bool>("revoked");
        QTest::newRow("token revoked by the service") << true;
        QTest::newRow("logout") << false;
    }
    void signInGone() {
        QFETCH(bool, revoked);
        QVERIFY(signIn());
        const QString token = m_server.currentToken(kAccount);
        const CliRun before = cli({"status"});
        QCOMPARE(before.exitCode, 0);
        for (const char *line : {"账号：demo", "用户名：wanglaoshi", "令牌：已保存", "登录状态：已登录"})
            QVERIFY2(before.out.contains(line), qPrintable(before.out));
        QVERIFY2(before.out.contains("服务地址：" + m_server.baseUrl()), qPrintable(before.out));
        QVERIFY(!before.all().contains(token)); // the helper checks every run; this one matters most

        m_server.resetCounters();
        if (revoked) {
            m_server.expireTokens();
        } else {
            const CliRun logout = cli({"logout"});
            QCOMPARE(logout.exitCode, 0);
            QVERIFY2(logout.out.contains("已退出登录"), qPrintable(logout.all()));
        }
        const QList<QStringList> commands{{"projects"},
                                          {"download", "7001", "--save-dir", m_work->filePath("save")},
                                          {"retry", "7002"},
                                          {"export", "7001", "--out", m_work->path()}};
        for (const QStringList &command : commands) {
            const CliRun run = cli(command);
            QVERIFY2(run.exitCode == 3, qPrintable(command.first() + ": " + run.all()));
            QVERIFY2(run.err.contains("登录已过期，请运行 lexoria-cli login"), qPrintable(run.all()));
        }
        // Only the first command of a revoked sign-in reached the service.
        QCOMPARE(m_server.receivedBodies(demo::kPathProjects).size(), revoked ? 1 : 0);
        QVERIFY(!QDir(m_work->filePath("save")).exists());

        const CliRun after = cli({"status"});
        QCOMPARE(after.exitCode, 0);
        for (const char *line : {"账号：demo", "令牌：无", "登录状态：未登录"})
            QVERIFY2(after.out.contains(line), qPrintable(after.out));

        // A new sign-in, with the remembered account, serves again.
        const CliRun again = cli({"login"}, kPassword.toUtf8() + "\n");
        QVERIFY2(again.exitCode == 0, qPrintable(again.all()));
        QCOMPARE(cli({"projects"}).exitCode, 0);
    }

    // A history file that is no database, or one cut in half: the next command moves it aside as
    // it was, says so on one line of standard error, and history and download work at once.
    void damagedHistoryRecovers_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("project");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("finished");
        QTest::newRow("garbage") << "garbage"
                                 << "7002" << 10 << "下载结束：已完成 8 个，下载失败 0 个，无法下载 2 个";
        QTest::newRow("cut in half") << "half"
                                     << "7001" << 500
                                     << "下载结束：已完成 500 个，下载失败 0 个，无法下载 0 个";
    }
    void damagedHistoryRecovers() {
        QFETCH(QString, damage);
        QFETCH(QString, project);
        QFETCH(int, records);
        QFETCH(QString, finished);
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        const CliRun first = cli({"download", project, "--save-dir", save});
        QVERIFY2(first.out.contains(finished), qPrintable(first.all()));

        QByteArray damaged;
        {
            QFile file(databaseFile());
            QVERIFY(file.open(QIODevice::ReadWrite));
            damaged = file.readAll();
            if (damage == QLatin1String("garbage"))
                damaged = QByteArray("\x13\x37 not a database ").repeated(4096);
            else
                damaged.truncate(damaged.size() / 2);
            QVERIFY(file.resize(0));
            QCOMPARE(file.write(damaged), damaged.size());
        }

        const CliRun history = cli({"history", project});
        QVERIFY2(history.exitCode == 0, qPrintable(history.all()));
        QVERIFY2(history.out.contains("共 0 条"), qPrintable(history.out));
        const QStringList kept = keptFiles();
        QCOMPARE(kept.size(), 1);
        const QString keptPath = m_work->filePath("data/" + kept.first());
        const QString note = "历史记录文件已损坏，已原样保留为 " + QDir::toNativeSeparators(keptPath);
        QVERIFY2(history.err.contains(note), qPrintable(history.err));
        QCOMPARE(history.err.count(QDir::toNativeSeparators(keptPath)), 1); // one line, said once
        QVERIFY2(history.err.contains("重新运行项目的下载即可恢复其记录"), qPrintable(history.err));
        const auto keptContent = [&] {
            QFile file(keptPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        };
        QVERIFY(keptContent() == damaged);

        const CliRun again = cli({"download", project, "--save-dir", save});
        QVERIFY2(again.out.contains(finished), qPrintable(again.all()));
        QVERIFY2(!again.err.contains("已损坏"), qPrintable(again.err));
        const CliRun after = cli({"history", project});
        QVERIFY2(after.exitCode == 0, qPrintable(after.all()));
        QVERIFY2(after.out.contains(QStringLiteral("共 %1 条").arg(records)), qPrintable(after.out));
        QCOMPARE(keptFiles(), kept);
        QVERIFY(keptContent() == damaged);
    }

    // A read-only history file, a read-only leftover -shm, a read-only folder: every command
    // names the file and says what to do, nothing is moved, and once the mode is fixed the same
    // history serves again.
    void readOnlyHistory_data() {
        QTest::addColumn<QString>("blocked"); // below the working folder
        QTest::addColumn<bool>("folder");
        QTest::newRow("read-only file") << "data/report.db" << false;
        QTest::newRow("read-only leftover -shm") << "data/report.db-shm" << false;
        QTest::newRow("read-only folder") << "data" << true;
    }
    void readOnlyHistory() {
        QFETCH(QString, blocked);
        QFETCH(bool, folder);
#ifdef Q_OS_WIN
        // Windows' read-only attribute does not stop new files in a folder.
        if (folder)
            QSKIP("a read-only folder still takes new files on Windows");
#else
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                QSKIP("running as root without setpriv: a read-only mode would not hold");
            m_asOwnerOnly = true;
        }
#endif
        QVERIFY(signIn());
        const QString save = m_work->filePath("save");
        const CliRun first = cli({"download", "7002", "--save-dir", save});
        QVERIFY2(first.exitCode == 0, qPrintable(first.all()));

        const QString path = m_work->filePath(blocked);
        if (!QFileInfo::exists(path)) {
            // What a run on a read-only file leaves behind once its writer has gone.
            QFile shm(path);
            QVERIFY(shm.open(QIODevice::WriteOnly));
            QVERIFY(shm.write(QByteArray(32768, '\0')) == 32768);
        }
        const QFile::Permissions writable = QFile::permissions(path);
        QVERIFY(QFile::setPermissions(path, writable & ~(QFile::WriteOwner | QFile::WriteUser |
                                                         QFile::WriteGroup | QFile::WriteOther)));
        const QString said = QStringLiteral("%1 %2 不可写").arg(folder ? "文件夹" : "文件", QDir::toNativeSeparators(path));
        for (const QStringList &command :
             {QStringList{"history", "7002"}, QStringList{"download", "7002", "--save-dir", save}}) {
            const CliRun refused = cli(command);
            QVERIFY2(refused.exitCode == 1, qPrintable(command.first() + ": " + refused.all()));
            QVERIFY2(refused.err.contains(said) && refused.err.contains("chmod u+w"),
                     qPrintable(command.first() + ": " + refused.err));
        }
        QVERIFY(keptFiles().isEmpty());

        QVERIFY(QFile::setPermissions(path, writable));
        const CliRun history = cli({"history", "7002"});
        QVERIFY2(history.exitCode == 0, qPrintable(history.all()));
        QVERIFY2(history.out.contains("共 10 条\n第 1/2 页\n已完成 8 条"), qPrintable(history.out));
        const CliRun again = cli({"download", "7002", "--save-dir", save});
        QVERIFY2(again.exitCode == 0, qPrintable(again.all()));
        QVERIFY2(again.out.contains("下载结束：已完成 8 个，下载失败 0 个，无法下载 2 个"),
                 qPrintable(again.all()));
        QVERIFY(keptFiles().isEmpty());
    }

    void unknownProject() {
        QVERIFY(signIn());
        const CliRun run = cli({"download", "424242", "--save-dir", m_work->filePath("save")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("找不到项目：424242"), qPrintable(run.all()));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
