#include "core/download/transfer/transfer_client.h"

#include "core/download/transfer/rate_bucket.h"
#include "core/platform/platform.h"
#include "core/proxy/proxy_setting.h"
#include "core/utils/log.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPromise>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace transfer {

namespace {

using Kind = DownloadFailure::Kind;
using Detail = DownloadFailure::Detail;

constexpr long kReceiveBufferBytes = 256 * 1024;
// Write-back of a large body starts every so many bytes, so dirty pages never pile up.
constexpr qint64 kWriteBackStepBytes = 8 * 1024 * 1024;
const QByteArray kPdfHead = QByteArrayLiteral("%PDF-");
const QByteArray kPdfTrailer = QByteArrayLiteral("%%EOF");
constexpr qsizetype kTrailerWindow = 1024;

// Milliseconds of the steady clock the rate bucket counts in.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Transfer {
    CURL *easy = nullptr;
    RateBucket *bucket = nullptr;
    bool paused = false;
    int pauses = 0; // times the rate cap paused it
    Request request;
    std::shared_ptr<QPromise<Result>> promise;
    QElapsedTimer clock;
    std::unique_ptr<durable::PendingFile> file;
    QByteArray head;                      // the first bytes, until the PDF header can be checked
    QByteArray tail;                      // the last bytes seen, for the trailer check
    qint64 headerBytes = 0;               // of the current response
    bool headDone = false;                // the current response's headers are all in
    qint64 headSince = 0;                 // when the current response's headers began to be awaited
    qint64 lastBodyByteAt = 0;            // when the last byte of a body arrived
    int lastStatusClass = 0;              // the first digit of the latest status line
    QByteArray location;                  // the current response's Location header
    qint64 allowance = 0;                 // the most this body may take on disk
    bool allowanceByDisk = false;         // the allowance is the disk's share, not the ceiling
    bool encoded = false;                 // the current response has a Content-Encoding
    std::optional<DownloadFailure> abort; // why a callback stopped the transfer
    bool conditional = false;             // the request asked "only if changed"
    bool localChanged = false;            // the file at target is not what was written there
    QCryptographicHash digest{QCryptographicHash::Sha256}; // of the body as written
    // Only a body its server sends without validators is hashed: with them, the next run's
    // conditional request tells whether the server's copy changed, and hashing every body
    // would double the run's CPU.
    bool hashBody = false;
    bool basicChallenge = false;          // the current response asks for Basic credentials
    curl_slist *headers = nullptr;        // the conditional request's headers
    Validators received;                  // of the current response
    QByteArray caBlob;
    QString proxyAddress; // "host:port" of the proxy the transfer goes through, for its failure
    QByteArray proxy; // libcurl keeps pointers to these
    QByteArray proxyUser;
    QByteArray proxyPassword;
};

// One debug line per finished transfer: the host only, since the path may carry a student's
// name or an access signature.
void logTransfer(const Transfer &t, const Result &result) {
    if (!lcTransfer().isDebugEnabled())
        return;
    long status = 0;
    curl_off_t micros = 0;
    curl_off_t bytes = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(t.easy, CURLINFO_TOTAL_TIME_T, &micros);
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    qCDebug(lcTransfer).noquote() << "host" << QUrl::fromEncoded(t.request.url).host() << "status" << status
                                  << "bytes" << qint64(bytes) << "ms" << qint64(micros / 1000)
                                  << "paused by the rate cap" << t.pauses
                                  << (result.failure ? result.failure->reasonText() : QStringLiteral("ok"));
}

