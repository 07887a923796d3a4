#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>

// The service address: the build's default (CMake option LEXORIA_DEFAULT_SERVICE_URL), one
// stored by "服务器设置", or --base-url / LEXORIA_BASE_URL, which win for their run.
namespace serveraddress {

// The address this build uses when nothing else is set.
QString buildDefault();

// Why text cannot be the service address, in words for the teacher; empty when it can be:
// an absolute https:// address (http:// only for 127.0.0.1, ::1 and localhost) whose path
// ends in "/", without spaces, control characters, a user name, "?" or "#".
QString refusal(const QString &text);

// What the teacher most likely meant by text, for "服务器设置" to show and check: trimmed, a
// bare host[:port][/path] given https:// (http:// for 127.0.0.1, ::1 and localhost), and a
// path without its ending "/" given one. Anything it cannot read is returned trimmed, for
// refusal() to say what is wrong.
QString mended(const QString &text);

// "不是有效的服务器地址": an address that answers, but not as the service does.
inline const QString notTheServiceText = QStringLiteral("不是有效的服务器地址");

// Asks address whether it is the service, with a call that changes nothing (the password key)
// through this run's proxy and certificates. Refused: why (the host unreachable, an untrusted
// certificate, or notTheServiceText for any answer that is not the service's JSON).
QCoro::Task<Result<void>> probe(QString address);

// Start-up: the extra certificate file of the run (applyStartupSettings), which probes and
// later changes of address trust too.
void setCertificateFile(const QString &file);
// Once the preference store is open: a stored address becomes this run's, unless --base-url or
// LEXORIA_BASE_URL named one (namedAtStart). A stored address that no longer passes the checks
// is left unused with a warning.
void useStored(bool namedAtStart);

// The address in use this run.
QString current();

// Checks text, asks it, and only when it is the service stores it and makes it this run's
// address. Refused: why; nothing is stored then.
QCoro::Task<Result<void>> change(QString text);

} // namespace serveraddress
