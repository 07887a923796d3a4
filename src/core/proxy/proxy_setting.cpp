/*
 * Keeps the process's proxy setting and, in System mode, a cache of what the system answered for
 * each scheme and host. use() replaces the setting, empties the cache and brings Qt's global proxy
 * in line. A request on the UI thread first awaits prepare(), which fills the cache through forUrl
 * on a worker; knownForUrl and the factory then read it without a lookup. One mutex guards all
 * shared state and is not recursive, so no function here may call another that locks while holding
 * it. stored() and store() only read and write preferences; putting a setting into effect takes
 * use().
 */
#include "core/proxy/proxy_setting.h"

#include "core/storage/preferences.h"
#include "core/utils/log.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QtConcurrent>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace proxy {

namespace {

// All shared state of the namespace. Every member is read and written under mutex, and slow work
// runs on copies taken out of it.
struct State {
    QMutex mutex;
    Setting setting;
    // The system's answers by "scheme://host", with when they go stale.
    QHash<QString, std::pair<QList<QNetworkProxy>, QDeadlineTimer>> answers;
    std::function<QList<QNetworkProxy>(const QUrl &)> lookup; // empty: Qt's own
    int deadlineMs = systemLookupDeadlineMs;
};

State &state() {
    // Built at first use, so it does not depend on the order in which static objects of other
    // files are set up.
    static State s;
    return s;
}

// Asks the system on a thread of its own and waits at most the deadline: a lookup that hangs
// (libproxy fetching a PAC script from a host that never answers) is left to itself.
std::optional<QList<QNetworkProxy>> askSystemWithin(const QUrl &url,
                                                    std::function<QList<QNetworkProxy>(const QUrl &)> lookup,
                                                    int deadlineMs) {
    // Shared with the thread because a lookup may finish after this function has given up; the
    // promise must still exist when the late answer is set. For the same reason url and lookup go
    // into the thread by value.
    auto answer = std::make_shared<std::promise<QList<QNetworkProxy>>>();
    std::future<QList<QNetworkProxy>> future = answer->get_future();
    std::thread([answer, url, lookup = std::move(lookup)] {
        try {
            answer->set_value(lookup ? lookup(url)
                                     : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url)));
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it travels
            // through the promise.
            answer->set_exception(std::current_exception());
        }
    }).detach();
    // Only a timeout gives nullopt, which tells systemAnswer to pause that host. Dropping the
    // future does not wait for the thread, as one from std::async would.
    if (future.wait_for(std::chrono::milliseconds(deadlineMs)) != std::future_status::ready)
        return std::nullopt;
    try {
        return future.get();
    } catch (...) {
        // A lookup that threw counts as an empty list: choose makes it a direct connection, and
        // systemAnswer keeps it for the normal lifetime instead of the longer pause.
        return QList<QNetworkProxy>{};
    }
}

QString answerKey(const QUrl &url) {
    return url.scheme() + QStringLiteral("://") + url.host();
}

// libcurl speaks to HTTP and SOCKS5 proxies; a list's first usable entry wins.
QNetworkProxy choose(const QList<QNetworkProxy> &found, const QUrl &url) {
    // The list's order is the system's preference, and NoProxy counts as usable: a direct entry
    // ahead of a proxy wins. With an FTP caching proxy, then SOCKS5, then HTTP, the SOCKS5 one is
    // returned.
    for (const QNetworkProxy &candidate : found) {
        if (candidate.type() == QNetworkProxy::NoProxy || candidate.type() == QNetworkProxy::HttpProxy ||
            candidate.type() == QNetworkProxy::Socks5Proxy)
            return candidate;
    }
    if (!found.isEmpty())
        qCWarning(lcApi).noquote() << "no usable system proxy for" << url.host() << "; connecting directly";
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// Answers from the cache while the entry is fresh, else asks the system and keeps the result. It
// may block for the whole deadline. Two threads that miss the same key both ask, and the later one
// overwrites the entry.
QList<QNetworkProxy> systemAnswer(const QUrl &url) {
    const QString key = answerKey(url);
    std::function<QList<QNetworkProxy>(const QUrl &)> lookup;
    int deadlineMs = 0;
    {
        // The lock ends with this block: held through the lookup, it would make every other
        // caller, the UI thread included, wait up to the deadline.
        QMutexLocker lock(&state().mutex);
        const auto kept = state().answers.constFind(key);
        if (kept != state().answers.constEnd() && !kept->second.hasExpired())
            return kept->first;
        lookup = state().lookup;
        deadlineMs = state().deadlineMs;
    }
    const std::optional<QList<QNetworkProxy>> found = askSystemWithin(url, lookup, deadlineMs);
    QMutexLocker lock(&state().mutex);
    if (!found) {
        qCWarning(lcApi).noquote() << "the system's proxy lookup for" << url.host() << "took longer than"
                                   << deadlineMs << "ms (a proxy script?); connecting directly";
        // Keeping the direct answer stops each further request to this host from waiting out the
        // deadline again; after 60 seconds the system gets another try.
        state().answers.insert(key, {{QNetworkProxy(QNetworkProxy::NoProxy)}, QDeadlineTimer(systemLookupPauseMs)});
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    state().answers.insert(key, {*found, QDeadlineTimer(systemAnswerLifetimeMs)});
    return *found;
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
        // Other_Format catches invisible characters such as the zero-width space, which isSpace
        // does not report and which easily come along with pasted text.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    }
    return false;
}

} // namespace

QString Setting::text() const {
    return textFor(*this, true);
}

// Checks go from the keywords to the URL's parts, and the first failure decides the refusal. Only
// the keywords are compared in lower case; the URL is read from the text as typed, since user and
// password depend on case.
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
    // The refusal shows a valid URL without its user info, so a typed password is not repeated on
    // screen. Input that is no URL cannot be stripped that way and is described instead of quoted.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http") || url.host().isEmpty())
        return Refused::refuse(QStringLiteral("代理地址无效：%1").arg(url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("不是网址")) + usage);
    // QUrl gives -1 when the port is missing; there is no default port here, and 0 is refused too.
    if (url.port() <= 0)
        return Refused::refuse(QStringLiteral("代理地址缺少端口") + usage);
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return Refused::refuse(QStringLiteral("代理地址不能带路径") + usage);
    Setting setting;
    setting.mode = Setting::Mode::Manual;
    setting.host = url.host();
    // Fits: the check above excludes values below 1, and QUrl accepts no port over 65535.
    setting.port = quint16(url.port());
    setting.user = url.userName();
    setting.password = url.password();
    return setting;
}

