#include "core/api/http_client.h"

#include "core/errors.h"
#include "core/api/reply_error.h"
#include "core/api/session_guard.h"
#include "core/proxy/proxy_setting.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "core/utils/log.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

const QString kDefaultBaseUrl = QStringLiteral("https://api.lexoria.example/");
const QString kBaseUrlOption = QStringLiteral("--base-url");

struct ClientState {
    QPointer<QNetworkAccessManager> manager;
    HttpClient::Settings settings;
    std::optional<QSslConfiguration> tls; // set only when extra certificates are trusted
};

ClientState &state() {
    static ClientState s;
    return s;
}

using Send = std::function<QNetworkReply *(QNetworkAccessManager &)>;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Tells the connect phase from the receive phase of one request and aborts the reply when the
// phase's time runs out, remembering why, so a time-out is not mistaken for a cancel.
class PhaseTimer {
public:
    PhaseTimer(QNetworkReply *reply, int connectMs, int receiveMs) : m_state(std::make_shared<Shared>()) {
        auto shared = m_state;
        auto *timer = new QTimer(reply);
        timer->setSingleShot(true);
        shared->timer = timer;
        QObject::connect(timer, &QTimer::timeout, reply, [shared, reply] {
            shared->expired =
                shared->connected ? HttpError::Kind::ReceiveTimeout : HttpError::Kind::ConnectTimeout;
            reply->abort();
        });
        // requestSent is the signal that the request is on the wire; the others prove it too and
        // cover transfers (HTTP/2) that may not report requestSent. Data arriving restarts the
        // receive time, so only a silent server times out.
        auto connected = [shared, receiveMs] {
            shared->connected = true;
            if (shared->timer && !shared->expired)
                shared->timer->start(receiveMs);
        };
        QObject::connect(reply, &QNetworkReply::requestSent, timer, connected);
        QObject::connect(reply, &QNetworkReply::encrypted, timer, connected);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, connected);
        QObject::connect(reply, &QNetworkReply::downloadProgress, timer, connected);
        timer->start(connectMs);
    }
    void stop() {
        if (m_state->timer)
            m_state->timer->stop();
    }
    bool connected() const { return m_state->connected; }
    std::optional<HttpError::Kind> expired() const { return m_state->expired; }

private:
    struct Shared {
        QPointer<QTimer> timer;
        bool connected = false;
        std::optional<HttpError::Kind> expired;
    };
    std::shared_ptr<Shared> m_state;
};

// Aborts a reply whose body announces or reaches more than the limit, before it is all in
// memory, and remembers why.
class AnswerLimit {
public:
    AnswerLimit(QNetworkReply *reply, qint64 maxBytes) : m_tooLarge(std::make_shared<bool>(false)) {
        auto tooLarge = m_tooLarge;
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [tooLarge, reply, maxBytes](qint64 received, qint64 total) {
                             if (*tooLarge || (received <= maxBytes && total <= maxBytes))
                                 return;
                             *tooLarge = true;
                             reply->abort();
                         });
    }
    bool exceeded() const { return *m_tooLarge; }

private:
    std::shared_ptr<bool> m_tooLarge;
};

// "取消" on the loading overlay: the reply under way is aborted and no further try starts.
struct Cancel {
    bool requested = false;
    QPointer<QNetworkReply> reply;
    void request() {
        requested = true;
        if (reply)
            reply->abort();
    }
};

// Logged here; the user sees the text once the request has no try left (runRequest).
[[noreturn]] void handleError(const HttpError &error, const QNetworkReply &reply) {
    qCWarning(lcApi).noquote() << "HTTP" << reply.url().path() << "failed:" << error.text();
    throw error;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    const int defaultPort = a.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(defaultPort) == b.port(defaultPort);
}

// Follows a redirect only within the service's own origin (scheme, host and port): the request
// carries the bearer token, and a sign-in its account and password. A redirect elsewhere (a
// school network's login page, or worse) aborts the reply and is remembered.
class RedirectGuard {
public:
    RedirectGuard(QNetworkReply *reply, const QUrl &service) : m_refused(std::make_shared<QUrl>()) {
        auto refused = m_refused;
        // Compared with the service, not with reply->url(): the reply may already carry the target.
        QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refused, service](const QUrl &target) {
            const QUrl resolved = service.resolved(target);
            if (sameOrigin(service, resolved)) {
                emit reply->redirectAllowed();
                return;
            }
            *refused = resolved;
            reply->abort();
        });
    }
    // The target of a refused redirect; empty when none was refused.
    QUrl refused() const { return *m_refused; }

