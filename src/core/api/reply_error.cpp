/*
 * Sorts a Qt network error into an HttpError kind with one stateless switch, in which two results
 * depend on the caller's arguments.
 */
#include "core/api/reply_error.h"


namespace net {

HttpError::Kind errorKind(QNetworkReply::NetworkError error, bool requestSent, HttpError::Kind abortedAs) {
    using Kind = HttpError::Kind;
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        return Kind::BadCertificate;
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return Kind::ProxySignIn;
    case QNetworkReply::OperationCanceledError:
        return abortedAs;
    // The same error gives ConnectTimeout while requestSent is false.
    case QNetworkReply::TimeoutError:
        return requestSent ? Kind::ReceiveTimeout : Kind::ConnectTimeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::UnknownNetworkError: // e.g. the network is unreachable
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    // A proxy's time-out counts as a failed connection, whatever requestSent says.
    case QNetworkReply::ProxyTimeoutError:
        return Kind::ConnectionError;
    // Errors Qt derives from an HTTP status, such as ContentNotFoundError for 404, end here.
    default:
        return Kind::Unknown;
    }
}

} // namespace net
