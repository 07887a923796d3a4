#include "app/main_window.h"
#include "core/errors.h"
#include "core/proxy/proxy_setting.h"
#include "core/startup/data_folder.h"
#include "core/startup/server_address.h"
#include "core/startup/startup_settings.h"
#include "core/storage/download_database.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/log_file.h"
#include "core/utils/version.h"
#include "core/platform/platform.h"
#include "widgets/qt_translations.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <memory>

namespace {

// Steps 3 to 5 of start-up: nothing further happens until the preference store is open.
QCoro::Task<> startUp(std::shared_ptr<std::unique_ptr<MainWindow>> root, download::Options options,
                      bool baseUrlNamed, QString dataNotice) {
    bool opened = false;
    try {
        QCoro::Task<> opening = StorageService::init();
        co_await opening;
        opened = true;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Lexoria: the preference store cannot be opened: %s\n", e.what());
        QCoreApplication::exit(1);
    }
    if (!opened)
        co_return;
    proxy::use(proxy::stored());
    serveraddress::useStored(baseUrlNamed);
    DownloadDatabase::prepareEngine();
    *root = std::make_unique<MainWindow>(QStringLiteral("/"), options);
    (*root)->show();
    if (!dataNotice.isEmpty()) {
        // The history moved, or could not: said once, where the teacher sees it.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Lexoria"), dataNotice, QMessageBox::Ok,
                                    root->get());
        box->setObjectName(QStringLiteral("dataFolderNoticeBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }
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
    QApplication::setApplicationVersion(version::full());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/login_top.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lexoria")); // matches lexoria.desktop
    Theme::apply(app);
    installQtTranslations(app);

    // In Chinese, as the console client's; the manual page is made from this help.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("下载作文批改报告的窗口程序。登录作文批改服务，列出老师的项目，把项目中每名\n"
                       "学生的批改报告 PDF 下载到按班级整理的文件夹；下载记录保存在数据文件夹的\n"
                       "data/report.db 中（与 lexoria-cli 共用），可以筛选、重新下载、导出为 .xls，\n"
                       "或按班级合成一个 PDF 打印。终端中做同样工作的是 lexoria-cli。"));
    parser.addHelpOption();
    // Qt's own --version option has an English description; the help is Chinese throughout.
    const QCommandLineOption versionOption(QStringLiteral("version"), QStringLiteral("显示版本、提交和构建日期。"));
    parser.addOption(versionOption);
    parser.addOption({QStringLiteral("base-url"),
                      QStringLiteral("本次使用的服务器地址（也可用 LEXORIA_BASE_URL）；https://，本机可用 "
                                     "http://。不给出时用“服务器设置”中保存的地址。"),
                      QStringLiteral("URL")});
    parser.addOption({QStringLiteral("ca-cert"), QStringLiteral("额外信任的 CA 证书（PEM）。"),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("profile"), QStringLiteral("设置档名称（也可用 LEXORIA_PROFILE）。"),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("显示诊断信息（含学生姓名和文件路径）。")});
    parser.addOption({datafolder::optionName,
                      QStringLiteral("数据文件夹（也可用 LEXORIA_DATA_DIR），下载记录在其中的 data/report.db；"
                                     "“.”为当前文件夹。不给出时为本用户的数据文件夹。"),
                      QStringLiteral("DIR")});
    // Older menu entries pass --home; the per-user folder is now every start's.
    QCommandLineOption oldMenuOption(QStringLiteral("home"));
    oldMenuOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(oldMenuOption);
    parser.process(app);
    if (parser.isSet(versionOption))
        parser.showVersion(); // "Lexoria <version>", then exits
    // The debug lines of every lexoria.* category carry report data, students' names and
    // paths: off unless asked for. QT_LOGGING_RULES still wins over this, for a developer.
    QLoggingCategory::setFilterRules(parser.isSet(QStringLiteral("verbose")) ? QStringLiteral("lexoria.*.debug=true")
                                                                              : QStringLiteral("lexoria.*.debug=false"));
    logfile::install(QStringLiteral("lexoria"), platform::logFolder()); // the log the teacher can send

    // A relative certificate path means the one in the working folder.
    QString caCertificate = parser.value(QStringLiteral("ca-cert"));
    if (!caCertificate.isEmpty())
        caCertificate = QFileInfo(caCertificate).absoluteFilePath();

    const std::optional<QString> baseUrl =
        parser.isSet(QStringLiteral("base-url"))
            ? std::optional<QString>(parser.value(QStringLiteral("base-url")))
            : std::nullopt;
    const StartupSettings settings = StartupSettings::resolve(
        baseUrl, caCertificate, parser.value(QStringLiteral("profile")));
    const StartupResult started = applyStartupSettings(settings);
    if (!started.ok()) {
        const StartupRefusal &refused = started.refusal();
        return refuseToStart(refused.kind == StartupRefusal::BaseUrl
                                 ? QStringLiteral("服务地址不可用：") + refused.reason
                                 : refused.reason);
    }

    // One history per teacher: the per-user data folder, or the one --data-dir names.
    const Result<datafolder::Started, QString> dataFolder = datafolder::start(
        parser.isSet(datafolder::optionName) ? std::optional<QString>(parser.value(datafolder::optionName))
                                             : std::nullopt);
    if (!dataFolder)
        return refuseToStart(dataFolder.refusal());
    const QString dataNotice = dataFolder.value().problem.isEmpty() ? dataFolder.value().notice
                                                                     : dataFolder.value().problem;
    if (!dataNotice.isEmpty())
        std::fprintf(stderr, "Lexoria: %s\n", qPrintable(dataNotice));

    auto root = std::make_shared<std::unique_ptr<MainWindow>>();
    lexoria::detach(startUp(root, started.value(), settings.baseUrlNamed, dataNotice), "start-up");
    const int code = app.exec();
    root->reset();
    return code;
}
