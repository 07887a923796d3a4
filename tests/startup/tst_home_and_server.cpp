/*
 * Exercises the start-up choice of the working folder, the checks on a typed server address and
 * the use of a stored one, against real folders, loopback sockets and the demo service in m_demo.
 * The working folder, the preferences and HttpClient's base address belong to the whole process,
 * so the tests share them and each puts what it needs into a known state first: pointClient()
 * turns the client back to the demo service, and an empty setServiceAddress() clears the stored
 * address. The table-driven slots run once per row, the others walk through one sequence of steps
 * whose order matters. Coroutines are waited for in place, which keeps the slots plain functions.
 */
#include "core/api/http_client.h"
#include "core/startup/home_folder.h"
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
        // One signal may stand for several waiting connections, so the loop takes them until
        // nextPendingConnection() returns null.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The blank line ends the request header; until a read brings it, nothing is
                    // answered and the next readyRead is awaited.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray page = "<!DOCTYPE html><html><body>学校门户</body></html>";
                    // Content-Length counts bytes, not characters: the four Chinese characters of
                    // the page are twelve bytes in UTF-8, and size() includes them all.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                  QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                    // Closes only after the bytes queued by write() have gone out, so the page is
                    // not cut short.
                    socket->disconnectFromHost();
                });
                // Without this a socket would live on as a child of the server until the server is
                // destroyed; deleteLater() waits until the socket's own signal has returned.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// waitFor() runs an event loop until the coroutine ends, so a WebPageServer on this same thread
// can answer while the test stands still here.
Result<void> probe(const QString &address) {
    return QCoro::waitFor(serveraddress::probe(address));
}

// Waits like probe(). Success has two effects the tests look at, the stored preference and
// HttpClient's base address; a refusal must leave both alone.
Result<void> change(const QString &address) {
    return QCoro::waitFor(serveraddress::change(address));
}

} // namespace

class TestHomeAndServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        StorageService::resetForTesting();
        // Removed between the reset and init(), so that init() does not load an address left by an
        // earlier run.
        QFile::remove(StorageService::preferenceFilePath());
        QCoro::waitFor(StorageService::init());
        // start() reports failure as a text; comparing with an empty string puts the reason into
        // the test log.
        QCOMPARE(m_demo.start(), QString());
        m_original = QDir::currentPath();
    }
    // Runs after each test function and each data row, also after a failed one. The scratch folder
    // a test worked in is deleted when the test returns, so the process must not be left standing
    // in it.
    void cleanup() { QDir::setCurrent(m_original); }

    // A menu start works in <documents>/Lexoria from any folder; a terminal start where it was
    // started; a documents folder that cannot be made says so and keeps the working folder.
    void homeFolder_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<QString>("documents"); // under the scratch folder; "<file>/..." under a file
        QTest::addColumn<bool>("perUser");      // the per-user folder is entered
        QTest::newRow("menu, documents there") << true << QStringLiteral("Documents") << true;
        QTest::newRow("menu, documents missing") << true << QStringLiteral("new/Documents") << true;
        // A usable documents folder is offered here too, which shows that a terminal start ignores
        // it.
        QTest::newRow("terminal") << false << QStringLiteral("Documents") << false;
        QTest::newRow("menu, documents under a file") << true << QStringLiteral("<file>/Documents") << false;
        QTest::newRow("menu, no documents folder") << true << QString() << false;
    }
    // Calls home::enter() from folders "a" and "b/c" for each row and then compares the two
    // results. The message is checked as well: empty when the expected folder was entered, filled
    // when a menu start had to fall back.
    void homeFolder() {
        QFETCH(bool, fromMenu);
        QFETCH(QString, documents);
        QFETCH(bool, perUser);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QFile blocker(scratch.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a plain file: nothing can be made under it
        blocker.close();
        documents.replace(QStringLiteral("<file>"), QStringLiteral("file"));
        // An empty name is passed on as empty; filePath() would turn it into the scratch folder
        // itself, which exists and could be used.
        const QString documentsFolder = documents.isEmpty() ? QString() : scratch.filePath(documents);
        const QString wanted = documents.isEmpty() ? QString() : QDir::cleanPath(documentsFolder + QStringLiteral("/Lexoria"));

        // Started twice, from two different folders.
        QStringList entered;
        for (const QString &start : {QStringLiteral("a"), QStringLiteral("b/c")}) {
            const QString startFolder = scratch.filePath(start);
            QVERIFY(QDir().mkpath(startFolder));
            QVERIFY(QDir::setCurrent(startFolder));
            const home::Choice choice = home::enter(fromMenu, documentsFolder);
            // Canonical paths are compared because the temporary folder may be reached through a
            // symbolic link and then be spelled in two ways.
            QCOMPARE(QFileInfo(QDir::currentPath()).canonicalFilePath(),
                     QFileInfo(choice.folder).canonicalFilePath());
            if (perUser) {
                QCOMPARE(choice.problem, QString());
                // A folder that does not exist has an empty canonical path, so this also shows
                // that the wanted folder was made, even where "new/Documents" was missing.
                QCOMPARE(QFileInfo(choice.folder).canonicalFilePath(), QFileInfo(wanted).canonicalFilePath());
            } else {
                QCOMPARE(QFileInfo(choice.folder).canonicalFilePath(), QFileInfo(startFolder).canonicalFilePath());
                // Never silent: a menu start that could not use its folder says where the history went.
                if (fromMenu) {
                    QVERIFY2(choice.problem.contains(QDir::toNativeSeparators(QDir::currentPath())),
                             qPrintable(choice.problem));
                    // Without a documents folder there is no wanted path to speak of, so the
                    // message must mention 文档 (documents) as the cause.
                    QVERIFY(!wanted.isEmpty() || choice.problem.contains(QStringLiteral("文档")));
                } else {
                    QCOMPARE(choice.problem, QString());
                }
            }
            entered << QFileInfo(choice.folder).canonicalFilePath();
        }
        // Checks both directions: per-user rows must end in one folder, and all other rows in two
        // different ones, "a" and "b/c".
        QCOMPARE(entered.first() == entered.last(), perUser);
    }

    // The history of both menu starts is one file: the database's relative default path lands
    // in the per-user folder.
    void menuStartsShareOneHistory() {
        QTemporaryDir scratch;
        // Only the path is formed here; the folder is left for home::enter() to make.
        const QString documents = scratch.filePath(QStringLiteral("Documents"));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("elsewhere"))));
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("elsewhere"))));
        const home::Choice choice = home::enter(true, documents);
        QCOMPARE(choice.problem, QString());
        DownloadDatabase::prepareEngine();
        DownloadDatabase &db = DownloadDatabase::instance();
        db.setDatabasePath(QStringLiteral("./data/report.db"));
        // A new history has no completed downloads, hence 0. The file checks follow this query,
        // when the database has been put to use.
        const qint64 count = QCoro::waitFor(db.completedCount(1, 1));
        QCOMPARE(count, qint64(0));
        QVERIFY(QFileInfo::exists(documents + QStringLiteral("/Lexoria/data/report.db")));
        // A relative path resolved against the start folder would have left "elsewhere/data"
        // behind.
        QVERIFY(!QFileInfo::exists(scratch.filePath(QStringLiteral("elsewhere/data"))));
        // The database instance outlives this test but the scratch folder does not, so the file is
        // closed before the folder is deleted.
        testsupport::runTask(db.closeForTesting());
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
        // Without a scheme, a bare host name parses as a relative path with no host in it.
        QTest::newRow("not a URL") << QStringLiteral("pigai.school.cn") << QStringLiteral("不是有效的网址");
        QTest::newRow("http elsewhere") << QStringLiteral("http://pigai.school.cn/") << QStringLiteral("https://");
        QTest::newRow("ftp") << QStringLiteral("ftp://pigai.school.cn/") << QStringLiteral("https://");
        // By the rules for relative URLs, the part after the last slash is replaced: "x" resolved
        // against "/api" gives "/x", against "/api/" it gives "/api/x".
        QTest::newRow("no ending slash") << QStringLiteral("https://pigai.school.cn/api") << QStringLiteral("“/”结尾");
        QTest::newRow("no path") << QStringLiteral("https://pigai.school.cn") << QStringLiteral("“/”结尾");
        QTest::newRow("space inside") << QStringLiteral("https://pigai.school .cn/") << QStringLiteral("空格");
        QTest::newRow("tab inside") << QStringLiteral("https://pigai\t.school.cn/") << QStringLiteral("空格");
        QTest::newRow("control character") << QStringLiteral("https://pigai.school.cn/\x01/") << QStringLiteral("控制字符");
        // U+202E turns the direction of the text after it, so an address could be displayed as
        // another one. Unicode files it under format characters, not control characters, so a test
        // for the latter alone would let it pass.
        QTest::newRow("bidirectional mark") << QStringLiteral("https://pigai.school.cn/\u202e/") << QStringLiteral("控制字符");
        QTest::newRow("user name") << QStringLiteral("https://wang:pw@pigai.school.cn/") << QStringLiteral("用户名");
        // The path itself ends with a slash here; the query after it is what must be refused.
        QTest::newRow("query") << QStringLiteral("https://pigai.school.cn/?a=1") << QStringLiteral("?");
    }
    // Refused with the reason before anything is sent; nothing is stored.
    void addressChecks() {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        const QString refused = serveraddress::refusal(address);
        // Accepted rows end here, since change() would go on to contact an address that this test
        // does not serve.
        if (reason.isEmpty()) {
            QCOMPARE(refused, QString());
            return;
        }
        QVERIFY2(refused.contains(reason), qPrintable(refused));
        // Cleared first, so that the empty address at the end proves the refused one was not
        // stored.
        preferences::setServiceAddress(QString());
        const Result<void> changed = change(address);
        QVERIFY(!changed.ok());
        // change() must give the same words as refusal(), so a check made while typing and the
        // final one cannot disagree.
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
        // Listening once and closing again yields a port number on which nothing answers any more,
        // so connecting to it fails.
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QCOMPARE(m_demo.pointClient(), QString());
        const QString before = HttpClient::baseUrl().toString();
        preferences::setServiceAddress(QString());

        const QString pageAddress = QStringLiteral("http://127.0.0.1:%1/").arg(page.serverPort());
        Result<void> changed = change(pageAddress);
        QVERIFY(!changed.ok());
        // The connection and the status 200 both succeed here, so the refusal has to come from
        // what the answer contains.
        QCOMPARE(changed.refusal(), serveraddress::notTheServiceText);
        changed = change(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
        QVERIFY(!changed.ok());
        QCOMPARE(changed.refusal(), QStringLiteral("无法连接服务器：127.0.0.1"));
        QCOMPARE(preferences::serviceAddress(), QString());
        // The running client is checked besides the stored preference, because change() touches
        // both on success.
        QCOMPARE(HttpClient::baseUrl().toString(), before);

        // The demo service under another name of this computer is the service.
        const QString demo = QUrl(m_demo->baseUrl()).toString().replace(QStringLiteral("127.0.0.1"),
                                                                         QStringLiteral("localhost"));
        // This address differs from the one in use only in the host name, so the comparisons below
        // can tell whether the change took effect.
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
        // True says that an address was named for this start, so the stored one must not replace
        // it.
        serveraddress::useStored(true);
        QCOMPARE(HttpClient::baseUrl().toString(), named);
        serveraddress::useStored(false);
        QCOMPARE(HttpClient::baseUrl().toString(), stored);
        // A stored text that no longer passes the checks (edited by hand) is not used.
        QCOMPARE(m_demo.pointClient(), QString());
        // Written directly to the preferences, which bypasses change(). Plain http to another
        // computer is what the "http elsewhere" row refuses.
        preferences::setServiceAddress(QStringLiteral("http://pigai.school.cn/"));
        serveraddress::useStored(false);
        QCOMPARE(HttpClient::baseUrl().toString(), named);
        QCOMPARE(m_demo.pointClient(), QString());
        preferences::setServiceAddress(QString());
    }

private:
    testsupport::DemoFixture m_demo;
    QString m_original;
};

QTEST_GUILESS_MAIN(TestHomeAndServer)
#include "tst_home_and_server.moc"
