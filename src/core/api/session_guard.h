#pragma once

#include "core/errors.h"

#include <QCoroTask>
#include <QIODevice>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

// The service refused a request because the caller is not signed in. It is an HttpError so
// that callers treat it like a transport failure the user has been told about: the sign-in
// screen and its message are the telling, so no toast is shown for it.
class SignInExpiredError : public HttpError {
public:
    explicit SignInExpiredError(const QString &serviceMessage);
    // The envelope's "msg" when the answer had one; may be empty.
    QString serviceMessage() const { return m_serviceMessage; }

private:
    QString m_serviceMessage;
};

// The one place that decides "not signed in": an answer with HTTP status 401, an envelope
// whose "code" is 401 (the only use of "code"; "success" decides everything else), or, at
// start-up, a stored sign-in flag without a readable token. Ending a session clears the flag
// and the token (the account, the profile and the database stay) and tells the window once.
class SessionGuard : public QObject {
    Q_OBJECT
public:
    static const QString expiredMessage; // "登录已过期，请重新登录"

    static SessionGuard &instance();

    // The rule itself.
    static bool isNotSignedInStatus(std::optional<int> httpStatus);
    static bool isNotSignedInEnvelope(const QJsonObject &envelope);

    // Called by the HTTP client with every answer, before it is unwrapped. sentToken is the
    // token the request carried. On a refusal, ends the session when that token is still the
    // stored one (an answer to an older sign-in leaves a newer one alone), then throws
    // SignInExpiredError.
    // body is read only for a refusal, for the service's reason.
    void checkStatus(const QString &sentToken, std::optional<int> httpStatus, QIODevice &body);
    void checkEnvelope(const QString &sentToken, const QJsonObject &envelope);

    // Start-up: true when the stored sign-in can be used (the flag set and a token held).
    // A flag without a readable token ends the session here, before any screen relies on it.
    QCoro::Task<bool> resumeStoredSignIn();

    // A sign-in was accepted: a later refusal ends this new session.
    void signedIn();
    // Clears "isLogin" and the token; the account, the password and the profile stay.
    static void clearStoredSignIn();

    // A session ended since start-up or the last sign-in.
    bool hasExpired() const { return m_expired; }
    // True once after each ending: the next sign-in screen shows expiredMessage.
    bool takeNotice();

    // Forgets the run's state so a test can start over.
    void resetForTesting();

signals:
    // A session ended: the window replaces its screens by the sign-in screen.
    void expired();

private:
    SessionGuard() = default;
    [[noreturn]] void refuse(const QString &sentToken, const QString &serviceMessage);
    void end();

    bool m_expired = false;
    bool m_notice = false;
};
