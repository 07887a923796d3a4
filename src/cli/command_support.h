#pragma once

#include "cli/cli_args.h"

#include <QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcCli) // lexoria.cli

// What several commands share.
namespace cli {

// The command's numeric project id (the parser has checked it).
qint64 projectNumber(const Invocation &inv);

std::optional<qint64> signedInUser();
// Says so on the console; gives the exit code.
int notSignedIn();

QString refusalText(const QString &msg);
QString absoluteFolder(const QString &path);

struct StatusCounts {
    qint64 pending = 0;     // 0 (and any unknown status)
    qint64 completed = 0;   // 1
    qint64 failed = 0;      // 2
    qint64 unavailable = 0; // 3
};

QCoro::Task<StatusCounts> readCounts(qint64 userId, qint64 projectId);

} // namespace cli
