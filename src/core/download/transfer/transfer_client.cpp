#include "core/download/transfer/transfer_client.h"

#include "core/utils/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPromise>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <unordered_map>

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

struct Transfer {
    CURL *easy = nullptr;
    Request request;
    std::shared_ptr<QPromise<Result>> promise;
    QElapsedTimer clock;
    std::unique_ptr<durable::PendingFile> file;
    QByteArray head;                      // the first bytes, until the PDF header can be checked
    QByteArray tail;                      // the last bytes seen, for the trailer check
    qint64 headerBytes = 0;               // of the current response
    bool headDone = false;                // the current response's headers are all in
    qint64 headSince = 0;                 // when the current response's headers began to be awaited
    std::optional<DownloadFailure> abort; // why a callback stopped the transfer
    QByteArray caBlob;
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
                                  << (result.failure ? result.failure->reasonText() : QStringLiteral("ok"));
}

// The failure of a finished libcurl transfer.
DownloadFailure failureOf(CURLcode code, const Transfer &t) {
    switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return DownloadFailure::httpStatusOf(int(status));
    }
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadFailure::of(Kind::Timeout, t.clock.elapsed() >= t.request.timeLimitSeconds * 1000LL
                                                      ? Detail::TotalTimeLimit
                                                      : Detail::None);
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
    case CURLE_PEER_FAILED_VERIFICATION:
        return DownloadFailure::of(Kind::Network, Detail::UntrustedCertificate);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return DownloadFailure::of(Kind::Network, Detail::TlsFailed);
    case CURLE_TOO_MANY_REDIRECTS:
        return DownloadFailure::of(Kind::Network, Detail::TooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return DownloadFailure::of(Kind::BadLink, Detail::UnsupportedScheme);
    case CURLE_URL_MALFORMAT:
        return DownloadFailure::of(Kind::BadLink);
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

// Headers that trickle in byte by byte pass the speed limit; they get the stall time in all.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(user);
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
        t->headerBytes = 0;
        if (t->headDone)
            t->headSince = t->clock.elapsed();
        t->headDone = false;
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

// Opens the file once the body shows itself as a PDF of a successful response.
bool openFile(Transfer &t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        t.abort = DownloadFailure::httpStatusOf(int(status));
        return false;
    }
    if (!t.head.startsWith(kPdfHead)) {
        t.abort = DownloadFailure::of(Kind::NotPdf, Detail::NoHeader);
        return false;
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
    if (t.file->size() + length > t.request.maxBodyBytes) {
        t.abort = DownloadFailure::of(Kind::NotPdf, Detail::TooLarge);
        return false;
    }
    const qint64 before = t.file->size();
    if (const int error = t.file->write(data, length)) {
        t.abort = DownloadFailure::fromErrno(error);
        return false;
    }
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
    CurlDriver() : m_multi(curl_multi_init()), m_timer(this) {
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
        curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
        curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~CurlDriver() override {
        for (auto &[easy, t] : m_transfers) {
            curl_multi_remove_handle(m_multi, easy);
            curl_easy_cleanup(easy);
            t->promise->addResult(
                Result{nullptr, DownloadFailure::of(Kind::Network, Detail::ConnectionLost)});
            t->promise->finish();
        }
        curl_multi_cleanup(m_multi); // SocketWatch objects of open sockets are released through onSocket
    }

    void start(Request request, std::shared_ptr<QPromise<Result>> promise) {
        auto t = std::make_unique<Transfer>();
        t->request = std::move(request);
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
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, ""); // every coding libcurl can decode
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(t->request.stallSeconds));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(t->request.stallSeconds));
        curl_easy_setopt(e, CURLOPT_TIMEOUT, long(t->request.timeLimitSeconds));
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
    }

    void finish(CURL *easy, CURLcode code) {
        auto found = m_transfers.find(easy);
        if (found == m_transfers.end())
            return;
        std::unique_ptr<Transfer> t = std::move(found->second);
        m_transfers.erase(found);
        curl_multi_remove_handle(m_multi, easy);

        Result result;
        if (code != CURLE_OK)
            result.failure = t->abort ? *t->abort : failureOf(code, *t);
        else
            result.failure = checkBody(*t);
        logTransfer(*t, result);
        if (!result.failure) {
            t->file->startWriteBack();
            result.body = std::move(t->file);
        }
        curl_easy_cleanup(easy);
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
