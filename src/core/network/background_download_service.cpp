#include "core/network/background_download_service.h"

#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/report_naming.h"
#include "core/network/reply_error.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QDebug>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

// Awaited calls are stored in locals first and no handler contains co_return: see the
// coroutine rules in docs/architecture.md.

namespace {

QSet<QString> &activeKeys() {
    static QSet<QString> keys;
    return keys;
}

QSet<qint64> &activeItems() {
    static QSet<qint64> ids;
    return ids;
}

BackgroundDownloadService::Options &defaults() {
    static BackgroundDownloadService::Options options;
    return options;
}

constexpr qint64 kReadBufferBytes = 256 * 1024;

// Opening and committing download files blocks on the disk; it runs here, one thread per
// parallel download, instead of on the event loop.
QThreadPool &filePool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(BackgroundDownloadService::parallelDownloads);
        return p;
    }();
    return *pool;
}
constexpr qint64 kWriteChunkBytes = 64 * 1024;

// Releases a run key or a record id when the step that took it ends, however it ends.
struct KeyHold {
    QString key;
    ~KeyHold() { activeKeys().remove(key); }
};
struct ItemHold {
    qint64 id;
    ~ItemHold() { activeItems().remove(id); }
};

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const {
        reply->disconnect();
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

std::optional<QSslConfiguration> tlsFor(const QString &caCertificateFile) {
    if (caCertificateFile.isEmpty())
        return std::nullopt;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caCertificateFile, QSsl::Pem);
    if (extra.isEmpty())
        throw LexoriaError(
            QStringLiteral("No certificate could be read from \"%1\".").arg(caCertificateFile));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    return configuration;
}

// The reason of a failed transfer without its address: links may carry access signatures.
// Only the transfer time-out aborts these replies.
HttpError transferError(const QNetworkReply &reply) {
    return HttpError(net::errorKind(reply.error(), true, HttpError::Kind::ReceiveTimeout),
                     net::errorName(reply.error()));
}

