/*
 * Runs one worker thread that turns queued bodies into named, flushed files. commit() appends
 * under the mutex and wakes the loop, which moves a batch out, releases the lock before the slow
 * disk work, and posts the outcomes to the context's thread. Bodies queued meanwhile wait for the
 * next batch.
 */
#include "core/download/transfer/group_committer.h"

#include <QFileInfo>
#include <QSet>

namespace {

// A group larger than this waits for the next round; the rest of the backlog keeps flowing.
constexpr size_t kMaxGroup = 512;

} // namespace

// The thread starts in the initializer list, so m_thread must stay the last member: loop() uses
// the mutex, condition and queue at once.
GroupCommitter::GroupCommitter(QObject *context, GroupHandler handler)
    : m_context(context), m_handler(std::move(handler)), m_thread([this] { loop(); }) {}

GroupCommitter::~GroupCommitter() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

void GroupCommitter::commit(quint64 token, std::shared_ptr<durable::PendingFile> body) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Item{token, std::move(body)});
    }
    m_wake.notify_one();
}

void GroupCommitter::loop() {
    for (;;) {
        std::vector<Item> group;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            while (!m_queue.empty() && group.size() < kMaxGroup) {
                group.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        QList<Outcome> outcomes = commitGroup(std::move(group));
        QMetaObject::invokeMethod(
            m_context, [handler = m_handler, outcomes = std::move(outcomes)] { handler(outcomes); },
            Qt::QueuedConnection);
    }
}

QList<GroupCommitter::Outcome> GroupCommitter::commitGroup(std::vector<Item> group) {
    // outcomes, files and errors share group's index, so a failed body keeps its slot.
    QList<Outcome> outcomes(qsizetype(group.size()));
    std::vector<durable::PendingFile *> files;
    files.reserve(group.size());
    for (const Item &item : group)
        files.push_back(item.body.get());
    const std::vector<int> errors = durable::syncAll(files);

    // Named only once the data is down; then the folders, so the names survive a crash too.
    QSet<QString> folders;
    QList<qsizetype> published;
    for (size_t i = 0; i < group.size(); ++i) {
        Outcome &outcome = outcomes[qsizetype(i)];
        outcome.token = group[i].token;
        // Read now: the pointer is null after the reset below, and the folder is still needed.
        const QString target = group[i].body->target();
        int error = errors[i];
        if (!error)
            error = group[i].body->publish();
        group[i].body.reset();
        if (error) {
            outcome.failure = DownloadFailure::fromErrno(error);
        } else {
            folders.insert(QFileInfo(target).absolutePath());
            published.append(qsizetype(i));
        }
    }
    // One errno stands for the whole set of folders, so every file named in this round is reported
    // failed, though it already has its final name; earlier failures keep their own error.
    if (const int error = durable::syncFolders(folders)) {
        for (const qsizetype i : std::as_const(published))
            outcomes[i].failure = DownloadFailure::fromErrno(error);
    }
    return outcomes;
}
