#include "core/startup/startup_settings.h"

#include "core/errors.h"
#include "core/download/background_download_service.h"
#include "core/api/http_client.h"
#include "core/storage/storage_service.h"

#include <QFileInfo>
#include <QUrl>

StartupSettings StartupSettings::resolve(const std::optional<QString> &baseUrlOption,
                                         const QString &caCertificateFile, const QString &profile) {
    StartupSettings settings;
    settings.baseUrl = baseUrlOption ? *baseUrlOption : HttpClient::resolveBaseUrl({});
    settings.caCertificateFile = caCertificateFile;
    settings.profile = profile;
    return settings;
}

std::optional<StartupRefusal> applyStartupSettings(const StartupSettings &settings) {
    if (const QString refused = HttpClient::validateBaseUrl(settings.baseUrl); !refused.isEmpty())
        return StartupRefusal{StartupRefusal::BaseUrl, refused};
    const QString &caFile = settings.caCertificateFile;
    if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable())
        return StartupRefusal{StartupRefusal::Certificate,
                              QStringLiteral("cannot read the CA certificate ") + caFile};

    HttpClient::Settings client;
    client.baseUrl = QUrl(settings.baseUrl);
    client.caCertificateFile = caFile;
    try {
        HttpClient::init(client);
    } catch (const LexoriaError &e) {
        return StartupRefusal{StartupRefusal::Certificate, e.text()};
    }
    BackgroundDownloadService::Options downloads = BackgroundDownloadService::defaultOptions();
    downloads.caCertificateFile = caFile;
    BackgroundDownloadService::setDefaultOptions(downloads);

    if (!settings.profile.isEmpty())
        StorageService::setProfile(settings.profile);
    return std::nullopt;
}
