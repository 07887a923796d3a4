/*
 * Sorts download faults into a kind with an optional detail, judges whether they may pass by
 * themselves, and words them for the teacher. fromErrno() and fromException() build the failure
 * from a system error or a caught exception, isTransient() decides from kind, detail and HTTP
 * status, and reasonText() assembles the sentence from the three text tables at the top. A new
 * kind or detail needs its text here and a decision in isTransient().
 */
#include "core/download/transfer/download_failure.h"

#include "core/errors.h"

#include <cerrno>

namespace {

QString kindText(DownloadFailure::Kind kind) {
    using Kind = DownloadFailure::Kind;
    // There is no default, so a compiler can warn about a kind without a text; the return after
    // the switch serves values outside the enum. reasonText() words HttpStatus through
    // statusText() and does not come here for it.
    switch (kind) {
    case Kind::HttpStatus:
        return QStringLiteral("HTTP");
    case Kind::Network:
        return QStringLiteral("网络异常");
    case Kind::Timeout:
        return QStringLiteral("连接超时");
    case Kind::NotPdf:
        return QStringLiteral("不是PDF文件");
    case Kind::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case Kind::FileWrite:
        return QStringLiteral("文件写入失败");
    case Kind::BadLink:
        return QStringLiteral("链接无效");
    case Kind::TooSlow:
        return QStringLiteral("网络太慢");
    case Kind::CaptivePortal:
        return QStringLiteral("网络需要认证（可能是校园网登录页面）");
    case Kind::ProxySignIn:
        return QStringLiteral("代理服务器需要登录");
    case Kind::IncompleteReport:
        return QStringLiteral("报告数据不完整");
    case Kind::Stopped:
        return QStringLiteral("已停止");
    case Kind::ProxyUnreachable:
        return QStringLiteral("无法连接代理服务器");
    }
    return QStringLiteral("网络异常");
}

// What an HTTP status means for a teacher's report; the code follows it in the text.
QString statusText(int status) {
    switch (status) {
    case 401:
    case 403:
        return QStringLiteral("服务器拒绝下载这份报告，下载链接可能已过期");
    case 404:
    case 410:
        return QStringLiteral("服务器上没有这份报告");
    case 408:
        return QStringLiteral("服务器等待超时");
    case 429:
        return QStringLiteral("服务器繁忙");
    case 502:
    case 503:
    case 504:
        return QStringLiteral("服务器暂时无法访问");
    default:
        break;
    }
    // Reached only by codes without a text of their own: 500 gives "服务器出错" while 503 was answered
    // above, and 418 gives the general refusal. Anything outside 400 to 599, such as 302, falls to
    // the last line.
    if (status >= 500 && status < 600)
        return QStringLiteral("服务器出错");
    if (status >= 400 && status < 500)
        return QStringLiteral("服务器拒绝了下载请求");
    return QStringLiteral("服务器的回答无法使用");
}

QString detailText(DownloadFailure::Detail detail) {
    using Detail = DownloadFailure::Detail;
    switch (detail) {
    case Detail::None:
        // The empty text matters to reasonText(), which then shows the error code instead.
        return {};
    case Detail::ConnectionRefused:
        return QStringLiteral("连接被拒绝");
    case Detail::HostNotFound:
        return QStringLiteral("找不到服务器");
    case Detail::ConnectionLost:
        return QStringLiteral("连接中断");
    case Detail::BodyTruncated:
        return QStringLiteral("数据不完整");
    case Detail::UntrustedCertificate:
        return QStringLiteral("证书不受信任");
    case Detail::TlsFailed:
        return QStringLiteral("安全连接失败");
    case Detail::TooManyRedirects:
        return QStringLiteral("重定向次数过多");
    case Detail::HeadersTooLarge:
        return QStringLiteral("响应头过大");
    case Detail::BadEncoding:
        return QStringLiteral("无法解码的内容编码");
    case Detail::NoHeader:
        return QStringLiteral("缺少PDF文件头");
    case Detail::NoTrailer:
        return QStringLiteral("文件不完整");
    case Detail::EmptyBody:
        return QStringLiteral("内容为空");
    case Detail::TooLarge:
        return QStringLiteral("文件过大");
    case Detail::TotalTimeLimit:
        return QStringLiteral("超过下载时限");
    case Detail::UnsupportedScheme:
        return QStringLiteral("不支持的协议");
    case Detail::NoLink:
        return QStringLiteral("没有下载地址");
    case Detail::BrokenRecord:
        return QStringLiteral("记录数据损坏");
    case Detail::FolderNotCreated:
        return QStringLiteral("无法创建文件夹");
    case Detail::PermissionDenied:
        return QStringLiteral("没有写入权限");
    case Detail::UnreadableAnswer:
        return QStringLiteral("无法识别的服务器回答");
    case Detail::NoFilePath:
        return QStringLiteral("缺少文件路径");
    case Detail::FileInUse:
        return QStringLiteral("文件正被其他程序使用");
    }
    return {};
}

} // namespace

