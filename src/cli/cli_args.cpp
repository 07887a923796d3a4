#include "cli/cli_args.h"

namespace cli {

namespace {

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
        return QStringLiteral("--page needs a page number from 1, not \"%1\"").arg(value);
    std::optional<DownloadStatus> filter;
    if (name == QLatin1String("status") && !parseStatus(value, &filter))
        return QStringLiteral("--status needs 0, 1, 2, 3, a status text or \"all\", not \"%1\"").arg(value);
    if (value.isEmpty())
        return QStringLiteral("--%1 needs a value").arg(name);
    return {};
}

} // namespace

std::optional<qint64> Invocation::number(const QString &name) const {
    if (!values.contains(name))
        return std::nullopt;
    return positiveNumber(values.value(name));
}

const QStringList &commonValueOptions() {
    static const QStringList options{QStringLiteral("base-url"), QStringLiteral("profile"),
                                     QStringLiteral("ca-cert"),  QStringLiteral("proxy"),
                                     QStringLiteral("parallel"), QStringLiteral("max-rate")};
    return options;
}

const QStringList &commonFlags() {
    static const QStringList flags{QStringLiteral("verbose"), QStringLiteral("help")};
    return flags;
}

bool parseStatus(const QString &text, std::optional<DownloadStatus> *filter) {
    const QString t = text.trimmed();
    if (t == QLatin1String("all") || t == QStringLiteral("全部")) {
        filter->reset();
        return true;
    }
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
        if (arg.startsWith(QLatin1String("--")) && arg.size() > 2) {
            QString name = arg.mid(2);
            std::optional<QString> inlineValue;
            if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
                inlineValue = name.mid(eq + 1);
                name = name.left(eq);
            }
            const bool valued =
                commonValueOptions().contains(name) || (command && command->valueOptions.contains(name));
            const bool flag = commonFlags().contains(name) || (command && command->flags.contains(name));
            if (name == QLatin1String("help")) {
                result.help = true;
                continue;
            }
            if (flag && !inlineValue) {
                inv.flags.insert(name);
                continue;
            }
            if (!valued) {
                result.error = command ? QStringLiteral("%1 does not take --%2").arg(command->name, name)
                                       : QStringLiteral("unknown option --%1").arg(name);
                return result;
            }
            QString value;
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                value = arguments.at(++i);
            } else {
                result.error = QStringLiteral("--%1 needs a value").arg(name);
                return result;
            }
            if (const QString problem = checkValue(name, value); !problem.isEmpty()) {
                result.error = problem;
                return result;
            }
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
                result.error = QStringLiteral("unknown command \"%1\"").arg(arg);
                return result;
            }
            inv.command = arg;
            continue;
        }
        positionals << arg;
    }

    if (result.help)
        return result;
    if (!command) {
        result.error = QStringLiteral("no command given");
        return result;
    }
    if (positionals.size() != command->positionals.size()) {
        result.error = QStringLiteral("%1 takes %2")
                           .arg(command->name, command->positionals.isEmpty()
                                                   ? QStringLiteral("no arguments")
                                                   : command->positionals.join(QLatin1Char(' ')));
        return result;
    }
    for (qsizetype i = 0; i < positionals.size(); ++i) {
        if (command->positionals.at(i) == QLatin1String("PROJECT_ID") && !positiveNumber(positionals.at(i))) {
            result.error =
                QStringLiteral("PROJECT_ID must be a project number, not \"%1\"").arg(positionals.at(i));
            return result;
        }
    }
    for (const QString &name : command->requiredOptions) {
        if (!inv.values.contains(name)) {
            result.error = QStringLiteral("%1 needs --%2").arg(command->name, name);
            return result;
        }
    }
    inv.positionals = positionals;
    return result;
}

QString usageText(const QList<CommandSyntax> &commands) {
    QString text = QStringLiteral("Usage: lexoria-cli [common options] COMMAND [arguments]\n"
                                  "\n"
                                  "Commands:\n");
    for (const CommandSyntax &info : commands) {
        QString line = QStringLiteral("  ") + info.name;
        if (!info.positionals.isEmpty())
            line += QLatin1Char(' ') + info.positionals.join(QLatin1Char(' '));
        if (!info.synopsis.isEmpty())
            line += QLatin1Char(' ') + info.synopsis;
        text += line + QLatin1Char('\n') + QStringLiteral("      ") + info.summary + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "Common options:\n"
        "  --base-url URL   service address (also LEXORIA_BASE_URL); https, or http on loopback\n"
        "  --profile NAME   preference profile (also LEXORIA_PROFILE)\n"
        "  --ca-cert FILE   extra CA certificate (PEM) to trust\n"
        "  --proxy PROXY    http://[user@]host:port, system or none; kept for later runs.\n"
        "                   The proxy password comes from LEXORIA_PROXY_PASSWORD and is kept\n"
        "                   in the credential store, never on the command line\n"
        "  --parallel N     PDFs downloaded at once for this run, 1 to 6 (default: the\n"
        "                   setting, else 6)\n"
        "  --max-rate KB    cap on all downloads together in KB/s for this run (0: none)\n"
        "  --verbose        show diagnostic lines\n"
        "  --help           this text\n"
        "\n"
        "The password of login is read from the terminal without echo, or as one line of\n"
        "standard input; it is never taken from the command line.\n"
        "Exit status: 0 success, 1 something failed, 2 usage error, 3 not signed in or the\n"
        "sign-in has expired (run lexoria-cli login).\n");
    return text;
}

} // namespace cli
