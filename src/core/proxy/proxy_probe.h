#pragma once

#include <QCoroTask>
#include <QString>

namespace proxy {

// How long the settings wait for a proxy to take a connection before they say it did not.
constexpr int probeTimeoutMs = 3000;

// Tries a connection to the proxy at host:port on a worker thread (the UI thread never waits
// for it), within timeoutMs once the address is known. Empty when the proxy took it; else what
// a teacher reads, e.g. "无法连接代理服务器 127.0.0.1:3999（连接被拒绝）". A connection taken
// says the proxy is there, not that it forwards: the run's own failures say the rest.
QCoro::Task<QString> probe(QString host, quint16 port, int timeoutMs = probeTimeoutMs);

} // namespace proxy