private:
    std::shared_ptr<QUrl> m_refused;
};

// The service's hosts, the proxy's host when it is the proxy that failed.
QString failingHost(const QNetworkReply &reply) {
    switch (reply.error()) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyConnectionClosedError: {
        const QNetworkProxy used = proxy::usedFor(reply.url());
        return QStringLiteral("代理服务器 ") + used.hostName();
    }
    default:
        return reply.url().host();
    }
}

std::optional<HttpError> transportFailure(const QNetworkReply &reply, const PhaseTimer &phase) {
    using Kind = HttpError::Kind;
    if (auto kind = phase.expired())
        return HttpError(*kind, *kind == Kind::ConnectTimeout ? QStringLiteral("连接超时：服务器未在规定时间内接受连接")
                                                              : QStringLiteral("接收超时：服务器未在规定时间内回答"));

    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code == 407)
            return HttpError(Kind::ProxySignIn, QStringLiteral("HTTP status 407"), code);
        if (code < 200 || code > 299)
            return HttpError(Kind::BadResponse, QStringLiteral("HTTP status %1").arg(code), code);
    }

    if (reply.error() == QNetworkReply::NoError)
        return std::nullopt;
    const Kind kind = net::errorKind(reply.error(), phase.connected(), Kind::Cancelled);
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpError::withUserText(kind, reply.errorString(),
                                       QStringLiteral("无法连接服务器：") + failingHost(reply));
    case QNetworkReply::SslHandshakeFailedError:
        return HttpError::withUserText(kind, reply.errorString(),
                                       QStringLiteral("证书不受信任：") + reply.url().host());
    default:
        return HttpError(kind, reply.errorString());
    }
}

bool declaredJson(const QNetworkReply &reply) {
    const QString type = reply.header(QNetworkRequest::ContentTypeHeader)
                             .toString()
                             .section(QLatin1Char(';'), 0, 0)
                             .trimmed()
                             .toLower();
    return type == QLatin1String("application/json") || type.endsWith(QLatin1String("+json"));
}

