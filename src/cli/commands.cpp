#include "cli/commands.h"

#include "core/download/download_recovery.h"
#include "core/download/report_harvester.h"
#include "core/errors.h"
#include "core/export/excel_export.h"
#include "core/network/background_download_service.h"
#include "core/network/http_client.h"
#include "core/session/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/local_path.h"
#include "core/utils/pagination.h"
#include "core/utils/platform.h"
#include "models/report_item.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// Awaited calls are stored in locals first and catch handlers only record: see the coroutine
// rules in docs/architecture.md.

namespace cli {

namespace {

using namespace std::chrono_literals;

const QString kPathProjects = QStringLiteral("api/writing/ai-writing-project/get-page-project");
constexpr int kProjectPageSize = 6;

// The command's numeric project id (the parser has checked it).
qint64 projectNumber(const Invocation &inv) { return inv.positionals.at(0).toLongLong(); }

std::optional<qint64> signedInUser() {
    return StorageService::getSpInt(prefkey::userId);
}

int notSignedIn() {
    console::err(QStringLiteral("尚未登录：请先运行 lexoria-cli login"));
    return 1;
}

QString refusalText(const QString &msg) { return msg.isEmpty() ? QStringLiteral("服务未返回结果") : msg; }

QString absoluteFolder(const QString &path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// ---- project list ----------------------------------------------------------------------

struct ProjectListPage {
    bool ok = false;
    QString refusal;
    ProjectPage page;
};

QCoro::Task<ProjectListPage> fetchProjectPage(int page, QObject *context) {
    QJsonObject body;
    body.insert(QStringLiteral("currentPage"), page);
    body.insert(QStringLiteral("pageSize"), kProjectPageSize);
    auto request = HttpClient::post(kPathProjects, context, body);
    const BaseResponse response = co_await request;
    ProjectListPage result;
    if (!response.success) {
        result.refusal = refusalText(response.msg);
        co_return result;
    }
    result.page = ProjectPage::fromData(response.data);
    result.ok = true;
    co_return result;
}

struct ProjectLookup {
    std::optional<ReportItem> item;
    QString refusal;
};

// Pages through the project list until the project turns up, so the download has the
// project exactly as the list gives it.
QCoro::Task<ProjectLookup> findProject(QString projectId, QObject *context) {
    ProjectLookup lookup;
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        auto fetch = fetchProjectPage(page, context);
        const ProjectListPage result = co_await fetch;
        if (!result.ok) {
            lookup.refusal = result.refusal;
            break;
        }
        for (const ReportItem &item : result.page.items) {
            if (item.id == projectId) {
                lookup.item = item;
                co_return lookup;
            }
        }
        if (result.page.items.isEmpty())
            break;
        pages = pagination::pageCount(result.page.total, kProjectPageSize);
    }
    co_return lookup;
}

QCoro::Task<int> runProjects(Invocation inv, Session session) {
    const int page = static_cast<int>(inv.number(QStringLiteral("page")).value_or(1));
    auto fetch = fetchProjectPage(page, session.context);
    const ProjectListPage result = co_await fetch;
    if (!result.ok) {
        console::err(QStringLiteral("获取项目列表失败：") + result.refusal);
        co_return 1;
    }
    const qint64 userId = signedInUser().value_or(0);
    console::out(QStringLiteral("ID\t标题\t学科\t分数\t已完成/扫描\t创建日期"));
    for (const ReportItem &item : result.page.items) {
        auto counting = DownloadDatabase::instance().getTotalCountByEssayId(userId, item.numericId());
        const qint64 completed = co_await counting;
        console::out(QStringList{item.id, item.title, subjectText(item.subject), item.score + QStringLiteral(" 分"),
                                 QStringLiteral("%1/%2").arg(completed).arg(item.scanCount), item.createdDate()}
                         .join(QLatin1Char('\t')));
    }
    const int pages = pagination::pageCount(result.page.total, kProjectPageSize);
    console::out(QStringLiteral("共 %1 条").arg(result.page.total));
    console::out(QStringLiteral("第 %1/%2 页").arg(page).arg(qMax(pages, 1)));
    co_return 0;
}

// ---- sign-in ---------------------------------------------------------------------------

QCoro::Task<int> runLogin(Invocation inv, Session session) {
    QString account = inv.value(QStringLiteral("account"));
    if (account.trimmed().isEmpty())
        account = StorageService::getString(prefkey::account);
    if (account.trimmed().isEmpty())
        account = console::readLine(QStringLiteral("账号/手机号："), false);
    const QString password = console::readLine(QStringLiteral("密码："), true);

    try {
        auto fetchingKey = AuthService::getKey(session.context);
        co_await fetchingKey;
    } catch (const HttpError &) {
        // The toast has said why; sign-in still works with the key stored earlier.
    }
    auto signingIn = AuthService::login(session.context, account, password, inv.flags.contains(QStringLiteral("remember")));
    const LoginResult result = co_await signingIn;
    if (!result.accepted) {
        console::err(result.message);
        co_return 1;
    }
    auto loadingProfile = AuthService::getUserProfile(session.context);
    const bool profileStored = co_await loadingProfile;
    if (!profileStored) {
        console::err(QStringLiteral("登录失败：无法获取用户信息"));
        co_return 1;
    }
    console::out(QStringLiteral("已登录：") + StorageService::getString(prefkey::displayName));
    if (StorageService::credentialsInMemoryOnly())
        console::err(QStringLiteral("注意：系统凭据存储不可用，登录只在本次命令内有效"));
    co_return 0;
}

// ---- downloads -------------------------------------------------------------------------

struct StatusCounts {
    qint64 pending = 0;   // 0 (and any unknown status)
    qint64 completed = 0; // 1
    qint64 failed = 0;    // 2
    qint64 unavailable = 0; // 3
};

QCoro::Task<StatusCounts> readCounts(qint64 userId, qint64 projectId) {
    DownloadDatabase &db = DownloadDatabase::instance();
    StatusCounts counts;
    auto completed = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Completed);
    counts.completed = co_await completed;
    auto failed = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Failed);
    counts.failed = co_await failed;
    auto unavailable = db.getTotalCountByStatus(userId, projectId, DownloadStatus::Unavailable);
    counts.unavailable = co_await unavailable;
    // Pending is what remains of all records, read last: a record that completes between
    // the reads still counts once, so the total stays steady.
    auto all = db.getTotalCountByStatus(userId, projectId, std::nullopt);
    const qint64 total = co_await all;
    counts.pending = qMax<qint64>(0, total - counts.completed - counts.failed - counts.unavailable);
    co_return counts;
}

