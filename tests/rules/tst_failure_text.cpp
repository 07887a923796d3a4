/*
 * Pins the Chinese sentence that DownloadFailure builds for each kind of failure, and which
 * failures stop a whole run. A table gives the parts of a failure and the exact text expected, and
 * one slot builds the object from them and compares. The second test uses the factory functions
 * instead.
 */
#include <QtTest>

#include "core/download/transfer/download_failure.h"

// The reason a teacher reads under a failed record: plain words first, the code last.
class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    // The rows show how the text is put together: the number of tries appears only from 2 on, and
    // the part in brackets, an HTTP status, error code or host, comes last.
    void reasonText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("detail");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("tries");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("text");
        using K = DownloadFailure::Kind;
        using D = DownloadFailure::Detail;
        // Values must be streamed in the order and with the types of the columns above. The
        // columns are int, so the enums are cast here and cast back in reasonText.
        const auto row = [](const char *name, K kind, D detail, int status, int code, int tries,
                            const QString &host, const QString &text) {
            QTest::newRow(name) << int(kind) << int(detail) << status << code << tries << host << text;
        };
        row("404", K::HttpStatus, D::None, 404, 0, 1, {}, QStringLiteral("服务器上没有这份报告（HTTP 404）"));
        row("410", K::HttpStatus, D::None, 410, 0, 1, {}, QStringLiteral("服务器上没有这份报告（HTTP 410）"));
        row("403", K::HttpStatus, D::None, 403, 0, 1, {},
            QStringLiteral("服务器拒绝下载这份报告，下载链接可能已过期（HTTP 403）"));
        row("500 after four tries", K::HttpStatus, D::None, 500, 0, 4, {},
            QStringLiteral("服务器出错，已尝试 4 次（HTTP 500）"));
        row("503 after two tries", K::HttpStatus, D::None, 503, 0, 2, {},
            QStringLiteral("服务器暂时无法访问，已尝试 2 次（HTTP 503）"));
        row("429", K::HttpStatus, D::None, 429, 0, 1, {}, QStringLiteral("服务器繁忙（HTTP 429）"));
        // Statuses without a wording of their own fall back by range: 418 reads as a refused
        // request, 599 as a server error.
        row("418", K::HttpStatus, D::None, 418, 0, 1, {}, QStringLiteral("服务器拒绝了下载请求（HTTP 418）"));
        row("599", K::HttpStatus, D::None, 599, 0, 1, {}, QStringLiteral("服务器出错（HTTP 599）"));
        // A known detail is put into words after a colon. Without one, as in the next row, the
        // bare error code is shown.
        row("cut body after three tries", K::Network, D::BodyTruncated, 0, 0, 3, {},
            QStringLiteral("网络异常：数据不完整，已尝试 3 次"));
        row("unnamed transport error", K::Network, D::None, 0, 56, 1, {},
            QStringLiteral("网络异常（错误码 56）"));
        row("unnamed error after two tries", K::Network, D::None, 0, 56, 2, {},
            QStringLiteral("网络异常，已尝试 2 次（错误码 56）"));
        row("untrusted certificate", K::Network, D::UntrustedCertificate, 0, 0, 1, QStringLiteral("127.0.0.1"),
            QStringLiteral("网络异常：证书不受信任（127.0.0.1）"));
        row("time-out", K::Timeout, D::None, 0, 0, 1, {}, QStringLiteral("连接超时"));
        row("proxy", K::ProxyUnreachable, D::None, 0, 0, 1, QStringLiteral("127.0.0.1:3999"),
            QStringLiteral("无法连接代理服务器 127.0.0.1:3999"));
    }

    void reasonText() {
        QFETCH(int, kind);
        QFETCH(int, detail);
        QFETCH(int, httpStatus);
        QFETCH(int, code);
        QFETCH(int, tries);
        QFETCH(QString, host);
        QFETCH(QString, text);
        DownloadFailure failure{DownloadFailure::Kind(kind), DownloadFailure::Detail(detail), httpStatus, code, tries,
                                host};
        QCOMPARE(failure.reasonText(), text);
    }

    // Only the proxy ends a run; it is no record's fault, so it is never tried again per record.
    void onlyTheProxyEndsTheRun() {
        const DownloadFailure proxy = DownloadFailure::proxyUnreachable(QStringLiteral("127.0.0.1:3999"));
        QVERIFY(proxy.endsRun());
        QVERIFY(!proxy.isTransient());
        // ProxySignIn concerns the proxy too, yet it must not end the run: only an unreachable
        // proxy does.
        for (const DownloadFailure &other :
             {DownloadFailure::of(DownloadFailure::Kind::Network, DownloadFailure::Detail::ConnectionRefused),
              DownloadFailure::of(DownloadFailure::Kind::ProxySignIn), DownloadFailure::httpStatusOf(502)})
            QVERIFY2(!other.endsRun(), qPrintable(other.reasonText()));
    }
};

// These tests handle plain values only, so no application object is created.
QTEST_APPLESS_MAIN(TestFailureText)
#include "tst_failure_text.moc"
