/*
 * Turns the build-time macros into strings and joins them into one line for display.
 */
#include "core/utils/version.h"

#include "lexoria_build_info.h"

#include <QtGlobal>

namespace version {

QString number() {
    return QStringLiteral(LEXORIA_BUILD_VERSION);
}

QString commit() {
    return QStringLiteral(LEXORIA_BUILD_COMMIT);
}

QString buildDate() {
    return QStringLiteral(LEXORIA_BUILD_DATE);
}

QString qtVersion() {
    // Asks the Qt library loaded at run time, which can differ from the one compiled against.
    return QString::fromLatin1(qVersion());
}

QString full() {
    return QStringLiteral("%1 (commit %2, built %3)").arg(number(), commit(), buildDate());
}

} // namespace version
