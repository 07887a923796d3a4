#include "cli/commands.h"

namespace cli {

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
         &runProjects},
        {{QStringLiteral("download"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("save-dir")},
          {},
          {},
          QStringLiteral("[--save-dir DIR]"),
          QStringLiteral("record every report of the project and download their PDFs")},
         &runDownload},
        {{QStringLiteral("retry"),
          {QStringLiteral("PROJECT_ID")},
          {},
          {},
          {},
          {},
          QStringLiteral("download what failed or had no file again")},
         &runRetry},
        {{QStringLiteral("export"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("out")},
          {},
          {QStringLiteral("out")},
          QStringLiteral("--out DIR"),
          QStringLiteral("write every record of the project to an .xls file in DIR")},
         &runExport},
        {{QStringLiteral("history"),
          {QStringLiteral("PROJECT_ID")},
          {QStringLiteral("status"), QStringLiteral("name"), QStringLiteral("page")},
          {QStringLiteral("by-class")},
          {},
          QStringLiteral("[--status 0|1|2|3|all] [--name TEXT] [--page N] [--by-class]"),
          QStringLiteral(
              "the project's download records, six to a page; --by-class: counts per class folder")},
         &runHistory},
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
