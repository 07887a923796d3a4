#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The one proxy decision of the process: the service calls (Qt) and the PDF transfers
// (libcurl) both ask it, so no request goes around a proxy the teacher or the system set.
namespace proxy {

struct Setting {
    enum class Mode {
        System, // the system's settings (Windows: Internet Options / WinHTTP with PAC; Linux:
                // http_proxy, https_proxy, no_proxy)
        None,   // always direct
        Manual, // one HTTP proxy for everything
    };
    Mode mode = Mode::System;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    // "system", "none" or "http://user@host:port": never the password.
    QString text() const;
    bool operator==(const Setting &) const = default;
};

// Reads "system", "none" (or "direct"), or "http://[user[:password]@]host:port"; the refusal
// says in Chinese what is wrong.
Result<Setting, QString> parse(const QString &text);

// Makes setting the decision of this process.
void use(const Setting &setting);
Setting current();

// The proxy a request to url goes through; NoProxy: direct. Thread-safe, and it may wait for
// the system: never on the UI thread, which awaits prepare() instead. A system lookup that
// fails (a broken PAC script) is a direct connection, with a warning in the log; one that takes
// longer than systemLookupDeadlineMs (a PAC script that hangs, a WPAD host that never answers)
// is too, and that host goes direct for systemLookupPauseMs before the system is asked again.
// Answers are kept per scheme and host for systemAnswerLifetimeMs.
QNetworkProxy forUrl(const QUrl &url);
// For the UI thread: makes sure a fresh decision for url is kept, asking the system on a
// worker thread when it must, so that knownForUrl answers at once.
QCoro::Task<> prepare(QUrl url);
// The decision for url without ever waiting: the set one for None and Manual; for System the
// answer kept for url's scheme and host, however old; none when the system was not asked yet.
std::optional<QNetworkProxy> knownForUrl(const QUrl &url);
// What a request to url went through, for its failure's text: never waits; direct when unknown.
QNetworkProxy usedFor(const QUrl &url);
constexpr int systemLookupDeadlineMs = 5000;
constexpr int systemLookupPauseMs = 60000;
constexpr int systemAnswerLifetimeMs = 30000;

// Replaces the system's lookup (tests) and forgets every kept answer; an empty function
// restores Qt's own.
void setSystemLookupForTesting(std::function<QList<QNetworkProxy>(const QUrl &)> lookup,
                               int deadlineMs = systemLookupDeadlineMs);

// A factory for a QNetworkAccessManager that takes the decision for every request (Qt's own
// global lookup would send loopback hosts around any proxy; this decision is the same for
// all): the kept one, which the caller prepared; forUrl only for a host not prepared.
// The manager takes ownership.
QNetworkProxyFactory *newFactory();

// The stored setting (the system's when none is stored, or the stored one cannot be read) and
// storing one: the password goes to the credential store.
Setting stored();
void store(const Setting &setting);

} // namespace proxy
