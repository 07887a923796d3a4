/*
 * Defines the core's logging categories once, for every source that logs through them.
 */
#include "core/utils/log.h"

// Filter rules match these strings, not the variables: "lexoria.core.db*" also covers
// lexoria.core.db.queue.
Q_LOGGING_CATEGORY(lcCore, "lexoria.core")
Q_LOGGING_CATEGORY(lcApi, "lexoria.core.api")
Q_LOGGING_CATEGORY(lcProjects, "lexoria.core.projects")
Q_LOGGING_CATEGORY(lcDownload, "lexoria.core.download")
Q_LOGGING_CATEGORY(lcTransfer, "lexoria.core.transfer")
Q_LOGGING_CATEGORY(lcDb, "lexoria.core.db")
Q_LOGGING_CATEGORY(lcWriteQueue, "lexoria.core.db.queue")
Q_LOGGING_CATEGORY(lcStorage, "lexoria.core.storage")
Q_LOGGING_CATEGORY(lcMerge, "lexoria.core.merge")
