#pragma once

#include "models/download_record.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// The command line of lexoria-cli: common options, then one command with its own options and
// positional arguments. Options take "--name value" or "--name=value"; flags stand alone.
namespace cli {

// What the parser and the usage text know of a command.
struct CommandSyntax {
    QString name;
    QStringList positionals;  // names shown in the usage, e.g. "PROJECT_ID"; all required
    QStringList valueOptions; // "save-dir", "page", ...
    QStringList flags;        // "remember", ...
    QStringList requiredOptions;
    QString synopsis; // option part of the usage line
    QString summary;
};

struct Invocation {
    QString command;
    QStringList positionals;
    QMap<QString, QString> values;       // the last value of each option
    QMap<QString, QStringList> repeated; // every value of each option, in the order given
    QSet<QString> flags;

    QString value(const QString &name) const { return values.value(name); }
    QStringList all(const QString &name) const { return repeated.value(name); }
    bool has(const QString &name) const { return values.contains(name) || flags.contains(name); }
    // The option as a number checked by the parser.
    std::optional<qint64> number(const QString &name) const;
};

struct ParseResult {
    Invocation invocation;
    bool help = false;
    bool version = false; // --version: the build's identity, nothing else runs
    QString error; // non-empty: a usage error
};

// Options every command takes.
const QStringList &commonValueOptions(); // base-url, profile, ca-cert, data-dir, ...
const QStringList &commonFlags();        // verbose, help, version

// arguments without the program name. Checks numbers (--page, PROJECT_ID) and --status.
ParseResult parseArguments(const QStringList &arguments, const QList<CommandSyntax> &commands);

QString usageText(const QList<CommandSyntax> &commands);

// "0".."3" or a status text (下载中, 已完成, 下载失败, 无法下载); "all"/"全部" gives no filter
// (an empty *filter). False when the text is none of these.
bool parseStatus(const QString &text, std::optional<DownloadStatus> *filter);

} // namespace cli