// The failure of a finished libcurl transfer.
DownloadFailure failureOf(CURLcode code, const Transfer &t) {
    long connectStatus = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    // Some proxies (tinyproxy) refuse wrong credentials with 401 and a Basic challenge.
    if (connectStatus == 407 || status == 407 || (status == 401 && !t.proxy.isEmpty() && t.basicChallenge))
        return DownloadFailure::of(Kind::ProxySignIn);
    // Through a proxy the first connection is the proxy's: one that was refused, not found or
    // never made (the proxy did not answer at all, so no CONNECT status) is the proxy's failure.
    if (!t.proxy.isEmpty() && connectStatus == 0) {
        curl_off_t connectedAfter = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
        if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY ||
            (code == CURLE_OPERATION_TIMEDOUT && connectedAfter == 0))
            return DownloadFailure::proxyUnreachable(t.proxyAddress);
    }
    switch (code) {
    case CURLE_HTTP_RETURNED_ERROR:
        return DownloadFailure::httpStatusOf(int(status));
    case CURLE_OPERATION_TIMEDOUT: {
        const qint64 now = t.clock.elapsed();
        if (now >= t.request.timeLimitSeconds * 1000LL)
            return DownloadFailure::of(Kind::Timeout, Detail::TotalTimeLimit);
        // The body was still coming in lately: the link is too slow rather than gone.
        if (t.lastBodyByteAt > 0 && now - t.lastBodyByteAt < t.request.stallSeconds * 1000LL / 2)
            return DownloadFailure::of(Kind::TooSlow);
        return DownloadFailure::of(Kind::Timeout);
    }
    case CURLE_COULDNT_CONNECT:
        return DownloadFailure::of(Kind::Network, Detail::ConnectionRefused);
    case CURLE_COULDNT_RESOLVE_HOST:
        return DownloadFailure::of(Kind::Network, Detail::HostNotFound);
    case CURLE_PARTIAL_FILE:
        return DownloadFailure::of(Kind::Network, Detail::BodyTruncated);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return DownloadFailure::of(Kind::Network, Detail::ConnectionLost);
    case CURLE_PEER_FAILED_VERIFICATION: {
        DownloadFailure failure = DownloadFailure::of(Kind::Network, Detail::UntrustedCertificate);
        failure.host = QUrl::fromEncoded(t.request.url).host();
        return failure;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return DownloadFailure::of(Kind::Network, Detail::TlsFailed);
    case CURLE_TOO_MANY_REDIRECTS:
        return DownloadFailure::of(Kind::Network, Detail::TooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The link was checked before the transfer: only a redirect can lead to another
        // scheme. Otherwise the answer itself was unreadable, as on a connection another
        // body overran.
        if (t.lastStatusClass == 3)
            return DownloadFailure::of(Kind::BadLink, Detail::UnsupportedScheme);
        return DownloadFailure::of(Kind::Network, Detail::UnreadableAnswer);
    case CURLE_WEIRD_SERVER_REPLY:
        return DownloadFailure::of(Kind::Network, Detail::UnreadableAnswer);
    case CURLE_URL_MALFORMAT: {
        // A libcurl built for HTTP alone (Windows) cannot read a redirect to file: at all and
        // calls it malformed: the scheme is what is wrong there.
        const QString scheme = QUrl::fromEncoded(t.location).scheme().toLower();
        if (t.lastStatusClass == 3 && !scheme.isEmpty() && scheme != QLatin1String("http") &&
            scheme != QLatin1String("https"))
            return DownloadFailure::of(Kind::BadLink, Detail::UnsupportedScheme);
        return DownloadFailure::of(Kind::BadLink);
    }
    case CURLE_BAD_CONTENT_ENCODING:
        return DownloadFailure::of(Kind::NotPdf, Detail::BadEncoding);
    case CURLE_FILESIZE_EXCEEDED:
        return DownloadFailure::of(Kind::NotPdf, Detail::TooLarge);
    default:
        break;
    }
    DownloadFailure failure = DownloadFailure::of(Kind::Network);
    failure.code = int(code);
    return failure;
}

// The checks a body passes before it may become a completed record's file.
std::optional<DownloadFailure> checkBody(const Transfer &t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return DownloadFailure::httpStatusOf(int(status));
    if (!t.file)
        return DownloadFailure::of(Kind::NotPdf, t.head.isEmpty() ? Detail::EmptyBody : Detail::NoHeader);
    curl_off_t announced = -1, received = 0;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (announced >= 0 && announced != received)
        return DownloadFailure::of(Kind::Network, Detail::BodyTruncated);
    if (!t.tail.contains(kPdfTrailer))
        return DownloadFailure::of(Kind::NotPdf, Detail::NoTrailer);
    return std::nullopt;
}

// A stopped run ends its transfers here (libcurl calls this at least once a second). Headers
// that trickle in byte by byte pass the speed limit; they get the stall time in all.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(user);
    if (t->request.stop && t->request.stop->load()) {
        t->abort = DownloadFailure::of(Kind::Stopped);
        return 1;
    }
    if (t->headDone || t->clock.elapsed() - t->headSince <= t->request.stallSeconds * 1000LL)
        return 0;
    t->abort = DownloadFailure::of(Kind::Timeout);
    return 1;
}

