#pragma once

#include "core/proxy/proxy_setting.h"

#include <QHostAddress>
#include <QTcpServer>

namespace testsupport {

// A port on 127.0.0.1 where nobody listens any more (0 when no port could be had).
inline quint16 closedLocalPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// While it lives, every transfer goes through a proxy on 127.0.0.1 that refuses connections;
// the setting before it comes back when it goes.
class UnreachableProxy {
public:
    UnreachableProxy() : m_before(proxy::current()), m_port(closedLocalPort()) {
        proxy::use(proxy::Setting{proxy::Setting::Mode::Manual, QStringLiteral("127.0.0.1"), m_port, {}, {}});
    }
    ~UnreachableProxy() { proxy::use(m_before); }
    UnreachableProxy(const UnreachableProxy &) = delete;
    UnreachableProxy &operator=(const UnreachableProxy &) = delete;

    quint16 port() const { return m_port; }

private:
    proxy::Setting m_before;
    quint16 m_port;
};

} // namespace testsupport
