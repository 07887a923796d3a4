/*
 * Tries to load Qt's Chinese catalogue from two folders in turn and installs the first that loads,
 * so the Qt installation's copy wins over the one beside the program.
 */
#include "widgets/qt_translations.h"

#include "widgets/ui_log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installQtTranslations(QCoreApplication &app) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QStringList folders{
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
    for (const QString &folder : folders) {
        auto *translator = new QTranslator(&app);
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        // A translator that loaded nothing is freed here, as it would otherwise stay a child of
        // app until exit.
        delete translator;
    }
    qCWarning(lcUi).noquote() << "Qt's Chinese translations not found in"
                              << folders.join(QStringLiteral(", "));
    return false;
}
