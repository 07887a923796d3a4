/*
 * Tests how a start settles on its data folder and its server address. The folder tests run the
 * chooser in a scratch folder, then open the database through the chosen folder to see where its
 * file lands. The address tests start with plain text, checked and mended without a network, and
 * go on to real connections on the loopback interface: a web page, a closed port and the demo
 * service. Stored preferences, the HTTP client's base address, the database instance and the
 * working folder belong to the whole process, so a test sets what it depends on first and puts
 * back what would mislead the next.
 */
#include "core/api/http_client.h"
#include "core/startup/data_folder.h"
#include "core/startup/server_address.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "demo_fixture.h"
#include "task_runner.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers every request with a web page, as a school's portal or a captive portal would.
class WebPageServer : public QTcpServer {
public:
    WebPageServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // A read without the blank line that ends the HTTP headers gets no reply, so
                    // the page is not sent on the first fragment of a request.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray page = "<!DOCTYPE html><html><body>学校门户</body></html>";
                    // Content-Length counts bytes, not characters: in UTF-8 the four Chinese
                    // characters take 12 bytes, which with 41 bytes of tags makes 53. A smaller
                    // number would cut the page short for the client.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                    // Closes only after the queued reply has been written, which keeps the promise
                    // of "Connection: close".
                    socket->disconnectFromHost();
                });
                // The socket is freed through the event loop because this signal comes from the
                // socket itself; deleting it directly would destroy it in the middle of its own
                // call.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// waitFor runs an event loop until the coroutine ends. WebPageServer lives in this same thread and
// can answer only because that loop is turning.
Result<void> probe(const QString &address) {
    return QCoro::waitFor(serveraddress::probe(address));
}

Result<void> change(const QString &address) {
    return QCoro::waitFor(serveraddress::change(address));
}

} // namespace

