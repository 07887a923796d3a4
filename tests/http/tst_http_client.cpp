// The service client against small servers on 127.0.0.1: the envelope as it arrives over the
// wire, the overlay and toast through a recording bridge, the bearer header, time-outs, TLS.
#include "local_server.h"
#include "recording_ui_bridge.h"
#include "task_runner.h"

#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/proxy/proxy_setting.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/loading_util.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

// What a request ended with, by the kind of its error.
struct Outcome {
    // For a settled request one of these four is filled, and describe() takes the first it finds
    // in this order. The two strings count as unset while they are empty.
    std::optional<BaseResponse> response;
    std::optional<HttpError> httpError;
    QString typeError;
    QString otherError;

    // Gives the tests one line to compare and to print when a check fails. The bool prints as 1 or
    // 0, so an envelope with success true and msg "tls" reads "envelope success=1 msg=tls".
    QString describe() const {
        if (response)
            return QStringLiteral("envelope success=%1 msg=%2").arg(response->success).arg(response->msg);
        // The kind goes in as its number, ahead of the text, so a data row can expect just the
        // start, "HttpError N", and leave the wording open.
        if (httpError)
            return QStringLiteral("HttpError %1 (%2)").arg(int(httpError->kind())).arg(httpError->text());
        if (!typeError.isEmpty())
            return QStringLiteral("TypeError ") + typeError;
        return QStringLiteral("error ") + otherError;
    }
};

// Turns a request that may throw into one that ends with an Outcome, so a test can look at
// failures as plain values. QCoro tasks start when they are created: the request is already under
// way when this is called, and holding the returned task without awaiting it is how tests keep
// several requests running at once.
QCoro::Task<Outcome> capture(QCoro::Task<BaseResponse> task) {
    auto settling = testsupport::settle(std::move(task));
    const testsupport::Outcome<BaseResponse> settled = co_await settling;
    Outcome outcome;
    outcome.response = settled.value;
    if (settled.exception) {
        // An exception_ptr can be examined only by throwing it again. The catch clauses then sort
        // it by type, and whatever is neither HttpError nor TypeError keeps the text that settle()
        // recorded for it.
        try {
            std::rethrow_exception(settled.exception);
        } catch (const HttpError &error) {
            outcome.httpError = error;
        } catch (const TypeError &error) {
            outcome.typeError = error.text();
        } catch (...) {
            outcome.otherError = settled.error;
        }
    }
    co_return outcome;
}

// Waits in a nested event loop until the request has ended. Sockets and timers of this thread go
// on meanwhile, which RawHeadServer depends on because it lives on the same thread as the client.
Outcome run(QCoro::Task<BaseResponse> task) {
    return QCoro::waitFor(capture(std::move(task)));
}