std::optional<int> statusOf(const QNetworkReply &reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool isSuccess(std::optional<int> status) {
    return status && *status >= 200 && *status <= 299;
}

// The Content-Length of the final response. After a redirect Qt 6.4 keeps the headers of the
// earlier responses too ("0, 4096"), so the last value is the one that counts.
std::optional<qint64> announcedLength(const QNetworkReply &reply) {
    const QByteArray values = reply.rawHeader("Content-Length");
    if (values.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 length = values.split(',').last().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(length) : std::nullopt;
}

} // namespace

struct BackgroundDownloadService::Run {
    qint64 projectId = 0;
    DownloadStatus status = DownloadStatus::Downloading;
    Options options;
    std::optional<QSslConfiguration> tls;
    std::unique_ptr<QNetworkAccessManager> manager;
};

struct BackgroundDownloadService::Batch {
    QList<DownloadRecord> records;
    qsizetype next = 0;
    int takenUp = 0;
    std::exception_ptr firstError;
};

void BackgroundDownloadService::setDefaultOptions(const Options &options) {
    defaults() = options;
}

BackgroundDownloadService::Options BackgroundDownloadService::defaultOptions() {
    return defaults();
}

BackgroundDownloadService::BackgroundDownloadService(qint64 projectId, DownloadStatus status, QObject *parent)
    : BackgroundDownloadService(projectId, status, defaults(), parent) {}

BackgroundDownloadService::BackgroundDownloadService(qint64 projectId, DownloadStatus status,
                                                     const Options &options, QObject *parent)
    : QObject(parent), m_run(std::make_shared<Run>()) {
    m_run->projectId = projectId;
    m_run->status = status;
    m_run->options = options;
    m_run->tls = tlsFor(options.caCertificateFile);
    // A client of its own: no base address, no bearer header, no overlay, no toast.
    m_run->manager = std::make_unique<QNetworkAccessManager>();
}

BackgroundDownloadService::~BackgroundDownloadService() = default;

qint64 BackgroundDownloadService::projectId() const {
    return m_run->projectId;
}

DownloadStatus BackgroundDownloadService::status() const {
    return m_run->status;
}

QSet<QString> BackgroundDownloadService::activeDownloadKeys() {
    return activeKeys();
}

QSet<qint64> BackgroundDownloadService::activeDownloadItemIds() {
    return activeItems();
}

QCoro::Task<int> BackgroundDownloadService::startDownloadFromLocalDb() {
    std::shared_ptr<Run> run = m_run; // the run outlives this object if need be
    const std::optional<qint64> userId = StorageService::getSpInt(prefkey::userId);
    if (!userId)
        co_return 0;
    const QString key = QStringLiteral("%1:%2:%3").arg(*userId).arg(run->projectId).arg(int(run->status));
    if (activeKeys().contains(key))
        co_return 0;
    activeKeys().insert(key);
    KeyHold hold{key};

    int taken = 0;
    if (run->status == DownloadStatus::Downloading) {
        auto pending = downloadPendingQueue(run, *userId);
        taken = co_await pending;
    } else {
        auto once = downloadCurrentStatusOnce(run, *userId);
        taken = co_await once;
    }
    co_return taken;
}

QCoro::Task<int> BackgroundDownloadService::downloadCurrentStatusOnce(std::shared_ptr<Run> run,
                                                                      qint64 userId) {
    auto read =
        DownloadDatabase::instance().getDownloadsByUserIdAndStatus(userId, run->projectId, run->status);
    QList<DownloadRecord> records = co_await read;
    if (records.isEmpty())
        co_return 0;
    auto batch = downloadBatch(run, std::move(records));
    const int taken = co_await batch;
    co_return taken;
}

QCoro::Task<int> BackgroundDownloadService::downloadPendingQueue(std::shared_ptr<Run> run, qint64 userId) {
    int total = 0;
    int emptyReads = 0;
    for (;;) {
        auto read =
            DownloadDatabase::instance().getDownloadsByUserIdAndStatus(userId, run->projectId, run->status);
        const QList<DownloadRecord> records = co_await read;
        if (records.isEmpty()) {
            if (emptyReads >= 3)
                co_return total;
            ++emptyReads;
            auto wait = lexoria::preciseSleep(run->options.pendingPollMs);
            co_await wait;
            continue;
        }
        QList<DownloadRecord> kept;
        for (const DownloadRecord &record : records) {
            if (!activeItems().contains(record.id))
                kept.append(record);
        }
        if (kept.isEmpty()) {
            // Records of another run are waited for, not counted as empty reads.
            auto wait = lexoria::preciseSleep(run->options.pendingPollMs);
            co_await wait;
            continue;
        }
        auto batch = downloadBatch(run, std::move(kept));
        total += co_await batch;
        emptyReads = 0;
    }
}

QCoro::Task<int> BackgroundDownloadService::downloadBatch(std::shared_ptr<Run> run,
                                                          QList<DownloadRecord> records) {
    auto batch = std::make_shared<Batch>();
    batch->records = std::move(records);
    const qsizetype workers = std::min<qsizetype>(parallelDownloads, batch->records.size());
    std::vector<QCoro::Task<>> running;
    running.reserve(workers);
    for (qsizetype i = 0; i < workers; ++i)
        running.push_back(batchWorker(run, batch));
    for (auto &worker : running)
        co_await worker;
    if (batch->firstError)
        std::rethrow_exception(batch->firstError);
    co_return batch->takenUp;
}

QCoro::Task<> BackgroundDownloadService::batchWorker(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch) {
    try {
        while (batch->next < batch->records.size()) {
            DownloadRecord record = batch->records.at(batch->next++);
            auto item = downloadDbItem(run, std::move(record));
            if (co_await item)
                ++batch->takenUp;
        }
    } catch (...) {
        // Ends this worker only; the others finish the remaining rows first.
        if (!batch->firstError)
            batch->firstError = std::current_exception();
    }
}

QCoro::Task<bool> BackgroundDownloadService::downloadDbItem(std::shared_ptr<Run> run, DownloadRecord record) {
    const qint64 id = record.id;
    if (activeItems().contains(id))
        co_return false;
    activeItems().insert(id);
    ItemHold hold{id};
    DownloadDatabase &db = DownloadDatabase::instance();

    bool failed = false;
    try {
        if (run->status != DownloadStatus::Downloading) {
            auto write = db.updateStatus(id, DownloadStatus::Downloading);
            co_await write;
        }
        const QString folder = record.folder;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(record.json.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw TypeError(QStringLiteral("the stored PDF file object is not a JSON object"));
        const QJsonObject pdfFile = document.object();
        const QString address = naming::jsonText(pdfFile.value(QStringLiteral("linkUrl")));

        const QString fileName = naming::reportFileName(pdfFile, naming::Variant::DownloadService);
        if (fileName != record.fileName) {
            auto write = db.updateDownloadPath(id, fileName);
            co_await write;
        }

        if (!address.isEmpty() && !folder.isEmpty()) {
            files::createFolder(folder);
            auto download = downloadSinglePdf(run, address, fileName, folder);
            co_await download;
            auto write = db.updateStatus(id, DownloadStatus::Completed);
            co_await write;
        } else {
            qWarning().noquote() << "download" << id << "has no address or no folder";
            auto write = db.updateStatus(id, DownloadStatus::Failed);
            co_await write;
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "download" << id << "failed:" << QString::fromUtf8(e.what());
        failed = true;
    }
    if (failed) {
        // A failure of this write ends the worker (the hold releases the id).
        auto write = db.updateStatus(id, DownloadStatus::Failed);
        co_await write;
    }
    co_return true;
}

QCoro::Task<> BackgroundDownloadService::downloadSinglePdf(std::shared_ptr<Run> run, QString address,
                                                           QString fileName, QString folder) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw HttpError(HttpError::Kind::Unknown, QStringLiteral("not an http(s) address"));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    // An idle transfer is what a receive or send time-out catches.
    request.setTransferTimeout(std::min(run->options.receiveTimeoutSec, run->options.sendTimeoutSec) * 1000);
    if (run->tls)
        request.setSslConfiguration(*run->tls);
    // Uncompressed, so the announced length is the length of the file.
    request.setRawHeader("Accept-Encoding", "identity");

    const QString target = naming::targetPath(folder, fileName);
    // The body goes to a temporary file beside the target, which takes the final name only
    // once it is complete: an old good file survives a failure, a part never looks finished.
    // Creating that file and committing it (a flush to disk and a rename) can block, so both
    // run on the file pool; the event loop meanwhile keeps reading the other transfers.
    QSaveFile file(target);
    std::optional<QFuture<bool>> opening;
    bool opened = false;
    qint64 written = 0;
    std::optional<qint64> announced; // the length of the response whose body is written
    std::optional<FileError> writeError;

    ReplyPtr reply(run->manager->get(request));
    reply->setReadBufferSize(kReadBufferBytes);
    QNetworkReply *raw = reply.get();
    // Tells the end of the opening; deleted with this frame, so no late call reaches drain.
    const auto openWatcher = std::make_unique<QFutureWatcher<bool>>();
    std::function<void()> drain;
    drain = [&, raw] {
        if (writeError)
            return;
        if (!isSuccess(statusOf(*raw))) {
            raw->readAll(); // an error page or a redirect body is not the file
            return;
        }
        if (!opened) {
            if (!opening) {
                // Until the file is open the reply keeps the data, up to its read buffer.
                opening = QtConcurrent::run(&filePool(), [&file] { return file.open(QIODevice::WriteOnly); });
                QObject::connect(openWatcher.get(), &QFutureWatcher<bool>::finished, openWatcher.get(),
                                 [&drain] { drain(); });
                openWatcher->setFuture(*opening);
                return;
            }
            if (!opening->isFinished())
                return;
            if (!opening->result()) {
                writeError = FileError(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
                raw->abort();
                return;
            }
            opened = true;
            announced = announcedLength(*raw);
        }
        while (raw->bytesAvailable() > 0) {
            const QByteArray chunk = raw->read(kWriteChunkBytes);
            if (file.write(chunk) != chunk.size()) {
                writeError = FileError(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
                raw->abort();
                return;
            }
            written += chunk.size();
        }
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    if (!raw->isFinished()) {
        co_await raw;
    }
    if (opening && !opening->isFinished()) {
        QFuture<bool> pending = *opening;
        co_await pending;
    }
    drain();

    if (writeError) {
        file.cancelWriting();
        throw *writeError;
    }
    const std::optional<int> status = statusOf(*raw);
    if (raw->error() != QNetworkReply::NoError || !isSuccess(status)) {
        if (opened)
            file.cancelWriting();
        if (status && !isSuccess(status))
            throw HttpError(HttpError::Kind::BadResponse, QStringLiteral("HTTP status %1").arg(*status),
                            *status);
        throw transferError(*raw);
    }
    // A connection closed mid-body is not always reported as an error: the length decides.
    if (announced && *announced != written) {
        file.cancelWriting();
        throw HttpError(HttpError::Kind::ConnectionError,
                        QStringLiteral("the body ended after %1 of %2 bytes").arg(written).arg(*announced));
    }
    if (!opened) { // an empty body still makes the file
        QFuture<bool> openEmpty = QtConcurrent::run(&filePool(), [&file] { return file.open(QIODevice::WriteOnly); });
        const bool ok = co_await openEmpty;
        if (!ok)
            throw FileError(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
    }
    QFuture<bool> commit = QtConcurrent::run(&filePool(), [&file] { return file.commit(); });
    const bool committed = co_await commit;
    if (!committed)
        throw FileError(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
}

void BackgroundDownloadService::startDetached(qint64 projectId, DownloadStatus status) {
    startDetached(projectId, status, defaults());
}

void BackgroundDownloadService::startDetached(qint64 projectId, DownloadStatus status,
                                              const Options &options) {
    BackgroundDownloadService *service = nullptr;
    try {
        service = new BackgroundDownloadService(projectId, status, options);
    } catch (const std::exception &e) {
        qWarning().noquote() << "download run could not start:" << QString::fromUtf8(e.what());
        return;
    }
    lexoria::detach(runAndDispose(service), "download run");
}

QCoro::Task<int> BackgroundDownloadService::runAndDispose(BackgroundDownloadService *service) {
    std::unique_ptr<BackgroundDownloadService, void (*)(BackgroundDownloadService *)> owner(
        service, [](BackgroundDownloadService *s) { s->deleteLater(); });
    auto run = service->startDownloadFromLocalDb();
    const int taken = co_await run;
    qDebug().noquote() << "download run for project" << service->projectId() << "status"
                       << int(service->status()) << "took up" << taken;
    co_return taken;
}
