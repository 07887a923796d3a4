#include "core/api/session_guard.h"

#include "core/storage/preferences.h"
#include "core/utils/log.h"

#include <QJsonDocument>

namespace {

constexpr int kNotSignedIn = 401;

QString storedToken() {
    return preferences::accessToken();
}

} // namespace

SignInExpiredError::SignInExpiredError(const QString &serviceMessage)
    : HttpError(Kind::BadResponse,
                serviceMessage.isEmpty() ? QStringLiteral("未登录或登录已过期") : serviceMessage,
                kNotSignedIn),
      m_serviceMessage(serviceMessage) {}

const QString SessionGuard::expiredMessage = QStringLiteral("登录已过期，请重新登录");

SessionGuard &SessionGuard::instance() {
    static SessionGuard guard;
    return guard;
}

bool SessionGuard::isNotSignedInStatus(std::optional<int> httpStatus) {
    return httpStatus == kNotSignedIn;
}

bool SessionGuard::isNotSignedInEnvelope(const QJsonObject &envelope) {
    const QJsonValue code = envelope.value(QStringLiteral("code"));
    if (code.isDouble())
        return code.toDouble() == kNotSignedIn;
    return code.isString() && code.toString().trimmed() == QLatin1String("401");
}

void SessionGuard::checkStatus(const QString &sentToken, std::optional<int> httpStatus, QIODevice &body) {
    if (!isNotSignedInStatus(httpStatus))
        return;
    // The body of a 401 may be an envelope with the reason; anything else gives none.
    const QJsonObject envelope = QJsonDocument::fromJson(body.readAll()).object();
    refuse(sentToken, envelope.value(QStringLiteral("msg")).toString());
}

void SessionGuard::checkEnvelope(const QString &sentToken, const QJsonObject &envelope) {
    if (isNotSignedInEnvelope(envelope))
        refuse(sentToken, envelope.value(QStringLiteral("msg")).toString());
}

void SessionGuard::refuse(const QString &sentToken, const QString &serviceMessage) {
    // A request without a token (the sign-in screen's own) ends nothing; neither does a late
    // answer to a token that has been replaced or cleared meanwhile, so overlapping refusals
    // end a session once and the sign-in screen is never replaced in a loop.
    if (!sentToken.isEmpty() && sentToken == storedToken())
        end();
    throw SignInExpiredError(serviceMessage);
}

QCoro::Task<bool> SessionGuard::resumeStoredSignIn() {
    if (!preferences::signedIn())
        co_return false;
    if (!storedToken().isEmpty())
        co_return true;
    // The token lived in a credential store that is gone or did not answer.
    qCInfo(lcApi).noquote() << "signed in without a readable token: a new sign-in is needed";
    end();
    co_return false;
}

void SessionGuard::signedIn() {
    m_expired = false;
    m_notice = false;
}

bool SessionGuard::takeNotice() {
    const bool notice = m_notice;
    m_notice = false;
    return notice;
}

void SessionGuard::resetForTesting() {
    m_expired = false;
    m_notice = false;
}

void SessionGuard::clearStoredSignIn() {
    preferences::clearSignIn();
}

void SessionGuard::end() {
    clearStoredSignIn();
    m_expired = true;
    m_notice = true;
    qCInfo(lcApi).noquote() << "the sign-in has expired";
    emit expired();
}
