#pragma once

class QCoreApplication;

// Qt's own texts (file dialog, context menus, message box buttons) in Simplified Chinese:
// from the Qt installation's translations (Debian's qt6-translations-l10n, the deployed Qt
// on Windows), else from a "translations" folder beside the program. False when none is found.
bool installQtTranslations(QCoreApplication &app);
