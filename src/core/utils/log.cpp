#include "core/utils/log.h"

Q_LOGGING_CATEGORY(lcCore, "lexoria.core")
Q_LOGGING_CATEGORY(lcDownload, "lexoria.core.download")
Q_LOGGING_CATEGORY(lcDb, "lexoria.core.db")
Q_LOGGING_CATEGORY(lcStorage, "lexoria.core.storage")
Q_LOGGING_CATEGORY(lcNet, "lexoria.net")
