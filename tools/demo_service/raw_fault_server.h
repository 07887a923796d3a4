// Answers that a well-behaved HTTP library cannot be made to send, written byte by byte on a
// plain socket on 127.0.0.1: for tests of how a client survives a hostile link.
//
// Paths (any query is ignored):
//   /redirect-file      302 to a file: link
//   /redirect-ftp       302 to an ftp: link on 127.0.0.1
//   /huge-header        200, then header lines of 1 KB without end
//   /header-drip        200, then one header byte every intervalMs without end
//   /endless-chunked    200 chunked: a PDF header, then 64 KB chunks without end (as fast
//                       as the client reads when intervalMs is 0, else one chunk per interval)
// Anything else: 404. A connection ends when the client closes it or stop() is called.
#pragma once

#include <QString>
#include <memory>

namespace demo {

class RawFaultServer {
public:
    explicit RawFaultServer(int intervalMs = 1000);
    ~RawFaultServer(); // stops
    RawFaultServer(const RawFaultServer &) = delete;
    RawFaultServer &operator=(const RawFaultServer &) = delete;

    // Listens on a free port of 127.0.0.1; accepts once this returns. Throws std::runtime_error.
    void start();
    void stop();
    QString baseUrl() const; // "http://127.0.0.1:<port>/"
    int connectionsAccepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace demo
