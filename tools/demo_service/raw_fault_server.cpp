#include "raw_fault_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace demo {

namespace {

// The few socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
const int kShutBoth = SD_BOTH;
const int kNoSignal = 0; // Winsock raises no signal on a closed peer
using IoSize = int;
// Not inherited by the programs a test starts (lexoria-cli), which would hold connections open.
Socket openSocket() {
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}
Socket acceptOn(Socket listener) {
    const Socket fd = ::accept(listener, nullptr, nullptr);
    // accept() takes no inherit option here, so the flag is cleared on the new handle afterwards.
    if (fd != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return fd;
}
void closeSocket(Socket fd) {
    ::closesocket(fd);
}
#else
using Socket = int;
const Socket kNoSocket = -1;
const int kShutBoth = SHUT_RDWR;
// Without this flag, sending to a peer that has closed raises SIGPIPE, which by default ends the
// whole process; with it send() just returns an error.
const int kNoSignal = MSG_NOSIGNAL;
using IoSize = ssize_t;
Socket openSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
Socket acceptOn(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
void closeSocket(Socket fd) {
    ::close(fd);
}
#endif

// Port 0 lets the system choose a free port when the result is passed to bind().
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    return address;
}

} // namespace

struct RawFaultServer::Impl {
    int intervalMs = 1000;
    Socket listener = kNoSocket;
    int port = 0;
    std::thread acceptor;
    // Guards stopping, sockets and connections while the acceptor runs.
    std::mutex m;
    std::condition_variable stopped;
    // Set under m by stop() and not reset, so one object serves a single start and stop.
    bool stopping = false;
    // Descriptors stay here, open, until stop() has joined the threads; closing one earlier would
    // let the system reuse its number, and stop() could then shut down an unrelated socket.
    std::vector<Socket> sockets;
    std::vector<std::thread> connections;
    std::atomic<int> accepted{0};

    // false once the client is gone or the server stops.
    bool send(Socket fd, const std::string &bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // send() may take just part of the bytes, so the loop goes on from what was accepted.
            // It blocks while the client does not read, until stop() shuts the socket down.
            const IoSize n = ::send(fd, bytes.data() + sent, int(bytes.size() - sent), kNoSignal);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    // false when stop() came first.
    bool pause() {
        std::unique_lock lock(m);
        // wait_for returns the value of stopping: false after a full interval, true as soon as
        // stop() notifies, or at once if the flag was already set.
        return !stopped.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return stopping; });
    }

    bool running() {
        std::lock_guard lock(m);
        return !stopping;
    }

    // One answer per connection.
    void serve(Socket fd) {
        answer(fd);
        ::shutdown(fd, kShutBoth);
    }

    void answer(Socket fd) {
        std::string request;
        char buffer[4096];
        // Reads to the blank line that ends the headers. The size is checked before each read, so
        // a request without one stops growing at 65535 + 4096 bytes at most.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const IoSize n = ::recv(fd, buffer, int(sizeof buffer), 0);
            if (n <= 0)
                return;
            request.append(buffer, size_t(n));
        }
        // For "GET /huge-header?x=1 HTTP/1.1" start is 4 and the next space is at 20, giving
        // "/huge-header?x=1"; the cut at '?' leaves "/huge-header". With no space at all, npos + 1
        // wraps to 0 and the whole request is taken, without an exception.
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
            // The blank line that would end the headers is not sent, so the client stays in its
            // header parser.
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
            // Chunk sizes are hexadecimal: "10000" announces the 0x10000 = 65536 spaces that
            // follow, as "9" above covers "%PDF-1.4" and its newline. No zero-size chunk is sent,
            // so the body has no end.
            const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (running() && send(fd, chunk)) {
                // With an interval of 0 the pace comes from send() blocking once the socket
                // buffers are full.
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
#ifdef _WIN32
    WSADATA wsa;
    if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        throw std::runtime_error("raw fault server: no Winsock");
#endif
    d->listener = openSocket();
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (d->listener == kNoSocket ||
        ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(d->listener, 64) != 0 ||
        ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("raw fault server: cannot listen on 127.0.0.1");
    // getsockname() has replaced the requested 0 with the real port. It is stored before the
    // acceptor starts, so the connection threads can read it without the lock.
    d->port = ntohs(address.sin_port);
    d->acceptor = std::thread([this] {
        for (;;) {
            const Socket fd = acceptOn(d->listener);
            if (fd == kNoSocket)
                return; // the listener was shut down
            // Held from the check of stopping until the socket is listed: either stop() finds the
            // socket in the list and shuts it down, or the acceptor sees the flag and closes it
            // here.
            std::lock_guard lock(d->m);
            if (d->stopping) {
                closeSocket(fd);
                return;
            }
            // Counted after the check, so the connection stop() makes to wake the acceptor is left
            // out.
            ++d->accepted;
            d->sockets.push_back(fd);
            d->connections.emplace_back([this, fd] { d->serve(fd); });
        }
    });
}

void RawFaultServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop(), and covers
    // an object that was not started.
    if (d->listener == kNoSocket)
        return;
    {
        std::lock_guard lock(d->m);
        d->stopping = true;
        for (Socket fd : d->sockets)
            ::shutdown(fd, kShutBoth);
    }
    d->stopped.notify_all();
#ifdef _WIN32
    // Winsock's shutdown() does not end an accept() waiting on a listener: one connection of
    // our own does, and the acceptor, seeing the stop, ends with it.
    const Socket wake = openSocket();
    const sockaddr_in address = loopback(d->port);
    if (wake != kNoSocket)
        ::connect(wake, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    d->acceptor.join();
    if (wake != kNoSocket)
        closeSocket(wake);
#else
    ::shutdown(d->listener, kShutBoth);
    d->acceptor.join();
#endif
    // Once the acceptor has joined, no more threads or sockets are added, so both lists are read
    // without the lock. Holding it here would deadlock with threads that need m in pause() or
    // running().
    for (std::thread &t : d->connections)
        t.join();
    for (Socket fd : d->sockets)
        closeSocket(fd);
    closeSocket(d->listener);
    d->listener = kNoSocket;
#ifdef _WIN32
    ::WSACleanup();
#endif
}

QString RawFaultServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(d->port);
}

int RawFaultServer::connectionsAccepted() const {
    return d->accepted.load();
}

} // namespace demo
