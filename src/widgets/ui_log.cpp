#include "widgets/ui_log.h"

Q_LOGGING_CATEGORY(lcUi, "lexoria.ui")
