/*
 * Settles the service address from its possible sources, then checks it and hands the settings to
 * the parts that use them. resolve() only gathers values; applyStartupSettings() judges them, and
 * each refusal returns before the certificate file and profile are passed on.
 */
#include "core/startup/startup_settings.h"

#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/startup/server_address.h"
#include "core/storage/storage_service.h"

#include <QFileInfo>
#include <QUrl>

StartupSettings StartupSettings::resolve(const std::optional<QString> &baseUrlOption,
                                         const QString &caCertificateFile, const QString &profile) {
    StartupSettings settings;
    const QString fromEnvironment = qEnvironmentVariable("LEXORIA_BASE_URL");
    // Presence decides for the option, content for the variable: an option given as an empty
    // string still counts as named and goes on to validateBaseUrl(), while an empty
    // LEXORIA_BASE_URL counts as unset.
    settings.baseUrlNamed = baseUrlOption.has_value() || !fromEnvironment.isEmpty();
    settings.baseUrl = baseUrlOption               ? *baseUrlOption
                       : !fromEnvironment.isEmpty() ? fromEnvironment
                                                    : serveraddress::buildDefault();
    settings.caCertificateFile = caCertificateFile;
    settings.profile = profile;
    return settings;
}

StartupResult applyStartupSettings(const StartupSettings &settings) {
    // An empty answer means accepted. This check alone decides; serveraddress::refusal() only
    // supplies wording, and its empty answer falls back to the text from here.
    if (const QString refused = HttpClient::validateBaseUrl(settings.baseUrl); !refused.isEmpty()) {
        // Said in the teacher's words where the stricter check of "服务器设置" has them.
        const QString inWords = serveraddress::refusal(settings.baseUrl);
        return StartupResult::refuse({StartupRefusal::BaseUrl, inWords.isEmpty() ? refused : inWords});
    }
    const QString &caFile = settings.caCertificateFile;
    if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
        return StartupResult::refuse(
            {StartupRefusal::Certificate, QStringLiteral("无法读取 CA 证书文件 ") + caFile});

    HttpClient::Settings client;
    client.baseUrl = QUrl(settings.baseUrl);
    client.caCertificateFile = caFile;
    // Any LexoriaError from init() is reported as a Certificate refusal; other exception types
    // pass to the caller.
    try {
        HttpClient::init(client);
    } catch (const LexoriaError &e) {
        return StartupResult::refuse({StartupRefusal::Certificate, e.text()});
    }
    serveraddress::setCertificateFile(caFile);
    // An empty profile makes no call, so StorageService keeps its own choice.
    if (!settings.profile.isEmpty())
        StorageService::setProfile(settings.profile);
    // The PDF links come from the same service, so they trust the same extra certificate.
    download::Options downloads;
    downloads.caCertificateFile = caFile;
    return downloads;
}
