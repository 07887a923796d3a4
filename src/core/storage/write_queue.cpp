#include "core/storage/write_queue.h"

#include "core/errors.h"
#include "core/utils/async.h"
#include "core/utils/log.h"

#include <chrono>
#include <utility>

struct WriteQueue::DbTask {
    Action action;
    QVariant value;
    OneShotEvent done; // the pending result handed to the submitter
};

namespace {

bool isBusyError(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return WriteQueue::isSqliteBusyError(e);
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<QVariant> WriteQueue::enqueue(Action action, DbTaskPriority priority) {
    auto task = std::make_shared<DbTask>();
    task->action = std::move(action);
    const int position = static_cast<int>(priority);
    m_queues[position <= 0 ? 0 : position == 1 ? 1 : 2].push_back(task);
    startWriteWorkers();
    // Nothing below touches `this`: the shared task alone carries the result back.
    co_await task->done;
    co_return std::move(task->value);
}

QCoro::Task<> WriteQueue::landed() {
    std::vector<std::shared_ptr<DbTask>> before = m_underWay;
    for (const auto &queue : m_queues)
        before.insert(before.end(), queue.begin(), queue.end());
    for (const std::shared_ptr<DbTask> &task : before) {
        try {
            co_await task->done;
        } catch (...) {
            // A failed write has landed too; its submitter hears of the failure.
        }
    }
}

int WriteQueue::queuedCount() const {
    return static_cast<int>(m_queues[0].size() + m_queues[1].size() + m_queues[2].size());
}

void WriteQueue::startWriteWorkers() {
    while (m_running < maxWorkers && queuedCount() > 0) {
        ++m_running;
        // Eager: the worker takes its first task before this call returns, so the loop
        // never starts more workers than there are queued tasks.
        runWriteWorker();
    }
}

QCoro::Task<> WriteQueue::runWriteWorker() {
    while (auto task = dequeueNextTask()) {
        // Stored before it is awaited: GCC 12 may destroy temporaries of a co_await
        // expression twice.
        auto execution = executeWriteTask(std::move(task));
        co_await execution;
    }
    --m_running;
    startWriteWorkers();
}

std::shared_ptr<WriteQueue::DbTask> WriteQueue::dequeueNextTask() {
    for (auto &queue : m_queues) {
        if (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            m_underWay.push_back(task);
            return task;
        }
    }
    return nullptr;
}

QCoro::Task<> WriteQueue::executeWriteTask(std::shared_ptr<DbTask> task) {
    std::exception_ptr error;
    try {
        auto attempts = runWithWriteRetry(task);
        QVariant value = co_await attempts;
        task->value = std::move(value);
    } catch (...) {
        error = std::current_exception();
    }
    std::erase(m_underWay, task);
    // An ended write's action may hold a harvest's tens of thousands of rows: they are freed
    // on a worker, not on the UI thread this queue runs on.
    lexoria::releaseOnWorker(std::exchange(task->action, {}));
    task->done.set(error);
}

// Holds the task, not a copy of its action: this frame may end after the action was handed to
// a worker to be freed.
QCoro::Task<QVariant> WriteQueue::runWithWriteRetry(std::shared_ptr<DbTask> task) {
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr error;
        try {
            auto attempt = task->action();
            QVariant value = co_await attempt;
            co_return value;
        } catch (...) {
            error = std::current_exception();
        }
        if (!isBusyError(error) || attempt + 1 >= maxAttempts)
            std::rethrow_exception(error);
        qCDebug(lcWriteQueue).noquote() << "database locked; write tried again, attempt" << attempt + 2 << "of"
                                        << maxAttempts;
        auto wait = lexoria::preciseSleep((attempt + 1) * retryStepMs);
        co_await wait;
    }
}

bool WriteQueue::isSqliteBusyError(const std::exception &error) {
    if (const auto *own = dynamic_cast<const LexoriaError *>(&error))
        return isSqliteBusyError(own->text());
    return isSqliteBusyError(QString::fromUtf8(error.what()));
}

bool WriteQueue::isSqliteBusyError(const QString &errorText) {
    const QString text = errorText.toLower();
    for (const char *marker :
         {"database is locked", "database table is locked", "sqlite_busy", "sqlite_locked"}) {
        if (text.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}
