#include "demo_server.h"

#include "pdf_generator.h"

#include <httplib.h>

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace demo {

namespace {

const QString kNotSignedIn = QStringLiteral("未登录或登录已过期");
const QString kBadLogin = QStringLiteral("账号或密码错误");
// The most a normal body sends per provider call; a body of 200 KB takes four calls, the last one
// short. BodyPlan::stepBytes starts from this value.
constexpr qint64 kChunk = 64 * 1024;

// One file under /files/. It is filled by position, as ServedFile{bytes} or ServedFile{size,
// content}, so size and content must stay the first two members.
struct ServedFile {
    qint64 size = 0;
    std::shared_ptr<const QByteArray> content; // served as it is instead of a generated PDF
    int seededStatus = 0; // part of the data set (project 1005), survives clearSwitches()
    bool seededDrop = false;
    QString caption; // the generated PDF's second line of text (a student's name)
    // Grows each time the file is (re)placed: its validators change with it, as a file's
    // modification time does on a real server.
    qint64 revision = 0;
};

// The validators nginx sends for a static file: ETag "<mtime hex>-<size hex>" and the
// modification time. A revision stands in for the time here.
QByteArray etagOf(const ServedFile &file) {
    // The size is the one stored with the file, in lower-case hex. Revision 1 with 24576 bytes
    // gives "6553f101-6000", quotes included. Placing the file again raises the revision, so the
    // tag changes even when the size does not.
    return "\"" + QByteArray::number(1700000000 + file.revision, 16) + '-' + QByteArray::number(file.size, 16) +
           "\"";
}

// Shares the base second with etagOf(), so both validators move together: one revision later is
// one second later. The C locale keeps day and month names English, as HTTP dates need, whatever
// the machine's locale is.
QByteArray lastModifiedOf(const ServedFile &file) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000 + file.revision, Qt::UTC);
    return QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// nginx's rule: If-None-Match decides when present; otherwise If-Modified-Since must name the
// file's time exactly.
bool notModified(const httplib::Request &req, const ServedFile &file) {
    if (req.has_header("If-None-Match")) {
        const QByteArray asked = QByteArray::fromStdString(req.get_header_value("If-None-Match"));
        // The header may list several tags. The tags made by etagOf() hold no comma, so a plain
        // split is enough. Each tag is compared as a whole with its quotes, so a weak tag (with
        // the W/ prefix) does not match.
        for (const QByteArray &tag : asked.split(',')) {
            if (tag.trimmed() == etagOf(file) || tag.trimmed() == "*")
                return true;
        }
        // No tag matched, so the file counts as changed, and If-Modified-Since is not looked at
        // even when it would match.
        return false;
    }
    // A comparison of text, not of time: the same moment written in another date format, or a
    // later moment, counts as changed.
    return req.has_header("If-Modified-Since") &&
           QByteArray::fromStdString(req.get_header_value("If-Modified-Since")) == lastModifiedOf(file);
}

// intervalMs matters to two faults, HeadersThenSilence and Drip. 0 or less picks their defaults,
// 600000 ms and 1000 ms, in handleFile().
struct FaultSetting {
    FileFault fault = FileFault::None;
    int intervalMs = 0;
};

// How a file body goes out: framing, how much of it, and at what pace.
struct BodyPlan {
    // Length sends a Content-Length, Chunked uses chunked encoding, and NoLength sends neither, so
    // there the closing of the connection is the one mark of the end.
    enum Framing { Length, NoLength, Chunked } framing = Length;
    // May differ from cut. For a document of 8192 bytes that is dropped, announced is 8192 and cut
    // is 4096, so the client sees a short transfer. With ShortLength both are 6144, so the
    // transfer looks complete while the document is not.
    qint64 announced = 0; // Content-Length with Length framing
    qint64 cut = 0;       // bytes sent; below the document's size the connection is closed after them
    int firstPauseMs = 0;
    qint64 stepBytes = kChunk;
    int stepPauseMs = 0;
};

// Turns a fault into its place in the bit set kept in Impl::reportFaults. The enumerators serve as
// shift counts, so each value must stay below the number of bits in an unsigned.
unsigned bit(ReportFault f) {
    return 1u << unsigned(f);
}

// The QChar(0) in the middle stays part of the string, since QString carries its length; code that
// treats the title as a C string would see just the part before it.
const QString kHostileTitle = QStringLiteral("期中") + QChar(0) + QStringLiteral("作文");

QString repeated(const QString &piece, int times) {
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Reports without a pdfFile object are left alone, so a naming fault does not give a PDF to a
// record that has none.
void setFileName(QJsonObject &report, const QString &name) {
    if (!report.value("pdfFile").isObject())
        return;
    // QJsonObject hands out copies, so the nested object is taken out, changed and put back;
    // changing f alone would leave the report as it was.
    QJsonObject f = report.value("pdfFile").toObject();
    f.insert("fileName", name);
    report.insert("pdfFile", f);
}

// Keeps filePath in step with className. It writes a path even where the report had an empty one,
// so call it after schoolName is set.
void setClass(QJsonObject &report, const QString &className) {
    report.insert("className", className);
    report.insert("filePath", report.value("schoolName").toString() + '/' + className);
}

// Works on its own copy of the list, so the stored reports stay intact and a fault ends as soon as
// its bit is cleared. The blocks run in order and later ones win: with HostileNames and LongNames
// both set, entries 0 and 1 keep the long file name, while entry 2 has the hostile file name and
// the long class.
QJsonArray withReportFaults(QJsonArray list, unsigned faults) {
    const auto edit = [&list](int i, const auto &change) {
        // An index past the end is skipped, so the fixed positions below also work on short or
        // empty lists.
        if (i >= list.size())
            return;
        QJsonObject r = list.at(i).toObject();
        change(r);
        list.replace(i, r);
    };
    // Called from inside edit(), which has by then shown that the list is long enough: entry 1
    // exists before 0 is read, and entry 50 before 2.
    const auto idOf = [&list](int i) {
        return list.at(std::min<int>(i, list.size() - 1)).toObject().value("id");
    };
    if (faults & bit(ReportFault::DuplicateIds)) {
        // With 10 entries a page, entries 0 and 1 give a duplicate within page 1, while entries 2
        // and 50 give one across pages 1 and 6. The second needs at least 51 reports.
        edit(1, [&](QJsonObject &r) { r.insert("id", idOf(0)); });
        edit(50, [&](QJsonObject &r) { r.insert("id", idOf(2)); });
    }
    if (faults & bit(ReportFault::DuplicateFileNames))
        for (int i = 0; i < list.size(); ++i)
            edit(i, [](QJsonObject &r) { setFileName(r, QStringLiteral("作文报告.pdf")); });
    if (faults & bit(ReportFault::HostileNames)) {
        const QChar nul(0);
        // Two names that become the same "payload.exe" if they are cut at the NUL, though one ends
        // in ".pdf" right after it and the other in "other.pdf".
        edit(0, [&](QJsonObject &r) { setFileName(r, "payload.exe" + QString(nul) + ".pdf"); });
        edit(1, [&](QJsonObject &r) { setFileName(r, "payload.exe" + QString(nul) + "other.pdf"); });
        // U+202E switches the display to right-to-left, so the tail "fdp.exe" is shown as
        // "exe.pdf". The name also holds a control character and a tab.
        edit(2, [](QJsonObject &r) { setFileName(r, QStringLiteral("\x01报\t告\u202Efdp.exe")); });
        edit(3,
             [&](QJsonObject &r) { setClass(r, QStringLiteral("三") + nul + QStringLiteral("班\u202E")); });
    }
    if (faults & bit(ReportFault::LongNames)) {
        // 100 characters of three UTF-8 bytes each make 300 bytes, more than the 255 bytes that
        // common Linux file systems allow for a name, although the count of characters looks
        // harmless. There is no ".pdf" ending either.
        edit(0, [](QJsonObject &r) { setFileName(r, repeated(QStringLiteral("长"), 100)); });
        // 246 + 4 = 250 bytes: this still fits in 255 by itself, but leaves just five bytes for a
        // suffix that a client may add.
        edit(1, [](QJsonObject &r) { setFileName(r, QString(246, QLatin1Char('a')) + ".pdf"); });
        edit(2, [](QJsonObject &r) { setClass(r, repeated(QStringLiteral("班"), 100)); });
    }
    return list;
}

// Compresses in one go. Returns an empty array if zlib cannot be set up.
QByteArray gzip(const QByteArray &data) {
    z_stream z{};
    // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its
    // own format, which is what "Content-Encoding: gzip" calls for.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound() gives the worst-case size, so the single deflate() call with Z_FINISH has
    // room to finish. The array is then cut down to what was written.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// hops counts the redirects before the file is served. toHttp affects the last of them, which then
// points to an http address.
struct Redirect {
    int hops = 0;
    bool toHttp = false;
};

// A file that fails a number of times before it is served.
struct FlakyFile {
    int status = 0; // 0: headers and half the body, then the connection closes
    // Goes down by one per failing request in handleFile(). An entry at 0 stays in the map and has
    // no effect.
    int timesLeft = 0;
    QByteArray retryAfter; // sent as it is; empty: no header
};

// A school network's login page, served for any path under /portal.
const char *const kPortalPage =
    "<!DOCTYPE html><html><head><title>校园网认证</title></head>"
    "<body><form action=\"/portal/login\">请先登录校园网</form></body></html>";

// Brings ids to one form, since both kinds occur in the data: "1008" and 1008 give the same text.
// Going through qint64 avoids an exponent for large numbers. A value of another type gives an
// empty text.
QString idText(const QJsonValue &v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(qint64(v.toDouble()));
    return {};
}

// code is the service's own result code inside the body and is independent of the HTTP status set
// by answer(). A wrong password, for example, goes out as HTTP 200 with code 400. Callers pass {}
// as data for a refusal.
QByteArray envelope(bool success, const QString &msg, const QJsonValue &data, int code) {
    QJsonObject o{{"code", code}, {"success", success}, {"msg", msg}};
    // Refusals carry no data member at all, as the real service does.
    if (!data.isUndefined() && !data.isNull())
        o.insert("data", data);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void answer(httplib::Response &res, const QByteArray &body, int status = 200) {
    res.status = status;
    res.set_content(body.toStdString(), "application/json; charset=utf-8");
}

// Cuts one page out of a list. With 120 entries and 10 a page, page 12 holds entries 110 to 119,
// and page 13 is an empty list with total still 120. Missing or non-numeric fields count as page 1
// and size 10, and values below 1 are raised to 1.
QJsonObject pageOf(const QJsonArray &all, const QJsonObject &body, int *pageOut = nullptr) {
    const int page = std::max(1, body.value("currentPage").toInt(1));
    const int size = std::max(1, body.value("pageSize").toInt(10));
    if (pageOut)
        *pageOut = page;
    QJsonArray list;
    // Computed in 64 bits, because a client may send a page number whose product with the size
    // does not fit in an int.
    const qint64 from = qint64(page - 1) * size;
    for (qint64 i = from; i < std::min<qint64>(all.size(), from + size); ++i)
        list.append(all.at(int(i)));
    return {{"list", list}, {"total", all.size()}};
}

QString pdfFileName(const QString &studentName) {
    return studentName + QStringLiteral("_作文报告.pdf");
}

} // namespace

// The server's state. Handlers on several worker threads and the public methods on the caller's
// thread both use it, so the data set, switches and counters are touched with m held. m is not
// recursive: a method that locks must not be called with the lock held.
struct DemoServer::Impl {
    mutable std::mutex m;
    // Shared by all waits: latency, pauses between bytes, held answers and held bodies. Each wait
    // checks its own condition again, so a wake-up meant for another one does no harm.
    std::condition_variable wake;
    // Set by stop() and cleared by start(). Each wait has it in its condition, since a handler
    // that slept on would keep stop() from joining the server thread.
    bool stopping = false;

    std::unique_ptr<httplib::Server> srv;
    std::thread thread;
    int port = 0;
    QString certFile, keyFile;

    // data set
    QHash<QString, Teacher> teachers;
    QHash<QString, QJsonArray> projects; // account -> project objects
    QHash<QString, QJsonArray> reports;  // project id text -> report records
    QHash<qint64, QJsonObject> recovery;
    // The key is the decoded part of the path after /files/, as handleFile() reads it from the
    // request.
    QHash<QString, ServedFile> files;
    // One counter for all files, so a name that is placed again never gets back a revision it had
    // before.
    qint64 nextRevision = 1;
    QString linkBase; // setLinkBase(): where links point instead of this server's own address
    bool validators = true; // sendValidators()
    bool hugeProjectPage = false;
    // Several tokens of one account can be valid at a time, as a new login leaves the older ones
    // in place. expireTokens() empties this map but not lastToken.
    QHash<QString, QString> tokens;    // token -> account
    QHash<QString, QString> lastToken; // account -> token
    // Runs on across makeReports() calls, so reports of different projects get different ids and
    // with them different r<id>.pdf names.
    qint64 nextReportId = 100001;

    // switches
    int latencyMs = 0;
    QHash<QString, int> statusForPath;
    QHash<QString, int> failedPages; // "<project>#<page>" -> status
    QHash<QString, QString> successFalse;
    struct RawAnswer {
        QByteArray body;
        QString contentType;
        int timesLeft = 0; // 0: every request
    };
    // The key is an API path without its leading slash, as in the other maps that go by path.
    QHash<QString, RawAnswer> raw;
    QHash<QString, int> failedFiles;
    QSet<QString> droppedFiles;
    QHash<QString, Redirect> redirects;
    QHash<QString, FlakyFile> flakyFiles;
    QSet<QString> portalFiles;
    QHash<QString, QPair<int, QString>> apiRedirects; // path -> (status, Location)
    int fileDelayMs = 0;
    bool holdBodies = false; // holdFileBodies(): bodies wait before their first byte
    int bodiesBeforeHold = -1; // holdFileBodiesAfter(): bodies still let through; -1 none
    bool holdApi = false;      // holdAnswers(): API calls wait before they are answered
    int apiHeld = 0;           // API calls waiting now
    QHash<QString, FaultSetting> fileFaults;
    QHash<QString, unsigned> reportFaults; // project id -> bits of ReportFault
    bool expiringLinks = false; // setExpiringLinks()
    struct LinkToken {
        QString file; // the served file's name the link names
        bool used = false;
    };
    QHash<QString, LinkToken> linkTokens; // token -> the link it belongs to

    // observation
    int inFlight = 0, maxInFlight = 0, served = 0, notModifiedAnswers = 0;
    QHash<QString, int> fileRequests;
    QHash<QString, QList<QJsonValue>> bodies;
    QHash<QString, QStringList> authHeaders;

    QString base(bool tls) const {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? "https" : "http").arg(port);
    }
    // The form to use inside the lock. The result has to end in a slash, because
    // withAbsoluteLink() drops the leading slash of the stored link.
    QString baseLocked() const { return linkBase.isEmpty() ? base(!certFile.isEmpty()) : linkBase; }

    // Sleeps, but wakes at once when the server stops. Called without the lock held.
    void pause(int ms) {
        if (ms <= 0)
            return;
        std::unique_lock lock(m);
        // Being woken for another reason, such as a released hold, does not cut the pause short:
        // the wait goes on until the time is up or the server stops.
        wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
    }

    // Whether the body about to be answered comes after holdFileBodiesAfter()'s allowance.
    // Called with the lock held, once per body.
    bool pastAllowance() {
        // After holdFileBodiesAfter(2) the first body takes the count from 2 to 1 and the second
        // from 1 to 0. The third finds 0 and is held, and so is each one after it, since 0 is not
        // counted down further.
        if (bodiesBeforeHold < 0)
            return false;
        if (bodiesBeforeHold == 0)
            return true;
        --bodiesBeforeHold;
        return false;
    }

    // Waits while this body is held (every body, or one past the allowance); the release or
    // the server's stop ends it. Called without the lock held.
    void waitWhileHeld(bool pastAllowance) {
        std::unique_lock lock(m);
        wake.wait(lock, [this, pastAllowance] {
            // The parameter is what pastAllowance() said for this body. Testing the count again
            // lets holdFileBodies(false) release it: that sets the count to -1, which is no longer
            // 0.
            return stopping || (!holdBodies && !(pastAllowance && bodiesBeforeHold == 0));
        });
    }

    // A new one-time token for a link to files/<file>. Called with the lock held.
    QString mintToken(const QString &file) {
        // 16 hex digits, padded with zeros. Drawing again on a clash keeps two links from sharing
        // one token, where using one link would use up the other.
        QString token;
        do {
            token = QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        } while (linkTokens.contains(token));
        linkTokens.insert(token, LinkToken{file});
        return token;
    }

    // Called with the lock held; with expiring links on, each call hands out new tokens.
    QJsonObject withAbsoluteLink(QJsonObject report, const QString &baseUrl) {
        // Turns a stored "/files/..." link into an absolute one at answer time, as the port is not
        // known before start(). Links that do not begin with a slash pass unchanged, and so do
        // reports without a pdfFile object.
        const QJsonValue pdf = report.value("pdfFile");
        if (!pdf.isObject())
            return report;
        QJsonObject f = pdf.toObject();
        const QString link = f.value("linkUrl").toString();
        if (link.startsWith('/')) {
            QString absolute = baseUrl + link.mid(1);
            if (expiringLinks && link.startsWith(QLatin1String("/files/"))) {
                // mid(7) drops "/files/". The name is decoded because handleFile() compares it
                // with the decoded name of the request; a name with encoded characters would
                // otherwise be refused.
                const QString file = QUrl::fromPercentEncoding(link.mid(7).toUtf8());
                absolute += (absolute.contains('?') ? '&' : '?') + QStringLiteral("token=") + mintToken(file);
            }
            f.insert("linkUrl", absolute);
            report.insert("pdfFile", f);
        }
        return report;
    }

    // Entries that are not objects are passed on as they are, so the list keeps its length and
    // order.
    QJsonArray withAbsoluteLinks(const QJsonArray &list, const QString &baseUrl) {
        QJsonArray out;
        for (const QJsonValue &v : list)
            out.append(v.isObject() ? withAbsoluteLink(v.toObject(), baseUrl) : v);
        return out;
    }

    // Compares ids as text through idText(), so a project stored with a numeric id matches a
    // request that sends a string, and the other way round.
    bool ownsProject(const QString &account, const QString &projectId) const {
        for (const QJsonValue &p : projects.value(account))
            if (idText(p.toObject().value("id")) == projectId)
                return true;
        return false;
    }

    // Returns an empty text for a missing header, another scheme or an unknown token; handleApi()
    // takes that as not signed in. "Bearer " has seven characters and must match in case.
    QString accountFor(const httplib::Request &req) const {
        const std::string h = req.get_header_value("Authorization");
        const QString header = QString::fromStdString(h);
        if (!header.startsWith(QLatin1String("Bearer ")))
            return {};
        return tokens.value(header.mid(7));
    }

    void handleApi(const std::string &method, const httplib::Request &req, httplib::Response &res);
    void route(const QString &path, const QJsonValue &body, const QString &account, httplib::Response &res);
    void handleFile(const httplib::Request &req, httplib::Response &res);
};

// The pieces of a gzip stream without end: a header block holding the start of a PDF, then one
// block of zeros that may follow itself for ever. A full flush resets the compressor, so the
// block is the same each time and never refers back past its own start.
struct EndlessGzip {
    std::string head;
    std::string zeros; // 1 MiB of zeros once decoded, about 1 KB on the wire
};

const EndlessGzip &endlessGzip() {
    // A local static is built once even when several workers arrive together, so the compression
    // is done for the first request alone and the pieces are read-only afterwards.
    static const EndlessGzip pieces = [] {
        EndlessGzip out;
        z_stream z{};
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        const auto flush = [&z](const std::string &in) {
            // The extra 64 bytes leave room for the marker that a full flush adds to the data.
            // What is not used is cut off below.
            std::string compressed(deflateBound(&z, uLong(in.size())) + 64, '\0');
            z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
            z.avail_in = uInt(in.size());
            z.next_out = reinterpret_cast<Bytef *>(compressed.data());
            z.avail_out = uInt(compressed.size());
            deflate(&z, Z_FULL_FLUSH);
            compressed.resize(compressed.size() - z.avail_out);
            return compressed;
        };
        // The order counts: the first flush also carries the gzip header, so head has to be sent
        // first and once. Z_FINISH is not used, so no trailer is written and a decoder keeps
        // expecting more.
        out.head = flush("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        out.zeros = flush(std::string(1 << 20, '\0'));
        deflateEnd(&z);
        return out;
    }();
    return pieces;
}

// One page of `count` entries made from `model` with ids from `firstId`, written as it is read:
// the whole answer would be hundreds of MB.
void answerHugePage(httplib::Response &res, QJsonObject model, qint64 firstId, qint64 count) {
    const std::string start = R"({"code":200,"success":true,"msg":"","data":{"total":)" +
                              std::to_string(count) + R"(,"list":[)";
    // The provider's offset counts bytes, not entries, so the position is kept separately. It is
    // shared because the library may copy the function object, and the copies have to go on from
    // the same entry.
    auto next = std::make_shared<qint64>(0);
    res.set_chunked_content_provider(
        "application/json; charset=utf-8",
        [start, model, firstId, count, next](size_t, httplib::DataSink &sink) mutable {
            std::string piece = *next == 0 ? start : std::string();
            // Up to 1000 entries per call bound the memory used, and let a client that goes away
            // be noticed at the next write.
            for (int i = 0; i < 1000 && *next < count; ++i, ++*next) {
                model.insert("id", firstId + *next);
                if (*next > 0)
                    piece += ',';
                piece += QJsonDocument(model).toJson(QJsonDocument::Compact).toStdString();
            }
            // The closing brackets travel with the last entries. With a count of 0 the first call
            // sends the start and the end together, which is still valid JSON.
            if (*next == count)
                piece += "]}}";
            if (!sink.write(piece.data(), piece.size()))
                return false;
            if (*next == count)
                sink.done();
            return true;
        });
}

// The switches are tried in this order: redirect, HTTP status, raw answer, refusal with success
// false, then the checks of method and sign-in. The first that applies answers, so a raw answer
// needs neither the right method nor a token.
void DemoServer::Impl::handleApi(const std::string &method, const httplib::Request &req,
                                 httplib::Response &res) {
    // Drops the leading slash; the path maps and the kPath constants are compared in this form.
    const QString path = QString::fromStdString(req.path).mid(1);
    QJsonParseError err{};
    const QByteArray rawBody = QByteArray::fromStdString(req.body);
    const QJsonDocument doc = QJsonDocument::fromJson(rawBody, &err);
    QJsonValue body;
    // Keeps three cases apart for receivedBodies(): no body becomes null, text that is not JSON is
    // kept as a string, and the rest is the parsed array or object.
    if (rawBody.isEmpty())
        body = QJsonValue();
    else if (err.error != QJsonParseError::NoError)
        body = QString::fromUtf8(rawBody);
    else
        body = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());

    int latency = 0;
    {
        // Recorded before any waiting, so a test can already see a request that is still delayed
        // or held. The latency is copied out because pause() takes the same mutex itself.
        std::lock_guard lock(m);
        bodies[path].append(body);
        authHeaders[path].append(QString::fromStdString(req.get_header_value("Authorization")));
        latency = latencyMs;
    }
    pause(latency);
    {
        // The wait gives up the lock while it sleeps, so other requests get this far and
        // answersHeld() can read the count. A request that need not wait raises and lowers the
        // count under one lock and does not show up in it.
        std::unique_lock lock(m);
        ++apiHeld;
        wake.wait(lock, [this] { return stopping || !holdApi; });
        --apiHeld;
    }

    // Held until the answer is built, so route() sees one consistent state. API answers are
    // therefore put together one at a time.
    std::lock_guard lock(m);
    if (stopping)
        return;
    if (const auto redirect = apiRedirects.constFind(path); redirect != apiRedirects.constEnd()) {
        res.status = redirect->first;
        res.set_header("Location", redirect->second.toStdString());
        return;
    }
    if (const int status = statusForPath.value(path)) {
        answer(res, envelope(false, QStringLiteral("服务器错误"), {}, status), status);
        return;
    }
    if (const auto it = raw.find(path); it != raw.end()) {
        res.set_content(it->body.toStdString(), it->contentType.toStdString());
        // With times = 2 the first answer leaves 1, and the second reaches 0 and removes the
        // entry, so the third request gets the normal answer. An entry that starts at 0 is not
        // counted down and stays.
        if (it->timesLeft > 0 && --it->timesLeft == 0)
            raw.erase(it);
        return;
    }
    if (successFalse.contains(path)) {
        // The refusal is in the body alone: the HTTP status stays 200, while the envelope says
        // success false with code 500.
        answer(res, envelope(false, successFalse.value(path), {}, 500));
        return;
    }
    // Key and login work without a token; key and profile expect GET and all other paths POST.
    // Both checks come before route(), so an unknown path asked for with GET gets 405 and not 404.
    const bool open = path == QLatin1String(kPathKey) || path == QLatin1String(kPathLogin);
    const bool expectPost = path != QLatin1String(kPathKey) && path != QLatin1String(kPathProfile);
    if (expectPost != (method == "POST")) {
        answer(res, envelope(false, QStringLiteral("请求方法不支持"), {}, 405), 405);
        return;
    }
    const QString account = accountFor(req);
    if (!open && account.isEmpty()) {
        // Sent as HTTP 200 with code 401, so a client has to read the envelope to notice that its
        // session has ended.
        answer(res, envelope(false, kNotSignedIn, {}, 401));
        return;
    }
    route(path, body, account, res);
}

// Called with the lock held, so it must not use the public methods of DemoServer, which lock
// again. A body that is not an object reads as an empty one, so missing fields take their
// defaults.
void DemoServer::Impl::route(const QString &path, const QJsonValue &body, const QString &account,
                             httplib::Response &res) {
    const QJsonObject in = body.toObject();
    const QString baseUrl = baseLocked();

    if (path == QLatin1String(kPathKey)) {
        answer(res, envelope(true, "",
                             QJsonObject{{"key", "demo-key-01"},
                                         {"encryptKey", "demo-encrypt-key-01"},
                                         {"iv", "demo-iv-0001"}},
                             200));
    } else if (path == QLatin1String(kPathLogin)) {
        const QString mobile = in.value("mobile").toString();
        const auto it = teachers.constFind(mobile);
        if (it == teachers.constEnd() || it->password != in.value("password").toString()) {
            // An unknown account and a wrong password get the same answer.
            answer(res, envelope(false, kBadLogin, {}, 400));
            return;
        }
        const QString token = QStringLiteral("tok-%1-%2")
                                  .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                  .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        tokens.insert(token, mobile);
        lastToken.insert(mobile, token);
        answer(res, envelope(true, "", QJsonObject{{"accessToken", token}, {"iv", "demo-iv-0001"}}, 200));
    } else if (path == QLatin1String(kPathProfile)) {
        // operator[] would add an empty teacher for an unknown account. That does not happen here:
        // the account comes from a token, tokens are issued to known teachers, and teachers are
        // not removed.
        const Teacher &t = teachers[account];
        QJsonObject p{{"userName", t.userName}, {"name", t.name},         {"corpName", t.corpName},
                      {"uId", t.uId},           {"schoolId", t.schoolId}, {"userType", t.userType}};
        // An undefined value leaves the member out of the answer, while null or an empty array is
        // sent as such. Clients can meet either form.
        if (!t.teachingCourses.isUndefined())
            p.insert("teachingCourses", t.teachingCourses);
        if (!t.schoolInfo.isUndefined())
            p.insert("schoolInfo", t.schoolInfo);
        answer(res, envelope(true, "", p, 200));
    } else if (path == QLatin1String(kPathProjects)) {
        QJsonArray list = projects.value(account);
        // Page 1 alone is replaced, with the account's first project as the model; later pages are
        // answered from the real list.
        if (hugeProjectPage && std::max(1, in.value("currentPage").toInt(1)) == 1 && !list.isEmpty()) {
            answerHugePage(res, list.first().toObject(), 800000000, 1000000);
            return;
        }
        // Reuses the project's report faults for its title, on a copy of the list. LongNames comes
        // second and wins when both bits are set; its title is 20 times 5 characters, or 300 bytes
        // in UTF-8.
        for (int i = 0; i < list.size(); ++i) {
            QJsonObject p = list.at(i).toObject();
            const unsigned faults = reportFaults.value(idText(p.value("id")));
            if (faults & bit(ReportFault::HostileNames))
                p.insert("title", kHostileTitle);
            if (faults & bit(ReportFault::LongNames))
                p.insert("title", repeated(QStringLiteral("很长的标题"), 20));
            list.replace(i, p);
        }
        answer(res, envelope(true, "", pageOf(list, in), 200));
    } else if (path == QLatin1String(kPathReports)) {
        const QString projectId = idText(in.value("filter").toObject().value("aiWritingProjectId"));
        // A project of another account looks like one without reports: an empty list with total 0,
        // not a refusal.
        QJsonArray all = ownsProject(account, projectId) ? reports.value(projectId) : QJsonArray();
        const unsigned faults = reportFaults.value(projectId);
        // Applied to the whole list before it is cut into pages, so the faulty entries keep their
        // places whatever page size is asked for.
        if (faults)
            all = withReportFaults(all, faults);
        int page = 1;
        QJsonObject data = pageOf(all, in, &page);
        // Needs a report to use as the model. It returns before the check of failedPages, so
        // failReportPage() for page 1 has no effect while this fault is on.
        if ((faults & bit(ReportFault::HugePage)) && page == 1 && !all.isEmpty()) {
            answerHugePage(res, withAbsoluteLink(all.first().toObject(), baseUrl), 900000000, 1000000);
            return;
        }
        // Every page number gets the content of page 1. The variable page keeps the number that
        // was asked for, so failReportPage() still finds its page.
        if (faults & bit(ReportFault::RepeatedPages))
            data = pageOf(all, QJsonObject{{"currentPage", 1}, {"pageSize", in.value("pageSize")}});
        // A total of a billion makes a client that pages by the total go on asking, which is what
        // brings the repeated pages into play.
        if (faults & (bit(ReportFault::HugeTotal) | bit(ReportFault::RepeatedPages)))
            data.insert("total", qint64(1000000000));
        // With 120 reports and 10 a page the total says 10, so a client that trusts it stops after
        // page 1. It comes after the huge total and replaces it, and NoTotal below removes
        // whatever was set.
        if (const int size = std::max(1, in.value("pageSize").toInt(10));
            (faults & bit(ReportFault::LowTotal)) && all.size() > size)
            data.insert("total", size);
        if (faults & bit(ReportFault::NoTotal))
            data.remove("total");
        if (const int status = failedPages.value(projectId + '#' + QString::number(page))) {
            answer(res, envelope(false, QStringLiteral("服务器错误"), {}, status), status);
            return;
        }
        // Done last and for this page's entries alone, so no tokens are made for reports that are
        // not sent.
        data.insert("list", withAbsoluteLinks(data.value("list").toArray(), baseUrl));
        answer(res, envelope(true, "", data, 200));
    } else if (path == QLatin1String(kPathRecovery)) {
        if (!body.isArray()) {
            answer(res, envelope(false, QStringLiteral("参数错误"), {}, 400));
            return;
        }
        // Maps the ids of all reports of the account's projects, so that an id outside them is not
        // answered from another account's list.
        QHash<qint64, QJsonObject> own;
        for (const QJsonValue &p : projects.value(account))
            for (const QJsonValue &r : reports.value(idText(p.toObject().value("id"))))
                own.insert(qint64(r.toObject().value("id").toDouble()), r.toObject());
        QJsonArray out;
        // The answer follows the order of the request. A recovery record wins over the plain
        // report, and an id found in neither is left out, so the answer can be shorter than the
        // request.
        for (const QJsonValue &v : body.toArray()) {
            const qint64 id = qint64(v.toDouble());
            if (recovery.contains(id))
                out.append(withAbsoluteLink(recovery.value(id), baseUrl));
            else if (own.contains(id))
                out.append(withAbsoluteLink(own.value(id), baseUrl));
        }
        answer(res, envelope(true, "", out, 200));
    } else {
        answer(res, envelope(false, QStringLiteral("接口不存在"), {}, 404), 404);
    }
}

// Works through the switches from the link to the body: token, redirects, portal, flaky failures,
// status, validators and then the body fault. The first that answers ends the request, so moving a
// check changes what the later ones count.
void DemoServer::Impl::handleFile(const httplib::Request &req, httplib::Response &res) {
    const QString name = QString::fromStdString(req.matches[1]);
    const int hop = QString::fromStdString(req.get_param_value("hop")).toInt();

    std::unique_lock lock(m);
    // Counts every request that arrives, including redirect hops, refused tokens and 304 answers;
    // downloadsServed() counts complete bodies instead.
    fileRequests[name]++;
    const QString token = QString::fromStdString(req.get_param_value("token"));
    if (expiringLinks) {
        const auto link = linkTokens.constFind(token);
        // Refuses a token that is missing, unknown, made for another file or already used. A link
        // handed out before the switch was turned on carries no token and is refused too.
        if (link == linkTokens.constEnd() || link->file != name || link->used) {
            res.status = 403;
            res.set_content("link expired", "text/plain");
            return;
        }
    }
    // The hop parameter carries the progress, so the server keeps none. With 2 hops a request
    // without it is sent to hop=1, that one to hop=2, and hop=2 is served.
    if (redirects.contains(name) && hop < redirects.value(name).hops) {
        const Redirect r = redirects.value(name);
        const QString target = (r.toHttp && hop + 1 == r.hops) ? base(false) : baseLocked();
        QString location = target + "files/" + QString::fromLatin1(QUrl::toPercentEncoding(name, "/")) +
                           "?hop=" + QString::number(hop + 1);
        // The token goes along with each hop. It is marked as used further down, so the redirects
        // themselves do not use it up.
        if (expiringLinks)
            location += "&token=" + token;
        res.status = 302;
        res.set_header("Location", location.toStdString());
        return;
    }
    // Whatever comes now uses the link up, but for a 304, which gives it back below.
    if (expiringLinks)
        linkTokens[token].used = true;
    if (portalFiles.contains(name)) {
        // "localhost" is another host than the 127.0.0.1 of the links.
        res.status = 302;
        res.set_header("Location", QStringLiteral("http://localhost:%1/portal/login").arg(port).toStdString());
        return;
    }
    bool flakyDrop = false;
    // With times = 2 two requests fail and the third is served. Redirect hops and portal answers
    // have returned before this point and do not use up a failure.
    if (auto flaky = flakyFiles.find(name); flaky != flakyFiles.end() && flaky->timesLeft > 0) {
        --flaky->timesLeft;
        if (flaky->status) {
            res.status = flaky->status;
            if (!flaky->retryAfter.isEmpty())
                res.set_header("Retry-After", flaky->retryAfter.toStdString());
            res.set_content("busy " + std::to_string(flaky->status), "text/plain");
            return;
        }
        // Status 0 is not answered here: the request goes on and is cut in the middle of the body
        // like a dropped file, for this one request.
        flakyDrop = true;
    }
    const auto entry = files.constFind(name);
    // The status set by failFile() comes first, then 404 for an unknown name, then the status of
    // the data set. entry is read just when no earlier status was found, and past the return below
    // it is known to point to a file.
    int status = failedFiles.value(name);
    if (!status && entry == files.constEnd())
        status = 404;
    if (!status)
        status = entry->seededStatus;
    if (status) {
        res.status = status;
        res.set_content("file error " + std::to_string(status), "text/plain");
        return;
    }
    const FaultSetting fault = fileFaults.value(name);
    const bool drop = entry->seededDrop || droppedFiles.contains(name) || flakyDrop;
    // A body that is cut or faulty goes out without validators, and the request's own are not
    // looked at. So the fault still shows to a client that already holds the current tag, which
    // would otherwise get a 304.
    if (validators && !drop && fault.fault == FileFault::None) {
        res.set_header("ETag", etagOf(*entry).toStdString());
        res.set_header("Last-Modified", lastModifiedOf(*entry).toStdString());
        if (notModified(req, *entry)) {
            res.status = 304;
            ++notModifiedAnswers;
            // A 304 carries no body, so the link stays good for one real download.
            if (expiringLinks)
                linkTokens[token].used = false;
            return;
        }
    }
    // Added content is answered whole from memory. The drop, the body faults, the delay and the
    // holds act on generated PDFs and do not reach it.
    if (entry->content) {
        res.set_content(entry->content->toStdString(), "application/pdf");
        ++served;
        return;
    }
    // Shared with the provider below, which goes on reading the layout after this method has
    // returned. The plan uses the layout's own size rather than the stored one.
    auto layout = std::make_shared<PdfLayout>(name, entry->size, entry->caption);
    const qint64 size = layout->size();
    BodyPlan plan;
    plan.announced = size;
    plan.cut = drop ? size / 2 : size;
    plan.firstPauseMs = fileDelayMs;
    switch (fault.fault) {
    case FileFault::None:
        break;
    // This fault and the next three are answered at once and count neither as served nor as in
    // flight.
    case FileFault::EmptyBody:
        res.set_content("", "application/pdf");
        return;
    case FileFault::HtmlPage:
        res.set_content(
            "<!DOCTYPE html><html><head><title>502</title></head><body>服务暂时不可用</body></html>",
            "text/html; charset=utf-8");
        return;
    case FileFault::Gzip:
        // Held whole in memory: the fault is for small test files.
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzip(layout->bytes()).toStdString(), "application/pdf");
        return;
    case FileFault::UnknownEncoding:
        res.set_header("Content-Encoding", "x-lexoria-squeeze");
        res.set_content(layout->bytes().toStdString(), "application/pdf");
        return;
    case FileFault::CloseWithoutLength:
        // Half the document, and no length to compare it with: the client sees the connection
        // close just as it would after a whole body, so the content alone can show the loss.
        plan.framing = BodyPlan::NoLength;
        plan.cut = size / 2;
        break;
    case FileFault::ChunkedCut:
        // The terminating chunk is not sent, because the step below ends with false and not with
        // done(). A client can tell from this that the body is incomplete.
        plan.framing = BodyPlan::Chunked;
        plan.cut = size / 2;
        break;
    case FileFault::ShortLength:
        plan.announced = plan.cut = size * 3 / 4;
        break;
    case FileFault::HeadersThenSilence:
        // With nothing to send, the first step waits out the pause and then closes the connection.
        // A longer delay from setFileDelayMs() wins over the fault's interval.
        plan.cut = 0;
        plan.firstPauseMs = std::max(plan.firstPauseMs, fault.intervalMs > 0 ? fault.intervalMs : 600000);
        break;
    case FileFault::Drip:
        // One byte per step: at the default pace a document of 8 KB takes 8192 seconds, more than
        // two hours. It is a whole body, so it counts as served at its end.
        plan.stepBytes = 1;
        plan.stepPauseMs = fault.intervalMs > 0 ? fault.intervalMs : 1000;
        break;
    case FileFault::EndlessGzip:
        res.set_header("Content-Encoding", "gzip");
        // Sends head at offset 0 and zeros from then on, with no end of its own. It stops when a
        // write fails because the client has gone, or when the server stops, which is why stopping
        // is checked each time.
        res.set_chunked_content_provider("application/pdf", [this](size_t offset, httplib::DataSink &sink) {
            {
                std::lock_guard l(m);
                if (stopping)
                    return false;
            }
            const std::string &piece = offset == 0 ? endlessGzip().head : endlessGzip().zeros;
            return sink.write(piece.data(), piece.size());
        });
        return;
    }
    // The matching decrement is in done below. Returning between the two would leave the count too
    // high for good.
    maxInFlight = std::max(maxInFlight, ++inFlight);
    // Asked once, here, because the question uses up the allowance; step gets the answer as a
    // plain value.
    const bool held = pastAllowance();
    // step works from copies alone. It runs after this handler has returned, when addFile() may
    // have replaced the entry that this method looked at.
    lock.unlock();

    // Marks the bodies that may count as served: all of the document sent and the true length
    // announced. Dropped, cut and shortened bodies do not qualify.
    const bool whole = plan.cut == size && plan.announced == size;
    // One call sends one piece; offset is the number of body bytes sent so far. It takes the lock
    // for short moments and never while it writes, so a slow client does not block the others.
    auto step = [this, layout, plan, whole, held](size_t offset, httplib::DataSink &sink) {
        // The hold comes before the delay, so a released body still waits its full first pause.
        // The check of stopping has to follow both, since a stop also ends them.
        if (offset == 0) {
            waitWhileHeld(held);
            pause(plan.firstPauseMs);
        }
        {
            std::lock_guard l(m);
            if (stopping)
                return false;
        }
        const qint64 n = std::min<qint64>(plan.stepBytes, plan.cut - qint64(offset));
        if (n <= 0) {
            // Reached when the plan has no bytes left. For a document of 8192 bytes with a cut of
            // 4096, the first call sends 4096 and the second ends here. done() would finish a
            // chunked body properly and hide the cut.
            if (plan.cut < layout->size() || plan.framing == BodyPlan::Length)
                return false; // the transfer ends here and the connection is closed
            sink.done();
            return true;
        }
        std::string buf(size_t(n), '\0');
        layout->read(qint64(offset), buf.data(), n);
        // A whole body is counted before its last bytes go out, so a client holding the whole
        // body always finds it counted; counted after the response ends (the release below),
        // a reader could see the body and not yet the count. A failed last write takes it back.
        const bool last = whole && qint64(offset) + n == plan.cut;
        if (last) {
            std::lock_guard l(m);
            ++served;
        }
        if (!sink.write(buf.data(), buf.size())) {
            if (last) {
                std::lock_guard l(m);
                --served;
            }
            return false;
        }
        pause(plan.stepPauseMs);
        return true;
    };
    // Runs when the body ends, whether it was completed or not, so the argument is ignored and an
    // aborted download also leaves the count.
    auto done = [this](bool) {
        std::lock_guard l(m);
        --inFlight;
    };
    res.set_header("Content-Disposition", "attachment");
    switch (plan.framing) {
    case BodyPlan::Length:
        // The length that the library asks for is ignored. step sends at most cut - offset bytes,
        // and cut is never above the announced length, so it cannot send too much.
        res.set_content_provider(
            size_t(plan.announced), "application/pdf",
            [step](size_t offset, size_t, httplib::DataSink &sink) { return step(offset, sink); }, done);
        break;
    case BodyPlan::NoLength:
        res.set_content_provider("application/pdf", step, done);
        break;
    case BodyPlan::Chunked:
        res.set_chunked_content_provider("application/pdf", step, done);
        break;
    }
}

DemoServer::DemoServer() : d(std::make_unique<Impl>()) {}

// Needed before Impl goes away: destroying a std::thread that is still joinable ends the program,
// and running handlers use Impl's state.
DemoServer::~DemoServer() {
    stop();
}

// Settled when the program is built, by the macro that turns on OpenSSL support in cpp-httplib.
bool DemoServer::tlsAvailable() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    return true;
#else
    return false;
#endif
}

