// Checks the demo service from the outside, with a plain HTTP client, on the points the other
// test suites rely on.
#include "demo_server.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

using demo::DemoServer;

namespace {

// A failed request and a body that is not a JSON object both come out as an empty object, so
// chained lookups on the result yield false, 0 or an empty string instead of touching a null
// response.
QJsonObject json(const httplib::Result &r) {
    return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

// Arrays stay arrays, which the recovery call needs because its request is a bare list of ids. Any
// other value goes through toObject(), so a plain string or number would be sent as {}.
std::string body(const QJsonValue &v) {
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return doc.toJson(QJsonDocument::Compact).toStdString();
}

// What a client sees on the wire for one GET, read until the server closes or `limitMs` pass.
struct Wire {
    // head stops before the blank line. body is the raw bytes after it, with chunk sizes still in
    // place for a chunked answer. If the blank line never came, everything received is in head and
    // body is empty.
    QByteArray head, body;
    bool closed = false;
    // -1 means the event was not seen. endMs is set only when the server closes, so an answer that
    // ends by its Content-Length, or a read that hits the limit, leaves it at -1.
    qint64 headMs = -1, endMs = -1; // when the headers were complete / the connection closed
    // Set only for answers with a Content-Length; chunked answers and those ended by the close
    // leave it at -1.
    qint64 bodyMs = -1;             // when a framed body was complete
    // Names match without regard to case and the first match wins. Splitting on \n leaves a
    // trailing \r that trimmed() removes: "Content-Length: 0\r" loses its first 15 characters,
    // then the space and the \r, and gives "0".
    QByteArray header(const QByteArray &name) const {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        // An absent header and one with an empty value look the same to the caller.
        return {};
    }
};

// Sends one GET over a plain socket, so that framing and closing, which an HTTP client would hide,
// can be checked. The read ends when the server closes, when a body with a Content-Length is
// complete, or when limitMs is over. A failed connect or send returns a Wire with nothing in it
// and all times at -1.
Wire rawGet(int port, const QByteArray &path, int limitMs = 10000) {
    Wire w;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return w;
    }
    // HTTP/1.1 without a Connection header asks for a connection that stays open, so a close seen
    // by the caller is the server's own doing. The identity encoding asks for the file's bytes as
    // they are.
    const QByteArray req =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\n\r\n";
    if (::send(fd, req.constData(), size_t(req.size()), 0) != req.size()) {
        ::close(fd);
        return w;
    }
    // recv gives up after 50 ms without data, so the loop gets back to its time check. With a
    // blocking recv a silent server would hold the read far past limitMs.
    timeval tv{0, 50000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The clock starts after the request is sent, so the server may already be at work by time
    // zero.
    const auto start = std::chrono::steady_clock::now();
    const auto ms = [&] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    QByteArray all;
    char buf[65536];
    while (ms() < limitMs) {
        // 0 is the server's orderly close. A negative result, such as the 50 ms timeout, adds
        // nothing and the loop goes round again.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) {
            w.closed = true;
            w.endMs = ms();
            break;
        }
        if (n > 0)
            all.append(buf, n);
        // Taken once, at the read that completes the blank line. The search runs over all bytes so
        // far, because the four characters may be split between two reads.
        if (w.headMs < 0 && all.contains("\r\n\r\n"))
            w.headMs = ms();
        // A framed answer that is complete ends the read; the connection stays open for reuse.
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end >= 0) {
            // A throwaway Wire lends its header() to the part before the blank line; the other
            // values are only there to fill the members in order.
            const Wire probe{all.left(end), {}, false, 0, 0, 0};
            const QByteArray length = probe.header("Content-Length");
            // The 4 is the blank line itself. With the headers ending at 100 and a length of 10,
            // the answer is complete at 114 bytes. A length of 0 is complete as soon as the
            // headers are, so the read ends without waiting for a close.
            if (!length.isEmpty() && all.size() - end - 4 >= length.toLongLong()) {
                w.bodyMs = ms();
                break;
            }
        }
    }
    ::close(fd);
    // Searched again because the loop's own position is gone, and the loop may have ended without
    // finding any.
    const qsizetype end = all.indexOf("\r\n\r\n");
    w.head = end < 0 ? all : all.left(end);
    w.body = end < 0 ? QByteArray() : all.mid(end + 4);
    return w;
}

} // namespace

// One server instance serves the whole run, and Qt Test calls the slots in the order they are
// declared. Files a test adds stay registered and request counts go on growing, so tests use their
// own file names and reset the counters before they compare counts.
class DemoServiceSelfTest : public QObject {
    Q_OBJECT

    DemoServer server;
    // Created in initTestCase, since the port is known only once the server runs. It does not
    // follow redirects; tests that need that, or that run in threads, make their own client.
    std::unique_ptr<httplib::Client> client;

    // Returns the new access token, or an empty string when the login is refused or gets no
    // answer. The account name travels in the "mobile" field.
    QString login(const QString &account, const QString &password) {
        const QJsonObject in{
            {"mobile", account}, {"password", password}, {"accountType", 2}, {"passwordKey", ""}};
        return json(client->Post("/api/admin/auth/client-login", body(in), "application/json"))
            .value("data")
            .toObject()
            .value("accessToken")
            .toString();
    }

