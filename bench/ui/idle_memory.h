#pragma once

// What the idle benchmarks measure and the finished history they stand on.

#include "models/download_record.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <malloc.h>
#include <unistd.h>

namespace idlebench {

struct Memory {
    qint64 heapBytes = 0;     // in use by malloc, small blocks and mapped ones
    qint64 residentBytes = 0; // the process's resident size
};

inline Memory measure() {
    // Freed blocks go back first, so the figure is what is still held.
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    Memory m;
    m.heapBytes = qint64(info.uordblks + info.hblkhd);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().split(' ');
        if (fields.size() > 1)
            m.residentBytes = fields[1].toLongLong() * sysconf(_SC_PAGESIZE);
    }
    return m;
}

// `count` completed records of a project of four classes, ids from firstId.
inline QList<DownloadRecord> finishedRecords(qint64 userId, qint64 projectId, qint64 firstId, int count) {
    QList<DownloadRecord> records;
    for (int i = 0; i < count; ++i) {
        DownloadRecord r;
        r.id = firstId + i;
        r.studentNo = QString::number(20240000 + i);
        r.projectId = projectId;
        r.userId = userId;
        r.title = QStringLiteral("期中作文");
        r.status = DownloadStatus::Completed;
        r.studentName = QStringLiteral("学生%1").arg(i);
        r.className = QStringLiteral("%1班").arg(1 + i % 4);
        r.schoolName = QStringLiteral("一中");
        r.folder = QStringLiteral("/tmp/reports/一中/%1班").arg(1 + i % 4);
        r.fileName = r.studentName + QStringLiteral("_作文报告.pdf");
        r.createdAt = QStringLiteral("2024-05-07 09:03:05");
        records << r;
    }
    return records;
}

} // namespace idlebench