DownloadFailure DownloadFailure::fromErrno(int error, Detail detail) {
    // A full disk is decided first and overrides the detail the caller passed; an exhausted quota
    // counts as the same thing. EDQUOT is not defined on every platform, hence the guard.
    if (error == ENOSPC)
        return of(Kind::DiskFull);
#ifdef EDQUOT
    if (error == EDQUOT)
        return of(Kind::DiskFull);
#endif
    // A detail given by the caller is kept, since it says more about the step that failed; the
    // errno fills it in only when there is none.
    if (detail == Detail::None && (error == EACCES || error == EPERM || error == EROFS))
        detail = Detail::PermissionDenied;
    if (detail == Detail::None && error == EBUSY)
        detail = Detail::FileInUse;
    // The raw number is kept only when no detail explains it. EACCES becomes PermissionDenied with
    // code 0, while an unmatched errno of 5 stays as code 5 and reads "文件写入失败（错误码 5）".
    return {Kind::FileWrite, detail, 0, detail == Detail::None ? error : 0, 1, {}};
}

DownloadFailure DownloadFailure::fromException(const std::exception &error) {
    // Casting the pointer gives null on a mismatch instead of throwing. An exception of neither
    // type counts as a network fault, which isTransient() takes as passing unless its detail is
    // one of the four listed there.
    if (dynamic_cast<const TypeError *>(&error))
        return of(Kind::BadLink, Detail::BrokenRecord);
    if (dynamic_cast<const FileError *>(&error))
        return of(Kind::FileWrite);
    return of(Kind::Network);
}

bool DownloadFailure::isTransient() const {
    switch (kind) {
    case Kind::HttpStatus:
        return isTransientHttpStatus(httpStatus);
    case Kind::Timeout:
    case Kind::TooSlow:
        return true;
    case Kind::Network:
        // The listed details would meet the same answer again, so they are final. The default is
        // the other way round: a refused or lost connection, a truncated body or no detail at all
        // counts as transient, and so does a new detail until it is listed here.
        switch (detail) {
        case Detail::UntrustedCertificate:
        case Detail::TlsFailed:
        case Detail::TooManyRedirects:
        case Detail::HeadersTooLarge:
            return false;
        default:
            return true;
        }
    // fromErrno() sets this detail for EBUSY; a missing permission or a bare error code is final.
    case Kind::FileWrite:
        // A file another program holds open is free again once it closes it.
        return detail == Detail::FileInUse;
    case Kind::NotPdf:
    case Kind::DiskFull:
    case Kind::BadLink:
    case Kind::IncompleteReport:
    case Kind::Stopped:
    case Kind::CaptivePortal:
    case Kind::ProxySignIn:
    case Kind::ProxyUnreachable:
        return false;
    }
    return false;
}

// Builds the sentence in a fixed order: reason, host, number of tries, code. A 503 after three
// tries reads "服务器暂时无法访问，已尝试 3 次（HTTP 503）".
QString DownloadFailure::reasonText() const {
    QString text;
    QString codeText; // last, in brackets: what the school's IT asks for
    if (kind == Kind::HttpStatus) {
        text = statusText(httpStatus);
        codeText = QStringLiteral("HTTP %1").arg(httpStatus);
    } else if (kind == Kind::ProxyUnreachable) {
        // The host completes the phrase here, so it follows after a space without brackets; detail
        // and code are left out.
        text = kindText(kind) + QLatin1Char(' ') + host;
    } else {
        text = kindText(kind);
        // Detail and code exclude each other: the number appears only when no words explain the
        // fault. A refused connection gives "网络异常：连接被拒绝", followed by the host in brackets if one
        // is set.
        const QString more = detailText(detail);
        if (!more.isEmpty())
            text += QStringLiteral("：") + more;
        else if (code != 0)
            codeText = QStringLiteral("错误码 %1").arg(code);
        if (!host.isEmpty())
            text += QStringLiteral("（%1）").arg(host);
    }
    // A single try goes unmentioned; the count appears from the second on.
    if (tries > 1)
        text += QStringLiteral("，已尝试 %1 次").arg(tries);
    if (!codeText.isEmpty())
        text += QStringLiteral("（%1）").arg(codeText);
    return text;
}
