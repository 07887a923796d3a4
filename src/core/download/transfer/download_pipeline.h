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
class DownloadPipeline : public std::enable_shared_from_this<DownloadPipeline> {
public:
    struct Mark {
        qint64 id = 0;
        std::optional<DownloadFailure> failure; // none: completed, its file is durable
    };
    // Writes the marks of one group (in one transaction where it can); a throw is the run's error.
    using MarkGroup = std::function<QCoro::Task<>(QList<Mark>)>;

    // Records handed in and not marked yet, at most; a slot waits for room beyond that.
    static constexpr int backlogLimit = 256;

    static std::shared_ptr<DownloadPipeline> create(MarkGroup markGroup);
    ~DownloadPipeline();

    // Waits for room in the backlog, transfers, and hands the outcome on; returns once the
    // body is in (or the transfer failed): the caller's slot is free again.
    QCoro::Task<> fetch(qint64 id, transfer::Request request);
    // A record that failed before any transfer; marked with the next group.
    void fail(qint64 id, DownloadFailure failure);
    // Waits until every record handed in is marked; throws the first error of a mark write.
    QCoro::Task<> finish();

    int unmarked() const;

private:
    explicit DownloadPipeline(MarkGroup markGroup);
    struct Impl;
    void queueMarks(QList<Mark> marks);
    static QCoro::Task<> markLoop(std::shared_ptr<DownloadPipeline> self);
    std::unique_ptr<Impl> d;
};
