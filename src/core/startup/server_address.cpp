/*
 * Checks, probes and switches the base address that HttpClient uses. refusal() holds the rules for
 * an address; probe() applies them before touching the network, and useStored() applies them again
 * to what preferences hold. change() runs probe(), makeCurrent() and the store in that order, so
 * an address is kept only after it answered like the service and the client took it. probe() and
 * makeCurrent() share certificateFile(), so setCertificateFile() has to come before them to have
 * an effect.
 */
#include "core/startup/server_address.h"

#include "core/api/http_client.h"
#include "core/errors.h"
#include "core/proxy/proxy_setting.h"
#include "core/storage/preferences.h"
#include "core/utils/log.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <optional>

#ifndef LEXORIA_DEFAULT_SERVICE_URL
#define LEXORIA_DEFAULT_SERVICE_URL "https://api.lexoria.example/"
#endif

namespace serveraddress {

namespace {

// A call of the service that changes nothing and answers without a sign-in.
const QString kProbePath = QStringLiteral("api/admin/auth/get-password-encrypt-key");
constexpr int kProbeTimeoutMs = 15000;

// A function-local static is built at first use, so it does not depend on the order in which other
// files' globals are set up.
QString &certificateFile() {
    static QString file;
    return file;
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A LexoriaError from here has to be caught by the caller, as useStored() and change() both do.
void makeCurrent(const QString &address) {
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(address);
    settings.caCertificateFile = certificateFile();
    HttpClient::init(settings);
}

} // namespace

QString buildDefault() {
    return QStringLiteral(LEXORIA_DEFAULT_SERVICE_URL);
}

QString refusal(const QString &raw) {
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return QStringLiteral("请输入服务器地址");
    for (const QChar c : text) {
        // Other_Format covers invisible characters such as a zero-width space, which can be pasted
        // along with an address and could not be seen in it.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("地址中不能有空格或控制字符");
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("不是有效的网址，应形如 https://服务器/");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host()))
            return QStringLiteral("只有本机（127.0.0.1、localhost）可以用 http://，其他服务器请用 https://");
    } else if (scheme != QLatin1String("https")) {
        return QStringLiteral("地址必须以 https:// 开头");
    }
    if (!url.userInfo().isEmpty())
        return QStringLiteral("地址中不能含用户名或密码");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("地址中不能有“?”或“#”");
    if (!url.path().endsWith(QLatin1Char('/')))
        return QStringLiteral("地址的路径必须以“/”结尾，例如 %1://%2/")
            .arg(scheme, url.authority());
    return {};
}

QString mended(const QString &raw) {
    QString text = raw.trimmed();
    for (const QChar c : text) {
        // Returned without a scheme or slash added, so that refusal() can name the offending
        // character.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return text;
    }
    if (!text.isEmpty() && !text.contains(QLatin1String("://"))) {
        const QUrl bare(QStringLiteral("http://") + text, QUrl::StrictMode);
        if (!bare.isValid() || bare.host().isEmpty() || !bare.userInfo().isEmpty())
            return text;
        text.prepend(isLoopbackHost(bare.host()) ? QStringLiteral("http://") : QStringLiteral("https://"));
    }
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
        !url.path().endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return text;
}

// The address is taken by value so that the coroutine owns it across its suspensions; a reference
// could outlive the caller's string.
QCoro::Task<Result<void>> probe(QString address) {
    if (const QString why = refusal(address); !why.isEmpty())
        co_return Result<void>::refuse(why);
    const QUrl base(address.trimmed());
    // The system's proxy is asked off this thread (a proxy script can take seconds).
    QCoro::Task<> lookingUp = proxy::prepare(base);
    co_await lookingUp;
    // A manager of its own leaves HttpClient on its present address whatever the probe finds. It
    // also owns the reply, which is freed with it when the coroutine ends.
    QNetworkAccessManager manager;
    manager.setProxyFactory(proxy::newFactory());
    QNetworkRequest request(base.resolved(QUrl(kProbePath)));
    request.setTransferTimeout(kProbeTimeoutMs);
    // A redirect to another origin is not followed, so a different server cannot answer for the
    // address being checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    if (!certificateFile().isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities rather than replacing them, so publicly issued
        // certificates still verify.
        tls.addCaCertificates(QSslCertificate::fromPath(certificateFile(), QSsl::Pem));
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = manager.get(request);
    auto wrapper = qCoro(reply);
    QCoro::Task<bool> finishing = wrapper.waitForFinished();
    co_await finishing;
    const QString host = base.host();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() == QNetworkReply::SslHandshakeFailedError)
        co_return Result<void>::refuse(QStringLiteral("证书不受信任：") + host);
    // An HTTP error such as 404 or 500 also sets error(), but it comes with a status and goes on
    // to the envelope check. A 500 with {"code":500} still counts as the service; a missing status
    // means no HTTP answer came.
    if (reply->error() != QNetworkReply::NoError && !status.isValid())
        co_return Result<void>::refuse(QStringLiteral("无法连接服务器：") + host);
    // The service answers every call with its JSON envelope; a web page, a proxy's page or
    // anything else is another server.
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().contains(QStringLiteral("code"))) {
        qCDebug(lcApi) << "not the service: HTTP" << status.toInt() << "at" << host;
        co_return Result<void>::refuse(notTheServiceText);
    }
    co_return Result<void>{};
}

void setCertificateFile(const QString &file) {
    certificateFile() = file;
}

void useStored(bool namedAtStart) {
    if (namedAtStart)
        return;
    const QString stored = preferences::serviceAddress();
    if (stored.isEmpty())
        return;
    // The stored text is checked again because it may not satisfy the present rules. When it is
    // refused, the address already in use stays.
    if (const QString why = refusal(stored); !why.isEmpty()) {
        qCWarning(lcApi).noquote() << "the stored service address is not used:" << why;
        return;
    }
    try {
        makeCurrent(stored.trimmed());
    } catch (const LexoriaError &e) {
        qCWarning(lcApi).noquote() << "the stored service address is not used:" << e.text();
    }
}

QString current() {
    return HttpClient::baseUrl().toString();
}

QCoro::Task<Result<void>> change(QString text) {
    const QString address = text.trimmed();
    QCoro::Task<Result<void>> asking = probe(address);
    const Result<void> answer = co_await asking;
    if (!answer.ok())
        co_return answer;
    std::optional<QString> refused;
    try {
        makeCurrent(address);
    } catch (const LexoriaError &e) {
        refused = e.text();
    }
    if (refused)
        co_return Result<void>::refuse(*refused);
    // Stored last, so an address the client refused is not picked up by useStored() at the next
    // start.
    preferences::setServiceAddress(address);
    co_return Result<void>{};
}

} // namespace serveraddress
