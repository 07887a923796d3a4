#pragma once

// Download records written straight into the test's database, for the history tests.

#include "../ui/ui_test_util.h"
#include "core/storage/download_database.h"
#include "record_builder.h"

#include <QApplication>
#include <QCoroTask>
#include <QDialog>
#include <QPainter>
#include <QPixmap>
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

// With LEXORIA_SCREENSHOT_DIR set, the window as it stands into <dir>/<name><suffix>.png
// (LEXORIA_SCREENSHOT_SUFFIX, e.g. "_1024x640"), with the dialog and the tool tip shown over
// it drawn where they stand: each is a window of its own.
inline void screenshot(QWidget *window, const QString &name) {
    const QString dir = qEnvironmentVariable("LEXORIA_SCREENSHOT_DIR");
    if (dir.isEmpty() || !window)
        return;
    // Pending layouts and the rows' first showing land before the grab.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible())
            continue;
        const bool dialog = qobject_cast<QDialog *>(top) && top->isModal();
        const bool tip = top->inherits("QTipLabel");
        if (!dialog && !tip)
            continue;
        if (dialog)
            painter.fillRect(shot.rect(), QColor(0, 0, 0, 80));
        const QPoint at = top->geometry().topLeft() - window->geometry().topLeft();
        painter.drawPixmap(at, top->grab());
    }
    painter.end();
    shot.save(QDir(dir).filePath(name + qEnvironmentVariable("LEXORIA_SCREENSHOT_SUFFIX") + QStringLiteral(".png")));
}

// The window size of the screenshots: the window's minimum (1024 × 640) with
// LEXORIA_SCREENSHOT_MINIMUM set, else 1280 × 800.
inline QSize screenshotSize() {
    return qEnvironmentVariableIsSet("LEXORIA_SCREENSHOT_MINIMUM") ? QSize(1024, 640) : QSize(1280, 800);
}

} // namespace viewstest
