#pragma once

#include "core/storage/storage_service.h"
#include "task_runner.h"

#include <QFile>
#include <QString>

namespace testsupport {

// Opens the preference store on the profile as a fresh start of the program would; the
// error's text, empty when it opened.
inline QString openProfile(const QString &profile) {
    StorageService::resetForTesting();
    StorageService::setProfile(profile);
    return runTask(StorageService::init()).error;
}

// The current profile with nothing stored, as at a first start; the error's text, empty when
// it opened.
inline QString openEmptyProfile() {
    StorageService::resetForTesting();
    QFile::remove(StorageService::preferenceFilePath());
    return runTask(StorageService::init()).error;
}

} // namespace testsupport