void showDownloadProgress(console::ProgressLine &bar, const StatusCounts &c) {
    const qint64 done = c.completed + c.failed;
    bar.update(done, done + c.pending,
               QStringLiteral("已下载 %1 / %2 个文件，失败 %3 个").arg(done).arg(done + c.pending).arg(c.failed));
}

struct Watch {
    bool done = false;
};

// Redraws the bar from the database every 500 ms until the run has ended; checks for the
// end more often so the command does not linger after it.
QCoro::Task<> pollCounts(std::shared_ptr<Watch> watch, qint64 userId, qint64 projectId, console::ProgressLine *bar) {
    while (!watch->done) {
        for (int slice = 0; slice < 10 && !watch->done; ++slice) {
            auto pause = QCoro::sleepFor(50ms);
            co_await pause;
        }
        if (watch->done)
            break;
        bool readable = true;
        StatusCounts counts;
        try {
            auto reading = readCounts(userId, projectId);
            counts = co_await reading;
        } catch (const std::exception &e) {
            readable = false;
            qWarning().noquote() << "progress not readable:" << e.what();
        }
        if (readable && !watch->done)
            showDownloadProgress(*bar, counts);
    }
}

// The deepest folder that holds every given folder.
QString commonFolder(const QStringList &folders, const QString &fallback) {
    if (folders.isEmpty())
        return fallback;
    const QChar sep = platform::separator();
    QStringList common = folders.first().split(sep);
    for (const QString &folder : folders) {
        const QStringList parts = folder.split(sep);
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common.at(same) == parts.at(same))
            ++same;
        common = common.mid(0, same);
    }
    const QString joined = common.join(sep);
    return joined.isEmpty() ? fallback : joined;
}

QString resolveSaveFolder(const Invocation &inv) {
    if (inv.has(QStringLiteral("save-dir")))
        return absoluteFolder(inv.value(QStringLiteral("save-dir")));
    const QString stored = StorageService::getString(prefkey::lastSaveFolder);
    if (!stored.isEmpty())
        return stored;
    const QString folder = platform::defaultSaveFolder();
    StorageService::saveSpString(prefkey::lastSaveFolder, folder);
    return folder;
}

