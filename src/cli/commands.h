#pragma once

#include "cli/cli_args.h"
#include "cli/console.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

namespace cli {

// What every command gets: the context object for requests and the console's bridge.
struct Session {
    QObject *context = nullptr;
    console::ConsoleBridge *bridge = nullptr;
};

using Handler = QCoro::Task<int> (*)(Invocation invocation, Session session);

struct Command {
    CommandSpec info;
    Handler run;
};

const QList<Command> &commandTable();
QList<CommandSpec> commandSpecs();

} // namespace cli