// Text that does not parse, or JSON that is not an object, gives an empty object rather than an
// error; lookups in it then fall back to their defaults.
QJsonObject bodyObject(const std::string &body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::string json(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Tells the caller what the request looked like.
void echo(const httplib::Request &request, httplib::Response &response) {
    // A missing Authorization header becomes JSON null, which a test can tell from a header that
    // is there but empty. A missing Content-Type, by contrast, arrives as an empty string.
    const QJsonObject data{
        {"method", QString::fromStdString(request.method)},
        {"authorization", request.has_header("Authorization")
                              ? QJsonValue(QString::fromStdString(request.get_header_value("Authorization")))
                              : QJsonValue()},
        {"contentType", QString::fromStdString(request.get_header_value("Content-Type"))},
        {"body", QString::fromStdString(request.body)},
    };
    response.set_content(json({{"success", true}, {"data", data}}), "application/json");
}

// Keeps the raw head of every request it gets, so header values are seen byte for byte (a
// parsing server would drop the trailing blank of "Bearer ").
class RawHeadServer : public QObject {
public:
    // Listening without a port number lets the system choose a free one. If listening fails,
    // port() returns 0, which the test has to check before it uses the server.
    RawHeadServer() {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is drained until
            // it yields null. Each socket is taken over from the listening server, which would
            // otherwise be its parent.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    QList<QByteArray> heads;

private:
    // Collects a request that may come in pieces and answers once it is complete. Each readyRead
    // adds to the buffer of its own socket; as long as the head or part of the body is
    // outstanding, the method returns and waits for the next signal.
    void read(QTcpSocket *socket) {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The cut keeps the line break of the last header, so a search for "\r\nName: value\r\n"
        // matches that one too. With "GET / HTTP/1.1\r\nA: b\r\n\r\n" the blank line is found at
        // 20, and the 22 bytes kept end in "b\r\n".
        const QByteArray head = buffer.left(end + 2);
        // Stays 0 for a request without a Content-Length, such as a plain GET, which is then
        // complete as soon as its head is.
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            // Header names are case-insensitive, hence the lower-cased comparison. The prefix is
            // 15 characters long; from "Content-Length: 2\r" that leaves " 2\r", and trimming
            // removes the blank and the carriage return before the number is read.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the "\r\n\r\n" between head and body. With the head ending at 20 and a length
        // of 2, the answer waits for 26 bytes; answering sooner could close the connection while
        // the client is still sending.
        if (buffer.size() < end + 4 + length)
            return;
        heads << head;
        // This ends the life of the entry that the reference buffer points to, so buffer must not
        // be used below this line. The head was copied out before.
        m_buffers.remove(socket);
        const QByteArray body = R"({"success":true})";
        // The connection serves a single request: the answer announces the close, and
        // disconnectFromHost() still sends what is waiting to be written before it closes. A
        // further request therefore needs a new connection and starts with an empty buffer.
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
    }
    QTcpServer m_server;
    // What has arrived so far on each connection whose request is still incomplete. The entry goes
    // when the request is answered.
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Leaves every setting but the address at its default. The address is not checked here;
// HttpClient::init() does that and throws for one it refuses.
HttpClient::Settings settingsFor(const QString &baseUrl) {
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(baseUrl);
    return settings;
}

QString loopback(const char *scheme, int port) {
    return QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(port);
}

} // namespace

// Runs the client against local servers and checks both the result of a request and what the user
// would have seen. Qt Test runs the slots in the order they are declared here, and that order
// matters: bearerHeader needs a store without a token, so it must stay ahead of requestBody and
// the other tests that save one. The client, the token store, the proxy setting and the loading
// overlay are shared by all tests, so a test that changes one of them affects those after it.
class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void baseUrlValidation_data();
    void baseUrlValidation();
    void baseUrlResolution();

    void envelopeOverTheWire_data();
    void envelopeOverTheWire();
    void overlay_data();
    void overlay();
    void overlappingRequestsShareOneOverlay();
    void badStatusIsATransportFailure();
    void bearerHeader();
    void requestBody();

    void redirectsStayWithTheService_data();
    void redirectsStayWithTheService();
    void readsAreTriedAgain_data();
    void readsAreTriedAgain();
    void proxySignIn();
    void systemProxyLookup_data();
    void systemProxyLookup();
    void systemProxyLookupLeavesTheLoopFree();
    void overlayCancelEndsTheCoveredRequests();

    void connectionRefused();
    void timeout_data();
    void timeout();
    void tls();

private:
    // Replaces the client's whole settings, so short time-outs or a certificate file from an
    // earlier test are gone as well.
    void useServer(int port) { HttpClient::init(settingsFor(loopback("http", port))); }

    RecordingUiBridge m_bridge;
    // Stands in for the screen that makes a request. The tests use its address alone, to check
    // that the bridge is handed the same context.
    QObject m_screen;
    // The handlers of m_server wait on this gate from their own threads. It is declared first so
    // that it is destroyed after the server whose threads use it.
    Gate m_gate;
    std::unique_ptr<LocalServer> m_server;
};

// Sets up what all tests share. Storage has to be open before the first request because the client
// reads the token from it, and the routes are registered before LocalServer takes the server,
// since its constructor starts listening at once.
void TestHttpClient::initTestCase() {
    QCoro::waitFor(StorageService::init());
    QVERIFY(StorageService::isOpen());

    auto server = std::make_unique<httplib::Server>();
    server->Get("/api/echo", echo);
    server->Post("/api/echo", echo);
    // Answers with what the request asks for: {"status", "contentType", "body"}.
    server->Post("/api/canned", [](const httplib::Request &request, httplib::Response &response) {
        const QJsonObject wanted = bodyObject(request.body);
        // A test that names no status gets 200, so most rows can leave it out.
        response.status = wanted.value("status").toInt(200);
        response.set_content(wanted.value("body").toString().toStdString(),
                             wanted.value("contentType").toString().toStdString().c_str());
    });
    server->Get("/api/ok", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"success":true,"data":{"x":1}})", "application/json");
    });
    server->Get("/api/error500", [](const httplib::Request &, httplib::Response &response) {
        response.status = 500;
        response.set_content(R"({"success":true,"msg":"should not be read","data":{}})", "application/json");
    });
    // Holds the answer back until the test releases the name in the path: /api/hold/first waits
    // for "first" and then answers with msg "first". A released name stays released, so a test
    // that needs a request held must use a name no earlier test has let go. A name that is not
    // released is answered after the gate's own limit of 30 s.
    const auto held = [this](const httplib::Request &request, httplib::Response &response) {
        m_gate.wait(request.matches[1]);
        response.set_content(json({{"success", true}, {"msg", QString::fromStdString(request.matches[1])}}),
                             "application/json");
    };
    server->Get(R"(/api/hold/(\w+))", held);
    server->Post(R"(/api/hold/(\w+))", held);
    m_server = std::make_unique<LocalServer>(std::move(server));
    QVERIFY(m_server->port() > 0);
    LoadingUtil::setBridge(&m_bridge);
}

// Runs before every test and every data row. It points the client back at the shared server,
// undoing the address and limits of the row before, and empties the recording so that the events
// compared belong to one row.
void TestHttpClient::init() {
    useServer(m_server->port());
    m_bridge.events.clear();
    m_bridge.contexts.clear();
}

void TestHttpClient::cleanup() {
    // Every request closes what it opened; a flag left set would leak into the next test.
    QVERIFY(!LoadingUtil::isShowing());
}

void TestHttpClient::cleanupTestCase() {
    // Has to come before the server is reset. Stopping the server joins its threads, and a handler
    // still waiting, such as that of "api/hold/never", would hold the join up until its 30 s are
    // over.
    m_gate.close();
    m_server.reset();
    LoadingUtil::setBridge(nullptr);
}