QCoro::Task<int> runDownload(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    auto lookingUp = findProject(inv.positionals.at(0), session.context);
    const ProjectLookup found = co_await lookingUp;
    if (!found.item) {
        console::err(found.refusal.isEmpty() ? QStringLiteral("找不到项目：") + inv.positionals.at(0)
                                             : QStringLiteral("获取项目列表失败：") + found.refusal);
        co_return 1;
    }
    const ReportItem project = *found.item;
    const qint64 projectId = project.numericId();
    const QString saveFolder = resolveSaveFolder(inv);

    console::ProgressLine bar;
    ReportHarvester harvester(project, saveFolder, session.context);
    QObject::connect(&harvester, &ReportHarvester::progress, &harvester, [&bar](int processed, int total) {
        bar.update(processed, total, ReportHarvester::progressText(processed, total));
    });
    auto harvesting = harvester.run();
    const HarvestResult harvest = co_await harvesting;

    if (harvest.outcome != HarvestResult::Started) {
        // Records handed over before the end stay; they must reach the database before exit.
        auto writing = harvester.waitForWrites();
        co_await writing;
        bar.finish();
        switch (harvest.outcome) {
        case HarvestResult::NothingToDownload:
            console::err(QStringLiteral("没有可下载的pdf文件！"));
            break;
        case HarvestResult::Refused:
            console::err(QStringLiteral("下载失败：") + refusalText(harvest.error));
            break;
        default:
            console::err(QStringLiteral("下载失败：") + harvest.error);
            break;
        }
        co_return 1;
    }

    // As the application does: the pending run starts at once and picks up the records that
    // are still being written.
    BackgroundDownloadService service(projectId, DownloadStatus::Downloading);
    auto downloading = service.startDownloadFromLocalDb();
    auto writing = harvester.waitForWrites();
    co_await writing;

    auto watch = std::make_shared<Watch>();
    auto polling = pollCounts(watch, *userId, projectId, &bar);
    std::exception_ptr runError;
    try {
        co_await downloading;
    } catch (...) {
        runError = std::current_exception();
    }
    watch->done = true;
    co_await polling;
    auto finalCounting = readCounts(*userId, projectId);
    const StatusCounts counts = co_await finalCounting;
    showDownloadProgress(bar, counts);
    bar.finish();
    if (runError)
        std::rethrow_exception(runError);

    auto reading = DownloadDatabase::instance().getDownloadsByUserIdAndStatus(*userId, projectId,
                                                                              DownloadStatus::Completed);
    const QList<DownloadRecord> completed = co_await reading;
    QStringList folders;
    for (const DownloadRecord &record : completed)
        folders << record.folder;
    folders.removeDuplicates();

    console::out(QStringLiteral("下载结束：已完成 %1 个，下载失败 %2 个，无法下载 %3 个")
                     .arg(counts.completed)
                     .arg(counts.failed)
                     .arg(counts.unavailable));
    if (counts.pending > 0)
        console::out(QStringLiteral("未下载：%1 个").arg(counts.pending));
    console::out(QStringLiteral("文件位置：") + commonFolder(folders, saveFolder));
    if (harvester.failedWrites() > 0)
        console::err(QStringLiteral("有 %1 条记录未能写入数据库").arg(harvester.failedWrites()));
    const bool allWell = counts.failed == 0 && counts.pending == 0 && harvester.failedWrites() == 0;
    co_return allWell ? 0 : 1;
}

QCoro::Task<int> runRetry(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    const qint64 projectId = projectNumber(inv);
    RestartDownload restart(*userId, projectId, session.context);
    const std::function<bool()> always = [] { return true; };
    RestartDownload::Counts counts;
    std::optional<QString> failure;
    try {
        auto restarting = restart.run(always);
        counts = co_await restarting;
    } catch (const std::exception &e) {
        failure = RestartDownload::formatError(e);
    }
    if (failure) {
        console::err(QStringLiteral("重新下载失败：") + *failure);
        co_return 1;
    }
    console::out(RestartDownload::summaryText(counts.filled, counts.retried, counts.downloaded));
    auto counting = readCounts(*userId, projectId);
    const StatusCounts after = co_await counting;
    if (after.failed > 0) {
        console::err(QStringLiteral("仍有 %1 个文件下载失败").arg(after.failed));
        co_return 1;
    }
    co_return 0;
}

// ---- history and export ----------------------------------------------------------------