    // The path constants carry no leading slash, so it is added here. The same constants, without
    // the slash, are the keys for the server's records of received headers and bodies.
    httplib::Result post(const char *path, const QJsonValue &in, const QString &token) {
        const httplib::Headers h{{"Authorization", "Bearer " + token.toStdString()}};
        return client->Post((QByteArray("/") + path).constData(), h, body(in), "application/json");
    }

private slots:
    // Runs once before all tests. The data is seeded before the server starts to answer, and the
    // port comes from start(), not from a fixed number. The base URL ends in a slash, which the
    // link checks build on.
    void initTestCase() {
        server.seedDefault();
        const int port = server.start();
        QVERIFY(port > 0);
        QCOMPARE(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // A request that gets no data for 30 seconds fails instead of stalling the whole run.
        client->set_read_timeout(30, 0);
    }
    // Runs before each test and each data row, so a fault set in one cannot reach the next. It
    // resets neither the counters nor the added files.
    void init() { server.clearSwitches(); }

    // Each refused row differs from the right one in a single point, so a failure shows which
    // check let it through.
    void loginRefusedOrAccepted_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right") << "demo"
                               << "demo123" << true;
        QTest::newRow("wrong password") << "demo"
                                        << "demo124" << false;
        QTest::newRow("unknown account") << "nobody"
                                         << "demo123" << false;
        QTest::newRow("empty password") << "demo"
                                        << "" << false;
    }
    void loginRefusedOrAccepted() {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        const QJsonObject in{
            {"mobile", account}, {"password", password}, {"accountType", 2}, {"passwordKey", "k"}};
        const auto r = client->Post("/api/admin/auth/client-login", body(in), "application/json");
        QVERIFY(r);
        // A refusal also arrives as HTTP 200; only the "success" member tells the two apart.
        QCOMPARE(r->status, 200);
        const QJsonObject o = json(r);
        QCOMPARE(o.value("success").toBool(), ok);
        if (ok) {
            QVERIFY(!o.value("data").toObject().value("accessToken").toString().isEmpty());
            // The server's own record of the account's token must be the one it has just handed
            // out.
            QCOMPARE(o.value("data").toObject().value("accessToken").toString(),
                     server.currentToken(account));
        } else {
            // A wrong password and an unknown account get the same message, and there is no "data"
            // member at all.
            QCOMPARE(o.value("msg").toString(), QStringLiteral("账号或密码错误"));
            QVERIFY(!o.contains("data"));
        }
    }

    // Covers requests with no token, a wrong token, a valid one and one that has been expired on
    // the server.
    void tokenIsChecked() {
        const QString first = login("demo", "demo123");
        const QString second = login("demo", "demo123");
        QVERIFY(!first.isEmpty());
        QVERIFY(first != second);

        // The key fetch needs no token; the profile does.
        QCOMPARE(json(client->Get("/api/admin/auth/get-password-encrypt-key")).value("success").toBool(),
                 true);
        // As with the login, a missing token shows in the body, not in the HTTP status.
        const auto noToken = client->Get("/api/admin/auth/get-user-profile");
        QCOMPARE(noToken->status, 200);
        QCOMPARE(json(noToken).value("success").toBool(), false);
        QCOMPARE(json(noToken).value("msg").toString(), QStringLiteral("未登录或登录已过期"));
        // One extra character on a valid token must be enough for a refusal, so the server cannot
        // be matching on the beginning alone.
        const auto wrong =
            post(demo::kPathProjects, QJsonObject{{"currentPage", 1}, {"pageSize", 6}}, second + "x");
        QCOMPARE(json(wrong).value("success").toBool(), false);

        const httplib::Headers h{{"Authorization", "Bearer " + second.toStdString()}};
        const QJsonObject profile = json(client->Get("/api/admin/auth/get-user-profile", h));
        QVERIFY(profile.value("success").toBool());
        QCOMPARE(profile.value("data").toObject().value("uId").toInt(), 1203);
        QCOMPARE(profile.value("data").toObject().value("name").toString(), QStringLiteral("王老师"));
        // The server keeps the header as it was sent, with the Bearer prefix, so other suites can
        // check what their client really transmitted.
        QCOMPARE(server.receivedAuthHeaders(demo::kPathProfile).last(), "Bearer " + second);

        // The header h is unchanged from the accepted call above, so the refusal can only come
        // from the expiry. Later tests log in again for a token of their own.
        server.expireTokens();
        QCOMPARE(json(client->Get("/api/admin/auth/get-user-profile", h)).value("success").toBool(), false);
    }

    // Eight projects at six to a page leave two on page 2, and the first of them is 1007.
    void projectPages() {
        const QString token = login("demo", "demo123");
        const QJsonObject p2 =
            json(post(demo::kPathProjects, QJsonObject{{"currentPage", 2}, {"pageSize", 6}}, token))
                .value("data")
                .toObject();
        QCOMPARE(p2.value("total").toInt(), 8);
        QCOMPARE(p2.value("list").toArray().size(), 2);
        QCOMPARE(p2.value("list").toArray().at(0).toObject().value("id").toString(), "1007");
    }

