#pragma once

#include <QLoggingCategory>

// One logging category per module of the core, all under lexoria.core. Debug lines are switched
// per category, e.g. QT_LOGGING_RULES="lexoria.core.transfer.debug=true"; lexoria-cli switches
// them all on with --verbose.
Q_DECLARE_LOGGING_CATEGORY(lcCore)       // lexoria.core: tasks nobody awaits
Q_DECLARE_LOGGING_CATEGORY(lcApi)        // lexoria.core.api: the service's JSON calls, the sign-in guard
Q_DECLARE_LOGGING_CATEGORY(lcProjects)   // lexoria.core.projects: the project list
Q_DECLARE_LOGGING_CATEGORY(lcDownload)   // lexoria.core.download: harvest, runs, recovery
Q_DECLARE_LOGGING_CATEGORY(lcTransfer)   // lexoria.core.transfer: each PDF transfer (host, status, time)
Q_DECLARE_LOGGING_CATEGORY(lcDb)         // lexoria.core.db: the download database
Q_DECLARE_LOGGING_CATEGORY(lcWriteQueue) // lexoria.core.db.queue: queued writes, lock retries
Q_DECLARE_LOGGING_CATEGORY(lcStorage)    // lexoria.core.storage: preferences and credentials
Q_DECLARE_LOGGING_CATEGORY(lcMerge)      // lexoria.core.merge: a class's reports merged into one PDF