// Each refused row is meant to fail for one reason. The ftp row uses a loopback address so that
// the scheme alone is at fault, and localhost.example.com shows that the host is compared as a
// whole and not by how it begins.
void TestHttpClient::baseUrlValidation_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https") << "https://api.example.com/" << true;
    QTest::newRow("https with path, no slash") << "https://api.example.com/v1" << true;
    QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("http on localhost") << "http://localhost:8080" << true;
    QTest::newRow("http on ::1") << "http://[::1]:8080/" << true;
    QTest::newRow("http elsewhere") << "http://example.com/" << false;
    QTest::newRow("http on a LAN address") << "http://192.168.1.10/" << false;
    QTest::newRow("http on a look-alike host") << "http://localhost.example.com/" << false;
    QTest::newRow("ftp") << "ftp://127.0.0.1/" << false;
    QTest::newRow("no scheme") << "api.example.com" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHttpClient::baseUrlValidation() {
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    // An empty text means the address is accepted. init() has to come to the same verdict and
    // throw with the same text, so a caller may check first and show the message itself.
    const QString problem = HttpClient::validateBaseUrl(url);
    QCOMPARE(problem.isEmpty(), accepted);
    bool threw = false;
    try {
        HttpClient::init(settingsFor(url));
    } catch (const LexoriaError &error) {
        threw = true;
        QCOMPARE(error.text(), problem);
    }
    QCOMPARE(threw, !accepted);
    // By the rules for relative URLs, "api/ok" against ".../v1" replaces the last segment and
    // gives ".../api/ok", while against ".../v1/" it gives ".../v1/api/ok". The slash keeps the
    // prefix.
    if (accepted)
        QVERIFY(HttpClient::baseUrl().path().endsWith('/'));
}

void TestHttpClient::baseUrlResolution() {
    const QString program = QStringLiteral("lexoria");
    // The order of precedence is argument, then environment, then the built-in address. The
    // variable is cleared first, since one set on the machine that runs the tests would hide the
    // built-in address.
    qunsetenv("LEXORIA_BASE_URL");
    QCOMPARE(HttpClient::resolveBaseUrl({program}), QStringLiteral("https://api.lexoria.example/"));
    // Stays set for the checks that follow, so they show that an argument wins over it, and that
    // an option without a value does not fall back to it.
    qputenv("LEXORIA_BASE_URL", "https://env.example/");
    QCOMPARE(HttpClient::resolveBaseUrl({program}), QStringLiteral("https://env.example/"));
    QCOMPARE(HttpClient::resolveBaseUrl({program, "--base-url", "https://arg.example/"}),
             QStringLiteral("https://arg.example/"));
    QCOMPARE(HttpClient::resolveBaseUrl({program, "--base-url=https://eq.example/"}),
             QStringLiteral("https://eq.example/"));
    // An option without its value is refused by validation, not silently replaced.
    QCOMPARE(HttpClient::resolveBaseUrl({program, "--base-url"}), QString());
    qunsetenv("LEXORIA_BASE_URL");

    // No request is made here, so nothing needs to listen on this port. What counts is the slash
    // that init() adds to the path.
    HttpClient::init(settingsFor("http://127.0.0.1:9/prefix"));
    QCOMPARE(HttpClient::baseUrl(), QUrl("http://127.0.0.1:9/prefix/"));
}

void TestHttpClient::envelopeOverTheWire_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("outcome"); // describe() of the Outcome
    QTest::addColumn<QStringList>("events");

    // The events of a request that says nothing to the user. A TypeError belongs here too: an
    // answer of the wrong shape reaches the caller without a toast.
    const QStringList quiet{"open", "close"};
    const QString typeError = QStringLiteral("TypeError");
    QTest::newRow("success alone") << "application/json"
                                   << R"({"success":true})"
                                   << "envelope success=1 msg=" << quiet;
    // The field "code" does not stand in for "success": without the latter the envelope counts as
    // unsuccessful, yet it is still returned as an envelope and not as an error.
    QTest::newRow("code without success") << "application/json; charset=utf-8"
                                          << R"({"code":0,"msg":"操作成功","data":{}})"
                                          << "envelope success=0 msg=操作成功" << quiet;
    QTest::newRow("top-level array") << "application/json"
                                     << "[1,2]" << typeError << quiet;
    QTest::newRow("top-level number") << "application/json"
                                      << "42" << typeError << quiet;
    QTest::newRow("JSON not declared as JSON") << "text/plain"
                                               << R"({"success":true})" << typeError << quiet;
    QTest::newRow("empty body") << "application/json"
                                << "" << typeError << quiet;
    QTest::newRow("success of the wrong type") << "application/json"
                                               << R"({"success":"yes"})" << typeError << quiet;
    QTest::newRow("data of the wrong type") << "application/json"
                                            << R"({"success":true,"data":[]})" << typeError << quiet;
    // The one row with a toast. Text that is declared as JSON but breaks off is treated as a
    // failure of the transfer, an HttpError, unlike JSON that decodes but has the wrong shape.
    QTest::newRow("declared JSON that does not decode")
        << "application/json"
        << R"({"success":tr)" << QStringLiteral("HttpError %1").arg(int(HttpError::Kind::Unknown))
        << QStringList{"open", "toast:网络异常，请检查网络", "close"};
}

