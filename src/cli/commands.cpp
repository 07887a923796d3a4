/*
 * Holds the table that ties each command's syntax to the function that runs it. The parser and the
 * usage text work from the syntax part, and main then looks up the entry by name and calls its
 * handler. Download and retry are entered through a wrapper that also resumes interrupted
 * downloads, while the other entries point straight at their functions.
 */
#include "cli/commands.h"

#include "cli/command_support.h"
#include "core/download/interrupted_downloads.h"

#include <optional>

namespace cli {

namespace {

// download and retry first let the user's other downloads that a killed or closed run left
// behind go on, beside their own work, and the process ends when both are done.
template <Handler command> QCoro::Task<int> resumingInterrupted(Invocation inv, Session session) {
    // The wrapped command is a template argument because Handler is a plain function pointer and
    // can't carry captured state; each instantiation is a function of its own that fits the table.
    const std::optional<qint64> userId = signedInUser();
    std::optional<QCoro::Task<int>> resuming;
    // A QCoro task starts when it is created, so this work is already under way while the command
    // runs. The project number has to be read here, before inv is moved from below. It needs a
    // first positional, which both wrapped commands declare.
    if (userId)
        resuming.emplace(interrupted::resumeDownloads(*userId, session.downloads, projectNumber(inv)));
    auto running = command(std::move(inv), session);
    const int code = co_await running;
    // Awaited only after the command has finished, so the process doesn't end with resumed
    // downloads still running. A failure here is printed but leaves the command's own exit code
    // unchanged.
    if (resuming) {
        try {
            co_await *resuming;
        } catch (const std::exception &e) {
            console::err(QStringLiteral("继续未完成的下载失败：") + QString::fromUtf8(e.what()));
        }
    }
    co_return code;
}

} // namespace

const QList<Command> &commandTable() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. After the name come positionals, options with a value, flags, required options, the
    // usage arguments and the description. The trailing true sets needsSignIn, which makes main
    // resume the stored sign-in first; entries that omit it, such as history and merge, start
    // without that step.
    static const QList<Command> table{
        {{QStringLiteral("login"),
          {},
          {QStringLiteral("account")},
          {QStringLiteral("remember")},
          {},
          QStringLiteral("[--account A] [--remember]"),
          QStringLiteral("登录；密码从终端读取（不回显），或读取标准输入的一行")},
         &runLogin},
        {{QStringLiteral("projects"),
          {},
          {QStringLiteral("page")},
          {},
          {},
          QStringLiteral("[--page N]"),
          QStringLiteral("列出项目，每页 6 个")},
         &runProjects,
         true},
        {{QStringLiteral("download"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("save-dir"), QStringLiteral("class"), QStringLiteral("school")},
          {QStringLiteral("overwrite-changed")},
          {},
          QStringLiteral("[--save-dir DIR] [--class NAME]... [--school NAME]... [--overwrite-changed]"),
          QStringLiteral("记录项目的报告（全部，或所给班级和学校的）并下载它们的 PDF；"
                         "本地修改过的文件保留，新版另存在旁边；--overwrite-changed：用服务器的文件替换它们")},
         &resumingInterrupted<&runDownload>,
         true},
        {{QStringLiteral("retry"),
          {QStringLiteral("PROJECT_ID")},
          {},
          {},
          {},
          {},
          QStringLiteral("重新下载失败的和当时没有文件的报告")},
         &resumingInterrupted<&runRetry>,
         true},
        {{QStringLiteral("export"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("out")},
          {},
          {QStringLiteral("out")},
          QStringLiteral("--out DIR"),
          QStringLiteral("把项目的全部记录导出为 DIR 中的 .xls 文件")},
         &runExport,
         true},
        {{QStringLiteral("history"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("status"), QStringLiteral("name"), QStringLiteral("page")},
          {QStringLiteral("by-class")},
          {},
          QStringLiteral("[--status 0|1|2|3|all] [--name TEXT] [--page N] [--by-class]"),
          QStringLiteral("项目的下载记录，每页 6 条；--by-class：按班级文件夹统计")},
         &runHistory},
        {{QStringLiteral("merge"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("class"), QStringLiteral("school")},
          {QStringLiteral("blank-after-odd")},
          {},
          QStringLiteral("[--class NAME]... [--school NAME] [--blank-after-odd]"),
          QStringLiteral("把每个班已完成的报告合成一个 PDF，放在班级文件夹旁；"
                         "--blank-after-odd：每名学生另起一张")},
         &runMerge},
        {{QStringLiteral("logout"),
          {},
          {},
          {},
          {},
          {},
          QStringLiteral("退出登录：忘记登录凭证；账号保留，供下次登录")},
         &runLogout},
        {{QStringLiteral("status"),
          {},
          {},
          {},
          {},
          {},
          QStringLiteral("账号、用户名、服务器地址以及是否已登录")},
         &runStatus},
        {{QStringLiteral("diagnose"),
          {},
          {QStringLiteral("out")},
          {},
          {QStringLiteral("out")},
          QStringLiteral("--out DIR"),
          QStringLiteral("把日志、版本、系统和设置（不含密码和令牌）打包成 zip，交给学校的 IT")},
         &runDiagnose},
    };
    // Names must be unique: main compares every entry and keeps the last match, so a repeated name
    // would run the later one.
    return table;
}

QList<CommandSyntax> commandSyntaxList() {
    // Copies just the syntax, in table order, so parsing and help need no handlers and a new table
    // entry reaches both without further changes.
    QList<CommandSyntax> list;
    for (const Command &command : commandTable())
        list << command.syntax;
    return list;
}

} // namespace cli
