/*
 * Maps a failure's kind to its short Chinese text and sorts failures into those a retry may cure
 * and those it may not. The kind decides both, except that a bad response is judged by its HTTP
 * status.
 */
#include "core/errors.h"

QString HttpError::userText(Kind kind) {
    switch (kind) {
    case Kind::ConnectTimeout:
        return QStringLiteral("连接超时");
    case Kind::ReceiveTimeout:
        return QStringLiteral("接收超时");
    case Kind::BadResponse:
        return QStringLiteral("服务器错误");
    case Kind::ProxySignIn:
        return QStringLiteral("代理服务器需要登录");
    case Kind::RedirectRefused:
        return QStringLiteral("服务器把请求转到了其他地址，已拒绝");
    case Kind::BadCertificate:
        return QStringLiteral("证书不受信任");
    case Kind::Cancelled:
        return QStringLiteral("已取消");
    case Kind::ConnectionError:
        return QStringLiteral("网络异常");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("网络异常，请检查网络");
}

bool isTransientHttpStatus(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool HttpError::isTransient() const {
    switch (m_kind) {
    case Kind::ConnectTimeout:
    case Kind::ReceiveTimeout:
    case Kind::ConnectionError:
        return true;
    case Kind::BadResponse:
        // With no status stored, 0 stands in; it is not in the list, so such a failure is not
        // retried. A 503 is transient, a 404 is not.
        return isTransientHttpStatus(m_statusCode.value_or(0));
    default:
        return false;
    }
}
