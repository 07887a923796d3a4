#pragma once

#include "models/download_record.h"

#include <QFrame>
#include <QStringList>

class ElidedLabel;
class QLabel;
class QPushButton;

// One download record of the history list: seven equal cells (PDF icon, title, status,
// class, student, time, and a folder button for a completed record only).
class DownloadRecordRow : public QFrame {
    Q_OBJECT
public:
    explicit DownloadRecordRow(const DownloadRecord &record, QWidget *parent = nullptr);

    const DownloadRecord &record() const { return m_record; }
    // Title, status, class, student, time, as shown.
    QStringList cellTexts() const;
    QLabel *statusLabel() const { return m_status; }
    // Why a failed record failed, or why one cannot be downloaded, as shown under its status;
    // empty when none is shown.
    QString failureReason() const;
    QPushButton *folderButton() const { return m_folder; } // nullptr unless completed
    // The path the folder button opens: the record's folder joined with its file name.
    QString filePath() const;

    // A pending record with no run of its project under way says "等待下载", not "下载中".
    void showRunActive(bool active);
    static inline const QString waitingText = QStringLiteral("等待下载");

    static QColor statusColor(DownloadStatus status);
    // Said under "无法下载" when the record itself holds no reason.
    static inline const QString unavailableReason = QStringLiteral("报告尚未生成 PDF");
    // The names of the columns, laid out as the rows lay out their cells.
    static QWidget *header(QWidget *parent);

signals:
    void openFileRequested(const QString &path);

private:
    DownloadRecord m_record;
    QList<QLabel *> m_texts;
    QLabel *m_status = nullptr;
    ElidedLabel *m_reason = nullptr;
    QPushButton *m_folder = nullptr;
};
