#pragma once

#include "core/download/download_options.h"
#include "core/result.h"

#include <QString>
#include <optional>

// The three start-up settings of the window and the console client: the service's base URL,
// an extra CA certificate to trust, and the preference profile.
struct StartupSettings {
    QString baseUrl;           // as resolved: the option, else LEXORIA_BASE_URL, else the build's default
    // The option or LEXORIA_BASE_URL named the address: it wins over a stored one for this run.
    bool baseUrlNamed = false;
    QString caCertificateFile; // empty: the system's certificates only
    QString profile;           // empty: LEXORIA_PROFILE, else "default"

    // From the command-line values; an absent option is std::nullopt.
    static StartupSettings resolve(const std::optional<QString> &baseUrlOption,
                                   const QString &caCertificateFile, const QString &profile);
};

// Why start-up cannot go on.
struct StartupRefusal {
    enum Kind { BaseUrl, Certificate };
    Kind kind;
    QString reason;
};

// Checks the settings and configures the HTTP client and the preference profile; gives the
// download options of the run (the same extra certificate: the PDF links come from the same
// service). Run before StorageService::init(); nothing is configured when it refuses.
using StartupResult = Result<download::Options, StartupRefusal>;
StartupResult applyStartupSettings(const StartupSettings &settings);