size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t length = size * count;
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // A new response (after a redirect or a 100 Continue).
        const char *space = static_cast<const char *>(std::memchr(data, ' ', length));
        t->lastStatusClass = space && space + 1 < data + length ? space[1] - '0' : 0;
        t->location.clear();
        t->headerBytes = 0;
        t->encoded = false;
        t->received = {};
        t->basicChallenge = false;
        if (t->headDone)
            t->headSince = t->clock.elapsed();
        t->headDone = false;
    } else if (length > 17 && qstrnicmp(data, "www-authenticate:", 17) == 0) {
        t->basicChallenge = QByteArray(data + 17, qsizetype(length - 17)).trimmed().toLower().startsWith("basic");
    } else if (length > 9 && qstrnicmp(data, "location:", 9) == 0) {
        t->location = QByteArray(data + 9, qsizetype(length - 9)).trimmed();
    } else if (length > 5 && qstrnicmp(data, "etag:", 5) == 0) {
        t->received.etag = QByteArray(data + 5, qsizetype(length - 5)).trimmed();
    } else if (length > 14 && qstrnicmp(data, "last-modified:", 14) == 0) {
        t->received.lastModified = QByteArray(data + 14, qsizetype(length - 14)).trimmed();
    } else if (length > 17 && qstrnicmp(data, "content-encoding:", 17) == 0) {
        t->encoded = !QByteArray(data + 17, qsizetype(length - 17)).trimmed().toLower().startsWith("identity");
    } else if (length <= 2 && (data[0] == '\r' || data[0] == '\n')) {
        t->headDone = true;
    }
    t->headerBytes += qint64(length);
    if (t->headerBytes > TransferClient::maxHeaderBytes) {
        t->abort = DownloadFailure::of(Kind::Network, Detail::HeadersTooLarge);
        return 0;
    }
    return length;
}

// A page that is not the PDF, reached through a redirect to another host, and that shows
// itself as HTML: the login page of a network that wants a sign-in first.
bool isPortalPage(const Transfer &t) {
    long redirects = 0;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char *effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (redirects == 0 || !effective)
        return false;
    const QString finalHost = QUrl::fromEncoded(QByteArray(effective)).host();
    if (finalHost.compare(QUrl::fromEncoded(t.request.url).host(), Qt::CaseInsensitive) == 0)
        return false;
    char *type = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_TYPE, &type);
    const bool htmlType = type && QByteArray(type).toLower().contains("html");
    return htmlType || t.head.trimmed().startsWith('<');
}

// The form of a date in HTTP headers (IMF-fixdate).
QByteArray httpDate(const QDateTime &time) {
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

// A body whose server said when it last changed gets that time as its own, as wget -N and
// curl -R do: a file found again later (a history started afresh) can then be asked about.
void keepServerTime(Transfer &t) {
    curl_off_t seconds = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_FILETIME_T, &seconds) != CURLE_OK || seconds <= 0)
        return;
    QFile file;
    if (file.open(t.file->descriptor(), QIODevice::ReadWrite, QFileDevice::DontCloseHandle))
        file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc()),
                         QFileDevice::FileModificationTime);
}

