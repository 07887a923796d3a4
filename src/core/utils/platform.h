#pragma once

#include <QChar>
#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>

// Everything that differs between Windows and the other platforms lives here.
namespace platform {

// The separator used when folders and file names are joined: '\' on Windows, '/' elsewhere.
QChar separator();
// D:\download\pdf on Windows; <home>/download/pdf elsewhere.
QString defaultSaveFolder();
// Whether file names must avoid Windows' reserved device names (true on Windows only).
bool reservedDeviceNamesMatter();

// Shows folders and files in the platform's file manager. Screens and tests inject their own.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the folder (explorer <folder>; on Linux the folder through the desktop).
    virtual QCoro::Task<> showFolder(QString absoluteFolder) = 0;
    // Opens the file's folder with the file selected (explorer.exe /select,<file>; on Linux
    // org.freedesktop.FileManager1.ShowItems, falling back to the folder).
    virtual QCoro::Task<> showFile(QString absoluteFile) = 0;
};

// The platform's real file manager.
std::shared_ptr<FileManager> systemFileManager();
// The one used by the application; tests replace it.
std::shared_ptr<FileManager> fileManager();
void setFileManager(std::shared_ptr<FileManager> manager);

} // namespace platform
