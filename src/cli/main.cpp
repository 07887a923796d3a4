// lexoria-cli: the console client on the application's core. Same preference store,
// credential store and history (the data folder's data/report.db) as the application.
#include "cli/cli_args.h"
#include "cli/commands.h"
#include "cli/console.h"

#include "core/errors.h"
#include "core/download/background_download_service.h"
#include "core/download/link_share.h"
#include "core/proxy/proxy_setting.h"
#include "core/startup/data_folder.h"
#include "core/startup/server_address.h"
#include "core/startup/startup_settings.h"
#include "core/api/session_guard.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/storage/preferences.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "core/utils/log_file.h"
#include "core/utils/version.h"
#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <exception>

namespace {

constexpr int kUsageError = 2;

// Said by every command that meets a sign-in that is gone; its status is exitNotSignedIn.
const QString kSignInExpired = QStringLiteral("登录已过期，请运行 lexoria-cli login");
const QString kNeverSignedIn = QStringLiteral("尚未登录：请先运行 lexoria-cli login");

// The --proxy of this run, checked before anything starts; the password never comes from the
// command line (other local accounts can read it there).
Result<std::optional<proxy::Setting>, QString> proxyOption(const cli::Invocation &invocation) {
    using Checked = Result<std::optional<proxy::Setting>, QString>;
    if (!invocation.has(QStringLiteral("proxy")))
        return std::optional<proxy::Setting>();
    const QString text = invocation.value(QStringLiteral("proxy"));
    Result<proxy::Setting, QString> parsed = proxy::parse(text);
    if (!parsed)
        return Checked::refuse(parsed.refusal());
    proxy::Setting setting = parsed.value();
    if (!setting.password.isEmpty())
        return Checked::refuse(
            QStringLiteral("代理密码不能写在命令行中：请放在环境变量 LEXORIA_PROXY_PASSWORD 中"));
    if (!setting.user.isEmpty())
        setting.password = qEnvironmentVariable("LEXORIA_PROXY_PASSWORD");
    return std::optional<proxy::Setting>(setting);
}

// --parallel and --max-rate, checked by the same rule as the settings dialog.
Result<download::Options, QString> withLinkShare(download::Options options, const cli::Invocation &invocation) {
    using Checked = Result<download::Options, QString>;
    const download::LinkShare defaults;
    bool parallelOk = true;
    bool rateOk = true;
    const int parallel = invocation.has(QStringLiteral("parallel"))
                             ? invocation.value(QStringLiteral("parallel")).toInt(&parallelOk)
                             : defaults.transfers;
    const int rate = invocation.has(QStringLiteral("max-rate"))
                         ? invocation.value(QStringLiteral("max-rate")).toInt(&rateOk)
                         : defaults.maxKilobytesPerSecond;
    if (!parallelOk || !rateOk)
        return Checked::refuse(QStringLiteral("--parallel 和 --max-rate 需要整数"));
    const Result<download::LinkShare, QString> share = download::makeLinkShare(parallel, rate);
    if (!share)
        return Checked::refuse(share.refusal());
    if (invocation.has(QStringLiteral("parallel")))
        options.parallelTransfers = parallel;
    if (invocation.has(QStringLiteral("max-rate")))
        options.maxKilobytesPerSecond = rate;
    return options;
}

QCoro::Task<> runCommand(cli::Command command, cli::Invocation invocation, cli::Session session,
                         std::optional<proxy::Setting> proxyChoice, bool baseUrlNamed, int *exitCode) {
    int code = 1;
    bool signInMissing = false;
    bool neverSignedIn = false;
    try {
        auto opening = StorageService::init();
        co_await opening;
        // A proxy given here is kept for later runs and for the window.
        if (proxyChoice)
            proxy::store(*proxyChoice);
        proxy::use(proxyChoice ? *proxyChoice : proxy::stored());
        // The address set in the window's "服务器设置", unless this run names one.
        serveraddress::useStored(baseUrlNamed);
        DownloadDatabase::prepareEngine();
        if (command.needsSignIn) {
            // Nothing is sent without a usable sign-in: the service would only refuse it.
            auto resuming = SessionGuard::instance().resumeStoredSignIn();
            const bool resumed = co_await resuming;
            signInMissing = !resumed;
            neverSignedIn = signInMissing && !preferences::userId();
        }
        if (!signInMissing) {
            auto running = command.run(invocation, session);
            const int ran = co_await running;
            code = ran;
        }
    } catch (const SignInExpiredError &) {
        signInMissing = true;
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
    // Also when the command went on after a refusal (a harvest that stopped half-way).
    if (signInMissing || SessionGuard::instance().hasExpired()) {
        console::err(neverSignedIn ? kNeverSignedIn : kSignInExpired);
        code = cli::exitNotSignedIn;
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
    QCoreApplication::setApplicationVersion(version::full());

    const QList<cli::CommandSyntax> syntax = cli::commandSyntaxList();
    const cli::ParseResult parsed = cli::parseArguments(app.arguments().mid(1), syntax);
    if (parsed.help) {
        console::out(cli::usageText(syntax));
        return 0;
    }
    if (parsed.version) {
        console::out(QStringLiteral("lexoria-cli ") + version::full());
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        console::err(QStringLiteral("lexoria-cli: ") + parsed.error);
        console::err(cli::usageText(syntax));
        return kUsageError;
    }
    const cli::Invocation &invocation = parsed.invocation;
    const bool verbose = invocation.flags.contains(QStringLiteral("verbose"));
    // The core's debug lines (every lexoria.* category) only with --verbose.
    QLoggingCategory::setFilterRules(verbose ? QStringLiteral("lexoria.*.debug=true")
                                             : QStringLiteral("lexoria.*.debug=false"));
    console::installMessageFilter(verbose);
    // The same log as the window's, for the school's IT (lexoria-cli diagnose).
    logfile::install(QStringLiteral("lexoria-cli"), platform::logFolder());

    const std::optional<QString> baseUrl =
        invocation.has(QStringLiteral("base-url"))
            ? std::optional<QString>(invocation.value(QStringLiteral("base-url")))
            : std::nullopt;
    const StartupSettings settings = StartupSettings::resolve(
        baseUrl, invocation.value(QStringLiteral("ca-cert")), invocation.value(QStringLiteral("profile")));
    const StartupResult started = applyStartupSettings(settings);
    if (!started.ok()) {
        const StartupRefusal &refused = started.refusal();
        console::err((refused.kind == StartupRefusal::BaseUrl ? QStringLiteral("lexoria-cli: 服务器地址不可用：")
                                                               : QStringLiteral("lexoria-cli: ")) +
                     refused.reason);
        return kUsageError;
    }
    // One history per teacher: the per-user data folder (the window's too), or --data-dir's.
    const Result<datafolder::Started, QString> dataFolder = datafolder::start(
        invocation.has(datafolder::optionName) ? std::optional<QString>(invocation.value(datafolder::optionName))
                                               : std::nullopt);
    if (!dataFolder) {
        console::err(QStringLiteral("lexoria-cli: ") + dataFolder.refusal());
        return kUsageError;
    }
    for (const QString &said : {dataFolder.value().notice, dataFolder.value().problem}) {
        if (!said.isEmpty())
            console::err(said);
    }

    // Nobody but this process adds records during a console run: its pending runs end as soon
    // as nothing is pending and every queued write has landed.
    const Result<download::Options, QString> withShare = withLinkShare(started.value(), invocation);
    const Result<std::optional<proxy::Setting>, QString> proxyChoice = proxyOption(invocation);
    for (const QString &refused : {withShare ? QString() : withShare.refusal(),
                                   proxyChoice ? QString() : proxyChoice.refusal()}) {
        if (!refused.isEmpty()) {
            console::err(QStringLiteral("lexoria-cli: ") + refused);
            return kUsageError;
        }
    }
    download::Options downloadOptions = withShare.value();

    cli::Command command{};
    for (const cli::Command &entry : cli::commandTable()) {
        if (entry.syntax.name == invocation.command)
            command = entry;
    }

    console::ConsoleBridge bridge;
    LoadingUtil::setBridge(&bridge);
    QObject context;
    // A damaged history file moved aside: one line on standard error, before the command's output.
    QObject::connect(&DownloadEvents::instance(), &DownloadEvents::historyRecovered, &context, [] {
        if (const std::optional<DatabaseRecovery> note = DownloadDatabase::instance().takeRecoveryNote())
            console::err(note->message());
    });
    int exitCode = 1;
    // Started from the loop so that its exit() always finds the loop running.
    QTimer::singleShot(0, &app, [&] {
        lexoria::detach(runCommand(command, invocation, cli::Session{&context, &bridge, downloadOptions},
                                   proxyChoice.value(), settings.baseUrlNamed, &exitCode),
                        "command");
    });
    app.exec();
    LoadingUtil::setBridge(nullptr);
    return exitCode;
}