// The modification time of an open file, in ms; -1 when it cannot be read.
qint64 modifiedMsOf(int descriptor) {
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return -1;
    const QDateTime time = file.fileTime(QFileDevice::FileModificationTime);
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

void sendValidators(Transfer &t, const Validators &known) {
    if (!known.etag.isEmpty())
        t.headers = curl_slist_append(t.headers, ("If-None-Match: " + known.etag).constData());
    if (!known.lastModified.isEmpty())
        t.headers = curl_slist_append(t.headers, ("If-Modified-Since: " + known.lastModified).constData());
    if (!t.headers)
        return;
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
    t.conditional = true;
}

// Asks "only if changed" when the file the validators describe is still at the target: a 304
// then leaves it as it is. Without that file the request is a plain one. A file that is not
// what was written there (another length or time) is the teacher's: unless the teacher chose
// to replace such files, it is kept, and the answer only tells whether the server's copy
// changed too.
void askIfChanged(Transfer &t) {
    Validators &known = t.request.known;
    const QFileInfo file(t.request.target);
    if (!file.isFile())
        return;
    const bool changedHere =
        known.length >= 0 && (file.size() != known.length ||
                              (known.modifiedMs >= 0 && file.lastModified().toMSecsSinceEpoch() != known.modifiedMs));
    if (changedHere) {
        if (!t.request.keepChangedFile)
            return; // a plain request: the server's copy replaces the teacher's
        t.localChanged = true;
        sendValidators(t, known);
        return;
    }
    if (known.isEmpty() && file.size() > 0) {
        // A file already there with nothing known of it (a history started afresh): it carries
        // the server's time as its own (see keepServerTime), which asks "changed since?".
        known.lastModified = httpDate(file.lastModified());
        known.length = file.size();
        if (known.modifiedMs < 0)
            known.modifiedMs = file.lastModified().toMSecsSinceEpoch();
    }
    if (known.isEmpty() || known.length < 0 || file.size() != known.length)
        return;
    sendValidators(t, known);
}

// The first name beside the teacher's file that no file has yet; empty when none is free.
QString freeNewVersionPath(const Request &request) {
    if (!request.newVersionPath)
        return QString();
    for (int n = 1; n < 100; ++n) {
        const QString path = request.newVersionPath(n);
        if (!QFileInfo::exists(path))
            return path;
    }
    return QString();
}

// A whole body that passed its checks. Over the teacher's changed file it goes beside it, and
// only when the server's copy is not the one written before; otherwise it replaces the file.
void takeBody(Transfer &t, Result &result) {
    const Validators &known = t.request.known;
    const QByteArray digest = t.hashBody ? t.digest.result().toHex() : QByteArray();
    if (t.localChanged) {
        result.keptLocal = true;
        // The teacher's file stays measured by what was written to it.
        result.validators = t.received;
        result.validators.length = known.length;
        result.validators.modifiedMs = known.modifiedMs;
        result.validators.digest = digest;
        if (!known.digest.isEmpty() && digest == known.digest) {
            result.unchanged = true; // the server's copy is the one the teacher started from
            return;
        }
        const QString beside = freeNewVersionPath(t.request);
        if (beside.isEmpty()) {
            result.failure = DownloadFailure::fromErrno(EEXIST);
            return;
        }
        keepServerTime(t);
        t.file->retarget(beside, false);
        result.newVersionFile = beside;
        result.body = std::move(t.file);
        return;
    }
    keepServerTime(t);
    t.file->startWriteBack();
    result.validators = t.received;
    result.validators.length = t.file->size();
    result.validators.modifiedMs = modifiedMsOf(t.file->descriptor());
    result.validators.digest = digest;
    result.body = std::move(t.file);
}

// Opens the file once the body shows itself as a PDF of a successful response.
bool openFile(Transfer &t) {
    t.hashBody = t.received.isEmpty();
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t.abort = DownloadFailure::httpStatusOf(int(status));
        return false;
    }
    if (!t.head.startsWith(kPdfHead)) {
        t.abort = DownloadFailure::of(Kind::NotPdf, Detail::NoHeader);
        if (isPortalPage(t))
            t.abort = DownloadFailure::of(Kind::CaptivePortal);
        return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    t.allowance = t.request.maxBodyBytes;
    const qint64 free = platform::freeBytes(t.request.target);
    if (announced >= 0 && !t.encoded) {
        // The length is known (libcurl holds the body to it): it must fit the disk.
        if (free >= 0 && announced > free) {
            t.abort = DownloadFailure::of(Kind::DiskFull);
            return false;
        }
    } else if (t.request.diskShareDivisor > 0 && free >= 0 && free / t.request.diskShareDivisor < t.allowance) {
        // A body of unknown or encoded length may grow without end: it gets a share of the free
        // space, so the transfers side by side can never fill the disk between them.
        t.allowance = free / t.request.diskShareDivisor;
        t.allowanceByDisk = true;
    }
    int error = 0;
    t.file = durable::PendingFile::create(t.request.target, &error);
    if (!t.file) {
        t.abort = DownloadFailure::fromErrno(error);
        return false;
    }
    return true;
}

bool writeChunk(Transfer &t, const char *data, qint64 length) {
    if (t.file->size() + length > t.allowance) {
        t.abort = t.allowanceByDisk ? DownloadFailure::of(Kind::DiskFull)
                                    : DownloadFailure::of(Kind::NotPdf, Detail::TooLarge);
        return false;
    }
    const qint64 before = t.file->size();
    if (const int error = t.file->write(data, length)) {
        t.abort = DownloadFailure::fromErrno(error);
        return false;
    }
    if (t.hashBody)
        t.digest.addData(QByteArrayView(data, qsizetype(length)));
    if (before / kWriteBackStepBytes != t.file->size() / kWriteBackStepBytes)
        t.file->startWriteBack();
    if (length >= kTrailerWindow) {
        t.tail = QByteArray(data + length - kTrailerWindow, kTrailerWindow);
    } else {
        t.tail.append(data, length);
        if (t.tail.size() > kTrailerWindow)
            t.tail.remove(0, t.tail.size() - kTrailerWindow);
    }
    return true;
}

size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t length = size * count;
    if (t->request.stop && t->request.stop->load()) {
        t->abort = DownloadFailure::of(Kind::Stopped);
        return 0;
    }
    if (t->request.maxBytesPerSecond > 0 && !t->bucket->take(qint64(length), steadyMs())) {
        t->paused = true;
        ++t->pauses;
        return CURL_WRITEFUNC_PAUSE; // the same bytes come again once resumed
    }
    t->lastBodyByteAt = t->clock.elapsed();
    if (!t->file) {
        // Until the head is in, the bytes wait here (a server may send them one by one).
        t->head.append(data, qsizetype(length));
        if (t->head.size() < kPdfHead.size())
            return length;
        if (!openFile(*t))
            return 0;
        const QByteArray held = std::exchange(t->head, t->head.left(kPdfHead.size()));
        return writeChunk(*t, held.constData(), held.size()) ? length : 0;
    }
    return writeChunk(*t, data, qint64(length)) ? length : 0;
}