void TestHttpClient::envelopeOverTheWire() {
    QFETCH(QString, contentType);
    QFETCH(QString, body);
    QFETCH(QString, outcome);
    // The request carries the answer it wants: the server reads content type and body from it and
    // sends them back as its response.
    const Outcome result = run(HttpClient::post(QStringLiteral("api/canned"), &m_screen,
                                                QJsonObject{{"contentType", contentType}, {"body", body}}));
    // Compares just the beginning, so a row can say "TypeError" without fixing the message that
    // follows.
    QVERIFY2(result.describe().startsWith(outcome), qPrintable(result.describe()));
    QTEST(m_bridge.events, "events");
}

void TestHttpClient::overlay_data() {
    QTest::addColumn<bool>("isGet");
    QTest::addColumn<bool>("showLoading");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("GET") << true << true << 200 << QStringList{"open", "close"};
    QTest::newRow("POST default") << false << true << 200 << QStringList{"open", "close"};
    QTest::newRow("POST without overlay") << false << false << 200 << QStringList{};
    // The overlay and the toast are independent of each other: a call that hides the overlay still
    // reports its failure.
    QTest::newRow("POST without overlay, failing")
        << false << false << 503 << QStringList{"toast:服务器错误"};
}

void TestHttpClient::overlay() {
    QFETCH(bool, isGet);
    QFETCH(bool, showLoading);
    QFETCH(int, status);
    const QJsonObject canned{
        {"status", status}, {"contentType", "application/json"}, {"body", R"({"success":true})"}};
    // The GET goes to a route with a fixed answer, so its row must have status 200 and an overlay;
    // status and showLoading take effect in the POST rows alone.
    const Outcome result =
        isGet ? run(HttpClient::get(QStringLiteral("api/ok"), &m_screen))
              : run(HttpClient::post(QStringLiteral("api/canned"), &m_screen, canned, {}, {}, showLoading));
    QCOMPARE(result.response.has_value(), status == 200);
    QTEST(m_bridge.events, "events");
    // Every call the bridge recorded must name the screen that was passed in. For a quiet request
    // the list may be empty, and the loop then checks nothing.
    for (QObject *context : std::as_const(m_bridge.contexts))
        QCOMPARE(context, &m_screen);
}

void TestHttpClient::overlappingRequestsShareOneOverlay() {
    // The gate counts arrivals over the whole run and is not reset between tests, so the test
    // waits for two more than there were at its start.
    const int before = m_gate.arrivals();
    QCoro::Task<Outcome> first = capture(HttpClient::get(QStringLiteral("api/hold/first"), &m_screen));
    QCoro::Task<Outcome> second = capture(HttpClient::get(QStringLiteral("api/hold/second"), &m_screen));
    // Runs the event loop until both requests are held on the server. The limit of 20 s is below
    // the gate's 30 s, so neither can have been let go by the gate's own time-out while this
    // waits.
    QTRY_COMPARE_WITH_TIMEOUT(m_gate.arrivals(), before + 2, 20000);
    QCOMPARE(m_bridge.events, QStringList{"open"});
    QVERIFY(LoadingUtil::isShowing());

    // The one that finishes first closes the shared overlay although the other still runs.
    m_gate.release("second");
    const Outcome secondOutcome = QCoro::waitFor(std::move(second));
    QCOMPARE(secondOutcome.describe(), QStringLiteral("envelope success=1 msg=second"));
    QCOMPARE(m_bridge.events, (QStringList{"open", "close"}));
    QVERIFY(!LoadingUtil::isShowing());

    // The late request must leave the recording as it is: the overlay was closed by the other one,
    // and a second "close" would show up in the last comparison.
    m_gate.release("first");
    const Outcome firstOutcome = QCoro::waitFor(std::move(first));
    QCOMPARE(firstOutcome.describe(), QStringLiteral("envelope success=1 msg=first"));
    QCOMPARE(m_bridge.events, (QStringList{"open", "close"}));
}

void TestHttpClient::badStatusIsATransportFailure() {
    // The body of this answer claims success, so an envelope as the result would mean that the
    // body was trusted over the status.
    const Outcome result = run(HttpClient::get(QStringLiteral("api/error500"), &m_screen));
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    QCOMPARE(result.httpError->kind(), HttpError::Kind::BadResponse);
    QCOMPARE(result.httpError->statusCode(), std::optional<int>(500));
    QCOMPARE(result.httpError->userText(), QStringLiteral("服务器错误"));
    // The toast comes before the overlay closes, and exactly once.
    QCOMPARE(m_bridge.events, (QStringList{"open", "toast:服务器错误", "close"}));
}

void TestHttpClient::bearerHeader() {
    // This server has no thread of its own; it answers while run() spins the event loop. It is
    // local to the test, and init() points the client back at the shared server before the next
    // one.
    RawHeadServer raw;
    QVERIFY(raw.port() > 0);
    useServer(raw.port());
    // Runs before any test stores a token, and secrets of the test profile live in memory only:
    // no token has ever been stored here.
    Outcome result = run(HttpClient::get(QStringLiteral("api/echo"), &m_screen));
    QVERIFY2(result.response, qPrintable(result.describe()));
    // The token is read for every request: a sign-in's token is used by the very next call.
    StorageService::setString(prefkey::accessToken, QStringLiteral("tok-1"));
    result = run(HttpClient::post(QStringLiteral("api/echo"), &m_screen, QJsonObject{}, {}, {}, false));
    QVERIFY2(result.response, qPrintable(result.describe()));

    // Exactly one head per call, so index 0 belongs to the GET without a token and index 1 to the
    // POST made after the token was stored.
    QCOMPARE(raw.heads.size(), 2);
    QVERIFY2(raw.heads[0].contains("\r\nAuthorization: Bearer \r\n"), raw.heads[0].constData());
    QVERIFY2(raw.heads[1].contains("\r\nAuthorization: Bearer tok-1\r\n"), raw.heads[1].constData());
}