    void reportPagesAndAbsoluteLinks() {
        const QString token = login("demo", "demo123");
        // The ids of all pages go into one set: 120 distinct ids from 120 rows prove that no
        // report is repeated or lost where pages meet.
        QSet<qint64> ids;
        QList<int> sizes;
        for (int page = 1; page <= 3; ++page) {
            const QJsonObject in{{"currentPage", page},
                                 {"pageSize", 50},
                                 {"filter", QJsonObject{{"aiWritingProjectId", "1001"}}}};
            const QJsonObject data = json(post(demo::kPathReports, in, token)).value("data").toObject();
            QCOMPARE(data.value("total").toInt(), 120);
            const QJsonArray list = data.value("list").toArray();
            sizes << list.size();
            for (const QJsonValue &v : list) {
                // JSON numbers are read as doubles, which hold integers of this size exactly.
                ids.insert(qint64(v.toObject().value("id").toDouble()));
                const QString link = v.toObject().value("pdfFile").toObject().value("linkUrl").toString();
                // Links are absolute and begin with the server's own address, including the port
                // chosen for this run.
                QVERIFY2(link.startsWith(server.baseUrl() + "files/"), qPrintable(link));
            }
        }
        QCOMPARE(sizes, (QList<int>{50, 50, 20}));
        QCOMPARE(ids.size(), 120);

        // Another teacher's project is not visible.
        const QString other = login("p6", "demo123");
        const QJsonObject in{
            {"currentPage", 1}, {"pageSize", 50}, {"filter", QJsonObject{{"aiWritingProjectId", "1001"}}}};
        QCOMPARE(json(post(demo::kPathReports, in, other)).value("data").toObject().value("total").toInt(),
                 0);

        // One page can be made to fail.
        server.failReportPage("1001", 2, 500);
        // Only the page number differs between the two requests, so the 500 on page 2 and the 200
        // on page 1 show that the failure is tied to a page and not to the project.
        QJsonObject page2 = in;
        page2["currentPage"] = 2;
        QCOMPARE(post(demo::kPathReports, page2, token)->status, 500);
        QCOMPARE(post(demo::kPathReports, in, token)->status, 200);
    }

    // Recovery takes a bare array of report ids. An unknown id is left out of the answer without
    // failing the rest, and 100125 comes back without a "pdfFile" member, so a client has to match
    // by id and not by position.
    void recoveryAnswersById() {
        const QString token = login("demo", "demo123");
        const auto r = post(demo::kPathRecovery, QJsonArray{100121, 100125, 5}, token);
        const QJsonArray data = json(r).value("data").toArray();
        QCOMPARE(data.size(), 2); // 5 is nobody's report
        QVERIFY(data.at(0).toObject().value("pdfFile").isObject());
        QVERIFY(!data.at(1).toObject().contains("pdfFile"));
        QCOMPARE(server.receivedBodies(demo::kPathRecovery).last(),
                 QJsonValue(QJsonArray{100121, 100125, 5}));
    }

    void servedPdfIsWhole_data() {
        QTest::addColumn<qint64>("size");
        // Ten bytes cannot hold a PDF, so makePdf returns its own smallest file and the exact size
        // is not compared for this row.
        QTest::newRow("tiny asks for the minimum") << qint64(10);
        QTest::newRow("200 KB") << qint64(200 * 1024);
        QTest::newRow("3 MB") << qint64(3 * 1024 * 1024 + 7);
    }
    // Checks both the transfer and the file: the bytes must equal a fresh makePdf with the same
    // name and size, and the PDF's internal offsets must be right.
    void servedPdfIsWhole() {
        QFETCH(qint64, size);
        server.addFile("t.pdf", size);
        const auto r = client->Get("/files/t.pdf");
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        const QByteArray b = QByteArray::fromStdString(r->body);
        QVERIFY(b.startsWith("%PDF-"));
        QVERIFY(b.endsWith("%%EOF\n"));
        if (size > 1000)
            QCOMPARE(b.size(), size);
        // This works because makePdf is deterministic: the same name and size give the same bytes.
        QCOMPARE(b, demo::makePdf("t.pdf", size));
        // startxref points at the xref table.
        const qsizetype sx = b.lastIndexOf("startxref\n");
        // "startxref\n" is 10 characters long, so the number on the line after it is the byte
        // offset of the xref table.
        const qint64 xref = b.mid(sx + 10).split('\n').first().toLongLong();
        // "0 7" announces seven entries from number 0: the free entry that opens every such table,
        // then objects 1 to 6.
        QVERIFY(b.mid(xref).startsWith("xref\n0 7\n"));
        // Object offsets in the table point at their objects.
        const QList<QByteArray> rows = b.mid(xref).split('\n');
        // Row 0 is "xref", row 1 is "0 7" and row 2 is entry 0, so object 1 is described in row 3.
        // The first ten characters of a row are the object's byte offset.
        for (int obj = 1; obj <= 6; ++obj)
            QVERIFY(
                b.mid(rows.at(2 + obj).left(10).toLongLong()).startsWith(QByteArray::number(obj) + " 0 obj"));
    }