// What the system trusts plus the extra certificates, as one PEM bundle.
QByteArray bundleWith(CURL *easy, const QString &extraFile) {
    QByteArray bundle;
    char *systemBundle = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &systemBundle) == CURLE_OK && systemBundle) {
        QFile system(QString::fromLocal8Bit(systemBundle));
        if (system.open(QIODevice::ReadOnly))
            bundle = system.readAll() + '\n';
    }
    QFile extra(extraFile);
    if (extra.open(QIODevice::ReadOnly))
        bundle += extra.readAll();
    return bundle;
}

// The process's one proxy decision for this link. An empty proxy is a direct connection whatever
// the environment says: the decision already took the environment into account.
void useProxy(Transfer &t) {
    const QNetworkProxy chosen = proxy::forUrl(QUrl::fromEncoded(t.request.url));
    if (chosen.type() == QNetworkProxy::HttpProxy || chosen.type() == QNetworkProxy::Socks5Proxy) {
        const char *scheme = chosen.type() == QNetworkProxy::HttpProxy ? "http" : "socks5h";
        const QString host = chosen.hostName().contains(QLatin1Char(':'))
                                 ? QLatin1Char('[') + chosen.hostName() + QLatin1Char(']') // an IPv6 address
                                 : chosen.hostName();
        t.proxyAddress = QStringLiteral("%1:%2").arg(host).arg(chosen.port());
        t.proxy = QStringLiteral("%1://%2").arg(QLatin1String(scheme), t.proxyAddress).toUtf8();
        t.proxyUser = chosen.user().toUtf8();
        t.proxyPassword = chosen.password().toUtf8();
    }
    curl_easy_setopt(t.easy, CURLOPT_PROXY, t.proxy.constData());
    if (!t.proxyUser.isEmpty()) {
        curl_easy_setopt(t.easy, CURLOPT_PROXYUSERNAME, t.proxyUser.constData());
        curl_easy_setopt(t.easy, CURLOPT_PROXYPASSWORD, t.proxyPassword.constData());
        // Basic at once: one round trip less per PDF than waiting for the proxy's 407.
        curl_easy_setopt(t.easy, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
    }
}

// A libcurl socket's two notifiers; libcurl keeps a pointer to it per socket.
struct SocketWatch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;

    ~SocketWatch() {
        // libcurl may drop a socket from inside this notifier's own signal.
        for (QSocketNotifier *n : {read, write}) {
            if (n) {
                n->setEnabled(false);
                n->deleteLater();
            }
        }
    }
};

} // namespace