void TestHttpClient::requestBody() {
    StorageService::setString(prefkey::accessToken, QStringLiteral("tok-2"));
    Outcome result =
        run(HttpClient::post(QStringLiteral("api/echo"), &m_screen, QJsonObject{{"currentPage", 1}}));
    QVERIFY2(result.response, qPrintable(result.describe()));
    QJsonValue data = result.response->data;
    QCOMPARE(data["method"].toString(), QStringLiteral("POST"));
    QCOMPARE(data["authorization"].toString(), QStringLiteral("Bearer tok-2"));
    QCOMPARE(data["contentType"].toString(), QStringLiteral("application/json"));
    // Compared as parsed JSON, so spacing and key order in the text that was sent do not matter.
    // The array further down is compared as text, which also fixes the compact form.
    QCOMPARE(QJsonDocument::fromJson(data["body"].toString().toUtf8()).object(),
             (QJsonObject{{"currentPage", 1}}));

    // A caller's content type replaces the JSON one; the body is still the JSON text.
    HttpClient::RequestOptions options;
    options.contentType = QStringLiteral("text/plain");
    result =
        run(HttpClient::post(QStringLiteral("api/echo"), &m_screen, QJsonArray{1, 2}, {}, options, false));
    QVERIFY2(result.response, qPrintable(result.describe()));
    data = result.response->data;
    QCOMPARE(data["contentType"].toString(), QStringLiteral("text/plain"));
    QCOMPARE(data["body"].toString(), QStringLiteral("[1,2]"));
}

void TestHttpClient::connectionRefused() {
    const int port = closedLoopbackPort();
    QVERIFY(port > 0);
    // Overrides the shared server for this test. The port was free a moment ago and has no
    // listener, so the system refuses the connection at once and no time-out is involved.
    useServer(port);
    const Outcome result = run(HttpClient::get(QStringLiteral("api/ok"), &m_screen));
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    QCOMPARE(result.httpError->kind(), HttpError::Kind::ConnectionError);
    QCOMPARE(m_bridge.events, (QStringList{"open", "toast:无法连接服务器：127.0.0.1", "close"}));
}

// Receive: the server takes the request and says nothing. Connect: the port's backlog is
// full, so the connection is never accepted.
void TestHttpClient::timeout_data() {
    QTest::addColumn<bool>("connectPhase");
    QTest::addColumn<int>("connectMs");
    QTest::addColumn<int>("receiveMs");
    QTest::addColumn<QString>("path");
    QTest::addColumn<HttpError::Kind>("kind");
    QTest::addColumn<QString>("toast");
    // Each row gives the phase under test a short limit and the other one 20 s. The name "never"
    // is not released by any test, so the handler stays silent far longer than the 600 ms allowed
    // here.
    QTest::newRow("receive") << false << 20000 << 600 << "api/hold/never" << HttpError::Kind::ReceiveTimeout
                             << "toast:接收超时";
    QTest::newRow("connect") << true << 800 << 20000 << "api/ok" << HttpError::Kind::ConnectTimeout
                             << "toast:连接超时";
}

void TestHttpClient::timeout() {
    QFETCH(bool, connectPhase);
    QFETCH(int, connectMs);
    QFETCH(int, receiveMs);
    QFETCH(QString, path);
    QFETCH(HttpError::Kind, kind);
    QFETCH(QString, toast);
    // Created for the connect row alone, and kept until the test returns: the connections that
    // fill the queue live in this object, and the queue has to stay full while the client tries to
    // connect.
    std::optional<FullBacklogPort> backlog;
    if (connectPhase)
        backlog.emplace();
    const int port = connectPhase ? backlog->port() : m_server->port();
    QVERIFY(port > 0);
    auto settings = settingsFor(loopback("http", port));
    settings.connectTimeoutMs = connectMs;
    settings.receiveTimeoutMs = receiveMs;
    HttpClient::init(settings);
    const Outcome result = run(HttpClient::get(path, &m_screen));
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    // The phase that was given the short limit is the one that timed out; the other one's
    // 20 s could not have run out first.
    QCOMPARE(result.httpError->kind(), kind);
    QCOMPARE(m_bridge.events, (QStringList{"open", toast, "close"}));
}

