// The demo/test service: a real HTTP(S) server on 127.0.0.1 that speaks the six endpoints of
// the essay-correction service and serves generated PDF files. Used by the demo run, the
// integration and screen tests and the benchmarks; never linked into the application.
//
// Thread-safety: every public member may be called from any thread at any time; the server
// answers requests on its own worker threads.
//
// Endpoints (relative to baseUrl(), request paths have no leading slash in the API below):
//   GET  api/admin/auth/get-password-encrypt-key        no token; data {key, encryptKey, iv}
//   POST api/admin/auth/client-login                    no token; body {mobile, password,
//        accountType, passwordKey}; wrong account/password -> success false "账号或密码错误";
//        else data {accessToken (new random token per login), iv}
//   GET  api/admin/auth/get-user-profile                data = the teacher's profile
//   POST api/writing/ai-writing-project/get-page-project  {currentPage, pageSize} -> {list, total}
//   POST api/writing/ai-writing-record/get-page-report    {currentPage, pageSize,
//        filter:{aiWritingProjectId:"<id>"}} -> {list, total}; only the signed-in teacher's
//        projects (any other id gives an empty list)
//   POST api/openai/essay-correction/create-writing-reports  [ids] -> data [report records]
//   GET  files/<name>                                   no token; a generated one-page PDF
// All but the first two and the files answer a missing or unknown bearer token with HTTP 200
// and {"success":false,"msg":"未登录或登录已过期"}. Envelope: {code, success, msg, data}.
//
// Links: a pdfFile.linkUrl stored with a leading "/" (as makeReports() writes them, e.g.
// "/files/r100001.pdf") is answered as an absolute address of this server (scheme, 127.0.0.1,
// port), computed when the answer is made. Absolute links are passed through unchanged.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace demo {

struct Teacher {
    QString account;
    QString password;
    qint64 uId = 0;
    QString userName, name, corpName;
    qint64 schoolId = 1, userType = 2;
    QJsonValue teachingCourses; // undefined: the member is left out of the profile
    QJsonValue schoolInfo;      // undefined: the member is left out of the profile
};

// What makeReports() generates. Every report gets a fresh id, unique within this server.
struct ReportOptions {
    qint64 pdfBytes = 16 * 1024; // size of each generated PDF file
    QStringList schools = {QStringLiteral("一中")};
    QStringList classes = {QStringLiteral("三班")};
    bool nestedFilePath = true; // filePath "<school>/<class>", else ""
    bool withPdf = true;        // false: no "pdfFile" member at all
    // The student's name as a second line of text in each PDF (files then differ from
    // makePdf(name, size); see makePdf below).
    bool studentNameInPdf = false;
    // The project's id on that line too, after the name ("王明明 项目1009"): files of two
    // projects with the same students tell apart by their text.
    bool projectInPdf = false;
    // The ids from here on, one after the other, instead of fresh ones; they must not meet
    // the ids the server hands out itself (from 100001 up).
    qint64 firstId = 0;
};

// Ways a PDF link can misbehave (setFileFault / setProjectFileFault). Every one answers 200.
enum class FileFault {
    None,               // the file as usual
    EmptyBody,          // Content-Length 0
    HtmlPage,           // a text/html error page instead of the PDF
    Gzip,               // the PDF gzip-encoded (Content-Encoding: gzip) whatever the request accepts
    UnknownEncoding,    // the PDF as it is, labelled with a Content-Encoding nobody knows
    CloseWithoutLength, // no Content-Length; half the PDF, then the connection is closed
    ChunkedCut,         // chunked; half the PDF, then closed before the terminating chunk
    ShortLength,        // Content-Length and body are the first three quarters of the PDF
    HeadersThenSilence, // headers with the full length, then nothing for intervalMs, then close
    Drip,               // the whole PDF, one byte every intervalMs
    EndlessGzip,        // gzip-encoded, chunked: a PDF header, then zeros that expand without end
};

