/*
 * Works on paths as text alone, without looking at the disk, and takes both "/" and "\" as
 * separators in its input.
 */
#include "core/files/local_path.h"

namespace localpath {

namespace {
bool isSlash(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}
} // namespace

QString normalizeLocalPath(const QString &path, QChar sep) {
    QString result = path.trimmed();
    for (QChar &c : result) {
        if (isSlash(c)) {
            c = sep;
        }
    }
    return result;
}

bool isAbsolutePath(const QString &path, QChar sep) {
    // "C:\a" and "c:/a" pass, "C:a" does not; the check below 128 keeps out letters that cannot
    // name a drive.
    if (path.size() >= 3 && path[0].isLetter() && path[0].unicode() < 128 && path[1] == QLatin1Char(':') &&
        isSlash(path[2])) {
        return true;
    }
    if (path.startsWith(QLatin1String("\\\\"))) {
        return true;
    }
    return sep == QLatin1Char('/') && path.startsWith(QLatin1Char('/'));
}

QString joinPath(const QString &folder, const QString &name, QChar sep) {
    const QString f = folder.trimmed();
    QString n = name.trimmed();
    if (f.isEmpty()) {
        return n;
    }
    if (n.isEmpty()) {
        return f;
    }
    // Must come before the leading slashes are stripped, or "\\host\a.pdf" would end up below
    // folder.
    if (isAbsolutePath(n, sep)) {
        return n;
    }
    qsizetype lead = 0;
    while (lead < n.size() && isSlash(n[lead])) {
        ++lead;
    }
    n.remove(0, lead);
    if (isSlash(f.back())) {
        return f + n;
    }
    return f + sep + n;
}

} // namespace localpath