void TestHttpClient::tls() {
    const QString certificate = QDir::current().absoluteFilePath("localhost-cert.pem");
    const QString key = QDir::current().absoluteFilePath("localhost-key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                              "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                              "-keyout", key, "-out", certificate});
    QVERIFY2(openssl.waitForFinished(60000), "openssl did not finish");
    QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardError().constData());

    auto server = std::make_unique<httplib::SSLServer>(certificate.toLocal8Bit().constData(),
                                                       key.toLocal8Bit().constData());
    // Is false when certificate or key could not be loaded. Checked here so that the cause shows
    // up directly and not as a failed handshake later.
    QVERIFY(server->is_valid());
    server->Get("/api/ok", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"success":true,"msg":"tls"})", "application/json");
    });
    LocalServer tlsServer(std::move(server));
    QVERIFY(tlsServer.port() > 0);

    // Not trusted: the handshake fails and the user sees the certificate's text.
    HttpClient::init(settingsFor(loopback("https", tlsServer.port())));
    Outcome result = run(HttpClient::get(QStringLiteral("api/ok"), &m_screen));
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    QCOMPARE(result.httpError->kind(), HttpError::Kind::BadCertificate);
    QCOMPARE(m_bridge.events, (QStringList{"open", "toast:证书不受信任：127.0.0.1", "close"}));

    // Trusted through the settings: the same server answers.
    m_bridge.events.clear();
    auto settings = settingsFor(loopback("https", tlsServer.port()));
    // A self-signed certificate is its own issuer, so the same file serves as the authority that
    // the client trusts.
    settings.caCertificateFile = certificate;
    HttpClient::init(settings);
    result = run(HttpClient::get(QStringLiteral("api/ok"), &m_screen));
    QCOMPARE(result.describe(), QStringLiteral("envelope success=1 msg=tls"));
    QCOMPARE(m_bridge.events, (QStringList{"open", "close"}));

    // A certificate file that holds nothing usable stops init with a message.
    settings.caCertificateFile = QDir::current().absoluteFilePath("missing.pem");
    QVERIFY_THROWS_EXCEPTION(LexoriaError, HttpClient::init(settings));
}


void TestHttpClient::redirectsStayWithTheService_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("sameOrigin");
    // Another port on the same host is already another origin. The codes 307 and 308 matter most
    // here, because by the HTTP standard they repeat the method and the body, which holds the
    // password.
    for (int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d to another port", status) << status << false;
    for (int status : {301, 302, 303})
        QTest::addRow("%d within the service", status) << status << true;
}

// The token, and a sign-in's account and password, go to the service and nowhere else: a
// redirect to another origin is refused before anything is sent there.
void TestHttpClient::redirectsStayWithTheService() {
    QFETCH(int, status);
    QFETCH(bool, sameOrigin);
    auto elsewhere = std::make_unique<httplib::Server>();
    // The handlers run on the server's threads, so the list needs a lock. Lock and list are
    // declared before the server, which makes them outlive it: its destructor joins the threads
    // that use them.
    std::mutex seenMutex;
    QStringList seen;
    auto record = [&](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard lock(seenMutex);
        seen << QString::fromStdString(request.method + " " + request.path + " " +
                                       request.get_header_value("Authorization") + " " + request.body);
        response.set_content(R"({"success":true,"data":{}})", "application/json");
    };
    elsewhere->Get(".*", record);
    elsewhere->Post(".*", record);
    LocalServer other(std::move(elsewhere));
    QVERIFY(other.port() > 0);

    auto service = std::make_unique<httplib::Server>();
    const QString otherUrl = QStringLiteral("http://127.0.0.1:%1/api/landing").arg(other.port());
    service->Post("/api/login", [&](const httplib::Request &, httplib::Response &response) {
        response.status = status;
        // A path alone stays on the server that sent it, while the full URL leads to the other
        // port.
        response.set_header("Location", sameOrigin ? "/api/landing" : otherUrl.toStdString());
    });
    auto landing = [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"success":true,"data":{"landed":true}})", "application/json");
    };
    // Registered for both methods, because a client may turn a POST into a GET when it follows a
    // 301, 302 or 303.
    service->Get("/api/landing", landing);
    service->Post("/api/landing", landing);
    LocalServer own(std::move(service));
    QVERIFY(own.port() > 0);
    useServer(own.port());
    StorageService::setString(prefkey::accessToken, QStringLiteral("secret-token"));

    const Outcome result = run(HttpClient::post(QStringLiteral("api/login"), &m_screen,
                                                QJsonObject{{"mobile", "demo"}, {"password", "secret-pass"}}));
    // This lock is released before the servers declared above are destroyed, so a handler still
    // waiting for it can finish and the join does not hang.
    std::lock_guard lock(seenMutex);
    // Holds for every row: the other server must not have been contacted at all, not even by a
    // request without token or body.
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
    if (sameOrigin) {
        QVERIFY2(result.response, qPrintable(result.describe()));
        QCOMPARE(result.response->data.toObject().value("landed"), QJsonValue(true));
        return;
    }
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    QCOMPARE(result.httpError->kind(), HttpError::Kind::RedirectRefused);
    QCOMPARE(result.httpError->userText(),
             QStringLiteral("网络需要认证（可能是校园网登录页面）：请求被转到 127.0.0.1，已拒绝"));
}

void TestHttpClient::readsAreTriedAgain_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("succeeds");
    // The expected number of requests is the first try plus the retries, as far as they are
    // needed. With two failures, tries one and two get 503 and the third succeeds; 99 failures
    // outlast every try.
    QTest::newRow("503 twice, a read heals") << 503 << 2 << HttpClient::readRetries << 3 << true;
    QTest::newRow("503 for ever, a read gives up") << 503 << 99 << HttpClient::readRetries << 3 << false;
    QTest::newRow("a call that changes state is sent once") << 503 << 1 << 0 << 1 << false;
    QTest::newRow("404 is not tried again") << 404 << 99 << HttpClient::readRetries << 1 << false;
}