    void fileSwitches() {
        server.addFile("s.pdf", 100 * 1024);
        // The counts at the end cover the whole test, so they start from zero here and are not
        // reset in between.
        server.resetCounters();

        server.dropFileMidBody("s.pdf");
        const auto dropped = client->Get("/files/s.pdf");
        // The client sees a connection cut short of Content-Length.
        QVERIFY(!dropped || dropped->body.size() < size_t(100 * 1024));
        // A download that was cut off does not count as served.
        QCOMPARE(server.downloadsServed(), 0);

        // Lifts the drop but keeps the file and the request counts, which the total of 5 below
        // depends on.
        server.clearSwitches();
        server.failFile("s.pdf", 503);
        QCOMPARE(client->Get("/files/s.pdf")->status, 503);
        QCOMPARE(client->Get("/files/missing.pdf")->status, 404);

        server.clearSwitches();
        // Two hops make three requests: two answered with a redirect and the last with the file.
        server.redirectFile("s.pdf", 2);
        httplib::Client follow("127.0.0.1", server.port());
        follow.set_follow_location(true);
        const auto redirected = follow.Get("/files/s.pdf");
        QCOMPARE(redirected->status, 200);
        QCOMPARE(redirected->body.size(), size_t(100 * 1024));
        QCOMPARE(server.fileRequests("s.pdf"), 5); // the drop, the 503 and three of the chain
        // Of the five requests only the one that delivered the whole file counts.
        QCOMPARE(server.downloadsServed(), 1);
    }

    // Sets one fault after another on the same file, each taking the place of the one before, and
    // reads the raw answer. A normal client would decode, reject or tidy up much of what is
    // checked here.
    void fileFaultsOnTheWire() {
        const qint64 size = 40 * 1024;
        server.addFile("f.pdf", size);
        const QByteArray pdf = demo::makePdf("f.pdf", size);
        const int port = server.port();
        server.resetCounters();

        server.setFileFault("f.pdf", demo::FileFault::EmptyBody);
        Wire w = rawGet(port, "/files/f.pdf");
        QVERIFY(w.head.startsWith("HTTP/1.1 200"));
        QCOMPARE(w.header("Content-Length"), "0");
        QVERIFY(w.body.isEmpty());

        server.setFileFault("f.pdf", demo::FileFault::HtmlPage);
        w = rawGet(port, "/files/f.pdf");
        QVERIFY(w.head.startsWith("HTTP/1.1 200"));
        // The status is still 200, so only the content type and the first bytes reveal that this
        // is no PDF.
        QVERIFY(w.header("Content-Type").startsWith("text/html"));
        QVERIFY(w.body.startsWith("<!DOCTYPE html>"));

        server.setFileFault("f.pdf", demo::FileFault::Gzip);
        w = rawGet(port, "/files/f.pdf");
        QCOMPARE(w.header("Content-Encoding"), "gzip");
        // These two bytes open every gzip stream. The file comes compressed although rawGet asked
        // for identity.
        QVERIFY(w.body.startsWith("\x1f\x8b"));
        // A client that decompresses must get the original file back, so the gzip data is complete
        // and valid.
        httplib::Client decoding("127.0.0.1", port);
        decoding.set_decompress(true);
        QCOMPARE(QByteArray::fromStdString(decoding.Get("/files/f.pdf")->body), pdf);

        server.setFileFault("f.pdf", demo::FileFault::CloseWithoutLength);
        w = rawGet(port, "/files/f.pdf");
        // With neither a length nor chunks, the close is the only end mark. The 20480 bytes that
        // arrive, half of the 40960, look like a complete answer at the HTTP level.
        QVERIFY(w.header("Content-Length").isEmpty());
        QVERIFY(w.header("Transfer-Encoding").isEmpty());
        QVERIFY(w.closed);
        QCOMPARE(w.body, pdf.left(size / 2));

        server.setFileFault("f.pdf", demo::FileFault::ChunkedCut);
        w = rawGet(port, "/files/f.pdf");
        QCOMPARE(w.header("Transfer-Encoding"), "chunked");
        QVERIFY(w.closed);
        // The final zero-size chunk is what marks a chunked body as complete, and it must be
        // missing here.
        QVERIFY(!w.body.endsWith("0\r\n\r\n"));
        // The raw body includes the chunk size lines, so its length is only bounded: more than
        // half the file and less than all of it.
        QVERIFY(w.body.size() > size / 2 && w.body.size() < size);

        server.setFileFault("f.pdf", demo::FileFault::ShortLength);
        w = rawGet(port, "/files/f.pdf");
        // The announced length is 30720, three quarters of 40960, and just that many bytes follow.
        // The framing is consistent, so the loss can be found only by looking at the file itself.
        QCOMPARE(w.header("Content-Length").toLongLong(), size * 3 / 4);
        QCOMPARE(w.body, pdf.left(size * 3 / 4));

        server.setFileFault("f.pdf", demo::FileFault::HeadersThenSilence, 700);
        w = rawGet(port, "/files/f.pdf");
        // Headers first, the close only after the silence: compared with each other, not with
        // a deadline a busy machine can miss.
        QVERIFY2(w.headMs >= 0 && w.headMs < w.endMs,
                 qPrintable(QStringLiteral("%1 %2").arg(w.headMs).arg(w.endMs)));
        // The full length is announced although no byte of the body follows.
        QCOMPARE(w.header("Content-Length").toLongLong(), size);
        QVERIFY(w.body.isEmpty());
        QVERIFY(w.closed);
        // The silence is set to 700 ms, but the server may begin it slightly before rawGet starts
        // its clock; the 50 ms margin covers that.
        QVERIFY2(w.endMs >= 650, qPrintable(QString::number(w.endMs)));

        // A small file drips whole, at no more than one byte per pause.
        server.addFile("d.pdf", 10);
        const QByteArray small = demo::makePdf("d.pdf", 10);
        server.setFileFault("d.pdf", demo::FileFault::Drip, 2);
        // A body sent byte by byte takes at least its length times the pause, so this read gets a
        // longer limit than the default 10 seconds.
        w = rawGet(port, "/files/d.pdf", 60000);
        QCOMPARE(w.body, small);
        // The headers come before the body has dripped out, not with its last byte.
        QVERIFY2(w.headMs >= 0 && w.headMs < w.bodyMs,
                 qPrintable(QStringLiteral("%1 %2").arg(w.headMs).arg(w.bodyMs)));
        QVERIFY(w.endMs < 0); // complete, the connection stays for the next request

        // Only the drip was the whole file as announced; the count follows the answer's end.
        QTRY_COMPARE(server.downloadsServed(), 1);
        server.clearSwitches();
        // With the fault cleared the same file is whole again, so faults change the answer and not
        // the stored file.
        QCOMPARE(rawGet(port, "/files/f.pdf").body, pdf);
    }