// Ways a project's report list can be hostile (setReportFault); they combine. Applied to the
// records as they are answered; the stored records stay as they are.
enum class ReportFault {
    DuplicateIds,       // record 1 carries the id of record 0; record 50 (page 2) the id of record 2
    DuplicateFileNames, // every "fileName" is "作文报告.pdf" (many reports share a class folder)
    HostileNames,       // NUL, control characters and bidirectional marks in names, see below
    LongNames,          // 300-byte names, see below
    HugeTotal,          // "total" is 1000000000 whatever the list holds
    HugePage,           // page 1 holds 1,000,000 reports (about 330 MB) whatever size was asked
    RepeatedPages,      // every page holds page 1's reports, under a "total" of 1000000000
    NoTotal,            // the answer's data has no "total" member
    LowTotal,           // "total" is the page size asked for when the list is longer (50 of 120)
};
// HostileNames: fileName of record 0 "payload.exe\0.pdf", of record 1 "payload.exe\0other.pdf",
// of record 2 "\x01报\t告\u202Efdp.exe"; className and filePath of record 3 hold "三\0班"
// and "\u202E"; the project title holds a NUL.
// LongNames: fileName of record 0 is 100 Chinese characters (300 bytes); of record 1 250 ASCII
// characters ending in ".pdf"; record 2 has a className and filePath segment of 300 bytes;
// the project title is 100 Chinese characters.
// Parsing of the names the demo program's switches use ("empty-body", "html", "gzip",
// "unknown-encoding", "no-length", "chunked-cut", "short-length", "silence", "drip", "endless-gzip";
// "duplicate-ids", "duplicate-names", "hostile-names", "long-names", "huge-total", "huge-page",
// "repeated-pages", "no-total", "low-total"). Empty when unknown.
std::optional<FileFault> fileFaultFromName(const QString &name);
std::optional<ReportFault> reportFaultFromName(const QString &name);

// Paths of the six endpoints, as used with the switches and observation members.
inline constexpr const char *kPathKey = "api/admin/auth/get-password-encrypt-key";
inline constexpr const char *kPathLogin = "api/admin/auth/client-login";
inline constexpr const char *kPathProfile = "api/admin/auth/get-user-profile";
inline constexpr const char *kPathProjects = "api/writing/ai-writing-project/get-page-project";
inline constexpr const char *kPathReports = "api/writing/ai-writing-record/get-page-report";
inline constexpr const char *kPathRecovery = "api/openai/essay-correction/create-writing-reports";

class DemoServer {
public:
    DemoServer();
    ~DemoServer(); // stops
    DemoServer(const DemoServer &) = delete;
    DemoServer &operator=(const DemoServer &) = delete;

    // --- life cycle ---
    // false where cpp-httplib is built without OpenSSL (the Windows build): start() then
    // refuses a server with a certificate.
    static bool tlsAvailable();
    void enableTls(const QString &certFile, const QString &keyFile); // before start()
    // Binds 127.0.0.1 only (0 = a free port); returns the port. The server accepts requests
    // when this returns. Throws std::runtime_error when it cannot listen.
    int start(int port = 0);
    void stop();
    int port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>/" or "https://..."; ends in "/"

