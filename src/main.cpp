#include "app/main_window.h"
#include "core/errors.h"
#include "core/proxy/proxy_setting.h"
#include "core/startup/startup_settings.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "widgets/qt_translations.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <memory>

namespace {

// Steps 3 to 5 of start-up: nothing further happens until the preference store is open.
QCoro::Task<> startUp(std::shared_ptr<std::unique_ptr<MainWindow>> root, download::Options options) {
    try {
        QCoro::Task<> opening = StorageService::init();
        co_await opening;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Lexoria: the preference store cannot be opened: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    proxy::use(proxy::stored());
    DownloadDatabase::prepareEngine();
    *root = std::make_unique<MainWindow>(QStringLiteral("/"), options);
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
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/login_top.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lexoria")); // matches lexoria.desktop
    Theme::apply(app);
    installQtTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lexoria: essay report downloads for teachers"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("base-url"),
                      QStringLiteral("Service address (https, or http on loopback)."),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("ca-cert"), QStringLiteral("Extra CA certificate to trust (PEM)."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {QStringLiteral("profile"), QStringLiteral("Preference profile name."), QStringLiteral("NAME")});
    parser.process(app);

    const std::optional<QString> baseUrl =
        parser.isSet(QStringLiteral("base-url"))
            ? std::optional<QString>(parser.value(QStringLiteral("base-url")))
            : std::nullopt;
    const StartupSettings settings = StartupSettings::resolve(
        baseUrl, parser.value(QStringLiteral("ca-cert")), parser.value(QStringLiteral("profile")));
    const StartupResult started = applyStartupSettings(settings);
    if (!started.ok()) {
        const StartupRefusal &refused = started.refusal();
        return refuseToStart(refused.kind == StartupRefusal::BaseUrl
                                 ? QStringLiteral("服务地址不可用：") + refused.reason
                                 : refused.reason);
    }

    auto root = std::make_shared<std::unique_ptr<MainWindow>>();
    lexoria::detach(startUp(root, started.value()), "start-up");
    const int code = app.exec();
    root->reset();
    return code;
}