// Lives on the transfer thread; every member runs there.
class CurlDriver : public QObject {
public:
    CurlDriver() : m_multi(curl_multi_init()), m_timer(this), m_resumeTimer(this) {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        m_resumeTimer.setSingleShot(true);
        connect(&m_resumeTimer, &QTimer::timeout, this, &CurlDriver::resumePaused);
    }

    ~CurlDriver() override {
        for (auto &[easy, t] : m_transfers) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
            curl_slist_free_all(t->headers);
            t->promise->addResult(
                Result{nullptr, DownloadFailure::of(Kind::Network, Detail::ConnectionLost)});
            t->promise->finish();
        }
        curl_multi_cleanup(m_multi); // SocketWatch objects of open sockets are released through onSocket
    }

    void start(Request request, std::shared_ptr<QPromise<Result>> promise) {
        auto t = std::make_unique<Transfer>();
        t->request = std::move(request);
        t->bucket = &m_bucket;
        // The latest cap holds for every capped transfer: it is the teacher's one setting.
        if (t->request.maxBytesPerSecond > 0)
            m_bucket.setBytesPerSecond(t->request.maxBytesPerSecond);
        t->promise = std::move(promise);
        t->clock.start();
        CURL *e = curl_easy_init();
        t->easy = e;
        const bool secure = t->request.url.startsWith("https:");
        curl_easy_setopt(e, CURLOPT_URL, t->request.url.constData());
        curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Never from https down to http.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(TransferClient::maxRedirects));
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(e, CURLOPT_FILETIME, 1L); // the server's Last-Modified, parsed
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every coding libcurl can decode
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(t->request.stallSeconds));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, long(std::max<qint64>(1, t->request.minBytesPerSecond)));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(t->request.stallSeconds));
        curl_easy_setopt(e, CURLOPT_TIMEOUT, long(t->request.timeLimitSeconds));
        // An announced length past the ceiling fails before a byte is written.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t->request.maxBodyBytes));
        if (t->request.maxBytesPerSecond > 0)
            curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(t->request.maxBytesPerSecond));
        useProxy(*t);