    // --- data set ---
    // The demo data set: teacher "demo"/"demo123" (王老师, uId 1203) with 8 projects and the
    // paging teachers "p0", "p6", "p7", "p60", "p66" (password "demo123"). Project ids:
    //   "1001" 期中作文   120 reports with PDFs, Chinese names (also as text in each PDF),
    //                    schools 一中 and 二中 by turns, classes 三班 and 四班: 30 students
    //                    per class, filePath "<school>/<class>"
    //   "1002" 命名测试   every naming branch of report records (ids from 2001, listed below)
    //   "1003" 无PDF项目   5 reports without PDF; recovery returns PDFs for the first 3
    //   "1004" 大型项目   3000 reports (4 KB PDFs)
    //   "1005" 部分失败   10 reports: 2 answer 404, 2 answer 500, 2 drop mid-body, 4 fine
    //   "1006" 空项目     0 reports
    //   "1007" 少量报告   3 reports, one with a PDF
    //   "1008" 英语周测   6 reports with PDFs (subject given as the number 3)
    // Report ids are fixed when seedDefault() is the first data call on a server:
    //   1001: 100001..100120  1003: 100121..100125 (recovered: 100121..100123)
    //   1004: 100126..103125  1005: 103126..103135 (103126-27 404, 103128-29 500,
    //   103130-31 dropped mid-body)  1007: 103136..103138 (103136 has the PDF)
    //   1008: 103139..103144
    // Files of generated reports are "r<id>.pdf"; of the naming project "n<id>.pdf"; the
    // recovered PDFs of project 1003 are "recovered-<id>.pdf".
    // Naming project 1002 (filePath "一中/一班", school 一中, class 一班 unless said):
    //   2001 no pdfFile            2002 pdfFile null         2003 pdfFile {}
    //   2004 fileName "" id 987    2005 fileName "   "       2006 fileName "x.PDF"
    //   2007 fileName " a/b "      2008 filePath "", school 实验中学, className ""
    //   2009 filePath "../../x"    2010 filePath "C:/x"      2011 filePath "", no schoolName
    //   2012 no fileName, id 988   2013 no fileName, no id   2014 fileName "x.pdfx"
    //   2015 fileName "成绩单.pdf"  2016 fileName "报告:1*?.pdf"
    void seedDefault();
    // Teacher "demo" with one project "9001" of `reports` reports of `sizeKb` KB each.
    void seedBench(int reports, int sizeKb);
    // Two more projects of teacher "demo" (added when missing), listed after the others:
    // "1009" and "1010", both titled "期末作文" (created 2024-01-10 and 2024-06-01), 12 reports
    // each with the same students, school 一中, classes 三班 and 四班 by turns, the same
    // filePath and PDF file names; report ids 700001..700012 (1009) and 700101..700112
    // (1010), files "r<id>.pdf" whose second line of text is the student's name and the
    // project ("王明明 项目1009"). Part of the data set: clearSwitches() leaves it; off takes
    // the two projects out of the list again (their reports are then nobody's).
    void setSameTitleProjects(bool on);

    void addTeacher(const Teacher &t); // replaces a teacher with the same account
    // Project objects as the project list returns them (members id, title, subject, ...).
    void setProjects(const QString &account, const QJsonArray &projects);
    // Report records as get-page-report returns them, for the project with this id text.
    void setReports(const QString &projectId, const QJsonArray &reports);
    // Generates report records (with fresh ids, links "/files/r<id>.pdf" registered as
    // files of opt.pdfBytes) without storing them; pass them to setReports().
    QJsonArray makeReports(const QString &projectId, int count, const ReportOptions &opt = {});
    // Registers a served file "files/<name>" of that many bytes, with the caption as its
    // second line of text when given.
    void addFile(const QString &fileName, qint64 bytes, const QString &caption = {});
    // Registers "files/<name>" answering exactly these bytes (the file switches do not apply).
    void addFileContent(const QString &fileName, const QByteArray &content);
    // Records create-writing-reports returns by id; ids not found here are answered from the
    // records given to setReports() (of the signed-in teacher's projects); others are left out.
    void setRecoveryReports(const QJsonArray &reports);

