#include "core/download/background_download_service.h"

#include "core/errors.h"
#include "core/files/folders.h"
#include "core/files/report_naming.h"
#include "core/download/link_share.h"
#include "core/storage/download_events.h"
#include "core/storage/preferences.h"
#include "core/download/transfer/download_pipeline.h"
#include "core/utils/async.h"
#include "core/utils/log.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <list>
#include <optional>
#include <utility>

// Awaited calls are stored in locals first and no handler contains co_return: see the
// coroutine rules in docs/architecture.md.

namespace {

using Kind = DownloadFailure::Kind;
using Detail = DownloadFailure::Detail;


void checkCertificates(const QString &caCertificateFile) {
    if (!caCertificateFile.isEmpty() && QSslCertificate::fromPath(caCertificateFile, QSsl::Pem).isEmpty())
        throw LexoriaError(
            QStringLiteral("No certificate could be read from \"%1\".").arg(caCertificateFile));
}

// What a completed record says when the run kept the teacher's changed file.
QString keptLocalNote(const QString &newVersionFile) {
    const QString kept = QStringLiteral("本地文件已修改，已保留");
    if (newVersionFile.isEmpty())
        return kept;
    return kept + QStringLiteral("；新版已另存为“%1”").arg(QFileInfo(newVersionFile).fileName());
}

// Writes the outcome of every record of a group in one transaction; a failure is the run's error.
QCoro::Task<> markGroup(QList<DownloadPipeline::Mark> marks) {
    QList<DownloadDatabase::Statement> statements;
    statements.reserve(marks.size());
    for (const DownloadPipeline::Mark &mark : std::as_const(marks)) {
        QString reason;
        if (mark.failure) {
            reason = mark.failure->reasonText();
            qCWarning(lcDownload).noquote() << "download" << mark.id << "failed:" << reason;
        } else if (mark.keptLocal) {
            reason = keptLocalNote(mark.newVersionFile);
        }
        statements.append(DownloadDatabase::updateStatusAndReasonStatement(
            mark.id, mark.failure ? DownloadStatus::Failed : DownloadStatus::Completed, reason));
        // A completed file gets the validators it came with and what was written; a failure
        // leaves the earlier file and its validators.
        if (!mark.failure) {
            const transfer::Validators &v = mark.validators;
            statements.append(DownloadDatabase::storeValidatorsStatement(
                mark.id, {v.etag, v.lastModified, v.length, mark.file, v.modifiedMs, v.digest, mark.keptLocal}));
        }
    }
    auto writing = DownloadDatabase::instance().writeGroup(std::move(statements), DbTaskPriority::medium);
    co_await writing;
}

// The link as a transfer takes it; a failure when it is none a transfer could fetch.
std::optional<DownloadFailure> checkLink(const QString &address, QByteArray *encoded) {
    if (address.isEmpty())
        return DownloadFailure::of(Kind::BadLink, Detail::NoLink);
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return DownloadFailure::of(Kind::BadLink, Detail::UnsupportedScheme);
    if (!url.isValid() || url.host().isEmpty())
        return DownloadFailure::of(Kind::BadLink);
    *encoded = url.toEncoded();
    return std::nullopt;
}

} // namespace

struct BackgroundDownloadService::Run {
    qint64 projectId = 0;
    qint64 userId = 0;
    DownloadStatus status = DownloadStatus::Downloading;
    Options options;
    download::LinkShare share;
    std::shared_ptr<DownloadPipeline> pipeline;
    std::shared_ptr<download::RunClaim> claim; // held until the run ends
    bool stopping = false;
    int done = 0; // records marked
    int seen = 0; // records taken into batches
    // Records taken up and not marked yet: still pending in the history, so the run's next
    // reads must not take them again. (download::Runs keeps other runs of the project out.)
    QSet<qint64> inFlight;
    std::function<void(int, int)> progress;
};