    void projectFileFaultAndNames() {
        QCOMPARE(demo::fileFaultFromName("chunked-cut"), demo::FileFault::ChunkedCut);
        QCOMPARE(demo::fileFaultFromName("silence"), demo::FileFault::HeadersThenSilence);
        // An unknown name gives an empty result rather than some default fault, so callers have to
        // test it before use.
        QVERIFY(!demo::fileFaultFromName("nonsense"));
        QCOMPARE(demo::reportFaultFromName("huge-total"), demo::ReportFault::HugeTotal);
        QCOMPARE(demo::reportFaultFromName("no-total"), demo::ReportFault::NoTotal);
        QCOMPARE(demo::reportFaultFromName("low-total"), demo::ReportFault::LowTotal);
        // File faults and report faults have separate names; one kind is not accepted as the
        // other.
        QVERIFY(!demo::reportFaultFromName("gzip"));

        server.setProjectFileFault("1008", demo::FileFault::EmptyBody);
        // The fault set on the project reaches all six of its report files without naming them one
        // by one.
        for (qint64 id = 103139; id <= 103144; ++id)
            QVERIFY(rawGet(server.port(), "/files/r" + QByteArray::number(id) + ".pdf").body.isEmpty());
        QCOMPARE(rawGet(server.port(), "/files/r100001.pdf").body.size(), 24 * 1024); // project 1001
    }

    // Report faults belong to a project and add up: several can be active at once, and passing
    // false removes one and leaves the others. Rows not altered by a fault are compared with the
    // list fetched before any was set.
    void reportFaults() {
        const QString token = login("demo", "demo123");
        const auto page = [&](const QString &project, int n) {
            const QJsonObject in{{"currentPage", n},
                                 {"pageSize", 50},
                                 {"filter", QJsonObject{{"aiWritingProjectId", project}}}};
            return json(post(demo::kPathReports, in, token)).value("data").toObject();
        };
        const auto fileName = [](const QJsonValue &r) {
            return r.toObject().value("pdfFile").toObject().value("fileName").toString();
        };
        // The untouched first page, kept for comparison with the altered ones and with the final
        // state.
        const QJsonArray clean = page("1001", 1).value("list").toArray();

        server.setReportFault("1001", demo::ReportFault::DuplicateIds);
        server.setReportFault("1001", demo::ReportFault::HugeTotal);
        QJsonObject data = page("1001", 1);
        QCOMPARE(data.value("total").toDouble(), 1e9);
        QJsonArray list = data.value("list").toArray();
        // The second row takes over the first row's id but keeps its own student, so the two rows
        // are different reports under one id.
        QCOMPARE(list.at(1).toObject().value("id"), list.at(0).toObject().value("id"));
        QCOMPARE(list.at(1).toObject().value("studentName"), clean.at(1).toObject().value("studentName"));
        // The repetition also crosses pages: page 2 opens with the id of the third row of page 1.
        QCOMPARE(page("1001", 2).value("list").toArray().at(0).toObject().value("id"),
                 list.at(2).toObject().value("id"));
        // 120 reports at 50 to a page end with page 3. Page 4 is empty while the total still
        // claims a billion, so a client has to stop at an empty page and not page on until the
        // total is reached.
        data = page("1001", 4);
        QCOMPARE(data.value("total").toDouble(), 1e9);
        QVERIFY(data.value("list").toArray().isEmpty());

        // Removes just these two faults, so the next check sees duplicate file names alone.
        server.setReportFault("1001", demo::ReportFault::DuplicateIds, false);
        server.setReportFault("1001", demo::ReportFault::HugeTotal, false);
        server.setReportFault("1001", demo::ReportFault::DuplicateFileNames);
        for (const QJsonValue &r : page("1001", 3).value("list").toArray())
            QCOMPARE(fileName(r), QStringLiteral("作文报告.pdf"));

        server.clearSwitches();
        server.setReportFault("1001", demo::ReportFault::HostileNames);
        list = page("1001", 1).value("list").toArray();
        // By its full length the name ends in .pdf, but code that stops at the zero character
        // reads payload.exe. The character is added as a QChar, since a plain C string would end
        // there.
        QCOMPARE(fileName(list.at(0)), QStringLiteral("payload.exe") + QChar(0) + ".pdf");
        QVERIFY(fileName(list.at(1)).startsWith(QStringLiteral("payload.exe") + QChar(0)));
        // U+202E switches the display to right-to-left, so the name shown differs from the order
        // of its characters.
        QVERIFY(fileName(list.at(2)).contains(QChar(0x202E)));
        QVERIFY(list.at(3).toObject().value("className").toString().contains(QChar(0)));
        QVERIFY(list.at(3).toObject().value("filePath").toString().contains(QChar(0)));
        const QJsonArray projects =
            json(post(demo::kPathProjects, QJsonObject{{"currentPage", 1}, {"pageSize", 6}}, token))
                .value("data")
                .toObject()
                .value("list")
                .toArray();
        // The fault also reaches the project list, not only the reports.
        QVERIFY(projects.at(0).toObject().value("title").toString().contains(QChar(0)));

        server.clearSwitches();
        server.setReportFault("1001", demo::ReportFault::LongNames);
        list = page("1001", 1).value("list").toArray();
        // Sizes are counted in UTF-8 bytes, the unit of the common 255-byte limit for file names.
        // 300 is over it; 250 fits but leaves only five bytes for anything a client appends.
        QCOMPARE(fileName(list.at(0)).toUtf8().size(), 300);
        QCOMPARE(fileName(list.at(1)).toUtf8().size(), 250);
        QCOMPARE(list.at(2).toObject().value("className").toString().toUtf8().size(), 300);
        // The fourth row keeps its normal file name, so long and ordinary names come in one list.
        QCOMPARE(fileName(list.at(3)), fileName(clean.at(3)));

        server.clearSwitches();
        // The whole page, links included, equals the first one again: the faults altered answers
        // and not the data.
        QCOMPARE(page("1001", 1).value("list").toArray(), clean);
    }

