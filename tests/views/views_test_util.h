#pragma once

// Download records written straight into the test's database, for the history tests.

#include "../ui/ui_test_util.h"
#include "core/storage/download_database.h"
#include "record_builder.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QString>
#include <functional>
#include <optional>

namespace viewstest {

using uitest::value;

// A new database file in the test's working directory.
inline bool freshDatabase(const QString &name) {
    QCoro::waitFor(DownloadDatabase::instance().closeForTesting());
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("data/%1.db").arg(name));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    DownloadDatabase::instance().setDatabasePath(path);
    return true;
}

struct Record {
    int status = 0;
    QString studentName;
    QString folder;
    QString fileName;
    QString errorMsg; // stored only when not empty, as older records have none
    std::optional<QString> subject = QStringLiteral("1");
    QString className = QStringLiteral("三班");
    std::optional<QString> schoolName; // NULL unless given
};

// Writes count records for the project, ids from firstId, through the real write queue.
inline bool insertRecords(qint64 userId, qint64 projectId, qint64 firstId, int count,
                          const std::function<Record(int index)> &make) {
    for (int i = 0; i < count; ++i) {
        const Record r = make(i);
        testsupport::RecordBuilder record(firstId + i);
        record.studentNo(QStringLiteral("S%1").arg(firstId + i))
            .project(projectId, QStringLiteral("项目%1").arg(projectId))
            .user(userId)
            .status(r.status)
            .student(r.studentName)
            .inClass(r.className)
            .school(r.schoolName)
            .subject(r.subject)
            .savedAs(r.folder, r.fileName);
        if (!r.errorMsg.isEmpty())
            record.error(r.errorMsg);
        const QString error = record.insert();
        if (!error.isEmpty()) {
            qWarning("task failed: %s", qPrintable(error));
            return false;
        }
    }
    return true;
}

} // namespace viewstest
