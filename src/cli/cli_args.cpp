/*
 * Parses the command line in one pass, then checks the result against the chosen command's syntax.
 * The pass sorts arguments into options, the command (the first argument that is no option) and
 * positionals. A command's own options are recognised only once the command has been read, so they
 * must follow it, while common options may stand anywhere. The first problem ends parsing with its
 * text in error. Invocation::number later reads values with the same positiveNumber that the
 * checks use.
 */
#include "cli/cli_args.h"

namespace cli {

namespace {

// Accepts whole numbers from 1 up to the qint64 limit; 0, negatives, an empty text and an overflow
// such as 9223372036854775808 all give nullopt.
std::optional<qint64> positiveNumber(const QString &text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 1)
        return std::nullopt;
    return n;
}

// What a value must look like, by option name; "" when it is acceptable.
QString checkValue(const QString &name, const QString &value) {
    if (name == QLatin1String("page") && !positiveNumber(value))
        return QStringLiteral("--page 需要从 1 起的页码，而不是“%1”").arg(value);
    // Only whether the text parses matters here; the parsed filter is thrown away.
    std::optional<DownloadStatus> filter;
    if (name == QLatin1String("status") && !parseStatus(value, &filter))
        return QStringLiteral("--status 需要 0、1、2、3、状态文字或 all，而不是“%1”").arg(value);
    // Comes last, so an empty --page gets the page message instead of this general one.
    if (value.isEmpty())
        return QStringLiteral("--%1 需要一个值").arg(name);
    return {};
}

} // namespace

// Only --page has been checked as a number by the parser. For other options nullopt can mean
// absent, not a number, or below 1, so a 0 reads like a missing option.
std::optional<qint64> Invocation::number(const QString &name) const {
    if (!values.contains(name))
        return std::nullopt;
    return positiveNumber(values.value(name));
}

const QStringList &commonValueOptions() {
    static const QStringList options{QStringLiteral("base-url"), QStringLiteral("profile"),
                                     QStringLiteral("ca-cert"),  QStringLiteral("proxy"),
                                     QStringLiteral("parallel"), QStringLiteral("max-rate"),
                                     QStringLiteral("data-dir")};
    return options;
}

const QStringList &commonFlags() {
    static const QStringList flags{QStringLiteral("verbose"), QStringLiteral("help"), QStringLiteral("version")};
    return flags;
}

bool parseStatus(const QString &text, std::optional<DownloadStatus> *filter) {
    const QString t = text.trimmed();
    if (t == QLatin1String("all") || t == QStringLiteral("全部")) {
        // An empty filter with a true result means every status, which callers must tell apart
        // from false, where filter is left untouched.
        filter->reset();
        return true;
    }
    // Runs over the enum values 0 to 3, so a new status needs this bound raised and a matching
    // text from downloadStatusText.
    for (int status = 0; status <= 3; ++status) {
        const auto candidate = static_cast<DownloadStatus>(status);
        if (t == QString::number(status) || t == downloadStatusText(candidate)) {
            *filter = candidate;
            return true;
        }
    }
    return false;
}