// Responses are decoded as JSON only when they say they are JSON; anything that is not a JSON
// object is a type error for the envelope, not a transport failure.
QJsonObject decodeBody(QNetworkReply &reply) {
    const QByteArray body = reply.readAll();
    if (!declaredJson(reply) || body.trimmed().isEmpty())
        throw TypeError(QStringLiteral("the response is not a JSON object"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        if (!document.isObject())
            throw TypeError(QStringLiteral("the response is not a JSON object"));
        return document.object();
    }
    // QJsonDocument takes only objects and lists; a lone scalar such as 42 is still valid JSON.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]");
    if (wrapped.isArray() && wrapped.array().size() == 1)
        throw TypeError(QStringLiteral("the response is not a JSON object"));
    handleError(HttpError(HttpError::Kind::Unknown,
                          QStringLiteral("the response is not valid JSON: %1").arg(parseError.errorString())),
                reply);
}

QNetworkRequest prepareRequest(const QString &path, const HttpClient::RequestOptions &options,
                               bool withBody) {
    const ClientState &s = state();
    QNetworkRequest request(s.settings.baseUrl.resolved(QUrl(path)));
    // Read afresh for every request so the token of a sign-in is used by the very next call.
    const QString token = preferences::accessToken();
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (withBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          options.contentType.value_or(QStringLiteral("application/json")));
    if (s.tls)
        request.setSslConfiguration(*s.tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

QByteArray jsonBody(const QJsonValue &data) {
    if (data.isObject())
        return QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact);
    if (data.isArray())
        return QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact);
    if (data.isUndefined() || data.isNull())
        return {};
    // A lone scalar: the text of a one-element list without its brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Sends one request and returns its decoded body; transport failures are shown and thrown.
QCoro::Task<QJsonObject> exchange(Send send, Cancel *cancel) {
    ClientState &s = state();
    if (!s.manager)
        throw StateError(QStringLiteral("HttpClient::init() has not run"));
    // The system's proxy is asked off this thread; the manager's factory then finds the answer.
    QCoro::Task<> lookingUp = proxy::prepare(s.settings.baseUrl);
    co_await lookingUp;
    if (cancel->requested)
        throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("cancelled"));
    ReplyPtr reply(send(*s.manager));
    cancel->reply = reply.get();
    PhaseTimer phase(reply.get(), s.settings.connectTimeoutMs, s.settings.receiveTimeoutMs);
    const AnswerLimit limit(reply.get(), s.settings.maxAnswerBytes);
    const RedirectGuard redirects(reply.get(), s.settings.baseUrl);
    // Awaited through a local (docs/architecture.md, coroutine rules).
    QNetworkReply *const pending = reply.get();
    if (!pending->isFinished())
        co_await pending;
    phase.stop();
    if (cancel->requested)
        throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("cancelled"));
    // "Not signed in" is decided by the session guard alone; it throws without a toast.
    SessionGuard &guard = SessionGuard::instance();
    const QString sentToken = QString::fromUtf8(reply->request().rawHeader("Authorization").mid(7));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (limit.exceeded())
        handleError(HttpError::withUserText(HttpError::Kind::BadResponse,
                                            HttpClient::tooLargeText(s.settings.maxAnswerBytes),
                                            HttpClient::tooLargeText(s.settings.maxAnswerBytes)),
                    *reply);
    // Decided before the session guard: a proxy's refusal says nothing of the service's sign-in.
    // Some proxies (tinyproxy) answer wrong proxy credentials with 401 and a Basic challenge;
    // the service itself never asks for Basic, so through a proxy that is the proxy's refusal.
    const bool basicChallengeThroughProxy =
        status.isValid() && status.toInt() == 401 &&
        reply->rawHeader("WWW-Authenticate").trimmed().toLower().startsWith("basic") &&
        proxy::usedFor(reply->url()).type() != QNetworkProxy::NoProxy;
    if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError ||
        (status.isValid() && status.toInt() == 407) || basicChallengeThroughProxy)
        handleError(HttpError(HttpError::Kind::ProxySignIn, QStringLiteral("the proxy asks for a sign-in")),
                    *reply);
    if (const QUrl refused = redirects.refused(); !refused.isEmpty())
        handleError(HttpError::withUserText(
                        HttpError::Kind::RedirectRefused,
                        QStringLiteral("a redirect to %1 was refused").arg(refused.host()),
                        QStringLiteral("网络需要认证（可能是校园网登录页面）：请求被转到 %1，已拒绝").arg(refused.host())),
                    *reply);
    guard.checkStatus(sentToken, status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt,
                      *reply);
    if (auto failure = transportFailure(*reply, phase))
        handleError(*failure, *reply);
    const QJsonObject body = decodeBody(*reply);
    guard.checkEnvelope(sentToken, body);
    co_return body;
}

// The pause before the next try of a read: short, since someone is waiting for the answer.
constexpr int kReadRetryPauseMs = 400;

