#pragma once

#include <QLoggingCategory>

// Console lines of the screens, the shared widgets and the root window.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