struct BackgroundDownloadService::Batch {
    QList<DownloadRecord> records;
    QHash<qint64, DownloadDatabase::PdfValidators> validators; // of the records' files on disk
    qsizetype next = 0;
    int takenUp = 0;
    std::exception_ptr firstError;
    std::list<QCoro::Task<>> workers; // a list: awaited while more are added
    int running = 0;
    // The pending run tops its batch up with records that landed meanwhile, so the slots stay
    // busy while the harvest is still writing; the one-pass run works on what it read.
    bool refillable = false;
    bool refilling = false;
};

BackgroundDownloadService::BackgroundDownloadService(qint64 projectId, DownloadStatus status,
                                                     const Options &options, QObject *parent)
    : QObject(parent), m_run(std::make_shared<Run>()) {
    checkCertificates(options.caCertificateFile);
    m_run->projectId = projectId;
    m_run->status = status;
    m_run->options = options;
}

BackgroundDownloadService::~BackgroundDownloadService() = default;

qint64 BackgroundDownloadService::projectId() const {
    return m_run->projectId;
}

DownloadStatus BackgroundDownloadService::status() const {
    return m_run->status;
}

QCoro::Task<int> BackgroundDownloadService::startDownloadFromLocalDb() {
    std::shared_ptr<Run> run = m_run; // the run outlives this object if need be
    const std::optional<qint64> userId = preferences::userId();
    if (!userId)
        co_return 0;
    if (!run->claim)
        run->claim = download::RunClaim::take(*userId, run->projectId);
    if (!run->claim) {
        qCInfo(lcDownload).noquote() << "project" << run->projectId << "is downloading in another process";
        co_return 0;
    }
    run->userId = *userId;
    run->share = download::linkShareFor(run->options);
    DownloadPipeline::Settings settings;
    settings.transfers = run->share.transfers;
    settings.retryDelaysMs = run->options.retryDelaysMs;
    settings.maxRetryAfterMs = run->options.maxRetryAfterMs;
    std::weak_ptr<Run> weakRun = run; // the pipeline lives in the run
    run->pipeline = DownloadPipeline::create(
        [weakRun](QList<DownloadPipeline::Mark> marks) { return markAndCount(weakRun, std::move(marks)); },
        std::move(settings));
    if (run->stopping)
        run->pipeline->stop();

    int taken = 0;
    if (run->status == DownloadStatus::Downloading) {
        auto pending = downloadPendingQueue(run, *userId);
        const int fromQueue = co_await pending;
        taken = fromQueue;
    } else {
        auto once = downloadCurrentStatusOnce(run, *userId);
        const int fromOneRead = co_await once;
        taken = fromOneRead;
    }
    if (taken > 0)
        DownloadEvents::instance().announceRunEnded(run->projectId); // the window's desktop notice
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
    for (;;) {
        if (run->stopping)
            co_return total;
        // Every write queued so far has landed, so the read sees every record added until now.
        // Records added later come with a start of the pending run (Runs::startPending), which
        // follows this one: nothing is polled.
        auto landing = DownloadDatabase::instance().writeQueue().landed();
        co_await landing;
        auto read =
            DownloadDatabase::instance().getDownloadsByUserIdAndStatus(userId, run->projectId, run->status);
        QList<DownloadRecord> kept = co_await read;
        // In place: a first read of a large project holds tens of thousands of records.
        kept.removeIf([&run](const DownloadRecord &record) { return run->inFlight.contains(record.id); });
        if (kept.isEmpty())
            co_return total;
        auto batch = downloadBatch(run, std::move(kept));
        const int taken = co_await batch;
        total += taken;
    }
}

