#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

// The small error hierarchy that travels through co_await. Every error keeps its text as a
// QString so Chinese messages survive; what() gives the same text in UTF-8.
class LexoriaError : public std::runtime_error {
public:
    explicit LexoriaError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A failure of the service's transport: its kind decides the text the user sees.
class HttpError : public LexoriaError {
public:
    enum class Kind {
        ConnectTimeout,
        ReceiveTimeout,
        BadCertificate,
        BadResponse,
        Cancelled, // "取消" on the loading overlay, or a reply aborted by other means
        ConnectionError,
        ProxySignIn,     // the proxy wants a sign-in (HTTP 407)
        RedirectRefused, // sent to another server: the token and the password go nowhere else
        Unknown
    };
    HttpError(Kind kind, const QString &detail, std::optional<int> statusCode = std::nullopt)
        : LexoriaError(detail), m_kind(kind), m_statusCode(statusCode) {}
    // With a text for the user that says more than the kind's (the host, the portal...).
    static HttpError withUserText(Kind kind, const QString &detail, const QString &userText) {
        HttpError error(kind, detail);
        error.m_userText = userText;
        return error;
    }
    Kind kind() const { return m_kind; }
    // Set when a response arrived (a status outside 200..299).
    std::optional<int> statusCode() const { return m_statusCode; }
    // The short text shown to the user for this kind of failure.
    static QString userText(Kind kind);
    QString userText() const { return m_userText.isEmpty() ? userText(m_kind) : m_userText; }
    // Whether trying the same read again soon may succeed: a lost connection, a time-out, a busy
    // or failing server. Never a refusal, a certificate or a proxy sign-in.
    bool isTransient() const;

private:
    Kind m_kind;
    std::optional<int> m_statusCode;
    QString m_userText;
};

// A status a busy or failing server answers and may not answer on a later try: 408, 429, 500,
// 502, 503, 504. The one rule for the service calls and the PDF transfers alike.
bool isTransientHttpStatus(int status);

// A SQLite failure, carrying the engine's own message (and its result code where known).
class DbError : public LexoriaError {
public:
    explicit DbError(const QString &engineText, int code = 0) : LexoriaError(engineText), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

// A value of the wrong JSON type, or a preference read with the operation of another kind.
class TypeError : public LexoriaError {
public:
    using LexoriaError::LexoriaError;
};

// Using a service before it is ready (for example the preference store before init()).
class StateError : public LexoriaError {
public:
    using LexoriaError::LexoriaError;
};

// A file-system failure (folder that cannot be created, file that cannot be written).
class FileError : public LexoriaError {
public:
    using LexoriaError::LexoriaError;
};
