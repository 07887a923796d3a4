#include "app/my_app.h"
#include "core/errors.h"
#include "core/network/background_download_service.h"
#include "core/network/http_client.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <memory>

namespace {

// Steps 3 to 5 of start-up: nothing further happens until the preference store is open.
QCoro::Task<> startUp(std::shared_ptr<std::unique_ptr<MyApp>> root) {
    try {
        QCoro::Task<> opening = StorageService::init();
        co_await opening;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Lexoria: the preference store cannot be opened: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    DownloadDatabase::prepareEngine();
    *root = std::make_unique<MyApp>();
    (*root)->show();
}

} // namespace

// Start-up cannot go on: say why on the console and, where a window can be shown (a teacher
// who double-clicked the program has no console), in a message box. Nothing runs yet, so the
// box's own loop is the only one.
static int refuseToStart(const QString &why) {
    std::fprintf(stderr, "Lexoria: %s\n", qPrintable(why));
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("Lexoria"), why);
    return 2;
}

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lexoria"));
    Theme::apply(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lexoria: essay report downloads for teachers"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("base-url"), QStringLiteral("Service address (https, or http on loopback)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("ca-cert"), QStringLiteral("Extra CA certificate to trust (PEM)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("profile"), QStringLiteral("Preference profile name."), QStringLiteral("NAME")});
    parser.process(app);

    const QString baseUrl = HttpClient::resolveBaseUrl(app.arguments());
    const QString refused = HttpClient::validateBaseUrl(baseUrl);
    if (!refused.isEmpty()) {
        return refuseToStart(QStringLiteral("服务地址不可用：") + refused);
    }
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(baseUrl);
    settings.caCertificateFile = parser.value(QStringLiteral("ca-cert"));
    try {
        HttpClient::init(settings);
        // The PDF links come from the same service, so they trust the same extra certificate.
        BackgroundDownloadService::Options downloads = BackgroundDownloadService::defaultOptions();
        downloads.caCertificateFile = settings.caCertificateFile;
        BackgroundDownloadService::setDefaultOptions(downloads);
    } catch (const LexoriaError &e) {
        return refuseToStart(e.text());
    }

    QString profile = parser.value(QStringLiteral("profile"));
    if (profile.isEmpty())
        profile = qEnvironmentVariable("LEXORIA_PROFILE");
    if (!profile.isEmpty())
        StorageService::setProfile(profile);

    auto root = std::make_shared<std::unique_ptr<MyApp>>();
    lexoria::detach(startUp(root), "start-up");
    const int code = app.exec();
    root->reset();
    return code;
}
