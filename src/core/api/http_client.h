#pragma once

#include "models/base_response.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// How one request is made (outside the class: its defaults are used in the class's own
// default arguments).
struct HttpRequestOptions {
    std::optional<QString> contentType;
    // Further quick tries after a transient failure; only for calls that change nothing.
    int retries = 0;
    // No toast when the request fails: the caller goes on without the answer and says so itself.
    bool quiet = false;
};

// The one client of the service. Adds "Authorization: Bearer <token>" (read afresh) to
// every request, shows the loading overlay while a request runs, maps transport failures to
// HttpError (after a toast with their text) and unwraps the envelope. Follows redirects only
// within the service's origin; goes through the process's proxy decision (core/proxy).
class HttpClient {
public:
    struct Settings {
        QUrl baseUrl; // https, or http on a loopback host; ends in "/"
        int connectTimeoutMs = 30000;
        int receiveTimeoutMs = 30000;
        // Extra certificates to trust (tests and the demo's self-signed certificate).
        QString caCertificateFile;
        // The largest answer taken: far above any real page, far below what hurts memory.
        qint64 maxAnswerBytes = qint64(32) * 1024 * 1024;
    };
    // The reason of an answer larger than maxAnswerBytes.
    static QString tooLargeText(qint64 maxAnswerBytes);
    using RequestOptions = HttpRequestOptions;
    // The tries a read call (project and report pages, recovery) gets after the first.
    static constexpr int readRetries = 2;

    // The base URL from --base-url, else LEXORIA_BASE_URL, else the built-in default.
    static QString resolveBaseUrl(const QStringList &arguments);
    // Empty when url is acceptable; otherwise a clear message why it is refused.
    static QString validateBaseUrl(const QString &url);

    // Configures the one client. Throws LexoriaError on an unacceptable base URL.
    static void init(const Settings &settings);
    static QUrl baseUrl();

    static QCoro::Task<BaseResponse> get(QString path, QObject *context,
                                         BaseResponse::DataType expected = BaseResponse::DataType::Object);
    static QCoro::Task<BaseResponse> post(QString path, QObject *context, QJsonValue data,
                                          BaseResponse::Converter converter = {}, RequestOptions options = {},
                                          bool showLoading = true,
                                          BaseResponse::DataType expected = BaseResponse::DataType::Object);
};
