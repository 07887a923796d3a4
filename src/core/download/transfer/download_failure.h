#pragma once

#include <QString>
#include <exception>

// Why one record's download failed, as the teacher reads it in the record's error_msg.
// The text is built only from the fixed texts below and an HTTP status: never from a
// response body or a link, which may carry anything (access signatures included).
struct DownloadFailure {
    enum class Kind {
        HttpStatus, // "服务器上没有这份报告（HTTP 404）"
        Network,    // "网络异常"
        Timeout,    // "连接超时"
        NotPdf,     // "不是PDF文件"
        DiskFull,   // "磁盘空间不足"
        FileWrite,  // "文件写入失败"
        BadLink,    // "链接无效"
        TooSlow,    // "网络太慢"
        CaptivePortal, // "网络需要认证（可能是校园网登录页面）"
        ProxySignIn,   // "代理服务器需要登录"
        IncompleteReport, // "报告数据不完整"
        Stopped,          // "已停止": the teacher stopped the run; the record stays pending
        // "无法连接代理服务器 127.0.0.1:3999": the proxy the transfer goes through refused or
        // could not be reached. Every other record would meet it too: it ends the run.
        ProxyUnreachable,
    };
    // The part after the colon; each names one failure this code can tell apart.
    enum class Detail {
        None,
        ConnectionRefused,
        HostNotFound,
        ConnectionLost,
        BodyTruncated,
        UntrustedCertificate,
        TlsFailed,
        TooManyRedirects,
        HeadersTooLarge,
        BadEncoding,
        NoHeader,
        NoTrailer,
        EmptyBody,
        TooLarge,
        TotalTimeLimit,
        UnsupportedScheme,
        NoLink,
        BrokenRecord,
        FolderNotCreated,
        PermissionDenied,
        UnreadableAnswer,
        NoFilePath,
        FileInUse,
    };

    Kind kind = Kind::Network;
    Detail detail = Detail::None;
    int httpStatus = 0;
    // A transport error code, shown as a number when no Detail names the failure.
    int code = 0;
    // How many transfers were made for the record, shown when more than one.
    int tries = 1;
    // The server a certificate failure concerns (the host only: a link may carry a signature);
    // for ProxyUnreachable the proxy's host:port (never its user or password).
    QString host;

    static DownloadFailure of(Kind kind, Detail detail = Detail::None) { return {kind, detail, 0, 0, 1, {}}; }
    static DownloadFailure httpStatusOf(int status) { return {Kind::HttpStatus, Detail::None, status, 0, 1, {}}; }
    static DownloadFailure proxyUnreachable(const QString &hostAndPort) {
        return {Kind::ProxyUnreachable, Detail::None, 0, 0, 1, hostAndPort};
    }
    // ENOSPC and friends read as a full disk; anything else as a failed write.
    static DownloadFailure fromErrno(int error, Detail detail = Detail::None);
    // The failure a status write or a file step threw, for the record it concerns.
    static DownloadFailure fromException(const std::exception &error);

    // Whether waiting can change the outcome: a dropped or refused connection, a time-out, a cut
    // body, a busy or failing server. A missing or refused file, a body that is no PDF, a full
    // disk, a proxy or portal that wants a sign-in and a certificate do not heal by waiting.
    bool isTransient() const;
    // Whether the failure is not the record's but the way to every server (the proxy): the run
    // ends with it and the records not yet downloaded stay pending, none marked failed.
    bool endsRun() const { return kind == Kind::ProxyUnreachable; }

    // In words a teacher reads, a code last: "服务器上没有这份报告（HTTP 404）", "连接超时",
    // "网络异常：连接中断", "服务器出错，已尝试 4 次（HTTP 500）", "网络异常（错误码 56）", ...
    QString reasonText() const;
};