QCoro::Task<int> BackgroundDownloadService::downloadBatch(std::shared_ptr<Run> run,
                                                          QList<DownloadRecord> records) {
    auto batch = std::make_shared<Batch>();
    batch->records = std::move(records);
    run->seen += int(batch->records.size());
    auto knowing = DownloadDatabase::instance().validatorsOf(run->userId, run->projectId, run->status);
    QHash<qint64, DownloadDatabase::PdfValidators> known = co_await knowing;
    batch->validators = std::move(known);
    batch->refillable = run->status == DownloadStatus::Downloading;
    startWorkers(run, batch);
    for (auto worker = batch->workers.begin(); worker != batch->workers.end(); ++worker)
        co_await *worker;
    // A finished worker's frame holds the batch and the run until its task goes: without this
    // the batch, its records and the run would keep each other alive for good.
    batch->workers.clear();
    // The records of a large project's batch go off the UI thread.
    lexoria::releaseOnWorker(std::exchange(batch->records, {}), std::exchange(batch->validators, {}));
    // Every record taken up is marked before the batch counts as done.
    std::exception_ptr markError;
    try {
        auto finishing = run->pipeline->finish();
        co_await finishing;
    } catch (...) {
        markError = std::current_exception();
    }
    if (batch->firstError)
        std::rethrow_exception(batch->firstError);
    if (markError)
        std::rethrow_exception(markError);
    co_return batch->takenUp;
}

void BackgroundDownloadService::startWorkers(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch) {
    // Counted before any starts: a worker may run through its records before it first waits.
    const qsizetype starting =
        std::min<qsizetype>(run->share.transfers - batch->running, batch->records.size() - batch->next);
    for (qsizetype i = 0; i < starting; ++i) {
        ++batch->running;
        batch->workers.push_back(batchWorker(run, batch));
    }
}

QCoro::Task<> BackgroundDownloadService::batchWorker(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch) {
    try {
        for (;;) {
            // A mark that cannot be written ends the run: its records would only come back
            // unmarked and be fetched again and again. So does a proxy that cannot be reached
            // (the pipeline stopped itself): the records left stay pending.
            if (run->stopping || run->pipeline->stopped() || run->pipeline->markFailed())
                break;
            if (batch->next >= batch->records.size()) {
                if (!batch->refillable || batch->refilling)
                    break;
                batch->refilling = true;
                auto reading = refill(run, batch);
                const bool more = co_await reading;
                batch->refilling = false;
                if (!more) {
                    batch->refillable = false;
                    break;
                }
                startWorkers(run, batch);
                continue;
            }
            DownloadRecord record = batch->records.at(batch->next++);
            const DownloadDatabase::PdfValidators known = batch->validators.value(record.id);
            auto item = downloadDbItem(run, std::move(record), known);
            const bool takenUp = co_await item;
            if (takenUp)
                ++batch->takenUp;
        }
    } catch (...) {
        // Ends this worker only; the others finish the remaining records first.
        if (!batch->firstError)
            batch->firstError = std::current_exception();
        batch->refillable = false;
    }
    --batch->running;
}

QCoro::Task<bool> BackgroundDownloadService::refill(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch) {
    auto read =
        DownloadDatabase::instance().getDownloadsByUserIdAndStatus(run->userId, run->projectId, run->status);
    const QList<DownloadRecord> records = co_await read;
    bool added = false;
    for (const DownloadRecord &record : records) {
        if (!run->inFlight.contains(record.id)) {
            batch->records.append(record);
            ++run->seen;
            added = true;
        }
    }
    if (added) {
        auto knowing = DownloadDatabase::instance().validatorsOf(run->userId, run->projectId, run->status);
        const QHash<qint64, DownloadDatabase::PdfValidators> known = co_await knowing;
        batch->validators.insert(known);
    }
    co_return added;
}

