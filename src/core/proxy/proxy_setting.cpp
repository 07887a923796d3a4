#include "core/proxy/proxy_setting.h"

#include "core/storage/preferences.h"
#include "core/utils/log.h"

#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace proxy {

namespace {

struct State {
    QMutex mutex;
    Setting setting;
};

State &state() {
    static State s;
    return s;
}

QString textFor(const Setting &setting, bool withUser) {
    switch (setting.mode) {
    case Setting::Mode::System:
        return QStringLiteral("system");
    case Setting::Mode::None:
        return QStringLiteral("none");
    case Setting::Mode::Manual:
        break;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(setting.host);
    url.setPort(setting.port);
    if (withUser)
        url.setUserName(setting.user);
    return url.toString();
}

bool hasControlOrSpace(const QString &text) {
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

QString Setting::text() const {
    return textFor(*this, true);
}

Result<Setting, QString> parse(const QString &input) {
    using Refused = Result<Setting, QString>;
    const QString text = input.trimmed();
    const QString lower = text.toLower();
    if (lower == QLatin1String("system"))
        return Setting{};
    if (lower == QLatin1String("none") || lower == QLatin1String("direct"))
        return Setting{Setting::Mode::None, {}, 0, {}, {}};
    const QString usage = QStringLiteral("（应为 http://主机:端口，或 system、none）");
    if (text.isEmpty())
        return Refused::refuse(QStringLiteral("代理地址为空") + usage);
    if (hasControlOrSpace(text))
        return Refused::refuse(QStringLiteral("代理地址含有空格或控制字符") + usage);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
        return Refused::refuse(QStringLiteral("代理地址无效：%1").arg(url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("不是网址")) + usage);
    if (url.port() <= 0)
        return Refused::refuse(QStringLiteral("代理地址缺少端口") + usage);
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return Refused::refuse(QStringLiteral("代理地址不能带路径") + usage);
    Setting setting;
    setting.mode = Setting::Mode::Manual;
    setting.host = url.host();
    setting.port = quint16(url.port());
    setting.user = url.userName();
    setting.password = url.password();
    return setting;
}

void use(const Setting &setting) {
    {
        QMutexLocker lock(&state().mutex);
        state().setting = setting;
    }
    switch (setting.mode) {
    case Setting::Mode::System:
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        break;
    case Setting::Mode::None:
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        break;
    case Setting::Mode::Manual:
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, setting.host, setting.port, setting.user, setting.password));
        break;
    }
    qCInfo(lcApi).noquote() << "proxy:" << textFor(setting, false);
}

Setting current() {
    QMutexLocker lock(&state().mutex);
    return state().setting;
}

QNetworkProxy forUrl(const QUrl &url) {
    const Setting setting = current();
    switch (setting.mode) {
    case Setting::Mode::None:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case Setting::Mode::Manual:
        return QNetworkProxy(QNetworkProxy::HttpProxy, setting.host, setting.port, setting.user, setting.password);
    case Setting::Mode::System:
        break;
    }
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &candidate : found) {
        // libcurl speaks to HTTP and SOCKS5 proxies; a list's first usable entry wins.
        if (candidate.type() == QNetworkProxy::NoProxy || candidate.type() == QNetworkProxy::HttpProxy ||
            candidate.type() == QNetworkProxy::Socks5Proxy)
            return candidate;
    }
    if (!found.isEmpty())
        qCWarning(lcApi).noquote() << "no usable system proxy for" << url.host() << "; connecting directly";
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

QNetworkProxyFactory *newFactory() {
    class Decision : public QNetworkProxyFactory {
    public:
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return {forUrl(query.url())}; }
    };
    return new Decision;
}

Setting stored() {
    const QString text = preferences::proxy();
    if (text.isEmpty())
        return Setting{};
    const Result<Setting, QString> parsed = parse(text);
    if (!parsed) {
        qCWarning(lcApi).noquote() << "stored proxy ignored:" << parsed.refusal();
        return Setting{};
    }
    Setting setting = parsed.value();
    setting.password = preferences::proxyPassword();
    return setting;
}

void store(const Setting &setting) {
    preferences::setProxy(setting.text(), setting.mode == Setting::Mode::Manual ? setting.password : QString());
}

} // namespace proxy
