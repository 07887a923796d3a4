// lexoria-cli: the console client on the application's core. Same preference store,
// credential store and ./data/report.db as the application.
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/console.h"

#include "core/errors.h"
#include "core/network/background_download_service.h"
#include "core/network/http_client.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <exception>

namespace {

constexpr int kUsageError = 2;

QCoro::Task<> runCommand(cli::Handler handler, cli::Invocation invocation, cli::Session session, int *exitCode) {
    int code = 1;
    try {
        auto opening = StorageService::init();
        co_await opening;
        DownloadDatabase::prepareEngine();
        auto running = handler(invocation, session);
        code = co_await running;
    } catch (const HttpError &e) {
        // The toast has usually said it already.
        if (!session.bridge->toastShown())
            console::err(e.userText());
        code = 1;
    } catch (const LexoriaError &e) {
        console::err(QStringLiteral("错误：") + e.text());
        code = 1;
    } catch (const std::exception &e) {
        console::err(QStringLiteral("错误：") + QString::fromUtf8(e.what()));
        code = 1;
    }
    // What was stored (the sign-in above all) must be on disk before the process ends.
    if (StorageService::isOpen()) {
        auto flushing = StorageService::flush();
        co_await flushing;
    }
    *exitCode = code;
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lexoria-cli"));

    const QList<cli::CommandSpec> specs = cli::commandSpecs();
    const cli::ParseResult parsed = cli::parseArguments(app.arguments().mid(1), specs);
    if (parsed.help) {
        console::out(cli::usageText(specs));
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        console::err(QStringLiteral("lexoria-cli: ") + parsed.error);
        console::err(cli::usageText(specs));
        return kUsageError;
    }
    const cli::Invocation &invocation = parsed.invocation;
    console::installMessageFilter(invocation.flags.contains(QStringLiteral("verbose")));

    QStringList urlArguments{app.arguments().first()};
    if (invocation.has(QStringLiteral("base-url")))
        urlArguments << QStringLiteral("--base-url") << invocation.value(QStringLiteral("base-url"));
    const QString baseUrl = HttpClient::resolveBaseUrl(urlArguments);
    if (const QString refused = HttpClient::validateBaseUrl(baseUrl); !refused.isEmpty()) {
        console::err(QStringLiteral("lexoria-cli: base URL refused: ") + refused);
        return kUsageError;
    }
    const QString caFile = invocation.value(QStringLiteral("ca-cert"));
    if (!caFile.isEmpty() && !QFileInfo(caFile).isReadable()) {
        console::err(QStringLiteral("lexoria-cli: cannot read the CA certificate ") + caFile);
        return kUsageError;
    }
    HttpClient::Settings settings;
    settings.baseUrl = QUrl(baseUrl);
    settings.caCertificateFile = caFile;
    try {
        HttpClient::init(settings);
    } catch (const LexoriaError &e) {
        console::err(QStringLiteral("lexoria-cli: ") + e.text());
        return kUsageError;
    }
    BackgroundDownloadService::Options downloadOptions = BackgroundDownloadService::defaultOptions();
    downloadOptions.caCertificateFile = caFile;
    downloadOptions.endWhenDrained = true; // nobody but this process adds records during its run
    BackgroundDownloadService::setDefaultOptions(downloadOptions);

    if (invocation.has(QStringLiteral("profile")))
        StorageService::setProfile(invocation.value(QStringLiteral("profile")));

    cli::Handler handler = nullptr;
    for (const cli::Command &command : cli::commandTable()) {
        if (command.info.name == invocation.command)
            handler = command.run;
    }

    console::ConsoleBridge bridge;
    LoadingUtil::setBridge(&bridge);
    QObject context;
    int exitCode = 1;
    // Started from the loop so that its exit() always finds the loop running.
    QTimer::singleShot(0, &app, [&] {
        lexoria::detach(runCommand(handler, invocation, cli::Session{&context, &bridge}, &exitCode), "command");
    });
    app.exec();
    LoadingUtil::setBridge(nullptr);
    return exitCode;
}