// Reads get quick further tries after a transient failure; the teacher sees one message, and
// only when no try is left.
void TestHttpClient::readsAreTriedAgain() {
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(int, retries);
    QFETCH(int, requests);
    QFETCH(bool, succeeds);
    std::atomic<int> served{0};
    auto service = std::make_unique<httplib::Server>();
    service->Post("/api/page", [&](const httplib::Request &, httplib::Response &response) {
        // The comparison uses the count before this request. With failures at 2, the requests
        // numbered 0 and 1 fail and number 2 is answered. The counter is atomic because it is
        // raised on a server thread and read by the test.
        if (served++ < failures) {
            response.status = status;
            response.set_content("busy", "text/plain");
            return;
        }
        response.set_content(R"({"success":true,"data":{"page":1}})", "application/json");
    });
    LocalServer own(std::move(service));
    QVERIFY(own.port() > 0);
    useServer(own.port());
    HttpClient::RequestOptions options;
    options.retries = retries;
    const Outcome result = run(HttpClient::post(QStringLiteral("api/page"), &m_screen, QJsonObject{}, {}, options));
    QCOMPARE(served.load(), requests);
    if (succeeds) {
        QVERIFY2(result.response, qPrintable(result.describe()));
        QCOMPARE(m_bridge.events, (QStringList{"open", "close"}));
    } else {
        QVERIFY2(result.httpError, qPrintable(result.describe()));
        QCOMPARE(result.httpError->statusCode(), std::optional<int>(status));
        // One "open" and one toast, however many tries there were: the overlay stays up across
        // them, and the failures in between are not reported.
        QCOMPARE(m_bridge.events, (QStringList{"open", "toast:服务器错误", "close"}));
    }
}

// A proxy that wants a sign-in the program does not have: its own reason, asked once.
void TestHttpClient::proxySignIn() {
    std::atomic<int> asked{0};
    auto proxyServer = std::make_unique<httplib::Server>();
    // Counts whatever comes in, by any path, since a proxy is asked for other servers' addresses.
    // It names a sign-in scheme, as a 407 has to, but accepts no credentials.
    auto refuse = [&](const httplib::Request &, httplib::Response &response) {
        ++asked;
        response.status = 407;
        response.set_header("Proxy-Authenticate", "Basic realm=\"school\"");
    };
    proxyServer->Get(".*", refuse);
    proxyServer->Post(".*", refuse);
    LocalServer fakeProxy(std::move(proxyServer));
    QVERIFY(fakeProxy.port() > 0);
    proxy::Setting manual;
    manual.mode = proxy::Setting::Mode::Manual;
    manual.host = QStringLiteral("127.0.0.1");
    manual.port = quint16(fakeProxy.port());
    proxy::use(manual);
    // A failed check returns from the function at once. The guard restores the direct connection
    // even then, so later tests do not go through a proxy that no longer exists.
    const auto direct = qScopeGuard([] { proxy::use(proxy::Setting{proxy::Setting::Mode::None, {}, 0, {}, {}}); });
    HttpClient::RequestOptions options;
    // Retries are allowed on purpose: together with the count of 1 below, this shows that a
    // proxy's refusal is not taken for a passing failure.
    options.retries = HttpClient::readRetries;
    const Outcome result = run(HttpClient::post(QStringLiteral("api/echo"), &m_screen, QJsonObject{}, {}, options));
    QVERIFY2(result.httpError, qPrintable(result.describe()));
    QCOMPARE(result.httpError->kind(), HttpError::Kind::ProxySignIn);
    QCOMPARE(result.httpError->userText(), QStringLiteral("代理服务器需要登录"));
    QCOMPARE(asked.load(), 1);
}

// Supplies main() with a QCoreApplication, so no display is needed. The slots defined below run
// all the same, in the order given in the class.
QTEST_GUILESS_MAIN(TestHttpClient)
// The system's proxy lookup as forUrl takes it: an answer is used (and kept a while), a lookup
// that fails or hangs (a PAC script that never comes) gives a direct connection within the
// deadline, never a wait without end.
void TestHttpClient::systemProxyLookup_data() {
    QTest::addColumn<QString>("lookup");
    QTest::addColumn<int>("expectedType"); // QNetworkProxy::ProxyType
    QTest::newRow("answers with a proxy") << "answers" << int(QNetworkProxy::HttpProxy);
    QTest::newRow("fails") << "fails" << int(QNetworkProxy::NoProxy);
    QTest::newRow("hangs") << "hangs" << int(QNetworkProxy::NoProxy);
}

void TestHttpClient::systemProxyLookup() {
    QFETCH(QString, lookup);
    QFETCH(int, expectedType);
    // Held by a shared pointer that the lookup captures by value. A lookup that was given up may
    // still be running when the test has returned, and must not touch variables of a finished
    // function.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    proxy::setSystemLookupForTesting(
        [lookup, gate, calls, answered](const QUrl &) -> QList<QNetworkProxy> {
            // Counted before the lookup can throw or wait, so failed and hanging lookups are
            // included.
            ++*calls;
            if (lookup == "fails")
                throw std::runtime_error("the proxy script has an error");
            if (lookup == "hangs") {
                std::unique_lock lock(gate->mutex);
                // The limit ends the wait even if the gate were not opened, so the thread cannot
                // be stuck for good.
                gate->opened.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
            }
            *answered = true;
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.school.example"), 3128)};
        },
        300);
    proxy::use(proxy::Setting{});
    const QUrl url(QStringLiteral("https://service.example.invalid/api/x"));
    const QNetworkProxy first = proxy::forUrl(url);
    // Read before the gate opens: a lookup that hangs has not answered yet.
    const bool answeredFirst = *answered;
    // Asks again for the same address. As the count stays at 1 in every row, a direct connection
    // chosen after a failure or a hang is kept as well, and the next request does not wait again.
    const QNetworkProxy second = proxy::forUrl(url);
    {
        // The flag is set under the mutex. Otherwise a waiter that has just found it false but is
        // not yet asleep could miss the notification.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Undone before the comparisons, because a failing one returns at once and would leave the
    // test's lookup in place.
    proxy::setSystemLookupForTesting({});
    QCOMPARE(int(first.type()), expectedType);
    QCOMPARE(int(second.type()), expectedType);
    // The second request takes the kept answer: the system was asked once.
    QCOMPARE(calls->load(), 1);
    // A hanging lookup is given up at the deadline: the answer came without it.
    QCOMPARE(answeredFirst, lookup == "answers");
}