// The common body of get and post: the overlay around the exchange, closed on every outcome,
// reads tried again after a transient failure, the final failure shown once (not for a quiet
// request), and the envelope unwrapped.
QCoro::Task<BaseResponse> runRequest(QPointer<QObject> context, BaseResponse::Converter converter, Send send,
                                     bool showLoading, BaseResponse::DataType expected,
                                     HttpClient::RequestOptions options) {
    if (showLoading)
        LoadingUtil::showLoading(context.data());
    Cancel cancel;
    std::optional<LoadingUtil::Cover> cover;
    if (showLoading)
        cover.emplace([c = &cancel] { c->request(); });
    std::optional<QJsonObject> body;
    std::exception_ptr failure;
    for (int attempt = 0; !body; ++attempt) {
        bool tryAgain = false;
        try {
            auto exchanged = exchange(send, &cancel);
            QJsonObject answer = co_await exchanged;
            body = std::move(answer);
        } catch (const SignInExpiredError &) {
            failure = std::current_exception();
        } catch (const HttpError &e) {
            failure = std::current_exception();
            tryAgain = e.isTransient() && attempt < options.retries;
            // The teacher's own cancel needs no toast: the caller shows what it means.
            if (!tryAgain && !options.quiet && e.kind() != HttpError::Kind::Cancelled)
                LoadingUtil::showToast(e.userText());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!tryAgain)
            break;
        qCInfo(lcApi) << "trying the read again, try" << attempt + 2;
        auto pause = lexoria::preciseSleep(kReadRetryPauseMs * (attempt + 1));
        co_await pause;
        failure = nullptr;
    }
    if (showLoading)
        LoadingUtil::dismissLoading(context.data());
    if (!body)
        std::rethrow_exception(failure);
    co_return BaseResponse::fromJson(*body, expected, converter);
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString HttpClient::resolveBaseUrl(const QStringList &arguments) {
    // arguments[0] is the program.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == kBaseUrlOption)
            return i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
        if (argument.startsWith(kBaseUrlOption + QLatin1Char('=')))
            return argument.mid(kBaseUrlOption.size() + 1);
    }
    const QString fromEnvironment = qEnvironmentVariable("LEXORIA_BASE_URL");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return kDefaultBaseUrl;
}

QString HttpClient::validateBaseUrl(const QString &text) {
    if (text.trimmed().isEmpty())
        return QStringLiteral("The base URL is empty; give one with --base-url or LEXORIA_BASE_URL.");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("The base URL \"%1\" is not a valid absolute URL.").arg(text);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http")) {
        if (isLoopbackHost(url.host()))
            return {};
        return QStringLiteral("The base URL \"%1\" uses http://, which is allowed only for 127.0.0.1, ::1 or "
                              "localhost; use https://.")
            .arg(text);
    }
    return QStringLiteral("The base URL \"%1\" must start with https://.").arg(text);
}

void HttpClient::init(const Settings &settings) {
    const QString problem = validateBaseUrl(settings.baseUrl.toString());
    if (!problem.isEmpty())
        throw LexoriaError(problem);

    std::optional<QSslConfiguration> tls;
    if (!settings.caCertificateFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(settings.caCertificateFile, QSsl::Pem);
        if (extra.isEmpty())
            throw LexoriaError(
                QStringLiteral("No certificate could be read from \"%1\".").arg(settings.caCertificateFile));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(extra);
        tls = configuration;
    }

    ClientState &s = state();
    s.settings = settings;
    QString path = s.settings.baseUrl.path();
    if (!path.endsWith(QLatin1Char('/')))
        s.settings.baseUrl.setPath(path + QLatin1Char('/'));
    s.tls = tls;
    // The one client lives for the whole run; a second init (tests) only changes its settings.
    if (!s.manager) {
        s.manager = new QNetworkAccessManager();
        s.manager->setProxyFactory(proxy::newFactory());
        // Gone while the application object still exists: closing a cached TLS connection
        // later, among the application's children, trips over the half-destroyed application.
        qAddPostRoutine([] { delete state().manager.data(); });
    } else {
        s.manager->clearConnectionCache();
    }
}

QString HttpClient::tooLargeText(qint64 maxAnswerBytes) {
    return QStringLiteral("服务器返回的数据过大（超过 %1 MB），已停止接收").arg(maxAnswerBytes / (1024 * 1024));
}

QUrl HttpClient::baseUrl() {
    return state().settings.baseUrl;
}

QCoro::Task<BaseResponse> HttpClient::get(QString path, QObject *context, BaseResponse::DataType expected) {
    Send send = [path](QNetworkAccessManager &manager) {
        return manager.get(prepareRequest(path, {}, false));
    };
    return runRequest(context, {}, std::move(send), true, expected, {});
}

QCoro::Task<BaseResponse> HttpClient::post(QString path, QObject *context, QJsonValue data,
                                           BaseResponse::Converter converter, RequestOptions options,
                                           bool showLoading, BaseResponse::DataType expected) {
    Send send = [path, data, options](QNetworkAccessManager &manager) {
        return manager.post(prepareRequest(path, options, true), jsonBody(data));
    };
    return runRequest(context, std::move(converter), std::move(send), showLoading, expected, options);
}