// The function runs on a detached thread and may outlast its deadline, so whatever it captures
// must live that long. It is consulted in System mode only.
void setSystemLookupForTesting(std::function<QList<QNetworkProxy>(const QUrl &)> lookup, int deadlineMs) {
    QMutexLocker lock(&state().mutex);
    state().lookup = std::move(lookup);
    state().deadlineMs = deadlineMs;
    state().answers.clear();
}

void use(const Setting &setting) {
    {
        QMutexLocker lock(&state().mutex);
        state().setting = setting;
        state().answers.clear(); // the system's settings may have changed too
    }
    // Each mode sets both the system-configuration switch and the application proxy, so a change
    // of mode leaves neither from the mode before.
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
    // Works on a copy, so the mutex is free again before systemAnswer takes it.
    const Setting setting = current();
    switch (setting.mode) {
    case Setting::Mode::None:
        return QNetworkProxy(QNetworkProxy::NoProxy);
    case Setting::Mode::Manual:
        return QNetworkProxy(QNetworkProxy::HttpProxy, setting.host, setting.port, setting.user, setting.password);
    case Setting::Mode::System:
        break;
    }
    return choose(systemAnswer(url), url);
}

// Takes url by value because the coroutine may outlive the caller's argument. Outside System mode
// there is nothing to look up.
QCoro::Task<> prepare(QUrl url) {
    if (current().mode != Setting::Mode::System)
        co_return;
    {
        // The lock must be gone before the await: forUrl takes the same mutex on the worker
        // thread.
        QMutexLocker lock(&state().mutex);
        const auto kept = state().answers.constFind(answerKey(url));
        if (kept != state().answers.constEnd() && !kept->second.hasExpired())
            co_return;
    }
    // The returned proxy is not used; what counts is the answer forUrl leaves in the cache.
    QFuture<QNetworkProxy> asking = QtConcurrent::run([url] { return forUrl(url); });
    co_await asking;
}

std::optional<QNetworkProxy> knownForUrl(const QUrl &url) {
    const Setting setting = current();
    if (setting.mode != Setting::Mode::System)
        return forUrl(url); // never waits: no lookup
    QList<QNetworkProxy> found;
    {
        QMutexLocker lock(&state().mutex);
        // Expiry is not checked, unlike in prepare: an answer going stale between prepare and the
        // request must not bring back a wait.
        const auto kept = state().answers.constFind(answerKey(url));
        if (kept == state().answers.constEnd())
            return std::nullopt;
        found = kept->first;
    }
    return choose(found, url);
}

QNetworkProxy usedFor(const QUrl &url) {
    return knownForUrl(url).value_or(QNetworkProxy(QNetworkProxy::NoProxy));
}

QNetworkProxyFactory *newFactory() {
    class Decision : public QNetworkProxyFactory {
    public:
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
            const std::optional<QNetworkProxy> known = knownForUrl(query.url());
            // The list has one entry, so Qt is given no alternative to try when that proxy fails.
            // The forUrl branch can block the calling thread up to the deadline.
            return {known ? *known : forUrl(query.url())};
        }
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
    // The stored text carries no password, so it is joined on here; without it a proxy that asks
    // for a login would get the user name alone.
    setting.password = preferences::proxyPassword();
    return setting;
}

void store(const Setting &setting) {
    // System and None hand on an empty password, whatever the setting still holds.
    preferences::setProxy(setting.text(), setting.mode == Setting::Mode::Manual ? setting.password : QString());
}

} // namespace proxy
