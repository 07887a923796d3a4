#include "cli/commands.h"

#include "cli/command_support.h"
#include "core/download/interrupted_downloads.h"

#include <optional>

namespace cli {

namespace {

// download and retry first let the user's other downloads that a killed or closed run left
// behind go on, beside their own work, and the process ends when both are done.
template <Handler command> QCoro::Task<int> resumingInterrupted(Invocation inv, Session session) {
    const std::optional<qint64> userId = signedInUser();
    std::optional<QCoro::Task<int>> resuming;
    if (userId)
        resuming.emplace(interrupted::resumeDownloads(*userId, session.downloads, projectNumber(inv)));
    auto running = command(std::move(inv), session);
    const int code = co_await running;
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
    static const QList<Command> table{
        {{QStringLiteral("login"),
          {},
          {QStringLiteral("account")},
          {QStringLiteral("remember")},
          {},
          QStringLiteral("[--account A] [--remember]"),
          QStringLiteral("sign in; the password comes from the terminal or one line of standard input")},
         &runLogin},
        {{QStringLiteral("projects"),
          {},
          {QStringLiteral("page")},
          {},
          {},
          QStringLiteral("[--page N]"),
          QStringLiteral("list the projects, six to a page")},
         &runProjects,
         true},
        {{QStringLiteral("download"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("save-dir"), QStringLiteral("class"), QStringLiteral("school")},
          {},
          {},
          QStringLiteral("[--save-dir DIR] [--class NAME]... [--school NAME]..."),
          QStringLiteral("record the project's reports (all, or those of the given classes and schools) and "
                         "download their PDFs")},
         &resumingInterrupted<&runDownload>,
         true},
        {{QStringLiteral("retry"),
          {QStringLiteral("PROJECT_ID")},
          {},
          {},
          {},
          {},
          QStringLiteral("download what failed or had no file again")},
         &resumingInterrupted<&runRetry>,
         true},
        {{QStringLiteral("export"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("out")},
          {},
          {QStringLiteral("out")},
          QStringLiteral("--out DIR"),
          QStringLiteral("write every record of the project to an .xls file in DIR")},
         &runExport,
         true},
        {{QStringLiteral("history"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("status"), QStringLiteral("name"), QStringLiteral("page")},
          {QStringLiteral("by-class")},
          {},
          QStringLiteral("[--status 0|1|2|3|all] [--name TEXT] [--page N] [--by-class]"),
          QStringLiteral(
              "the project's download records, six to a page; --by-class: counts per class folder")},
         &runHistory},
        {{QStringLiteral("merge"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("class"), QStringLiteral("school")},
          {QStringLiteral("blank-after-odd")},
          {},
          QStringLiteral("[--class NAME]... [--school NAME] [--blank-after-odd]"),
          QStringLiteral("one PDF per class of the completed reports, beside the class folder; "
                         "--blank-after-odd: every student starts on a new sheet")},
         &runMerge},
        {{QStringLiteral("logout"),
          {},
          {},
          {},
          {},
          {},
          QStringLiteral("sign out: forget the token; the account stays for the next login")},
         &runLogout},
        {{QStringLiteral("status"),
          {},
          {},
          {},
          {},
          {},
          QStringLiteral("the account, user name, service address and whether a token is held")},
         &runStatus},
    };
    return table;
}

QList<CommandSyntax> commandSyntaxList() {
    QList<CommandSyntax> list;
    for (const Command &command : commandTable())
        list << command.syntax;
    return list;
}

} // namespace cli
