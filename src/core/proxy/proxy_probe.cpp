/*
 * Tests whether a proxy accepts a TCP connection by running a blocking connect on a worker thread
 * and turning its outcome into a text, empty for success.
 */
#include "core/proxy/proxy_probe.h"

#include <QCoroFuture>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtConcurrent>

namespace proxy {

namespace {

QString tryConnection(const QString &host, quint16 port, int timeoutMs) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy); // the proxy itself, never through another
    socket.connectToHost(host, port);
    if (socket.waitForConnected(timeoutMs)) {
        socket.abort();
        return {};
    }
    QString why;
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        why = QStringLiteral("连接被拒绝");
        break;
    case QAbstractSocket::HostNotFoundError:
        why = QStringLiteral("找不到这个地址");
        break;
    case QAbstractSocket::SocketTimeoutError:
        // Rounded up to whole seconds: 3000 gives 3, and 2500 gives 3499 / 1000 = 3.
        why = QStringLiteral("%1 秒内没有回应").arg((timeoutMs + 999) / 1000);
        break;
    default:
        why = QStringLiteral("网络异常");
        break;
    }
    // An IPv6 host needs brackets to stand apart from the port: ::1 and 3999 show as [::1]:3999.
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("无法连接代理服务器 %1:%2（%3）").arg(shownHost).arg(port).arg(why);
}

} // namespace

QCoro::Task<QString> probe(QString host, quint16 port, int timeoutMs) {
    // The socket is created, used and destroyed inside this one call, so it stays on the worker's
    // thread.
    QFuture<QString> trying = QtConcurrent::run(tryConnection, host, port, timeoutMs);
    const QString answer = co_await trying;
    co_return answer;
}

} // namespace proxy
