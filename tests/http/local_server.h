#pragma once

// A small HTTP(S) server on 127.0.0.1 for the client's own tests, and a loopback port that
// accepts no connection at all.
#include <httplib.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Runs an httplib server on a free loopback port until destroyed.
class LocalServer {
public:
    explicit LocalServer(std::unique_ptr<httplib::Server> server) : m_server(std::move(server)) {
        // Idle keep-alive connections hold a worker; keep them short so stop() is prompt.
        m_server->set_keep_alive_timeout(1);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port > 0)
            m_thread = std::thread([this] { m_server->listen_after_bind(); });
    }
    ~LocalServer() {
        m_server->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    int port() const { return m_port; }
    httplib::Server &server() { return *m_server; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
};

// Requests that the test lets go of by name, so the order in which responses arrive is the
// test's choice rather than the scheduler's.
class Gate {
public:
    // Blocks the server thread until name is released or the gate closes (bounded).
    void wait(const std::string &name) {
        std::unique_lock lock(m_mutex);
        ++m_arrivals;
        m_changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return m_closed || m_released.count(name) > 0; });
    }
    void release(const std::string &name) {
        std::lock_guard lock(m_mutex);
        m_released.insert(name);
        m_changed.notify_all();
    }
    // Lets every waiting and future request go (teardown).
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    int arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_released;
    int m_arrivals = 0;
    bool m_closed = false;
};

// A loopback port whose listen queue is full: it never accepts, so a further connection
// attempt gets no answer to its SYN and hangs in the connect phase.
class FullBacklogPort {
public:
    FullBacklogPort() {
        m_listener.setListenBacklogSize(0);
        if (!m_listener.listen(QHostAddress::LocalHost, 0))
            return;
        m_listener.pauseAccepting();
        m_port = m_listener.serverPort();
        // Linux queues backlog + 1 completed connections; a few more make sure the queue is full.
        for (int i = 0; i < 4; ++i) {
            auto filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, quint16(m_port));
            m_fillers.push_back(std::move(filler));
        }
        // The queue is full once a handshake that fits has completed (seen by its filler as
        // connected); waited for, not assumed after a pause, since a busy machine is slower.
        const auto queueFull = [this] {
            for (const auto &filler : m_fillers)
                if (filler->state() == QAbstractSocket::ConnectedState)
                    return true;
            return false;
        };
        for (int round = 0; round < 500 && !queueFull(); ++round)
            for (const auto &filler : m_fillers)
                if (filler->waitForConnected(10))
                    break;
    }
    FullBacklogPort(const FullBacklogPort &) = delete;
    FullBacklogPort &operator=(const FullBacklogPort &) = delete;

    int port() const { return m_port; }

private:
    QTcpServer m_listener;
    std::vector<std::unique_ptr<QTcpSocket>> m_fillers;
    int m_port = -1;
};

// A loopback port that nothing listens on (connection refused).
inline int closedLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return -1;
    return probe.serverPort(); // closed again when probe goes
}