#ifdef Q_OS_WIN
        // What Windows trusts, including the certificates a school installed.
        curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
        askIfChanged(*t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        if (!t->request.caCertificateFile.isEmpty()) {
            t->caBlob = bundleFor(e, t->request.caCertificateFile);
            curl_blob blob{t->caBlob.data(), size_t(t->caBlob.size()), CURL_BLOB_NOCOPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
        m_transfers.emplace(e, std::move(t));
        curl_multi_add_handle(m_multi, e);
    }

private:
    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *watchPointer) {
        auto *driver = static_cast<CurlDriver *>(self);
        auto *watch = static_cast<SocketWatch *>(watchPointer);
        if (what == CURL_POLL_REMOVE) {
            delete watch;
            curl_multi_assign(driver->m_multi, socket, nullptr);
            return 0;
        }
        if (!watch) {
            watch = new SocketWatch;
            curl_multi_assign(driver->m_multi, socket, watch);
        }
        driver->watchSocket(*watch, socket, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
        return 0;
    }

    void watchSocket(SocketWatch &watch, curl_socket_t socket, bool reading, bool writing) {
        if (reading && !watch.read) {
            watch.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
            connect(watch.read, &QSocketNotifier::activated, this,
                    [this, socket] { act(socket, CURL_CSELECT_IN); });
        }
        if (writing && !watch.write) {
            watch.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
            connect(watch.write, &QSocketNotifier::activated, this,
                    [this, socket] { act(socket, CURL_CSELECT_OUT); });
        }
        if (watch.read)
            watch.read->setEnabled(reading);
        if (watch.write)
            watch.write->setEnabled(writing);
    }

    static int onTimer(CURLM *, long milliseconds, void *self) {
        auto *driver = static_cast<CurlDriver *>(self);
        if (milliseconds < 0)
            driver->m_timer.stop();
        else
            driver->m_timer.start(int(milliseconds)); // never libcurl from inside its own callback
        return 0;
    }

    void act(curl_socket_t socket, int events) {
        int stillRunning = 0;
        curl_multi_socket_action(m_multi, socket, events, &stillRunning);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        scheduleResume();
    }

    // Paused transfers wait for the bucket to refill; one timer serves them all.
    void scheduleResume() {
        if (m_resumeTimer.isActive())
            return;
        for (const auto &[easy, t] : m_transfers) {
            if (t->paused) {
                m_resumeTimer.start(m_bucket.waitMs(kReceiveBufferBytes / 4));
                return;
            }
        }
    }

    void resumePaused() {
        std::vector<CURL *> paused;
        for (const auto &[easy, t] : m_transfers) {
            if (t->paused)
                paused.push_back(easy);
        }
        for (CURL *easy : paused) {
            auto found = m_transfers.find(easy);
            if (found == m_transfers.end())
                continue;
            found->second->paused = false;
            curl_easy_pause(easy, CURLPAUSE_CONT); // may deliver, and pause again, at once
        }
        act(CURL_SOCKET_TIMEOUT, 0);
    }

    void finish(CURL *easy, CURLcode code) {
        auto found = m_transfers.find(easy);
        if (found == m_transfers.end())
            return;
        std::unique_ptr<Transfer> t = std::move(found->second);
        m_transfers.erase(found);
        curl_multi_remove_handle(m_multi, easy);

        Result result;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const Validators &known = t->request.known;
        if (code == CURLE_OK && status == 304 && t->conditional) {
            // The file on disk is still the server's (or the teacher's, and the server's copy
            // has not changed): nothing to write.
            result.unchanged = true;
            result.keptLocal = t->localChanged;
            result.validators = t->received.isEmpty() ? known : t->received;
            result.validators.length = known.length;
            result.validators.modifiedMs = known.modifiedMs;
            result.validators.digest = known.digest;
        } else if (code != CURLE_OK) {
            result.failure = t->abort ? *t->abort : failureOf(code, *t);
        } else {
            result.failure = checkBody(*t);
        }
        if (result.failure) {
            curl_off_t retryAfter = 0;
            if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
                result.retryAfterSeconds = qint64(retryAfter);
        }
        if (!result.failure && !result.unchanged)
            takeBody(*t, result);
        logTransfer(*t, result);
        curl_easy_cleanup(easy);
        curl_slist_free_all(t->headers);
        t->file.reset(); // a failed body leaves nothing behind
        t->promise->addResult(std::move(result));
        t->promise->finish();
    }

    QByteArray bundleFor(CURL *easy, const QString &extraFile) {
        auto cached = m_bundles.constFind(extraFile);
        if (cached != m_bundles.constEnd())
            return *cached;
        const QByteArray bundle = bundleWith(easy, extraFile);
        m_bundles.insert(extraFile, bundle);
        return bundle;
    }

    CURLM *m_multi;
    QTimer m_timer;
    QTimer m_resumeTimer;
    RateBucket m_bucket;
    std::unordered_map<CURL *, std::unique_ptr<Transfer>> m_transfers;
    QHash<QString, QByteArray> m_bundles;
};

struct TransferClient::Impl {
    QThread thread;
    CurlDriver *driver = nullptr;
};

TransferClient::TransferClient() : d(new Impl) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    d->thread.setObjectName(QStringLiteral("pdf transfers"));
    d->driver = new CurlDriver;
    d->driver->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->driver, &QObject::deleteLater);
    d->thread.start();
    // Ends the thread before the application object goes, while its event loop still runs.
    qAddPostRoutine([] {
        TransferClient &client = instance();
        client.d->thread.quit();
        client.d->thread.wait();
    });
}

TransferClient &TransferClient::instance() {
    static TransferClient *client = new TransferClient; // lives as long as the process
    return *client;
}

QFuture<Result> TransferClient::fetch(Request request) {
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    CurlDriver *driver = d->driver;
    QMetaObject::invokeMethod(
        driver, [driver, request = std::move(request), promise] { driver->start(request, promise); },
        Qt::QueuedConnection);
    return future;
}


} // namespace transfer
