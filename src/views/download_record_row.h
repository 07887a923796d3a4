#pragma once

#include "core/storage/data_service.h"

#include <QFrame>
#include <QStringList>

class QLabel;
class QPushButton;

// One download record of the history list: seven equal cells (PDF icon, title, status,
// class, student, time, and a folder button for a completed record only).
class DownloadRecordRow : public QFrame {
    Q_OBJECT
public:
    explicit DownloadRecordRow(const DbRow &row, QWidget *parent = nullptr);

    const DbRow &record() const { return m_row; }
    // Title, status, class, student, time, as shown.
    QStringList cellTexts() const;
    QLabel *statusLabel() const { return m_status; }
    QPushButton *folderButton() const { return m_folder; } // nullptr unless completed
    // The path the folder button opens: the record's folder joined with its file name.
    QString filePath() const;

    // The status text and its colour, looked up by the status' text form.
    static QString statusText(const QVariant &status);
    static QColor statusColor(const QVariant &status);

signals:
    void openFileRequested(const QString &path);

private:
    DbRow m_row;
    QList<QLabel *> m_texts;
    QLabel *m_status = nullptr;
    QPushButton *m_folder = nullptr;
};