    // Totals a client must not trust: absent, or below what the list holds.
    void reportTotals_data() {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("total"); // -1: no "total" member
        QTest::addColumn<int>("listed");
        QTest::newRow("no total, page 1") << "1001" << "no-total" << 1 << -1 << 50;
        QTest::newRow("no total, last page") << "1001" << "no-total" << 3 << -1 << 20;
        // The low total says 50 while the project holds 120 reports, and page 3 still delivers its
        // 20. A client that trusts the total would stop after page 1.
        QTest::newRow("low total, page 1") << "1001" << "low-total" << 1 << 50 << 50;
        QTest::newRow("low total, page 3") << "1001" << "low-total" << 3 << 50 << 20;
        // All six reports fit in one page, so here the reported total is the true one even with
        // the fault on.
        QTest::newRow("low total, list within a page") << "1008" << "low-total" << 1 << 6 << 6;
        QTest::newRow("other project untouched") << "1008" << "" << 1 << 6 << 6;
    }
    void reportTotals() {
        QFETCH(QString, project);
        QFETCH(QString, fault);
        QFETCH(int, page);
        QFETCH(int, total);
        QFETCH(int, listed);
        if (!fault.isEmpty()) {
            const auto parsed = demo::reportFaultFromName(fault);
            QVERIFY(parsed);
            server.setReportFault(project, *parsed);
        } else {
            // The row without a fault of its own puts one on project 1001 and then asks for 1008,
            // to show that faults stay with their project.
            server.setReportFault("1001", demo::ReportFault::NoTotal);
        }
        const QString token = login("demo", "demo123");
        const QJsonObject in{{"currentPage", page},
                             {"pageSize", 50},
                             {"filter", QJsonObject{{"aiWritingProjectId", project}}}};
        const QJsonObject data = json(post(demo::kPathReports, in, token)).value("data").toObject();
        // Presence is checked by itself, because toInt() gives 0 for a missing member just as for
        // a real 0.
        QCOMPARE(data.contains("total"), total >= 0);
        if (total >= 0)
            QCOMPARE(data.value("total").toInt(), total);
        QCOMPARE(data.value("list").toArray().size(), listed);
    }

