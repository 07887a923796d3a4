#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Order in which queued writes are served.
enum class DbTaskPriority { high = 0, medium = 1, low = 2 };

// Something several coroutines of one thread can wait for, set once, with or without an
// error. Whoever sets it resumes the waiters in the order in which they began to wait.
class OneShotEvent {
public:
    bool isSet() const { return m_set; }

    void set(std::exception_ptr error = nullptr) {
        if (m_set)
            return;
        m_set = true;
        m_error = std::move(error);
        const auto waiters = std::exchange(m_waiters, {});
        for (auto handle : waiters)
            handle.resume();
    }

    auto operator co_await() {
        struct Awaiter {
            OneShotEvent &event;
            bool await_ready() const noexcept { return event.m_set; }
            void await_suspend(std::coroutine_handle<> handle) { event.m_waiters.push_back(handle); }
            void await_resume() const {
                if (event.m_error)
                    std::rethrow_exception(event.m_error);
            }
        };
        return Awaiter{*this};
    }

private:
    bool m_set = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// The prioritised write queue: at most three writes under way, strictly by priority and
// first-in first-out within one, a write that meets a locked or busy database retried after
// 80, 160 and 240 ms. Knows nothing of SQL; runs on the UI thread's event loop.
class WriteQueue {
public:
    using Action = std::function<QCoro::Task<QVariant>()>;
    static constexpr int maxWorkers = 3;
    static constexpr int maxAttempts = 4;
    static constexpr int retryStepMs = 80;

    // Queues action and returns a task that completes with its value or its last error.
    // The action has been queued (and possibly started) before this returns.
    QCoro::Task<QVariant> enqueue(Action action, DbTaskPriority priority);
    int runningWorkers() const { return m_running; }
    int queuedCount() const;
    // Completes once every write queued before the call has ended (done or failed), so a read
    // after it sees them. Writes queued later are not waited for.
    QCoro::Task<> landed();

    static bool isSqliteBusyError(const std::exception &error);
    static bool isSqliteBusyError(const QString &errorText);

private:
    struct DbTask;
    void startWriteWorkers();
    QCoro::Task<> runWriteWorker();
    std::shared_ptr<DbTask> dequeueNextTask();
    QCoro::Task<> executeWriteTask(std::shared_ptr<DbTask> task);
    static QCoro::Task<QVariant> runWithWriteRetry(std::shared_ptr<DbTask> task);

    std::deque<std::shared_ptr<DbTask>> m_queues[3];
    std::vector<std::shared_ptr<DbTask>> m_underWay; // taken by a worker, not ended yet
    int m_running = 0;
};