// With the system's proxy, the lookup runs on a worker thread: while it waits (a proxy script
// that takes its time), the UI thread's loop goes on; the answer then serves the request and
// is kept for the next.
void TestHttpClient::systemProxyLookupLeavesTheLoopFree() {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    proxy::setSystemLookupForTesting(
        [gate, calls](const QUrl &) -> QList<QNetworkProxy> {
            ++*calls;
            std::unique_lock lock(gate->mutex);
            gate->opened.wait_for(lock, std::chrono::seconds(60), [&] { return gate->open; });
            // The answer is a direct connection, so the request reaches the local server once the
            // lookup returns.
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        },
        60000);
    proxy::use(proxy::Setting{});
    // Runs on every way out, including a failed check. The gate opens first so that the worker's
    // lookup can end, then the lookup and the proxy setting are put back for the tests that
    // follow.
    const auto restore = qScopeGuard([gate] {
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
        proxy::setSystemLookupForTesting({});
        proxy::use(proxy::Setting{proxy::Setting::Mode::None, {}, 0, {}, {}});
    });

    bool finished = false;
    // The flag is passed as a parameter and not captured. Captures live in the lambda object,
    // which is gone after this statement, while parameters are kept with the coroutine until it
    // ends.
    QCoro::Task<Outcome> request = [](bool *done) -> QCoro::Task<Outcome> {
        auto requesting = capture(HttpClient::get(QStringLiteral("api/ok"), nullptr));
        Outcome outcome = co_await requesting;
        *done = true;
        co_return outcome;
    }(&finished);
    // Waits until the worker is inside the lookup; before that, the checks below could pass
    // without any lookup running.
    QTRY_COMPARE_WITH_TIMEOUT(calls->load(), 1, 20000);
    // The loop runs while the lookup waits: a timer started now fires.
    bool beat = false;
    QTimer::singleShot(0, this, [&beat] { beat = true; });
    QTRY_VERIFY_WITH_TIMEOUT(beat, 20000);
    // The request is still waiting for the lookup although the loop has moved on, and its overlay
    // is already up at this point.
    QVERIFY(!finished);
    QVERIFY(LoadingUtil::isShowing());

    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    const Outcome first = QCoro::waitFor(std::move(request));
    QCOMPARE(first.describe(), QStringLiteral("envelope success=1 msg="));
    // Uses the kept answer, so the count checked below is still 1.
    const Outcome second = run(HttpClient::get(QStringLiteral("api/ok"), nullptr));
    QCOMPARE(second.describe(), QStringLiteral("envelope success=1 msg="));
    QCOMPARE(calls->load(), 1);
}

// "取消" on the overlay ends the requests it covers while the server still holds them, as a
// cancellation without a toast; a request without the overlay goes on.
void TestHttpClient::overlayCancelEndsTheCoveredRequests() {
    const int before = m_gate.arrivals();
    // Both requests are held by the server. The first opens the overlay; the second asks for none
    // and is therefore outside what the cancel button covers.
    QCoro::Task<Outcome> covered = capture(HttpClient::get(QStringLiteral("api/hold/covered"), &m_screen));
    QCoro::Task<Outcome> uncovered = capture(HttpClient::post(QStringLiteral("api/hold/uncovered"), &m_screen,
                                                              QJsonObject{}, {}, {}, false));
    // Both must have reached the server first. Cancelling sooner could end a request that had not
    // been sent, which is not the case meant here.
    QTRY_COMPARE_WITH_TIMEOUT(m_gate.arrivals(), before + 2, 20000);
    QVERIFY(LoadingUtil::isShowing());

    LoadingUtil::cancelCovered();
    // The name "covered" has not been released yet, so this can return promptly only because the
    // client gave the request up.
    const Outcome cancelled = QCoro::waitFor(std::move(covered));
    QVERIFY2(cancelled.httpError, qPrintable(cancelled.describe()));
    QCOMPARE(cancelled.httpError->kind(), HttpError::Kind::Cancelled);
    QCOMPARE(cancelled.httpError->userText(), QStringLiteral("已取消"));
    QCOMPARE(m_bridge.events, (QStringList{"open", "close"})); // no toast
    QVERIFY(!LoadingUtil::isShowing());

    m_gate.release("uncovered");
    const Outcome done = QCoro::waitFor(std::move(uncovered));
    QCOMPARE(done.describe(), QStringLiteral("envelope success=1 msg=uncovered"));
    // The client has gone, but the handler still waits on the server. Releasing it frees its
    // thread now and not after the gate's 30 s.
    m_gate.release("covered");
}

#include "tst_http_client.moc"