    // Projects 1009 and 1010: one title, the same students, school, classes and file names,
    // other ids and other bodies. Part of the data set, so clearSwitches() keeps them.
    void sameTitleProjects() {
        const QString token = login("demo", "demo123");
        const auto projectsPage = [&](int page) {
            return json(post(demo::kPathProjects, QJsonObject{{"currentPage", page}, {"pageSize", 6}}, token))
                .value("data")
                .toObject();
        };
        const auto reportList = [&](const QString &project) {
            const QJsonObject in{{"currentPage", 1},
                                 {"pageSize", 50},
                                 {"filter", QJsonObject{{"aiWritingProjectId", project}}}};
            return json(post(demo::kPathReports, in, token)).value("data").toObject().value("list").toArray();
        };
        // The state before the switch: eight projects, and no reports under 1009.
        QCOMPARE(projectsPage(1).value("total").toInt(), 8);
        QVERIFY(reportList("1009").isEmpty());

        server.setSameTitleProjects(true);
        // Called right after the switch on purpose; the ten projects below show that it survived.
        server.clearSwitches();
        QCOMPARE(projectsPage(1).value("total").toInt(), 10);
        const QJsonArray second = projectsPage(2).value("list").toArray();
        // Ten projects at six to a page leave four here: 1007 and 1008, then the two that share a
        // title at positions 2 and 3.
        QCOMPARE(second.size(), 4);
        QCOMPARE(second.at(2).toObject().value("id").toString(), "1009");
        QCOMPARE(second.at(3).toObject().value("id").toString(), "1010");
        QCOMPARE(second.at(2).toObject().value("title"), second.at(3).toObject().value("title"));
        QCOMPARE(second.at(2).toObject().value("title").toString(), QStringLiteral("期末作文"));

        const QJsonArray first = reportList("1009"), other = reportList("1010");
        QCOMPARE(first.size(), 12);
        QCOMPARE(other.size(), 12);
        QSet<QString> classes;
        for (int i = 0; i < 12; ++i) {
            const QJsonObject a = first.at(i).toObject(), b = other.at(i).toObject();
            // The ids run from 700001 to 700012 in one project and from 700101 to 700112 in the
            // other, so they never overlap although the names do.
            QCOMPARE(qint64(a.value("id").toDouble()), 700001 + i);
            QCOMPARE(qint64(b.value("id").toDouble()), 700101 + i);
            for (const char *same : {"studentName", "schoolName", "className", "filePath"})
                QCOMPARE(a.value(same), b.value(same));
            const QJsonObject fa = a.value("pdfFile").toObject(), fb = b.value("pdfFile").toObject();
            QCOMPARE(fa.value("fileName"), fb.value("fileName"));
            classes.insert(a.value("className").toString());
            const QString student = a.value("studentName").toString();
            // The first pair fixes the element type, object and QString, which lets the second be
            // written as plain braces.
            for (const auto &[file, project] : {std::pair{fa, QStringLiteral("1009")}, {fb, "1010"}}) {
                // The client is already bound to the host and port, so only the path of the
                // absolute link is passed on.
                const QString path = QUrl(file.value("linkUrl").toString()).path();
                const auto r = client->Get(path.toStdString());
                QVERIFY(r);
                QCOMPARE(r->status, 200);
                // The text inside the PDF names the student and the project. That is what makes
                // the two bodies differ where the file names are the same, so a mix-up between the
                // projects is detectable.
                QCOMPARE(QByteArray::fromStdString(r->body),
                         demo::makePdf(path.section('/', -1), 8 * 1024,
                                       student + QStringLiteral(" 项目") + project));
            }
        }
        QCOMPARE(classes, (QSet<QString>{QStringLiteral("三班"), QStringLiteral("四班")}));

        // Has to be undone by hand, because init() does not do it and later tests would find ten
        // projects.
        server.setSameTitleProjects(false);
        QCOMPARE(projectsPage(1).value("total").toInt(), 8);
        QVERIFY(reportList("1010").isEmpty());
    }

    // A link works once; a 304 leaves it unused; recovery hands out a new one; redirect hops
    // carry it on. Off again, links without a token work.
    void expiringLinks() {
        const QString token = login("demo", "demo123");
        const QJsonObject in{{"currentPage", 1},
                             {"pageSize", 50},
                             {"filter", QJsonObject{{"aiWritingProjectId", "1008"}}}};
        // While links expire, each call asks the server for the page again and so brings a new set
        // of unused links.
        const auto links = [&] {
            QStringList out;
            for (const QJsonValue &r :
                 json(post(demo::kPathReports, in, token)).value("data").toObject().value("list").toArray())
                out << r.toObject().value("pdfFile").toObject().value("linkUrl").toString();
            return out;
        };
        // Keeps the query, since that is where the token sits, and returns the HTTP status, or -1
        // when there was no answer at all.
        const auto get = [&](const QString &link, const httplib::Headers &headers = {}) {
            const QUrl url(link);
            const QString target = url.path() + (url.hasQuery() ? "?" + url.query() : QString());
            const auto r = client->Get(target.toStdString(), headers);
            return r ? r->status : -1;
        };
        // Taken before links expire, so this path carries no token.
        const QString plain = QUrl(links().first()).path();
        server.setExpiringLinks(true);
        const QStringList handed = links();
        QCOMPARE(handed.size(), 6);
        for (const QString &link : handed)
            QVERIFY2(QUrl(link).query().startsWith("token="), qPrintable(link));

        QCOMPARE(get(handed.at(0)), 200);
        QCOMPARE(get(handed.at(0)), 403);
        QCOMPARE(get(plain), 403);
        // Another file's token does not open this one.
        QCOMPARE(get(QUrl(handed.at(2)).path() + "?" + QUrl(handed.at(1)).query()), 403);
        QCOMPARE(get(handed.at(1)), 200);

        // A page asked again hands out new links for the same files.
        const QStringList again = links();
        QVERIFY(again.at(0) != handed.at(0));
        QCOMPARE(QUrl(again.at(0)).path(), QUrl(handed.at(0)).path());

        // A 304 leaves the link as it was; the body uses it up.
        server.setExpiringLinks(false);
        const auto open = client->Get(plain.toStdString());
        QCOMPARE(open->status, 200);
        const std::string etag = open->get_header_value("ETag");
        QVERIFY(!etag.empty());
        server.setExpiringLinks(true);
        const QString fresh = links().at(0);
        // Asked twice, as the second 304 is what proves that the first left the link unused.
        QCOMPARE(get(fresh, {{"If-None-Match", etag}}), 304);
        QCOMPARE(get(fresh, {{"If-None-Match", etag}}), 304);
        QCOMPARE(get(fresh), 200);
        QCOMPARE(get(fresh), 403);

        // Recovery: a new, unused link for the same file.
        const qint64 id = 103139;
        const QJsonArray recovered = json(post(demo::kPathRecovery, QJsonArray{id}, token)).value("data").toArray();
        QCOMPARE(recovered.size(), 1);
        const QString relinked = recovered.at(0).toObject().value("pdfFile").toObject().value("linkUrl").toString();
        QCOMPARE(QUrl(relinked).path(), QUrl(handed.at(0)).path());
        QVERIFY(relinked != handed.at(0));
        QCOMPARE(get(relinked), 200);
        QCOMPARE(get(relinked), 403);

        // Redirect hops carry the token; the link is used up at the file, not at a hop.
        const QString hopped = links().at(3);
        server.redirectFile(QUrl(hopped).path().section('/', -1), 2);
        httplib::Client follow("127.0.0.1", server.port());
        follow.set_follow_location(true);
        const QUrl hopUrl(hopped);
        const auto followed = follow.Get((hopUrl.path() + "?" + hopUrl.query()).toStdString());
        QVERIFY(followed);
        QCOMPARE(followed->status, 200);
        // The hops still pass the used token along; the refusal comes at the end of the chain.
        QCOMPARE(follow.Get((hopUrl.path() + "?" + hopUrl.query()).toStdString())->status, 403);

        server.clearSwitches();
        // Once the switch is cleared the token is no longer looked at: a spent link and a bare
        // path both work.
        QCOMPARE(get(handed.at(0)), 200);
        QCOMPARE(get(plain), 200);
    }

