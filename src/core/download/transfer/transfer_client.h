#pragma once

#include "core/download/transfer/download_failure.h"
#include "core/download/transfer/durable_file.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace transfer {

// What a server said of a body it sent: with them, the next fetch asks "only if changed". Beside
// them, what was written: the file's length and modification time, by which a file the teacher
// changed since is told apart, and the body's SHA-256, by which a server's copy is.
struct Validators {
    QByteArray etag;         // the ETag header, quotes included
    QByteArray lastModified; // the Last-Modified header as sent
    qint64 length = -1;      // the body's length on disk
    qint64 modifiedMs = -1;  // the file's modification time as written; -1: not known
    QByteArray digest;       // SHA-256 (hex) of the server's latest body; empty: not known

    bool isEmpty() const { return etag.isEmpty() && lastModified.isEmpty(); }
};

// One PDF to fetch.
struct Request {
    QByteArray url;
    // The final path; the body is written to a file without that name in the same folder
    // (the folder must exist).
    QString target;
    // Extra certificates (PEM) to trust besides the system's; empty: the system's only.
    QString caCertificateFile;
    // Fails a transfer that has not received a byte for this long (also while connecting), and
    // one that received less than minBytesPerSecond a second over this long ("网络太慢").
    int stallSeconds = 60;
    qint64 minBytesPerSecond = 1024;
    // Fails a transfer that has not ended after this long, however fast it is going.
    int timeLimitSeconds = 3600;
    // A body that grows past this is not a report: an endless body must not fill the disk.
    qint64 maxBodyBytes = qint64(150) * 1024 * 1024;
    // A body may take at most this share of the free space it finds (slots running side by side
    // together stay within a bounded share of the disk); 0: no share rule.
    int diskShareDivisor = 12;
    // A cap on all capped transfers together, in bytes a second; 0: no cap.
    qint64 maxBytesPerSecond = 0;
    // The validators of the file already at target. Sent only while that file is there with
    // their length; a 304 then keeps it (Result::unchanged).
    Validators known;
    // A file at target that differs from what was written (known's length and time) is the
    // teacher's: it is kept, and a server's copy that changed goes beside it under the first
    // free newVersionPath(1, 2, ...) (Result::keptLocal). Off: the server's copy replaces it.
    bool keepChangedFile = true;
    std::function<QString(int)> newVersionPath;
    // Set by the run when the teacher stops it: the transfer ends at once with Kind::Stopped
    // and leaves no file.
    std::shared_ptr<const std::atomic_bool> stop;
};

// A body that passed every check (whole, a PDF) and waits to be made durable, or the failure.
struct Result {
    std::shared_ptr<durable::PendingFile> body;
    std::optional<DownloadFailure> failure;
    // The server's Retry-After in seconds with a failure that carried one; -1: none.
    qint64 retryAfterSeconds = -1;
    // The file at target is the server's current one (a 304 to the conditional request), or
    // the teacher's changed file is kept and nothing new is written.
    bool unchanged = false;
    // The teacher's changed file at target was kept; with a body, that body is the server's
    // newer copy, which goes to newVersionFile.
    bool keptLocal = false;
    QString newVersionFile;
    // Of the body fetched, or of the unchanged file.
    Validators validators;
};

// The PDF transfers: libcurl's multi interface driven by the event loop of one thread of its
// own (socket notifiers and one timer), so neither network nor disk writes ever wait on the
// UI thread. Every transfer goes through the process's proxy decision (core/proxy). Only http
// and https are fetched; redirects are followed up to maxRedirects, never
// from https down to http; no credentials are sent; Content-Encoding is decoded; headers are
// bounded; the body streams to disk, so memory stays flat whatever the file size.
class TransferClient {
public:
    static constexpr int maxRedirects = 5;
    static constexpr qint64 maxHeaderBytes = 64 * 1024;

    static TransferClient &instance();

    // Starts the transfer at once (the caller bounds how many run together). Thread-safe; the
    // future finishes on the transfer thread.
    QFuture<Result> fetch(Request request);


private:
    TransferClient();
    struct Impl;
    Impl *d;
};

} // namespace transfer
