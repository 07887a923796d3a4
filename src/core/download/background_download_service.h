#pragma once

#include "core/download/download_options.h"
#include "core/download/run_claim.h"
#include "core/download/transfer/download_pipeline.h"
#include "core/storage/download_database.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

// Downloads the PDFs of one project's download records with one download status and writes
// each outcome back as the record's status (and, for a failure, its reason in error_msg).
// One object serves one start.
//
// Status 0 is the pending run: it reads the project's status-0 records again and again and
// ends at the fourth read in a row that finds none. Any other status is a one-pass run over
// the records that have that status when it starts.
//
// Six slots (or the teacher's share of the link) run transfers; a slot is free again as soon as
// its body is in, and a transfer that failed in a way waiting can mend is tried again later
// without holding a slot (DownloadPipeline). Checking, making
// the file durable and marking the record happen behind the slots (DownloadPipeline), so a
// record is marked completed only once its whole PDF is on the device under its final name.
//
// The run keeps its own state alive, so deleting the object during a run does not disturb the
// run. download::Runs owns the runs the window and the console start.
class BackgroundDownloadService : public QObject {
    Q_OBJECT
public:
    using Options = download::Options;
    // Transfers at once by default; the teacher's share of the link may set fewer.
    static constexpr int parallelDownloads = 6;

    // Throws LexoriaError when the extra certificate file holds no certificate.
    BackgroundDownloadService(qint64 projectId, DownloadStatus status, const Options &options,
                              QObject *parent = nullptr);
    ~BackgroundDownloadService() override;

    qint64 projectId() const;
    DownloadStatus status() const;

    // The number of records taken up (downloaded or failed); 0 when no "uId" is stored or
    // another process holds the project's claim. Fails only when a database read or a status
    // write fails. When it returns, every record it took up is marked (or, after stop(), left
    // pending) and its file (if any) is durable. One run of a project at a time in this process
    // is download::Runs' rule: start runs through it.
    QCoro::Task<int> startDownloadFromLocalDb();

    // The project's run claim, taken by the caller before (the harvest's); without one the run
    // takes it itself, and leaves at once while another process holds it.
    void holdClaim(std::shared_ptr<download::RunClaim> claim);

    // Ends the run soon: transfers under way stop and leave no file, records not yet in stay
    // pending, bodies already in are still made durable and marked. Safe to call at any time.
    void stop();
    bool stopRequested() const;
    // Told after each landed group of marks: records marked by this run, and records it has
    // taken into its batches so far (both grow while a pending run tops its batch up).
    void onProgress(std::function<void(int done, int total)> progress);


private:
    struct Run;
    struct Batch;

    static QCoro::Task<int> downloadCurrentStatusOnce(std::shared_ptr<Run> run, qint64 userId);
    static QCoro::Task<int> downloadPendingQueue(std::shared_ptr<Run> run, qint64 userId);
    static QCoro::Task<int> downloadBatch(std::shared_ptr<Run> run, QList<DownloadRecord> records);
    static void startWorkers(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch);
    static QCoro::Task<> batchWorker(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch);
    static QCoro::Task<bool> refill(std::shared_ptr<Run> run, std::shared_ptr<Batch> batch);
    static QCoro::Task<bool> downloadDbItem(std::shared_ptr<Run> run, DownloadRecord record,
                                            DownloadDatabase::PdfValidators known);
    static QCoro::Task<> markAndCount(std::weak_ptr<Run> run, QList<DownloadPipeline::Mark> marks);

    std::shared_ptr<Run> m_run;
};
