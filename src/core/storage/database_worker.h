#pragma once

#include "core/storage/database_connection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

// The database worker: one thread owns the connection and runs the statements sent to it;
// the awaiting coroutines are resumed on the thread that owns the Resumer.

// A step sent to the database worker. It lives in the awaiting coroutine's frame until the
// worker has run it and the coroutine has been resumed on its own thread.
struct Job {
    virtual ~Job() = default;
    virtual void run(DatabaseConnection &connection) noexcept = 0;
    std::coroutine_handle<> waiter;
};

// Resumes, on the thread that owns it, every coroutine whose job the worker has finished.
// Finished jobs are collected and handed over with one event, however many there are.
class Resumer : public QObject {
public:
    void finished(std::coroutine_handle<> waiter) {
        bool wake;
        {
            std::lock_guard lock(m_mutex);
            wake = m_done.empty();
            m_done.push_back(waiter);
        }
        if (wake)
            QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    bool event(QEvent *event) override {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        std::vector<std::coroutine_handle<>> done;
        {
            std::lock_guard lock(m_mutex);
            done.swap(m_done);
        }
        for (auto waiter : done)
            waiter.resume();
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<std::coroutine_handle<>> m_done;
};

// The one thread that owns the connection: runs jobs one at a time in arrival order.
class Worker {
public:
    explicit Worker(Resumer *resumer) : m_resumer(resumer), m_thread([this] { loop(); }) {}

    ~Worker() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(Job *job) {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_wake.notify_one();
    }

private:
    void loop() {
        for (;;) {
            Job *job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop)
                    break;
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            job->run(m_connection);
            m_resumer->finished(job->waiter);
        }
        m_connection.close();
    }

    Resumer *m_resumer;
    DatabaseConnection m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job *> m_jobs;
    bool m_stop = false;
    std::thread m_thread; // last: starts once everything above exists
};

// co_await on it runs fn(connection) on the worker and gives its value. Store it in a local
// before awaiting it (docs/architecture.md, coroutine rules).
template <typename Fn> struct OnWorker final : Job {
    using Result = std::invoke_result_t<Fn &, DatabaseConnection &>;
    Worker *worker;
    Fn fn;
    std::optional<Result> result;
    std::exception_ptr error;

    OnWorker(Worker *w, Fn f) : worker(w), fn(std::move(f)) {}
    void run(DatabaseConnection &connection) noexcept override {
        try {
            result.emplace(fn(connection));
        } catch (...) {
            error = std::current_exception();
        }
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        waiter = handle;
        worker->post(this);
    }
    Result await_resume() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
};
