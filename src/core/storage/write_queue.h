#pragma once

#include <QCoroTask>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Order in which queued writes are served.
enum class DbTaskPriority { high = 0, medium = 1, low = 2 };

// The prioritised write queue: at most three writes under way, strictly by priority and
// first-in first-out within one, a write that meets a locked or busy database retried after
// 80, 160 and 240 ms. Knows nothing of SQL; runs on the UI thread's event loop.
class WriteQueue {
public:
    using Action = std::function<QCoro::Task<QVariant>()>;
    static constexpr int maxWorkers = 3;

    // Queues action and returns a task that completes with its value or its last error.
    // The action has been queued (and possibly started) before this returns.
    QCoro::Task<QVariant> enqueue(Action action, DbTaskPriority priority);
    int runningWorkers() const { return m_running; }
    int queuedCount() const;

    static bool isSqliteBusyError(const std::exception &error);
    static bool isSqliteBusyError(const QString &errorText);

private:
    struct DbTask;
    void startWriteWorkers();
    QCoro::Task<> runWriteWorker();
    std::shared_ptr<DbTask> dequeueNextTask();
    QCoro::Task<> executeWriteTask(std::shared_ptr<DbTask> task);
    static QCoro::Task<QVariant> runWithWriteRetry(Action action);

    std::deque<std::shared_ptr<DbTask>> m_queues[3];
    int m_running = 0;
};
