/*
 * Takes records through transfer, commit and status mark as QCoro coroutines that share one Impl
 * on one thread, so plain counters and wait lists do without locks. fetch() admits a record by
 * counting it in unmarked, transferOnce() runs it under a transfer slot, and a received body goes
 * to the committer, whose outcomes come back as marks for markLoop() to write in groups. The count
 * falls again when a group has been written, or through release() when a stopped run leaves the
 * record pending. finish() waits for the count to reach zero, so a path that forgot to lower it
 * would hang the run.
 */
#include "core/download/transfer/download_pipeline.h"

#include "core/download/transfer/group_committer.h"
#include "core/errors.h"
#include "core/utils/async.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

namespace {

// Coroutines of one thread waiting for a change; wakeAll() resumes them in order.
class Waiters {
public:
    // Always suspends, so callers test their condition first and test it again in a loop after
    // waking: an earlier waiter may have taken what was freed.
    auto wait() {
        struct Awaiter {
            Waiters &waiters;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { waiters.m_handles.push_back(handle); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
    void wakeAll() {
        // The list is emptied before anyone resumes, because a resumed coroutine may wait again at
        // once; its new handle then stays for the next wake instead of changing the vector being
        // walked.
        const auto handles = std::exchange(m_handles, {});
        for (auto handle : handles)
            handle.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_handles;
};

} // namespace

struct DownloadPipeline::Impl {
    MarkGroup markGroup;
    Settings settings;
    int freeTransfers = 0;
    QSet<qint64> waitingForRetry; // records between two tries
    // Set by stop(): every transfer under way ends, nothing new starts.
    std::shared_ptr<std::atomic_bool> stopping = std::make_shared<std::atomic_bool>(false);
    Waiters transferFreed;
    QObject context;                           // where the committer's groups arrive
    std::unique_ptr<GroupCommitter> committer; // stops before context goes
    QList<Mark> toMark;
    // The marks of the bodies on their way through the committer, by record.
    QHash<qint64, Mark> committing;
    // Records admitted and neither marked nor released; fetch() holds new ones back by it and
    // finish() waits for zero.
    int unmarked = 0;
    bool marking = false;
    std::exception_ptr firstError;
    // The failure that ended the run for every record (the proxy cannot be reached).
    std::optional<DownloadFailure> runEnd;
    Waiters room;
    Waiters drained;
};

DownloadPipeline::DownloadPipeline(MarkGroup markGroup, Settings settings) : d(std::make_unique<Impl>()) {
    d->markGroup = std::move(markGroup);
    d->settings = std::move(settings);
    // With no slot at all, transferOnce() would wait until the run is stopped, so a setting of 0
    // or less counts as 1.
    d->freeTransfers = std::max(1, d->settings.transfers);
}

DownloadPipeline::~DownloadPipeline() = default;

// Marks whatever has come in since the previous group was written, until nothing is left:
// groups form by themselves, and nobody waits on a timer.
QCoro::Task<> DownloadPipeline::markLoop(std::shared_ptr<DownloadPipeline> self) {
    Impl *d = self->d.get();
    while (!d->toMark.isEmpty()) {
        const QList<Mark> group = std::exchange(d->toMark, {});
        try {
            auto writing = d->markGroup(group);
            co_await writing;
        } catch (...) {
            // Later groups are still written after a failed one; the first error is kept for
            // finish().
            if (!d->firstError)
                d->firstError = std::current_exception();
        }
        // Lowered after a failed write too, otherwise finish() would never return.
        d->unmarked -= int(group.size());
        d->room.wakeAll();
        if (d->unmarked == 0)
            d->drained.wakeAll();
    }
    d->marking = false;
}

void DownloadPipeline::queueMarks(QList<Mark> marks) {
    d->toMark += std::move(marks);
    if (d->marking)
        return;
    // Set before the loop starts, since a QCoro task runs at once up to its first suspension.
    // Marks queued while a group is being written just join toMark, which the running loop looks
    // at again.
    d->marking = true;
    lexoria::detach(markLoop(shared_from_this()), "download marks");
}

std::shared_ptr<DownloadPipeline> DownloadPipeline::create(MarkGroup markGroup) {
    return create(std::move(markGroup), Settings{});
}

std::shared_ptr<DownloadPipeline> DownloadPipeline::create(MarkGroup markGroup, Settings settings) {
    std::shared_ptr<DownloadPipeline> pipeline(new DownloadPipeline(std::move(markGroup), std::move(settings)));
    std::weak_ptr<DownloadPipeline> weak = pipeline;
    Impl *d = pipeline->d.get();
    // The pipeline owns the committer, so the callback holds a weak pointer; a shared one would be
    // a cycle that keeps both alive.
    d->committer =
        std::make_unique<GroupCommitter>(&d->context, [weak](QList<GroupCommitter::Outcome> outcomes) {
            const std::shared_ptr<DownloadPipeline> self = weak.lock();
            if (!self)
                return;
            QList<Mark> marks;
            marks.reserve(outcomes.size());
            for (const GroupCommitter::Outcome &outcome : outcomes) {
                Mark mark = self->d->committing.take(qint64(outcome.token));
                mark.failure = outcome.failure;
                marks.append(std::move(mark));
            }
            self->queueMarks(std::move(marks));
        });
    return pipeline;
}

// An id must not be handed in again while it is unmarked: committing and waitingForRetry hold one
// entry per id.
QCoro::Task<> DownloadPipeline::fetch(qint64 id, transfer::Request request) {
    const std::shared_ptr<DownloadPipeline> self = shared_from_this();
    // Example: at 256 unmarked, a written group of 10 leaves 246; ten waiters go on and the
    // eleventh finds 256 again and waits.
    while (d->unmarked >= backlogLimit && !stopped()) {
        auto room = d->room.wait();
        co_await room;
    }
    // Not counted yet, so there is nothing to release.
    if (stopped())
        co_return;
    ++d->unmarked;
    request.stop = d->stopping;
    auto first = transferOnce(self, id, std::move(request), 1);
    co_await first;
}

QCoro::Task<> DownloadPipeline::transferOnce(std::shared_ptr<DownloadPipeline> self, qint64 id,
                                             transfer::Request request, int tries) {
    Impl *d = self->d.get();
    while (d->freeTransfers == 0 && !self->stopped()) {
        auto freed = d->transferFreed.wait();
        co_await freed;
    }
    if (self->stopped()) {
        self->release();
        co_return;
    }
    --d->freeTransfers;
    QFuture<transfer::Result> transferring = transfer::TransferClient::instance().fetch(request);
    co_await transferring;
    transfer::Result result = transferring.result();
    // The slot is given back before the outcome is handled, so committing, marking and retry waits
    // hold none.
    ++d->freeTransfers;
    d->transferFreed.wakeAll();
    const Mark completed{id, std::nullopt, request.target, result.validators, result.keptLocal, result.newVersionFile};
    // Tested before stopped(), so a body that is already in is still committed and marked after a
    // stop.
    if (result.body) {
        // Stored before commit(), because the outcome carries just the token and the callback
        // takes the rest of the mark from here.
        d->committing.insert(id, completed);
        d->committer->commit(quint64(id), std::move(result.body));
        co_return;
    }
    if (result.unchanged) {
        // Kept only while the file is still there (the teacher's changed one at any length);
        // otherwise it is fetched whole.
        const QFileInfo kept(request.target);
        if (kept.isFile() && (result.keptLocal || kept.size() == result.validators.length)) {
            self->queueMarks({completed});
            co_return;
        }
        request.known = {};
        // Passes tries unchanged, so the whole fetch does not use up a retry; it is awaited, which
        // keeps the caller's slot taken until it ends.
        auto whole = transferOnce(self, id, std::move(request), tries);
        co_await whole;
        co_return;
    }
    if (self->stopped()) {
        self->release(); // cut short or failed as the run stopped: it stays pending
        co_return;
    }
    DownloadFailure failure = result.failure.value_or(DownloadFailure::of(DownloadFailure::Kind::Network));
    if (failure.endsRun()) {
        // Not this record's fault: said once for the run, which stops; the record stays pending.
        if (!d->runEnd) {
            qCInfo(lcTransfer).noquote() << "the run ends:" << failure.reasonText();
            // Set before release(), which may resume finish() on the spot, and that reads runEnd.
            d->runEnd = failure;
        }
        self->stop();
        self->release();
        co_return;
    }
    // With the three default delays, tries 1 to 3 lead to another try and a failure of try 4 is
    // marked.
    if (failure.isTransient() && tries <= d->settings.retryDelaysMs.size()) {
        // Records that failed together do not come back together.
        const double spread = QRandomGenerator::global()->generateDouble() * 2 - 1;
        const int delay = retryDelayMs(d->settings, tries, result.retryAfterSeconds, spread);
        qCDebug(lcTransfer).noquote() << "record" << id << "try" << tries << "failed:" << failure.reasonText()
                                      << "; next try in" << delay << "ms";
        // Detached so that fetch() returns now; the record stays counted in unmarked during the
        // wait.
        lexoria::detach(retryLater(self, id, std::move(request), tries + 1, delay), "download retry");
        co_return;
    }
    failure.tries = tries;
    self->queueMarks({Mark{id, failure}});
}

QCoro::Task<> DownloadPipeline::retryLater(std::shared_ptr<DownloadPipeline> self, qint64 id,
                                           transfer::Request request, int tries, int delayMs) {
    Impl *d = self->d.get();
    d->waitingForRetry.insert(id);
    auto waiting = lexoria::preciseSleep(delayMs);
    co_await waiting;
    // A stop meanwhile has released the record already.
    if (!d->waitingForRetry.remove(id))
        co_return;
    auto next = transferOnce(self, id, std::move(request), tries);
    co_await next;
}

// With the default settings, tries 2 and spread 0.5 give 8000 + 2000 * 0.5 = 9000 ms. A
// Retry-After of 60 s raises that to 60000 ms, one of 300 s to the cap of 120000 ms; a shorter one
// than the schedule changes nothing.
int DownloadPipeline::retryDelayMs(const Settings &settings, int tries, qint64 retryAfterSeconds, double spread) {
    const QList<int> &steps = settings.retryDelaysMs;
    const int step = steps.isEmpty() ? 0 : steps.at(std::clamp<qsizetype>(tries - 1, 0, steps.size() - 1));
    const int jitter = step / 4;
    int delay = step + int(std::lround(std::clamp(spread, -1.0, 1.0) * jitter));
    if (retryAfterSeconds > 0) {
        // Bounding the seconds first keeps the multiplication from overflowing on a huge value;
        // the + 1 makes up for the division rounding down, so the cap itself is still reached.
        const qint64 asked = std::min<qint64>(retryAfterSeconds, settings.maxRetryAfterMs / 1000 + 1) * 1000;
        delay = std::max<qint64>(delay, std::min<qint64>(asked, settings.maxRetryAfterMs));
    }
    return delay;
}

int DownloadPipeline::waitingForRetry() const {
    return int(d->waitingForRetry.size());
}

void DownloadPipeline::stop() {
    if (stopped())
        return;
    d->stopping->store(true);
    // Records waiting for their next try stay pending; nobody waits for them any more.
    const qsizetype waiting = d->waitingForRetry.size();
    // Cleared before releasing: a sleeping retryLater() finds its id gone and ends without
    // releasing the record a second time.
    d->waitingForRetry.clear();
    for (qsizetype i = 0; i < waiting; ++i)
        release();
    // The flag is already set, so those waiting for a transfer slot release their record and those
    // waiting for room return uncounted.
    d->transferFreed.wakeAll();
    d->room.wakeAll();
}

bool DownloadPipeline::markFailed() const {
    return d->firstError != nullptr;
}

std::optional<DownloadFailure> DownloadPipeline::runEndedBy() const {
    return d->runEnd;
}

bool DownloadPipeline::stopped() const {
    return d->stopping->load();
}

void DownloadPipeline::release() {
    --d->unmarked;
    d->room.wakeAll();
    if (d->unmarked == 0)
        d->drained.wakeAll();
}

void DownloadPipeline::fail(qint64 id, DownloadFailure failure) {
    // Does not wait for room, so failures may take the count above backlogLimit.
    ++d->unmarked;
    queueMarks({Mark{id, failure}});
}

QCoro::Task<> DownloadPipeline::finish() {
    const std::shared_ptr<DownloadPipeline> self = shared_from_this();
    // A loop, since a coroutine woken earlier may have handed in another record.
    while (d->unmarked > 0) {
        auto drained = d->drained.wait();
        co_await drained;
    }
    // A mark error comes before runEnd and is cleared as it is thrown, so markFailed() is false
    // afterwards; runEnd stays set.
    if (d->firstError)
        std::rethrow_exception(std::exchange(d->firstError, nullptr));
    if (d->runEnd)
        throw LexoriaError(d->runEnd->reasonText());
}

int DownloadPipeline::unmarked() const {
    return d->unmarked;
}
