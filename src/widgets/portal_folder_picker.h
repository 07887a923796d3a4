#pragma once

#include "widgets/folder_picker.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

// The desktop's own folder dialog on Linux, through the desktop portal
// (org.freedesktop.portal.FileChooser on the session bus): GNOME's, KDE's or a sandbox's
// dialog, whatever toolkit the desktop uses. Where no portal answers (no session bus, no
// portal, a portal without a file chooser) Qt's dialog (DialogFolderPicker) is used instead.
class PortalFolderPicker : public FolderPicker {
public:
    struct Answer {
        bool answered = false;         // false: no portal took the question
        std::optional<QString> folder; // the chosen folder; nullopt when cancelled
    };
    // Asks the portal alone; parent names the window the dialog belongs to where the platform
    // can say it (X11).
    static QCoro::Task<Answer> ask(QWidget *parent, QString title, QString startFolder);

    QCoro::Task<std::optional<QString>> pick(QWidget *parent, QString title, QString startFolder) override;
};
