#pragma once

#include "cli/cli_args.h"
#include "cli/console.h"
#include "core/download/download_options.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

namespace cli {

// What every command gets: the context object for requests, the console's bridge and how
// downloads run.
struct Session {
    QObject *context = nullptr;
    console::ConsoleBridge *bridge = nullptr;
    download::Options downloads;
};

using Handler = QCoro::Task<int> (*)(Invocation invocation, Session session);

struct Command {
    CommandSyntax syntax;
    Handler run;
    bool needsSignIn = false; // talks to the service as the signed-in teacher
};

// The exit status of a command that needs a sign-in and has none, or meets an expired one.
constexpr int exitNotSignedIn = 3;

// Every command, in the order of the usage text.
const QList<Command> &commandTable();
QList<CommandSyntax> commandSyntaxList();

// The commands, one file each (cmd_<name>.cpp).
QCoro::Task<int> runLogin(Invocation inv, Session session);
QCoro::Task<int> runProjects(Invocation inv, Session session);
QCoro::Task<int> runDownload(Invocation inv, Session session);
QCoro::Task<int> runRetry(Invocation inv, Session session);
QCoro::Task<int> runHistory(Invocation inv, Session session);
QCoro::Task<int> runExport(Invocation inv, Session session);
QCoro::Task<int> runMerge(Invocation inv, Session session);
QCoro::Task<int> runLogout(Invocation inv, Session session);
QCoro::Task<int> runStatus(Invocation inv, Session session);
QCoro::Task<int> runDiagnose(Invocation inv, Session session);

} // namespace cli