    // --- switches (all cleared by clearSwitches(); the failing files of project 1005 are
    // part of the data set and stay) ---
    void setLatencyMs(int ms);                                               // before every API answer
    void setStatusForPath(const QString &path, int httpStatus);              // 0 clears
    void failReportPage(const QString &projectId, int page, int httpStatus); // 0 clears
    void setSuccessFalse(const QString &path, const QString &msg);
    void clearSuccessFalse(const QString &path);
    // The raw body (with that content type) answered on that path, HTTP 200: for envelopes
    // that are not objects or not JSON at all. An empty body clears; with times > 0 only the
    // next `times` requests get it, later ones the usual answer.
    void setRawResponse(const QString &path, const QByteArray &body,
                        const QString &contentType = QStringLiteral("application/json"), int times = 0);
    void expireTokens();                                    // every token issued so far is refused
    void failFile(const QString &fileName, int httpStatus); // 0 clears
    void dropFileMidBody(const QString &fileName);          // headers + half the body, then close
    // "files/<name>" answers `hops` redirects (302) before the file; toHttp sends the last hop
    // to the http:// scheme on the same port (a downgrade a client must refuse).
    void redirectFile(const QString &fileName, int hops, bool toHttp = false);
    // The next `times` requests of "files/<name>" answer httpStatus (with a Retry-After header of
    // exactly these bytes when given), or with httpStatus 0 send half the body and close; later
    // ones get the file.
    void failFileTimes(const QString &fileName, int httpStatus, int times, const QByteArray &retryAfter = {});
    // "files/<name>" redirects to a login page on another host name (localhost), as a school
    // network's portal does.
    void sendFileToPortal(const QString &fileName);
    // The API path answers httpStatus with this Location; an empty location clears.
    void redirectPath(const QString &path, const QString &location, int httpStatus = 302);
    void setFileDelayMs(int ms); // pause before each file body
    // Whether files carry ETag and Last-Modified and answer conditional GETs with 304, as
    // nginx does (the default); off: a server that sends no validators.
    void sendValidators(bool on);
    // The address the PDF links name instead of this server's own, ending in "/" (a relay in
    // front of it); empty: its own.
    void setLinkBase(const QString &base);
    // While held, every file body (headers sent) waits before its first byte until released;
    // with downloadsInFlight() a test sees its transfers overlap without relying on a delay.
    void holdFileBodies(bool hold);
    // The next `bodies` file bodies go out as usual; later ones wait before their first byte
    // until holdFileBodies(false) or clearSwitches(): a run can be stopped at a point it cannot
    // pass, however fast it goes.
    void holdFileBodiesAfter(int bodies);
    // While held, every API call (its body recorded) waits before it is answered until
    // released; answersHeld() tells how many wait, so a test sees its request under way.
    void holdAnswers(bool hold);
    // intervalMs: the pause between bytes of Drip (default 1000), the silence of
    // HeadersThenSilence (default 600000; the server's stop ends it). FileFault::None clears.
    void setFileFault(const QString &fileName, FileFault fault, int intervalMs = 0);
    // The same fault on the files of the project's current reports.
    void setProjectFileFault(const QString &projectId, FileFault fault, int intervalMs = 0);
    void setReportFault(const QString &projectId, ReportFault fault, bool on = true);
    // Page 1 of every project list holds 1,000,000 projects (about 200 MB) whatever size was asked.
    void setHugeProjectPage(bool on);
    // Links that work once, as signed links of a storage service do. Every link handed out
    // (report pages, recovery) carries a token of its own ("?token=<hex>"); the first GET with
    // it uses it up, and a second GET of the same link answers 403, as does a link without a
    // token or with another file's. Only a conditional GET answered 304 leaves the link
    // unused: no body went out, the client's copy was only confirmed. Redirect hops
    // (redirectFile) carry the token on. Recovery hands out new tokens for the same files, so
    // a record refreshed there downloads again. Off: tokens are ignored.
    void setExpiringLinks(bool on);
    void clearSwitches();

    // --- observation ---
    int downloadsInFlight() const;                               // file bodies being answered now
    int answersHeld() const;                                     // API calls waiting in holdAnswers()
    int maxConcurrentDownloads() const;                          // most file bodies in flight at once
    // File bodies sent completely; counted before their last bytes leave, so a body a client
    // has received whole is already in the count.
    int downloadsServed() const;
    int fileRequests(const QString &fileName) const;             // GETs of files/<name>, any outcome
    int notModifiedAnswers() const;                              // 304s to conditional GETs
    void resetCounters();                                        // the three above and the recorded requests
    QList<QJsonValue> receivedBodies(const QString &path) const; // parsed; text if not JSON
    QStringList receivedAuthHeaders(const QString &path) const;  // "" when absent
    QString currentToken(const QString &account) const;          // last token issued

private:
    QJsonArray namingReports();

    struct Impl;
    std::unique_ptr<Impl> d;
};

// The generated PDF bytes of a file of `size` bytes (the smallest valid document when size
// is smaller). "files/<name>" serves exactly makePdf(name, size, caption) with the caption it
// was registered with (none unless given; a student's name for reports made with
// studentNameInPdf), so tests can compare downloaded files byte for byte.
QByteArray makePdf(const QString &title, qint64 size, const QString &caption = {});

} // namespace demo
