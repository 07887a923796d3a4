#pragma once

#include "core/errors.h"

#include <QNetworkReply>
#include <QString>

// The one reading of QNetworkReply's transport errors, for the JSON client and the PDF transfers.
namespace net {

// What a transport error means (not NoError). abortedAs: the meaning of an abort, which only
// the caller knows (HttpClient: a cancel; the PDF transfers: their transfer time-out).
// requestSent: the request reached the wire, so a time-out is a receive time-out.
HttpError::Kind errorKind(QNetworkReply::NetworkError error, bool requestSent, HttpError::Kind abortedAs);

// The error's enum name ("ConnectionRefusedError"): a reason that does not repeat the address,
// which may carry access signatures.
QString errorName(QNetworkReply::NetworkError error);

} // namespace net
