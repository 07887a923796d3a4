#include "raw_fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace demo {

struct RawFaultServer::Impl {
    int intervalMs = 1000;
    int listener = -1;
    int port = 0;
    std::thread acceptor;
    std::mutex m;
    std::condition_variable stopped;
    bool stopping = false;
    std::vector<int> sockets;
    std::vector<std::thread> connections;
    std::atomic<int> accepted{0};

    // false once the client is gone or the server stops.
    bool send(int fd, const std::string &bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // false when stop() came first.
    bool pause() {
        std::unique_lock lock(m);
        return !stopped.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopping; });
    }

    bool running() {
        std::lock_guard lock(m);
        return !stopping;
    }

    // One answer per connection.
    void serve(int fd) {
        answer(fd);
        ::shutdown(fd, SHUT_RDWR);
    }

    void answer(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        const size_t start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        path = path.substr(0, path.find('?'));

        if (path == "/redirect-file" || path == "/redirect-ftp") {
            const std::string location = path == "/redirect-file"
                                             ? "file:///etc/hostname"
                                             : "ftp://127.0.0.1:" + std::to_string(port) + "/files/x.pdf";
            send(fd, "HTTP/1.1 302 Found\r\nLocation: " + location +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else if (path == "/huge-header") {
            if (!send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"))
                return;
            const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
            while (running() && send(fd, line)) {
            }
        } else if (path == "/header-drip") {
            if (!send(fd, "HTTP/1.1 200 OK\r\nX-Slow: "))
                return;
            while (pause() && send(fd, "a")) {
            }
        } else if (path == "/endless-chunked") {
            if (!send(fd,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "9\r\n%PDF-1.4\n\r\n"))
                return;
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (running() && send(fd, chunk)) {
                if (intervalMs > 0 && !pause())
                    break;
            }
        } else {
            send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }
};

RawFaultServer::RawFaultServer(int intervalMs) : d(std::make_unique<Impl>()) {
    d->intervalMs = intervalMs;
}

RawFaultServer::~RawFaultServer() {
    stop();
}

void RawFaultServer::start() {
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(d->listener, 64) != 0 ||
        ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("raw fault server: cannot listen on 127.0.0.1");
    d->port = ntohs(address.sin_port);
    d->acceptor = std::thread([this] {
        for (;;) {
            const int fd = ::accept4(d->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return; // the listener was shut down
            std::lock_guard lock(d->m);
            if (d->stopping) {
                ::close(fd);
                return;
            }
            ++d->accepted;
            d->sockets.push_back(fd);
            d->connections.emplace_back([this, fd] { d->serve(fd); });
        }
    });
}

void RawFaultServer::stop() {
    if (d->listener < 0)
        return;
    {
        std::lock_guard lock(d->m);
        d->stopping = true;
        for (int fd : d->sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    d->stopped.notify_all();
    ::shutdown(d->listener, SHUT_RDWR);
    d->acceptor.join();
    for (std::thread &t : d->connections)
        t.join();
    for (int fd : d->sockets)
        ::close(fd);
    ::close(d->listener);
    d->listener = -1;
}

QString RawFaultServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(d->port);
}

int RawFaultServer::connectionsAccepted() const {
    return d->accepted.load();
}

} // namespace demo
