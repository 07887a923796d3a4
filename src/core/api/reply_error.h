#pragma once

#include "core/errors.h"

#include <QNetworkReply>
#include <QString>

// The one reading of QNetworkReply's transport errors for the service's JSON calls (the PDF
// transfers are libcurl's and read their own errors).
namespace net {

// What a transport error means (not NoError). abortedAs: the meaning of an abort, which only
// the caller knows (a cancel, or the client's own time-out).
// requestSent: the request reached the wire, so a time-out is a receive time-out.
HttpError::Kind errorKind(QNetworkReply::NetworkError error, bool requestSent, HttpError::Kind abortedAs);

} // namespace net