QCoro::Task<int> runHistory(Invocation inv, Session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    const qint64 projectId = projectNumber(inv);
    std::optional<DownloadStatus> status; // checked by the parser
    if (inv.has(QStringLiteral("status")))
        parseStatus(inv.value(QStringLiteral("status")), &status);
    const QString name = inv.value(QStringLiteral("name")).trimmed();
    const int page = static_cast<int>(inv.number(QStringLiteral("page")).value_or(1));

    DownloadDatabase &db = DownloadDatabase::instance();
    qint64 total = 0;
    QList<DownloadRecord> records;
    if (name.isEmpty()) {
        auto counting = db.getTotalCountByStatus(*userId, projectId, status);
        total = co_await counting;
        auto reading = db.getDownloadsByStatus(projectId, page - 1, status, *userId);
        records = co_await reading;
    } else {
        auto counting = db.getTotalCountByNameAndStatus(*userId, projectId, name, status);
        total = co_await counting;
        auto reading = db.getDownloadsByNameAndStatus(projectId, name, page - 1, status, *userId);
        records = co_await reading;
    }
    auto countingCompleted = db.getTotalCountByEssayId(*userId, projectId);
    const qint64 completed = co_await countingCompleted;

    for (const DownloadRecord &record : records) {
        QStringList cells{downloadStatusText(record.status), record.className, record.studentName,
                          record.createdAt, record.title};
        if (record.status == DownloadStatus::Completed)
            cells << localpath::joinPath(record.folder, record.fileName);
        console::out(cells.join(QLatin1Char('\t')));
    }
    console::out(QStringLiteral("共 %1 条").arg(total));
    console::out(QStringLiteral("第 %1/%2 页")
                     .arg(page)
                     .arg(qMax(pagination::pageCount(total, DownloadDatabase::pageSize), 1)));
    console::out(QStringLiteral("已完成 %1 条").arg(completed));
    co_return 0;
}

QCoro::Task<int> runExport(Invocation inv, Session) {
    const std::optional<qint64> userId = signedInUser();
    if (!userId)
        co_return notSignedIn();
    const qint64 projectId = projectNumber(inv);
    const QString folder = absoluteFolder(inv.value(QStringLiteral("out")));

    QString fullPath;
    QString failure;
    bool empty = false;
    try {
        auto reading = DownloadDatabase::instance().getDownloadsByUserId(*userId, projectId);
        const QList<DownloadRecord> records = co_await reading;
        empty = records.isEmpty();
        if (!empty) {
            // The records carry the project's title and subject as the harvest wrote them.
            const QString title = records.first().title;
            QString subject;
            for (const DownloadRecord &record : records) {
                subject = record.subject.value_or(QString());
                if (!subject.isEmpty())
                    break;
            }
            fullPath = excel::exportFullPath(folder, excel::exportFileName(title, projectId, QDateTime::currentDateTime()));
            const QByteArray bytes = excel::exportBytes(excel::buildExcelHtml(records, subject));
            auto writing = excel::writeExportFileInBackground(fullPath, bytes);
            co_await writing;
        }
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        console::err(QStringLiteral("导出失败：") + failure);
        co_return 1;
    }
    if (empty) {
        console::err(QStringLiteral("暂无可导出的数据"));
        co_return 1;
    }
    console::out(QStringLiteral("导出成功：") + fullPath);
    co_return 0;
}

} // namespace

const QList<Command> &commandTable() {
    static const QList<Command> table{
        {{QStringLiteral("login"), {}, {QStringLiteral("account")}, {QStringLiteral("remember")}, {},
          QStringLiteral("[--account A] [--remember]"),
          QStringLiteral("sign in; the password comes from the terminal or one line of standard input")},
         &runLogin},
        {{QStringLiteral("projects"), {}, {QStringLiteral("page")}, {}, {}, QStringLiteral("[--page N]"),
          QStringLiteral("list the projects, six to a page")},
         &runProjects},
        {{QStringLiteral("download"), {QStringLiteral("PROJECT_ID")}, {QStringLiteral("save-dir")}, {}, {},
          QStringLiteral("[--save-dir DIR]"),
          QStringLiteral("record every report of the project and download their PDFs")},
         &runDownload},
        {{QStringLiteral("retry"), {QStringLiteral("PROJECT_ID")}, {}, {}, {}, {},
          QStringLiteral("download what failed or had no file again")},
         &runRetry},
        {{QStringLiteral("export"), {QStringLiteral("PROJECT_ID")}, {QStringLiteral("out")}, {},
          {QStringLiteral("out")}, QStringLiteral("--out DIR"),
          QStringLiteral("write every record of the project to an .xls file in DIR")},
         &runExport},
        {{QStringLiteral("history"), {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("status"), QStringLiteral("name"), QStringLiteral("page")}, {}, {},
          QStringLiteral("[--status 0|1|2|3|all] [--name TEXT] [--page N]"),
          QStringLiteral("the project's download records, six to a page")},
         &runHistory},
    };
    return table;
}

QList<CommandSpec> commandSpecs() {
    QList<CommandSpec> specs;
    for (const Command &command : commandTable())
        specs << command.info;
    return specs;
}

} // namespace cli
