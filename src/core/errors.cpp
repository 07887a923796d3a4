#include "core/errors.h"

QString HttpError::userText(Kind kind) {
    switch (kind) {
    case Kind::ConnectTimeout:
        return QStringLiteral("连接超时");
    case Kind::ReceiveTimeout:
        return QStringLiteral("接收超时");
    case Kind::BadResponse:
        return QStringLiteral("服务器错误");
    case Kind::BadCertificate:
    case Kind::Cancelled:
    case Kind::ConnectionError:
        return QStringLiteral("网络异常");
    case Kind::Unknown:
        break;
    }
    return QStringLiteral("网络异常，请检查网络");
}
