#pragma once

#include "core/download/transfer/download_failure.h"
#include "core/download/transfer/transfer_client.h"

#include <QCoroTask>
#include <QList>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

// The road of a record's body after its slot: transfer -> backlog -> durable group commit ->
// grouped status marks. A caller's slot is free as soon as the body is in; committing and
// marking run behind the slots, so every slot can go on with the next record at once. Lives on
// the thread that uses it (the UI thread); keep it in a shared_ptr while its tasks run.
//
// A transfer that fails in a way waiting can mend is tried again after a growing, jittered wait
// (or the server's Retry-After, capped), holding no transfer slot while it waits; the record
// stays unmarked ("下载中") until its last try, so finish() waits for it too.
class DownloadPipeline : public std::enable_shared_from_this<DownloadPipeline> {
public:
    struct Mark {
        qint64 id = 0;
        std::optional<DownloadFailure> failure; // none: completed, its file is durable
        // Of a completed record: the file's path and what the server said of it (empty
        // validators: the server sent none).
        QString file;
        transfer::Validators validators;
        // The teacher's changed file was kept; a newer copy of the server's went to
        // newVersionFile (empty: none was needed).
        bool keptLocal = false;
        QString newVersionFile;
    };
    // Writes the marks of one group (in one transaction where it can); a throw is the run's error.
    using MarkGroup = std::function<QCoro::Task<>(QList<Mark>)>;

    // Records handed in and not marked yet, at most; a slot waits for room beyond that.
    static constexpr int backlogLimit = 256;

    struct Settings {
        // Transfers running at once, first tries and retries together.
        int transfers = 6;
        // The waits before the second, third, ... try; its size is the number of retries.
        QList<int> retryDelaysMs = {2000, 8000, 30000};
        // A server's Retry-After is honoured up to this.
        int maxRetryAfterMs = 120000;
    };

    static std::shared_ptr<DownloadPipeline> create(MarkGroup markGroup);
    static std::shared_ptr<DownloadPipeline> create(MarkGroup markGroup, Settings settings);
    ~DownloadPipeline();

    // Waits for room in the backlog, transfers, and hands the outcome on; returns once the
    // body is in (or the transfer failed): the caller's slot is free again.
    QCoro::Task<> fetch(qint64 id, transfer::Request request);
    // A record that failed before any transfer; marked with the next group.
    void fail(qint64 id, DownloadFailure failure);
    // Waits until every record handed in is marked; throws the first error of a mark write,
    // or a LexoriaError with the reason of a failure that ended the run (runEndedBy).
    QCoro::Task<> finish();

    // The teacher stopped the run: transfers under way end (leaving no file), nothing new
    // starts, and records not yet in are left unmarked (pending). Bodies already in are still
    // made durable and marked, so finish() returns once those are written.
    void stop();
    bool stopped() const;
    // A mark write failed: finish() will throw it; nothing new should be handed in.
    bool markFailed() const;
    // A transfer failed in a way every record would (DownloadFailure::endsRun: the proxy cannot
    // be reached): the pipeline stopped as stop() does, the records not in stay pending and
    // none is marked failed for it.
    std::optional<DownloadFailure> runEndedBy() const;

    int unmarked() const;
    // Records waiting for their next try.
    int waitingForRetry() const;

    // The wait before try number `tries + 1` after `tries` tries: the schedule's step with up to
    // a quarter of jitter either way (spread, in [-1, 1], picks where: -1 a quarter shorter, 1 a
    // quarter longer), or the server's Retry-After when that is longer (capped).
    static int retryDelayMs(const Settings &settings, int tries, qint64 retryAfterSeconds, double spread);

private:
    DownloadPipeline(MarkGroup markGroup, Settings settings);
    struct Impl;
    void queueMarks(QList<Mark> marks);
    // A record handed in that leaves unmarked (the run stopped).
    void release();
    static QCoro::Task<> markLoop(std::shared_ptr<DownloadPipeline> self);
    // One try under a transfer slot; a transient failure with tries left schedules the next.
    static QCoro::Task<> transferOnce(std::shared_ptr<DownloadPipeline> self, qint64 id,
                                      transfer::Request request, int tries);
    static QCoro::Task<> retryLater(std::shared_ptr<DownloadPipeline> self, qint64 id,
                                    transfer::Request request, int tries, int delayMs);
    std::unique_ptr<Impl> d;
};