QCoro::Task<bool> BackgroundDownloadService::downloadDbItem(std::shared_ptr<Run> run, DownloadRecord record,
                                                            DownloadDatabase::PdfValidators known) {
    const qint64 id = record.id;
    if (run->inFlight.contains(id))
        co_return false;
    run->inFlight.insert(id); // released when its mark has been written
    DownloadDatabase &db = DownloadDatabase::instance();

    std::optional<DownloadFailure> failure;
    transfer::Request request;
    QString fileName;
    try {
        if (run->status != DownloadStatus::Downloading) {
            // Shows as downloading while it runs; the old reason goes.
            auto write = db.updateStatusAndReason(id, DownloadStatus::Downloading, QString());
            co_await write;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(record.json.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw TypeError(QStringLiteral("the stored PDF file object is not a JSON object"));
        const QJsonObject pdfFile = document.object();
        fileName = naming::fileNameForDownload(pdfFile, record.fileName);
        if (fileName != record.fileName) {
            auto write = db.updateDownloadPath(id, fileName);
            co_await write;
        }
        failure = checkLink(naming::jsonText(pdfFile.value(QStringLiteral("linkUrl"))), &request.url);
        if (!failure && record.folder.isEmpty())
            failure = DownloadFailure::of(Kind::IncompleteReport, Detail::NoFilePath); // no folder was made of it
        if (!failure) {
            try {
                files::createFolder(record.folder);
            } catch (const FileError &) {
                failure = DownloadFailure::of(Kind::FileWrite, Detail::FolderNotCreated);
            }
        }
        request.target = naming::targetPath(record.folder, fileName);
    } catch (const std::exception &e) {
        failure = DownloadFailure::fromException(e);
    }
    if (failure) {
        run->pipeline->fail(id, *failure);
        co_return true;
    }
    request.caCertificateFile = run->options.caCertificateFile;
    request.stallSeconds = run->options.stallTimeoutSec;
    request.timeLimitSeconds = std::min(run->options.receiveTimeoutSec, run->options.sendTimeoutSec);
    request.maxBodyBytes = run->options.maxBodyBytes;
    request.minBytesPerSecond = run->options.minBytesPerSecond;
    request.maxBytesPerSecond = qint64(run->share.maxKilobytesPerSecond) * 1024;
    // Validators describe the file they came with: a record now saved elsewhere is fetched whole.
    if (known.path == request.target)
        request.known = {known.etag, known.lastModified, known.length, known.modifiedMs, known.digest};
    request.keepChangedFile = !run->options.overwriteChangedFiles;
    request.newVersionPath = [folder = record.folder, fileName](int n) {
        return naming::targetPath(folder, naming::newVersionFileName(fileName, n));
    };
    auto fetching = run->pipeline->fetch(id, std::move(request));
    co_await fetching;
    co_return true;
}

void BackgroundDownloadService::holdClaim(std::shared_ptr<download::RunClaim> claim) {
    m_run->claim = std::move(claim);
}

void BackgroundDownloadService::stop() {
    m_run->stopping = true;
    if (m_run->pipeline)
        m_run->pipeline->stop();
}

bool BackgroundDownloadService::stopRequested() const {
    return m_run->stopping;
}

void BackgroundDownloadService::onProgress(std::function<void(int done, int total)> progress) {
    m_run->progress = std::move(progress);
}

QCoro::Task<> BackgroundDownloadService::markAndCount(std::weak_ptr<Run> weakRun,
                                                      QList<DownloadPipeline::Mark> marks) {
    QList<qint64> ids;
    ids.reserve(marks.size());
    for (const DownloadPipeline::Mark &mark : std::as_const(marks))
        ids.append(mark.id);
    std::exception_ptr error;
    try {
        auto writing = markGroup(std::move(marks));
        co_await writing;
    } catch (...) {
        error = std::current_exception();
    }
    if (const std::shared_ptr<Run> run = weakRun.lock()) {
        for (qint64 id : std::as_const(ids))
            run->inFlight.remove(id);
        if (!error) {
            run->done += int(ids.size());
            if (run->progress)
                run->progress(run->done, std::max(run->seen, run->done));
        }
    }
    if (error)
        std::rethrow_exception(error);
}