ParseResult parseArguments(const QStringList &arguments, const QList<CommandSyntax> &commands) {
    ParseResult result;
    Invocation &inv = result.invocation;
    const CommandSyntax *command = nullptr;
    QStringList positionals;

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // A bare "--" is too short to be an option and is handled as a command or positional, as
        // is anything with a single dash.
        if (arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            QString name = arg.mid(2);
            std::optional<QString> inlineValue;
            // Splits at the first "=", so --proxy=a=b gives the name proxy and the value a=b.
            if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
                inlineValue = name.mid(eq + 1);
                name = name.left(eq);
            }
            const bool valued =
                commonValueOptions().contains(name) || (command && command->valueOptions.contains(name));
            const bool flag = commonFlags().contains(name) || (command && command->flags.contains(name));
            // help and version do not stop the loop: a later unknown option or command is still
            // reported.
            if (name == QLatin1String("help")) {
                result.help = true;
                continue;
            }
            if (name == QLatin1String("version") && !inlineValue) {
                result.version = true;
                continue;
            }
            if (flag && !inlineValue) {
                inv.flags.insert(name);
                continue;
            }
            // A flag written with a value, such as --verbose=1, also ends here, since it was not
            // taken above.
            if (!valued) {
                result.error = command ? QStringLiteral("%1 没有 --%2 选项").arg(command->name, name)
                                       : QStringLiteral("未知选项 --%1").arg(name);
                return result;
            }
            QString value;
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                // Takes the next argument whatever it looks like, even one starting with "--", and
                // moves i past it so it is not parsed again.
                value = arguments.at(++i);
            } else {
                result.error = QStringLiteral("--%1 需要一个值").arg(name);
                return result;
            }
            if (const QString problem = checkValue(name, value); !problem.isEmpty()) {
                result.error = problem;
                return result;
            }
            // With --school A --school B, values holds B and repeated holds A, B.
            inv.values.insert(name, value);
            inv.repeated[name].append(value);
            continue;
        }
        if (!command) {
            for (const CommandSyntax &info : commands) {
                if (info.name == arg)
                    command = &info;
            }
            if (!command) {
                result.error = QStringLiteral("未知命令“%1”").arg(arg);
                return result;
            }
            inv.command = arg;
            continue;
        }
        positionals << arg;
    }

    // Asking for help or the version needs no command, so the checks below are skipped.
    if (result.help || result.version)
        return result;
    if (!command) {
        result.error = QStringLiteral("没有给出命令");
        return result;
    }
    if (positionals.size() != command->positionals.size()) {
        result.error = command->positionals.isEmpty()
                           ? QStringLiteral("%1 不带参数").arg(command->name)
                           : QStringLiteral("%1 需要参数 %2").arg(command->name,
                                                                 command->positionals.join(QLatin1Char(' ')));
        return result;
    }
    for (qsizetype i = 0; i < positionals.size(); ++i) {
        if (command->positionals.at(i) == QLatin1String("PROJECT_ID") && !positiveNumber(positionals.at(i))) {
            result.error =
                QStringLiteral("PROJECT_ID 必须是项目编号，而不是“%1”").arg(positionals.at(i));
            return result;
        }
    }
    for (const QString &name : command->requiredOptions) {
        // Only values count here, so a required option must be one that takes a value.
        if (!inv.values.contains(name)) {
            result.error = QStringLiteral("%1 需要 --%2").arg(command->name, name);
            return result;
        }
    }
    // Set only on success; command, flags and values may already be filled when error is returned.
    inv.positionals = positionals;
    return result;
}

QString usageText(const QList<CommandSyntax> &commands) {
    // The manual page is made from this text (packaging/linux/help_to_man.py): the usage line,
    // then a paragraph whose first sentence says what the program is.
    QString text = QStringLiteral("用法：lexoria-cli [通用选项] 命令 [参数]\n"
                                  "\n"
                                  "作文批改报告下载的终端客户端。它与窗口程序 lexoria 做同样的工作，使用同样的\n"
                                  "设置和凭据存储。\n"
                                  "\n"
                                  "命令：\n");
    for (const CommandSyntax &info : commands) {
        // Each command gives two lines: its name, positionals and synopsis, then the summary
        // indented by six spaces.
        QString line = QStringLiteral("  ") + info.name;
        if (!info.positionals.isEmpty())
            line += QLatin1Char(' ') + info.positionals.join(QLatin1Char(' '));
        if (!info.synopsis.isEmpty())
            line += QLatin1Char(' ') + info.synopsis;
        text += line + QLatin1Char('\n') + QStringLiteral("      ") + info.summary + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "通用选项：\n"
        "  --base-url URL   服务器地址（也可用 LEXORIA_BASE_URL）；https://，本机可用 http://。\n"
        "                   不给出时用窗口“服务器设置”中保存的地址\n"
        "  --profile NAME   设置档名称（也可用 LEXORIA_PROFILE）\n"
        "  --data-dir DIR   数据文件夹（也可用 LEXORIA_DATA_DIR），下载记录在其中的\n"
        "                   data/report.db；“.”为当前文件夹。不给出时为本用户的数据文件夹，\n"
        "                   与窗口程序共用\n"
        "  --ca-cert FILE   额外信任的 CA 证书（PEM）\n"
        "  --proxy PROXY    http://[用户名@]主机:端口、system 或 none；保存供以后使用。\n"
        "                   代理密码取自环境变量 LEXORIA_PROXY_PASSWORD，保存在系统凭据存储中，\n"
        "                   不会出现在命令行上\n"
        "  --parallel N     本次同时下载的 PDF 数，1 到 6（默认：设置中的值，否则 6）\n"
        "  --max-rate KB    本次全部下载合计的限速，KB/s（0：不限速）\n"
        "  --verbose        显示诊断信息（含学生姓名和文件路径）\n"
        "  --help           显示本说明\n"
        "  --version        显示版本、提交和构建日期\n"
        "\n"
        "login 的密码从终端读取（不回显），或读取标准输入的一行；从不从命令行读取。\n"
        "下载记录保存在数据文件夹的 data/report.db 中：Linux 上为 $XDG_DATA_HOME/lexoria\n"
        "（通常是 ~/.local/share/lexoria），Windows 上为 %LOCALAPPDATA%\\Lexoria。\n"
        "退出状态：0 成功，1 有操作失败，2 用法错误，3 尚未登录或登录已过期\n"
        "（请运行 lexoria-cli login）。\n");
    return text;
}

} // namespace cli