    // These failures come with the seeded data. init() has just cleared all switches, and they are
    // still there.
    void seededFailuresOfProject1005() {
        QCOMPARE(client->Get("/files/r103126.pdf")->status, 404);
        QCOMPARE(client->Get("/files/r103128.pdf")->status, 500);
        const auto cut = client->Get("/files/r103130.pdf");
        // Depending on when the cut is noticed, the client reports an error or hands over a short
        // body; both are accepted.
        QVERIFY(!cut || cut->body.size() < size_t(16 * 1024));
        QCOMPARE(client->Get("/files/r103132.pdf")->status, 200);
    }

    void stopRightAfterStartReturns() {
        // Whether stop() overtakes the accept loop is a matter of timing, so the attempt is
        // repeated with a new server each time.
        for (int i = 0; i < 20; ++i) {
            demo::DemoServer quick;
            QVERIFY(quick.start() > 0);
            quick.stop(); // used to hang when the accept loop had not begun yet
        }
    }

    void concurrencyIsCounted() {
        server.addFile("c.pdf", 8 * 1024);
        QTRY_COMPARE(server.downloadsInFlight(), 0); // nothing of an earlier test still answering
        server.resetCounters();
        // The bodies are held until all four are in flight: the overlap is certain, not a
        // matter of how fast the threads start.
        server.holdFileBodies(true);
        // Checks inside a thread could not end the test, so the threads only count their whole
        // downloads and the main thread compares the number after the join.
        std::vector<std::thread> threads;
        std::atomic<int> whole{0};
        const qint64 expected = demo::makePdf("c.pdf", 8 * 1024).size();
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([this, &whole, expected] {
                httplib::Client c("127.0.0.1", server.port());
                // As long as the wait for all four below, so that a client does not give up while
                // its body is held back.
                c.set_read_timeout(60, 0);
                const auto r = c.Get("/files/c.pdf");
                if (r && r->status == 200 && qint64(r->body.size()) == expected)
                    ++whole;
            });
        QTRY_COMPARE_WITH_TIMEOUT(server.downloadsInFlight(), 4, 60000);
        // All four are under way but none has its body, so nothing may be counted as served yet.
        QCOMPARE(server.downloadsServed(), 0);
        // Must come before the join: the threads are waiting for these bodies.
        server.holdFileBodies(false);
        for (auto &t : threads)
            t.join();
        QCOMPARE(whole.load(), 4);
        // Read right after the clients have their bodies: the count is complete by then.
        QCOMPARE(server.downloadsServed(), 4);
        QVERIFY(server.maxConcurrentDownloads() >= 2);
        QVERIFY(server.maxConcurrentDownloads() <= 4);
        // Since all four were held at the same moment, the peak is exactly 4.
        QCOMPARE(server.maxConcurrentDownloads(), 4);
    }

    void tlsServes() {
        QTemporaryDir dir;
        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=localhost", "-keyout", key, "-out", cert, "-addext",
                                  "subjectAltName=IP:127.0.0.1,DNS:localhost"});
        // A missing openssl, a timeout and an error exit all skip the test instead of failing it.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            QSKIP("openssl cannot make a certificate here");
        DemoServer tls;
        tls.seedDefault();
        // The certificate and key are set before start(), and the base URL then begins with https.
        tls.enableTls(cert, key);
        const int port = tls.start();
        QVERIFY(tls.baseUrl().startsWith("https://127.0.0.1:"));
        httplib::SSLClient c("127.0.0.1", port);
        // A self-signed certificate is its own issuer, so giving it as the CA lets the client
        // verify fully instead of turning the check off.
        c.set_ca_cert_path(cert.toStdString());
        c.enable_server_certificate_verification(true);
        const auto r = c.Get("/api/admin/auth/get-password-encrypt-key");
        QVERIFY2(r, httplib::to_string(r.error()).c_str());
        QCOMPARE(json(r).value("success").toBool(), true);
    }
};

// Runs without a GUI, so no display is needed. The .moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(DemoServiceSelfTest)
#include "demo_service_selftest.moc"
