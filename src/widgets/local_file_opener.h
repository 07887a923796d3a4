#pragma once

#include "core/platform/platform.h"

#include <QCoroTask>
#include <QString>
#include <memory>

// What the history screen does to open a record's file, without the screen: shows path in the file manager
// (the file selected, else the folder, else the parent folder that should hold it) and gives the message the
// screen shows, empty when there is none. A file manager that cannot be started or refuses gives a
// message naming the path, never silence.
QCoro::Task<QString> openLocalPath(QString path, std::shared_ptr<platform::FileManager> fileManager);

// Opens a record's file in its default program (a completed report's PDF): the message the
// screen shows, empty when it opened. A file that is gone, or that no program opens, gives a
// message naming the path.
QString openLocalFile(const QString &path);