// Call it before start(), which picks the kind of server by whether certFile is empty. From this
// call on the links also use https, unless setLinkBase() has set another base.
void DemoServer::enableTls(const QString &certFile, const QString &keyFile) {
    std::lock_guard lock(d->m);
    d->certFile = certFile;
    d->keyFile = keyFile;
}

// Port 0 takes any free port. Returns the port that is in use and throws std::runtime_error when
// already started, when the certificate or key cannot be loaded, or when the port cannot be bound.
int DemoServer::start(int port) {
    if (d->srv)
        throw std::runtime_error("demo server already started");
    {
        std::lock_guard lock(d->m);
        // Cleared so that a server that was stopped can be started again; with it still set,
        // handlers would give up at once.
        d->stopping = false;
        if (d->certFile.isEmpty())
            d->srv = std::make_unique<httplib::Server>();
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
        else
            d->srv = std::make_unique<httplib::SSLServer>(d->certFile.toLocal8Bit().constData(),
                                                          d->keyFile.toLocal8Bit().constData());
#else
        else
            throw std::runtime_error("demo server: built without TLS (cpp-httplib without OpenSSL)");
#endif
    }
    httplib::Server &s = *d->srv;
    if (!s.is_valid())
        throw std::runtime_error("demo server: cannot load the TLS certificate or key");
    // Clients keep connections alive and download several files at once; the default pool
    // of 8 workers would make them queue behind idle keep-alive connections.
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // stop() waits for idle keep-alive connections to time out; clients reconnect as needed.
    s.set_keep_alive_timeout(1);
    s.set_tcp_nodelay(true);
    s.Get(R"(/files/(.+))", [this](const httplib::Request &q, httplib::Response &r) { d->handleFile(q, r); });
    s.Get(R"(/portal/.*)", [](const httplib::Request &, httplib::Response &r) {
        r.set_content(kPortalPage, "text/html; charset=utf-8");
    });
    s.Get(R"(/api/.*)",
          [this](const httplib::Request &q, httplib::Response &r) { d->handleApi("GET", q, r); });
    s.Post(R"(/api/.*)",
           [this](const httplib::Request &q, httplib::Response &r) { d->handleApi("POST", q, r); });

    int bound = -1;
    if (port == 0)
        bound = s.bind_to_any_port("127.0.0.1");
    else if (s.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0) {
        // Dropping the server lets start() be called again, for example with another port.
        d->srv.reset();
        throw std::runtime_error("demo server: cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    {
        // Stored before the thread starts, so the first request already finds the port that its
        // links need.
        std::lock_guard lock(d->m);
        d->port = bound;
    }
    // The thread refers to the server object by reference, so stop() has to join the thread before
    // it resets srv.
    d->thread = std::thread([&s] { s.listen_after_bind(); });
    // stop() only shuts a server down that has entered its accept loop; a stop() right after
    // start() would otherwise leave the loop running and the join waiting for ever.
    for (int i = 0; i < 5000 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return bound;
}

// The order matters: the flag and the wake-up free the handlers that wait, then the server is told
// to stop, the thread is joined, and the server object goes last. A second call does nothing. Data
// set, switches and counters are kept for a later start().
void DemoServer::stop() {
    if (!d->srv)
        return;
    {
        // Set under the lock so that a handler cannot test the flag, miss the change and then
        // sleep through the notification.
        std::lock_guard lock(d->m);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->srv->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->srv.reset();
}

int DemoServer::port() const {
    std::lock_guard lock(d->m);
    return d->port;
}

QString DemoServer::baseUrl() const {
    std::lock_guard lock(d->m);
    return d->baseLocked();
}

// ---------------------------------------------------------------- data set

void DemoServer::addTeacher(const Teacher &t) {
    std::lock_guard lock(d->m);
    d->teachers.insert(t.account, t);
}

void DemoServer::setProjects(const QString &account, const QJsonArray &projects) {
    std::lock_guard lock(d->m);
    d->projects.insert(account, projects);
}

// Replaces the project's whole list. The files are kept apart, so PDFs of reports that are no
// longer listed can still be fetched.
void DemoServer::setReports(const QString &projectId, const QJsonArray &reports) {
    std::lock_guard lock(d->m);
    d->reports.insert(projectId, reports);
}

// Placing a name again replaces the file with a new revision, so tags that clients hold stop
// matching. It also clears the seeded status and drop, since the new entry starts from the
// defaults.
void DemoServer::addFile(const QString &fileName, qint64 bytes, const QString &caption) {
    std::lock_guard lock(d->m);
    ServedFile file{bytes};
    file.caption = caption;
    file.revision = d->nextRevision++;
    d->files.insert(fileName, file);
}

void DemoServer::addFileContent(const QString &fileName, const QByteArray &content) {
    std::lock_guard lock(d->m);
    ServedFile file{content.size(), std::make_shared<const QByteArray>(content)};
    file.revision = d->nextRevision++;
    d->files.insert(fileName, file);
}

// Replaces the whole set of recovery records, which is keyed by id and shared by all accounts.
void DemoServer::setRecoveryReports(const QJsonArray &reports) {
    std::lock_guard lock(d->m);
    d->recovery.clear();
    for (const QJsonValue &r : reports)
        d->recovery.insert(qint64(r.toObject().value("id").toDouble()), r.toObject());
}

// Builds the records and registers their PDFs, but does not store the records: they show up in
// answers once they are passed to setReports(). In between, the caller can change them.
QJsonArray DemoServer::makeReports(const QString &projectId, int count, const ReportOptions &opt) {
    static const QStringList surnames = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
    static const QStringList given = {"明", "华", "芳", "伟", "静", "强", "磊", "洋",
                                      "艳", "勇", "军", "杰", "娟", "涛", "超"};
    std::lock_guard lock(d->m);
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        // With a firstId the ids are fixed and nextReportId does not move. A second call with the
        // same firstId then places the same files again.
        const qint64 id = opt.firstId > 0 ? opt.firstId + i : d->nextReportId++;
        // The school changes with each report and the class after a full round of schools. With 2
        // schools and 3 classes, report 3 gets school 1 and class 1, and report 6 starts over with
        // school 0 and class 0. An empty list counts as length 1, which avoids a division by zero
        // and gives an empty name.
        const QString school = opt.schools.value(i % std::max<qint64>(1, opt.schools.size()));
        const QString cls = opt.classes.value((i / std::max<qint64>(1, opt.schools.size())) %
                                              std::max<qint64>(1, opt.classes.size()));
        // Derived from the index, so each run gives the same names. For i = 23 it is surname 3,
        // given name 23 / 10 = 2 and given name 23 / 7 = 3. Names come round again: i and i + 1050
        // share one, and so do their PDF file names.
        const QString student = surnames[i % surnames.size()] + given[(i / surnames.size()) % given.size()] +
                                given[(i / 7) % given.size()];
        QJsonObject r{{"id", id},
                      {"studentNo", QStringLiteral("S%1").arg(id)},
                      {"studentName", student},
                      {"className", cls},
                      {"schoolName", school},
                      {"filePath", opt.nestedFilePath ? school + '/' + cls : QString()},
                      {"aiWritingProjectId", projectId}};
        if (opt.withPdf) {
            const QString file = QStringLiteral("r%1.pdf").arg(id);
            ServedFile served{opt.pdfBytes};
            served.revision = d->nextRevision++;
            if (opt.studentNameInPdf)
                served.caption = student;
            if (opt.projectInPdf)
                served.caption += (served.caption.isEmpty() ? QString() : QStringLiteral(" ")) +
                                  QStringLiteral("项目") + projectId;
            d->files.insert(file, served);
            // The display name comes from the student and may repeat; the link uses the id and
            // does not. The link is stored without a host and completed when it is sent.
            r.insert("pdfFile", QJsonObject{{"id", 900000 + id},
                                            {"fileName", pdfFileName(student)},
                                            {"linkUrl", "/files/" + file}});
        }
        out.append(r);
    }
    return out;
}

namespace {

// scanCount is the number shown to clients. It is not derived from the stored reports, so the
// caller has to keep the two in step.
QJsonObject project(const QString &id, const QString &title, const QJsonValue &subject, int scanCount,
                    const QString &created) {
    return {{"id", id},
            {"title", title},
            {"subject", subject},
            {"score", "100"},
            {"scanCount", scanCount},
            {"createdTime", created},
            {"isPost", false},
            {"postInfo", QJsonObject()},
            {"classIds", QJsonArray{3}},
            {"stage", "初中"},
            {"grade", "七年级"}};
}

Teacher demoTeacher() {
    Teacher t;
    t.account = "demo";
    t.password = "demo123";
    t.uId = 1203;
    t.userName = "wanglaoshi";
    t.name = QStringLiteral("王老师");
    t.corpName = QStringLiteral("示范教育集团");
    t.teachingCourses = QJsonArray{QJsonObject{{"gradeId", 7},
                                               {"classId", 3},
                                               {"gradeName", QStringLiteral("七年级")},
                                               {"courseId", 1},
                                               {"className", QStringLiteral("三班")},
                                               {"courseName", QStringLiteral("语文")},
                                               {"sysGradeId", 7}}};
    t.schoolInfo = QJsonObject{{"schoolName", QStringLiteral("第一中学")}, {"schoolLogo", ""}};
    return t;
}

} // namespace

void DemoServer::seedBench(int reports, int sizeKb) {
    addTeacher(demoTeacher());
    setProjects("demo",
                QJsonArray{project("9001", QStringLiteral("基准测试"), "1", reports, "2024-05-01 08:00:00")});
    ReportOptions opt;
    opt.pdfBytes = qint64(sizeKb) * 1024;
    opt.schools = {QStringLiteral("一中"), QStringLiteral("二中")};
    opt.classes = {QStringLiteral("一班"), QStringLiteral("二班"), QStringLiteral("三班")};
    // makeReports() has finished and given up the lock by the time setReports() takes it, so
    // nesting the calls does not lock twice.
    setReports("9001", makeReports("9001", reports, opt));
}

// Reports take their ids from a running counter, so on a fresh server the order of the calls fixes
// them: 1001 gets 100001 to 100120, 1003 the next five, 1004 starts at 100126. Moving a block
// shifts all later ids.
void DemoServer::seedDefault() {
    addTeacher(demoTeacher());
    setProjects("demo",
                QJsonArray{project("1001", QStringLiteral("期中作文"), "1", 120, "2024-03-05 10:20:30"),
                           project("1002", QStringLiteral("命名测试"), "3", 16, "2024-03-06 09:00:00"),
                           project("1003", QStringLiteral("无PDF项目"), "2", 5, "2024-03-07 14:30:00"),
                           project("1004", QStringLiteral("大型项目"), "1", 3000, "2024-03-08 08:15:00"),
                           project("1005", QStringLiteral("部分失败"), "3", 10, "2024-03-09 16:45:00"),
                           project("1006", QStringLiteral("空项目"), "1", 0, "2024-03-10 11:00:00"),
                           project("1007", QStringLiteral("少量报告"), "2", 3, "2024-03-11 13:20:00"),
                           project("1008", QStringLiteral("英语周测"), 3, 6, "2024-03-12 07:50:00")});

    ReportOptions big;
    big.schools = {QStringLiteral("一中"), QStringLiteral("二中")};
    big.classes = {QStringLiteral("三班"), QStringLiteral("四班")};
    big.pdfBytes = 24 * 1024;
    big.studentNameInPdf = true;
    setReports("1001", makeReports("1001", 120, big));

    setReports("1002", namingReports());

    ReportOptions none;
    none.withPdf = false;
    const QJsonArray noPdf = makeReports("1003", 5, none);
    setReports("1003", noPdf);
    QJsonArray recovered;
    // The first three of the five reports get a recovery record with a PDF. The other two stay
    // without one, so both outcomes of a recovery can be met.
    for (int i = 0; i < 3; ++i) {
        QJsonObject r = noPdf.at(i).toObject();
        const qint64 id = qint64(r.value("id").toDouble());
        const QString file = QStringLiteral("recovered-%1.pdf").arg(id);
        addFile(file, 8 * 1024);
        r.insert("pdfFile", QJsonObject{{"id", 800000 + id},
                                        {"fileName", pdfFileName(r.value("studentName").toString())},
                                        {"linkUrl", "/files/" + file}});
        recovered.append(r);
    }
    setRecoveryReports(recovered);

    ReportOptions large;
    large.pdfBytes = 4 * 1024;
    large.classes = {QStringLiteral("一班"), QStringLiteral("二班"), QStringLiteral("三班"),
                     QStringLiteral("四班"), QStringLiteral("五班")};
    setReports("1004", makeReports("1004", 3000, large));

    const QJsonArray partial = makeReports("1005", 10);
    {
        std::lock_guard lock(d->m);
        // Reports 0 and 1 lose their file and answer 404, 2 and 3 answer 500, 4 and 5 break off in
        // mid-body, and 6 to 9 download normally. makeReports() has already released the lock that
        // is taken here.
        for (int i = 0; i < 6; ++i) {
            const QString file =
                QStringLiteral("r%1.pdf").arg(qint64(partial.at(i).toObject().value("id").toDouble()));
            if (i < 2)
                d->files.remove(file); // 404
            else if (i < 4)
                d->files[file].seededStatus = 500;
            else
                d->files[file].seededDrop = true;
        }
    }
    setReports("1005", partial);

    setReports("1006", {});

    QJsonArray few = makeReports("1007", 3);
    // The first report keeps its PDF; the other two lose the whole pdfFile member, not just its
    // content.
    for (int i = 1; i < 3; ++i) {
        QJsonObject r = few.at(i).toObject();
        r.remove("pdfFile");
        few.replace(i, r);
    }
    setReports("1007", few);

    setReports("1008", makeReports("1008", 6));

    // Accounts named p0 to p66 with that many projects each. The ids start at n * 1000 + 1, so p6
    // has 6001 to 6006 and p7 has 7001 to 7007, and no two accounts overlap. These projects have
    // no reports stored.
    const QList<int> pagingSizes = {0, 6, 7, 60, 66};
    for (int n : pagingSizes) {
        Teacher t;
        t.account = QStringLiteral("p%1").arg(n);
        t.password = "demo123";
        t.uId = 2000 + n;
        t.userName = t.account;
        t.name = QStringLiteral("分页老师%1").arg(n);
        t.corpName = QStringLiteral("示范教育集团");
        t.teachingCourses = QJsonArray();
        addTeacher(t);
        QJsonArray list;
        for (int i = 1; i <= n; ++i)
            list.append(project(QString::number(n * 1000 + i), QStringLiteral("项目 %1").arg(i), "1", 0,
                                "2024-04-01 12:00:00"));
        setProjects(t.account, list);
    }
}

// Adds or removes two projects that share a title. Turning it on again neither doubles them nor
// makes their reports anew; turning it off takes them from the list but keeps their reports and
// files.
void DemoServer::setSameTitleProjects(bool on) {
    const QString title = QStringLiteral("期末作文");
    const QList<QPair<QJsonObject, qint64>> twins = {
        {project("1009", title, "1", 12, "2024-01-10 09:00:00"), 700001},
        {project("1010", title, "1", 12, "2024-06-01 09:00:00"), 700101},
    };
    bool teacherKnown = false, seeded = false;
    {
        // The lock is given up again before addTeacher(), makeReports() and setReports(), each of
        // which takes it.
        std::lock_guard lock(d->m);
        teacherKnown = d->teachers.contains("demo");
        seeded = d->reports.contains("1009") && d->reports.contains("1010");
    }
    if (!teacherKnown)
        addTeacher(demoTeacher());
    if (on && !seeded) {
        ReportOptions opt;
        opt.schools = {QStringLiteral("一中")};
        opt.classes = {QStringLiteral("三班"), QStringLiteral("四班")};
        opt.pdfBytes = 8 * 1024;
        opt.studentNameInPdf = true;
        opt.projectInPdf = true;
        for (const auto &[p, firstId] : twins) {
            // Fixed ids, 700001 to 700012 and 700101 to 700112, so turning the switch on does not
            // move the running counter that other reports use.
            opt.firstId = firstId;
            const QString id = p.value("id").toString();
            setReports(id, makeReports(id, 12, opt));
        }
    }
    std::lock_guard lock(d->m);
    QJsonArray list;
    // Both twins are filtered out first and then added at the end if wanted, so the result is the
    // same whatever the list held before.
    for (const QJsonValue &p : d->projects.value("demo")) {
        const QString id = idText(p.toObject().value("id"));
        if (id != QLatin1String("1009") && id != QLatin1String("1010"))
            list.append(p);
    }
    if (on)
        for (const auto &twin : twins)
            list.append(twin.first);
    d->projects.insert("demo", list);
}

QJsonArray DemoServer::namingReports() {
    // One report per naming branch; ids are fixed so tests can name them.
    struct Row {
        int id;
        QString filePath;
        QJsonValue schoolName; // undefined: member absent
        QString className;
        QJsonValue pdfFile; // undefined: member absent; an object gets a linkUrl
    };
    auto pdf = [](QJsonObject o) { return QJsonValue(o); };
    const QString school = QStringLiteral("一中");
    const QString cls = QStringLiteral("一班");
    const QString path = QStringLiteral("一中/一班");
    const QList<Row> rows = {
        {2001, path, school, cls, QJsonValue::Undefined},
        {2002, path, school, cls, QJsonValue::Null},
        {2003, path, school, cls, QJsonObject()},
        {2004, path, school, cls, pdf({{"id", 987}, {"fileName", ""}})},
        {2005, path, school, cls, pdf({{"id", 2005}, {"fileName", "   "}})},
        {2006, path, school, cls, pdf({{"id", 2006}, {"fileName", "x.PDF"}})},
        {2007, path, school, cls, pdf({{"id", 2007}, {"fileName", " a/b "}})},
        {2008, "", QStringLiteral("实验中学"), "", pdf({{"id", 2008}, {"fileName", "empty-path"}})},
        {2009, "../../x", school, cls, pdf({{"id", 2009}, {"fileName", "dotdot"}})},
        {2010, "C:/x", school, cls, pdf({{"id", 2010}, {"fileName", "drive"}})},
        {2011, "", QJsonValue::Undefined, QStringLiteral("五班"),
         pdf({{"id", 2011}, {"fileName", "no-school"}})},
        {2012, path, school, cls, pdf({{"id", 988}})},
        {2013, path, school, cls, pdf({})},
        {2014, path, school, cls, pdf({{"id", 2014}, {"fileName", "x.pdfx"}})},
        {2015, path, school, cls, pdf({{"id", 2015}, {"fileName", QStringLiteral("成绩单.pdf")}})},
        {2016, path, school, cls, pdf({{"id", 2016}, {"fileName", QStringLiteral("报告:1*?.pdf")}})},
    };
    QJsonArray out;
    for (const Row &row : rows) {
        QJsonObject r{{"id", row.id},
                      {"studentNo", QStringLiteral("N%1").arg(row.id)},
                      {"studentName", QStringLiteral("命名%1").arg(row.id)},
                      {"className", row.className},
                      {"filePath", row.filePath},
                      {"aiWritingProjectId", "1002"}};
        if (!row.schoolName.isUndefined())
            r.insert("schoolName", row.schoolName);
        // 2003 and 2013 both have an empty pdfFile in the table. 2003 keeps it empty, so it has no
        // link at all, while 2013 gets a file and a link but still no name or id.
        if (row.pdfFile.isObject() && row.id != 2003) {
            QJsonObject f = row.pdfFile.toObject();
            const QString file = QStringLiteral("n%1.pdf").arg(row.id);
            addFile(file, 6 * 1024);
            f.insert("linkUrl", "/files/" + file);
            r.insert("pdfFile", f);
        } else if (!row.pdfFile.isUndefined()) {
            // Passes null (2002) and the empty object (2003) on as they are; for 2001, which is
            // undefined, the member is left out.
            r.insert("pdfFile", row.pdfFile);
        }
        out.append(r);
    }
    return out;
}

// ---------------------------------------------------------------- switches

void DemoServer::setLatencyMs(int ms) {
    std::lock_guard lock(d->m);
    d->latencyMs = ms;
}

// The path is given without its leading slash. A status of 0 removes the override, as it also does
// in failReportPage() and failFile().
void DemoServer::setStatusForPath(const QString &path, int httpStatus) {
    std::lock_guard lock(d->m);
    if (httpStatus)
        d->statusForPath.insert(path, httpStatus);
    else
        d->statusForPath.remove(path);
}

void DemoServer::failReportPage(const QString &projectId, int page, int httpStatus) {
    std::lock_guard lock(d->m);
    const QString key = projectId + '#' + QString::number(page);
    if (httpStatus)
        d->failedPages.insert(key, httpStatus);
    else
        d->failedPages.remove(key);
}

void DemoServer::setSuccessFalse(const QString &path, const QString &msg) {
    std::lock_guard lock(d->m);
    d->successFalse.insert(path, msg);
}

void DemoServer::clearSuccessFalse(const QString &path) {
    std::lock_guard lock(d->m);
    d->successFalse.remove(path);
}

void DemoServer::setRawResponse(const QString &path, const QByteArray &body, const QString &contentType,
                                int times) {
    std::lock_guard lock(d->m);
    // An empty body removes the answer, so an empty reply cannot be set this way. A negative times
    // counts as 0, which means every request.
    if (body.isEmpty())
        d->raw.remove(path);
    else
        d->raw.insert(path, Impl::RawAnswer{body, contentType, std::max(0, times)});
}

// Later calls with an old token get code 401. currentToken() still returns the last one issued, so
// a test can compare it with the token after a new login.
void DemoServer::expireTokens() {
    std::lock_guard lock(d->m);
    d->tokens.clear();
}

void DemoServer::failFile(const QString &fileName, int httpStatus) {
    std::lock_guard lock(d->m);
    if (httpStatus)
        d->failedFiles.insert(fileName, httpStatus);
    else
        d->failedFiles.remove(fileName);
}

void DemoServer::dropFileMidBody(const QString &fileName) {
    std::lock_guard lock(d->m);
    d->droppedFiles.insert(fileName);
}

void DemoServer::redirectFile(const QString &fileName, int hops, bool toHttp) {
    std::lock_guard lock(d->m);
    if (hops > 0)
        d->redirects.insert(fileName, Redirect{hops, toHttp});
    else
        d->redirects.remove(fileName);
}

void DemoServer::failFileTimes(const QString &fileName, int httpStatus, int times, const QByteArray &retryAfter) {
    std::lock_guard lock(d->m);
    if (times > 0)
        d->flakyFiles.insert(fileName, FlakyFile{httpStatus, times, retryAfter});
    else
        d->flakyFiles.remove(fileName);
}

void DemoServer::sendFileToPortal(const QString &fileName) {
    std::lock_guard lock(d->m);
    d->portalFiles.insert(fileName);
}

void DemoServer::redirectPath(const QString &path, const QString &location, int httpStatus) {
    std::lock_guard lock(d->m);
    if (location.isEmpty())
        d->apiRedirects.remove(path);
    else
        d->apiRedirects.insert(path, {httpStatus, location});
}

void DemoServer::setFileDelayMs(int ms) {
    std::lock_guard lock(d->m);
    d->fileDelayMs = ms;
}

// Releasing also lifts the limit set by holdFileBodiesAfter(); bodies past that limit would
// otherwise go on waiting. The notification is needed because the waiting threads look at the
// flags just when they are woken.
void DemoServer::holdFileBodies(bool hold) {
    {
        std::lock_guard lock(d->m);
        d->holdBodies = hold;
        if (!hold)
            d->bodiesBeforeHold = -1;
    }
    d->wake.notify_all();
}

void DemoServer::holdAnswers(bool hold) {
    {
        std::lock_guard lock(d->m);
        d->holdApi = hold;
    }
    d->wake.notify_all();
}

void DemoServer::holdFileBodiesAfter(int bodies) {
    std::lock_guard lock(d->m);
    // A negative number counts as 0, which holds the very next body, because -1 stands for no
    // limit.
    d->bodiesBeforeHold = std::max(0, bodies);
}

void DemoServer::setFileFault(const QString &fileName, FileFault fault, int intervalMs) {
    std::lock_guard lock(d->m);
    if (fault == FileFault::None)
        d->fileFaults.remove(fileName);
    else
        d->fileFaults.insert(fileName, FaultSetting{fault, intervalMs});
}

// Reaches the reports that the project has at the time of the call; reports set later are not
// affected.
void DemoServer::setProjectFileFault(const QString &projectId, FileFault fault, int intervalMs) {
    QStringList names;
    {
        std::lock_guard lock(d->m);
        for (const QJsonValue &r : d->reports.value(projectId)) {
            const QString link = r.toObject().value("pdfFile").toObject().value("linkUrl").toString();
            // Finds the name in both kinds of link, "/files/x.pdf" and an absolute one, and
            // decodes it to match the key that handleFile() uses.
            const qsizetype at = link.lastIndexOf(QLatin1String("/files/"));
            if (at >= 0)
                names << QUrl::fromPercentEncoding(link.mid(at + 7).toUtf8());
        }
    }
    // Runs after the lock has been given up, since setFileFault() takes it for each name.
    for (const QString &name : names)
        setFileFault(name, fault, intervalMs);
}

void DemoServer::setReportFault(const QString &projectId, ReportFault fault, bool on) {
    std::lock_guard lock(d->m);
    // operator[] creates the set when the project has none. An empty set is removed again below,
    // and the reference must not be used after that.
    unsigned &bits = d->reportFaults[projectId];
    bits = on ? bits | bit(fault) : bits & ~bit(fault);
    if (!bits)
        d->reportFaults.remove(projectId);
}

// An unknown name gives nullopt, which a caller can tell from "none", the name for no fault.
std::optional<FileFault> fileFaultFromName(const QString &name) {
    static const QHash<QString, FileFault> names = {
        {"none", FileFault::None},
        {"empty-body", FileFault::EmptyBody},
        {"html", FileFault::HtmlPage},
        {"gzip", FileFault::Gzip},
        {"unknown-encoding", FileFault::UnknownEncoding},
        {"no-length", FileFault::CloseWithoutLength},
        {"chunked-cut", FileFault::ChunkedCut},
        {"short-length", FileFault::ShortLength},
        {"silence", FileFault::HeadersThenSilence},
        {"drip", FileFault::Drip},
        {"endless-gzip", FileFault::EndlessGzip},
    };
    const auto it = names.constFind(name);
    return it == names.constEnd() ? std::nullopt : std::optional(*it);
}

std::optional<ReportFault> reportFaultFromName(const QString &name) {
    static const QHash<QString, ReportFault> names = {
        {"duplicate-ids", ReportFault::DuplicateIds}, {"duplicate-names", ReportFault::DuplicateFileNames},
        {"hostile-names", ReportFault::HostileNames}, {"long-names", ReportFault::LongNames},
        {"huge-total", ReportFault::HugeTotal},     {"huge-page", ReportFault::HugePage},
        {"repeated-pages", ReportFault::RepeatedPages}, {"no-total", ReportFault::NoTotal},
        {"low-total", ReportFault::LowTotal},
    };
    const auto it = names.constFind(name);
    return it == names.constEnd() ? std::nullopt : std::optional(*it);
}

// Puts the switches back to normal. Data set, sign-in tokens, counters, TLS files and the link
// base are left alone. A new switch has to be reset here too, or it would reach into the next
// test.
void DemoServer::clearSwitches() {
    std::unique_lock lock(d->m);
    d->holdBodies = false;
    d->bodiesBeforeHold = -1;
    d->holdApi = false;
    d->latencyMs = 0;
    d->statusForPath.clear();
    d->failedPages.clear();
    d->successFalse.clear();
    d->raw.clear();
    d->failedFiles.clear();
    d->droppedFiles.clear();
    d->redirects.clear();
    d->flakyFiles.clear();
    d->portalFiles.clear();
    d->apiRedirects.clear();
    d->fileDelayMs = 0;
    d->validators = true;
    d->fileFaults.clear();
    d->reportFaults.clear();
    d->hugeProjectPage = false;
    d->expiringLinks = false;
    // Tokens already handed out are forgotten, so links from before this call are refused if
    // expiring links are turned on again.
    d->linkTokens.clear();
    lock.unlock();
    d->wake.notify_all(); // held bodies go on
}

// ---------------------------------------------------------------- observation

int DemoServer::downloadsInFlight() const {
    std::lock_guard lock(d->m);
    return d->inFlight;
}

int DemoServer::answersHeld() const {
    std::lock_guard lock(d->m);
    return d->apiHeld;
}

int DemoServer::maxConcurrentDownloads() const {
    std::lock_guard lock(d->m);
    return d->maxInFlight;
}

int DemoServer::downloadsServed() const {
    std::lock_guard lock(d->m);
    return d->served;
}

// The base must end in a slash, since the stored link is appended without its own. An empty text
// goes back to the server's own address.
void DemoServer::setLinkBase(const QString &base) {
    std::lock_guard lock(d->m);
    d->linkBase = base;
}

int DemoServer::notModifiedAnswers() const {
    std::lock_guard lock(d->m);
    return d->notModifiedAnswers;
}

void DemoServer::setHugeProjectPage(bool on) {
    std::lock_guard lock(d->m);
    d->hugeProjectPage = on;
}

void DemoServer::setExpiringLinks(bool on) {
    std::lock_guard lock(d->m);
    d->expiringLinks = on;
}

// Turning this off also ends the 304 answers, as handleFile() looks at the request's validators in
// the same branch.
void DemoServer::sendValidators(bool on) {
    std::lock_guard lock(d->m);
    d->validators = on;
}

int DemoServer::fileRequests(const QString &fileName) const {
    std::lock_guard lock(d->m);
    return d->fileRequests.value(fileName);
}

void DemoServer::resetCounters() {
    std::lock_guard lock(d->m);
    // The peak starts again from the downloads still running, not from 0, because they remain in
    // flight and inFlight itself must not be reset.
    d->maxInFlight = d->inFlight;
    d->served = 0;
    d->notModifiedAnswers = 0;
    d->fileRequests.clear();
    d->bodies.clear();
    d->authHeaders.clear();
}

QList<QJsonValue> DemoServer::receivedBodies(const QString &path) const {
    std::lock_guard lock(d->m);
    return d->bodies.value(path);
}

QStringList DemoServer::receivedAuthHeaders(const QString &path) const {
    std::lock_guard lock(d->m);
    return d->authHeaders.value(path);
}

// Empty for an account that has not signed in yet. The token may have expired since.
QString DemoServer::currentToken(const QString &account) const {
    std::lock_guard lock(d->m);
    return d->lastToken.value(account);
}

} // namespace demo
