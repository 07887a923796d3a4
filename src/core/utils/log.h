#pragma once

#include <QLoggingCategory>

// One logging category per module of the core. Debug lines are switched per category, e.g.
// QT_LOGGING_RULES="lexoria.core.db.debug=true"; lexoria-cli switches them on with --verbose.
Q_DECLARE_LOGGING_CATEGORY(lcCore)     // lexoria.core: tasks nobody awaits
Q_DECLARE_LOGGING_CATEGORY(lcDownload) // lexoria.core.download: harvest, recovery, PDF transfers
Q_DECLARE_LOGGING_CATEGORY(lcDb)       // lexoria.core.db: the download database
Q_DECLARE_LOGGING_CATEGORY(lcStorage)  // lexoria.core.storage: preferences and credentials
Q_DECLARE_LOGGING_CATEGORY(lcNet)      // lexoria.net: the service's JSON calls