// Qt Test calls the slots in the order they are declared, with one object for them all, so the
// demo service and the process-wide settings carry over from one test to the next.
class TestDataFolderAndServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        StorageService::resetForTesting();
        // Removed before init(), so that preferences left by an earlier run cannot be there when
        // storage starts.
        QFile::remove(StorageService::preferenceFilePath());
        QCoro::waitFor(StorageService::init());
        // An empty text means the service started; anything else is the reason, and comparing with
        // an empty string prints it on failure.
        QCOMPARE(m_demo.start(), QString());
        m_original = QDir::currentPath();
    }
    // Runs after every data row, also when a check has returned early. Without it the next row
    // would start in a scratch folder that has already been deleted.
    void cleanup() { QDir::setCurrent(m_original); }

    // The data folder: --data-dir, else LEXORIA_DATA_DIR, else the per-user folder (made when
    // missing); a named folder that is missing, a file or not a folder is refused with why.
    void dataFolderChoice_data() {
        QTest::addColumn<QString>("option");      // "-": not given; relative to the scratch folder
        QTest::addColumn<QString>("environment"); // LEXORIA_DATA_DIR
        QTest::addColumn<QString>("chosen");      // relative to the scratch folder; empty: refused
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing named: the per-user folder, made") << "-" << QString() << "user/lexoria" << true << QString();
        QTest::newRow("option") << "named" << QString() << "named" << false << QString();
        // "." is passed on as it stands, so it must resolve against the working folder, which the
        // test sets to "work".
        QTest::newRow("option \".\": the working folder") << "." << QString() << "work" << false << QString();
        QTest::newRow("environment") << "-" << "named" << "named" << false << QString();
        // The environment names a folder that would be refused by itself; success shows that it
        // does not matter once the option is given.
        QTest::newRow("option wins over environment") << "named" << "missing" << "named" << false << QString();
        QTest::newRow("option, missing folder") << "missing" << QString() << QString() << false
                                                << "--data-dir 指定的数据文件夹不存在：";
        QTest::newRow("option, a file") << "file" << QString() << QString() << false << "--data-dir 指定的是文件，不是文件夹：";
        // The path itself does not exist, so it is reported as missing and not as a file, although
        // its parent is one.
        QTest::newRow("option, under a file") << "file/data" << QString() << QString() << false
                                              << "--data-dir 指定的数据文件夹不存在：";
        QTest::newRow("environment, missing folder") << "-" << "missing" << QString() << false
                                                     << "LEXORIA_DATA_DIR 指定的数据文件夹不存在：";
        // An option given as empty text is an error, unlike "-", and unlike an empty environment
        // value, which in the first row counts as not named.
        QTest::newRow("option, empty") << "" << QString() << QString() << false << "--data-dir 需要一个文件夹";
    }
    void dataFolderChoice() {
        QFETCH(QString, option);
        QFETCH(QString, environment);
        QFETCH(QString, chosen);
        QFETCH(bool, isDefault);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("named"))));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("work"))));
        QFile file(scratch.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("work"))));
        // Makes a name absolute below the scratch folder, except the two whose raw form is what is
        // tested: "named" becomes <scratch>/named, while "" and "." go through unchanged.
        const auto named = [&](const QString &name) {
            return name.isEmpty() || name == QLatin1String(".") ? name : scratch.filePath(name);
        };
        const std::optional<QString> given = option == QLatin1String("-") ? std::nullopt : std::optional(named(option));
        // The per-user folder is deliberately not created above, so the first row passes only if
        // choose() makes it.
        const Result<datafolder::Choice, QString> choice =
            datafolder::choose(given, named(environment), scratch.filePath(QStringLiteral("user/lexoria")));
        if (chosen.isEmpty()) {
            QVERIFY(!choice.ok());
            // Only the start is compared, since the rows for a named folder end in a colon with
            // the path to follow.
            QVERIFY2(choice.refusal().startsWith(reason), qPrintable(choice.refusal()));
            // A refused folder must not be created as a side effect; only the per-user default is
            // made when missing.
            QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("missing"))));
            return;
        }
        // The message asks ok() again so that refusal() is read only from a result that was
        // refused.
        QVERIFY2(choice.ok(), qPrintable(choice.ok() ? QString() : choice.refusal()));
        // Canonical paths make the comparison independent of symbolic links on the way to the
        // temporary folder and of how the choice was spelled.
        QCOMPARE(QFileInfo(choice.value().folder).canonicalFilePath(), QFileInfo(scratch.filePath(chosen)).canonicalFilePath());
        // A relative result would point somewhere else as soon as the working folder changed.
        QVERIFY(QDir::isAbsolutePath(choice.value().folder));
        QCOMPARE(choice.value().isDefault, isDefault);
        // Nothing is left behind by the check that the folder takes files.
        QCOMPARE(QDir(choice.value().folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The history of every start is one file: the data folder's data/report.db, whatever the
    // working folder.
    void oneHistoryWhateverTheWorkingFolder() {
        QTemporaryDir scratch;
        const QString dataFolder = scratch.filePath(QStringLiteral("user/lexoria"));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("elsewhere"))));
        const Result<datafolder::Choice, QString> choice = datafolder::choose(std::nullopt, QString(), dataFolder);
        QVERIFY(choice.ok());
        datafolder::use(choice.value().folder);
        QCOMPARE(datafolder::current(), choice.value().folder);
        DownloadDatabase::prepareEngine();
        DownloadDatabase &db = DownloadDatabase::instance();
        // The query is there to make the database open its file; zero also shows that it is a new
        // history and not one found elsewhere.
        const qint64 count = QCoro::waitFor(db.completedCount(1, 1));
        QCOMPARE(count, qint64(0));
        QVERIFY(QFileInfo::exists(dataFolder + QStringLiteral("/data/report.db")));
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("elsewhere/data"))));
        // The file has to be closed before the scratch folder is removed at the end of this test,
        // as Windows does not delete open files.
        testsupport::runTask(db.closeForTesting());
        // The instance outlives this test and must not keep a path into a folder that is about to
        // disappear.
        db.setDatabasePath(QStringLiteral("./data/report.db"));
    }

    void addressChecks_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason"); // a part of the refusal; empty: accepted
        QTest::newRow("https") << QStringLiteral("https://pigai.school.cn/") << QString();
        QTest::newRow("https with a path") << QStringLiteral("https://pigai.school.cn/api/v2/") << QString();
        QTest::newRow("http on 127.0.0.1") << QStringLiteral("http://127.0.0.1:8080/") << QString();
        QTest::newRow("http on localhost") << QStringLiteral("http://localhost/") << QString();
        QTest::newRow("spaces around are trimmed") << QStringLiteral("  https://pigai.school.cn/ ") << QString();
        QTest::newRow("empty") << QStringLiteral("  ") << QStringLiteral("请输入服务器地址");
        QTest::newRow("not a URL") << QStringLiteral("pigai.school.cn") << QStringLiteral("不是有效的网址");
        QTest::newRow("http elsewhere") << QStringLiteral("http://pigai.school.cn/") << QStringLiteral("https://");
        QTest::newRow("ftp") << QStringLiteral("ftp://pigai.school.cn/") << QStringLiteral("https://");
        QTest::newRow("no ending slash") << QStringLiteral("https://pigai.school.cn/api") << QStringLiteral("“/”结尾");
        QTest::newRow("no path") << QStringLiteral("https://pigai.school.cn") << QStringLiteral("“/”结尾");
        QTest::newRow("space inside") << QStringLiteral("https://pigai.school .cn/") << QStringLiteral("空格");
        // A tab is a control character too, but it is expected to get the reason for spaces.
        QTest::newRow("tab inside") << QStringLiteral("https://pigai\t.school.cn/") << QStringLiteral("空格");
        // The "/" also ends the hex escape; a hex digit in its place would be read as part of the
        // character's number.
        QTest::newRow("control character") << QStringLiteral("https://pigai.school.cn/\x01/") << QStringLiteral("控制字符");
        // U+202E reverses the display order of the text after it and is itself invisible, so the
        // address shown could differ from the one used.
        QTest::newRow("bidirectional mark") << QStringLiteral("https://pigai.school.cn/\u202e/") << QStringLiteral("控制字符");
        QTest::newRow("user name") << QStringLiteral("https://wang:pw@pigai.school.cn/") << QStringLiteral("用户名");
        QTest::newRow("query") << QStringLiteral("https://pigai.school.cn/?a=1") << QStringLiteral("?");
    }
    // What "服务器设置" makes of what was typed before it checks it: a missing "/" and a
    // missing scheme added, nothing it cannot read changed (the check then says why).
    void addressMended_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("mended");
        QTest::addColumn<bool>("accepted"); // the mended address passes the checks
        const auto row = [](const char *name, const char *typed, const char *mended, bool accepted) {
            QTest::newRow(name) << QString::fromUtf8(typed) << QString::fromUtf8(mended) << accepted;
        };
        row("complete", "https://pigai.school.cn/", "https://pigai.school.cn/", true);
        row("no ending slash", "http://127.0.0.1:44715", "http://127.0.0.1:44715/", true);
        row("a path without its slash", "https://pigai.school.cn/api", "https://pigai.school.cn/api/", true);
        // By URL syntax the part before the colon could be read as a scheme. It must be taken as
        // host and port here, with https added; the loopback rows below get http instead.
        row("bare host and port", "pigai.school.cn:8443", "https://pigai.school.cn:8443/", true);
        row("bare host", " pigai.school.cn ", "https://pigai.school.cn/", true);
        row("bare 127.0.0.1", "127.0.0.1:8080", "http://127.0.0.1:8080/", true);
        row("bare localhost with a path", "localhost:8080/api", "http://localhost:8080/api/", true);
        row("bare ::1", "[::1]:8080", "http://[::1]:8080/", true);
        // Mending does not turn http into https, so the result still fails the check, which then
        // gives the reason.
        row("http elsewhere stays http", "http://pigai.school.cn", "http://pigai.school.cn/", false);
        row("a query is not touched", "https://pigai.school.cn/api?a=1", "https://pigai.school.cn/api?a=1", false);
        row("a space is not touched", "pigai school.cn", "pigai school.cn", false);
        row("a user name is not touched", "wang@pigai.school.cn", "wang@pigai.school.cn", false);
        row("empty", "  ", "", false);
    }
    void addressMended() {
        QFETCH(QString, typed);
        QFETCH(QString, mended);
        QFETCH(bool, accepted);
        QCOMPARE(serveraddress::mended(typed), mended);
        // Ties the two functions together: a mended text is not accepted for having been mended,
        // it has to pass the same checks as any other.
        QCOMPARE(serveraddress::refusal(mended).isEmpty(), accepted);
        QCOMPARE(serveraddress::mended(mended), mended); // once is enough
    }

    // Refused with the reason before anything is sent; nothing is stored.
    void addressChecks() {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        const QString refused = serveraddress::refusal(address);
        if (reason.isEmpty()) {
            // Accepted rows stop here, because change() would go on to contact the host they name.
            QCOMPARE(refused, QString());
            return;
        }
        QVERIFY2(refused.contains(reason), qPrintable(refused));
        // Cleared first, so that the empty value at the end proves that change() stored nothing.
        preferences::setServiceAddress(QString());
        const Result<void> changed = change(address);
        QVERIFY(!changed.ok());
        QCOMPARE(changed.refusal(), refused);
        QCOMPARE(preferences::serviceAddress(), QString());
    }

    // Only the service itself is stored: a web page and a closed port are refused with what
    // they are, and the address in use stays.
    void onlyTheServiceIsStored() {
        WebPageServer page;
        QVERIFY(page.listen(QHostAddress::LocalHost));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Listening for a moment yields a free port number; after close() nothing answers there
        // and the connection is refused. The number must be read before closing, as serverPort()
        // is 0 afterwards.
        const quint16 closedPort = closed.serverPort();
        closed.close();
        // Points the HTTP client at the demo service, giving a known address that the two failed
        // changes must leave alone.
        QCOMPARE(m_demo.pointClient(), QString());
        const QString before = HttpClient::baseUrl().toString();
        preferences::setServiceAddress(QString());

        const QString pageAddress = QStringLiteral("http://127.0.0.1:%1/").arg(page.serverPort());
        Result<void> changed = change(pageAddress);
        QVERIFY(!changed.ok());
        QCOMPARE(changed.refusal(), serveraddress::notTheServiceText);
        changed = change(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
        QVERIFY(!changed.ok());
        QCOMPARE(changed.refusal(), QStringLiteral("无法连接服务器：127.0.0.1"));
        QCOMPARE(preferences::serviceAddress(), QString());
        QCOMPARE(HttpClient::baseUrl().toString(), before);

        // The demo service under another name of this computer is the service.
        const QString demo = QUrl(m_demo->baseUrl()).toString().replace(QStringLiteral("127.0.0.1"),
                                                                         QStringLiteral("localhost"));
        QVERIFY(probe(demo).ok());
        changed = change(demo);
        QVERIFY2(changed.ok(), qPrintable(changed.ok() ? QString() : changed.refusal()));
        QCOMPARE(preferences::serviceAddress(), demo);
        QCOMPARE(HttpClient::baseUrl().toString(), demo);
        QCOMPARE(serveraddress::current(), demo);
    }

    // At the next start the stored address is used, unless --base-url or LEXORIA_BASE_URL named one.
    void storedAddressAtStart() {
        const QString stored = QStringLiteral("https://pigai.school.cn/");
        preferences::setServiceAddress(stored);
        QCOMPARE(m_demo.pointClient(), QString());
        const QString named = HttpClient::baseUrl().toString();
        // True stands for an address named at the start: the stored one is ignored and the client
        // stays where it was.
        serveraddress::useStored(true);
        QCOMPARE(HttpClient::baseUrl().toString(), named);
        serveraddress::useStored(false);
        QCOMPARE(HttpClient::baseUrl().toString(), stored);
        // A stored text that no longer passes the checks (edited by hand) is not used.
        QCOMPARE(m_demo.pointClient(), QString());
        // Written straight to the preferences, past the checks in change(), to put there an http
        // address that is not on this computer.
        preferences::setServiceAddress(QStringLiteral("http://pigai.school.cn/"));
        serveraddress::useStored(false);
        QCOMPARE(HttpClient::baseUrl().toString(), named);
        // Leaves the client on the demo service and no address stored, so nothing from this test
        // reaches a later one.
        QCOMPARE(m_demo.pointClient(), QString());
        preferences::setServiceAddress(QString());
    }

private:
    testsupport::DemoFixture m_demo;
    QString m_original;
};

// Provides an application object with an event loop but no GUI, which the sockets and coroutines
// need. The .moc file is included because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestDataFolderAndServer)
#include "tst_data_folder_and_server.moc"
