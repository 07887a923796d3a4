#pragma once

#include "models/base_response.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

// The one client of the service. Adds "Authorization: Bearer <token>" (read afresh) to
// every request, shows the loading overlay while a request runs, maps transport failures to
// HttpError (after a toast with their text) and unwraps the envelope.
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
    struct RequestOptions {
        std::optional<QString> contentType;
    };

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
