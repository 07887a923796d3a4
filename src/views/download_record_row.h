#pragma once

#include "models/download_record.h"

#include <QFrame>
#include <QStringList>

class ElidedLabel;
class QLabel;
class QPushButton;

// One download record of the history list, in equal cells: the PDF icon (a button that opens
// a completed record's file), title, status (with the reason under it), the school where the
// project has several, class, student number, student name, time, and a folder button for a
// completed record only. A double-click opens a completed record's file too.
class DownloadRecordRow : public QFrame {
    Q_OBJECT
public:
    explicit DownloadRecordRow(const DownloadRecord &record, QWidget *parent = nullptr, bool withSchool = false);

    const DownloadRecord &record() const { return m_record; }
    // Title, status, [school,] class, student number, student name, time, as shown.
    QStringList cellTexts() const;
    QLabel *statusLabel() const { return m_status; }
    // Why a failed record failed, or why one cannot be downloaded, as shown under its status;
    // empty when none is shown.
    QString failureReason() const;
    QPushButton *folderButton() const { return m_folder; } // nullptr unless completed
    QPushButton *fileButton() const { return m_file; }     // the PDF icon; nullptr unless completed
    // What the details line says of this record: who it is and the whole reason, if any.
    QString detailsText() const;
    // The path the folder button opens: the record's folder joined with its file name.
    QString filePath() const;

    // A pending record reads "待下载", in the list, its filter and the per-class overview
    // alike, whether or not a run is taking it up (the run row says what the run does).
    static inline const QString waitingText = QStringLiteral("待下载");
    static QString statusText(DownloadStatus status);

    static QColor statusColor(DownloadStatus status);
    // Said under "无法下载" when the record itself holds no reason.
    static inline const QString unavailableReason = QStringLiteral("报告尚未生成 PDF");
    // The names of the columns, laid out as the rows lay out their cells.
    static QWidget *header(QWidget *parent, bool withSchool = false);

signals:
    void openFileRequested(const QString &path); // the folder button: show it in its folder
    void openPdfRequested(const QString &path);  // the icon or a double-click: open the PDF
    void detailsRequested(const QString &text);  // the pointer or the keyboard came to the row

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;

private:
    DownloadRecord m_record;
    QList<QLabel *> m_texts;
    QLabel *m_status = nullptr;
    ElidedLabel *m_reason = nullptr;
    QPushButton *m_folder = nullptr;
    QPushButton *m_file = nullptr;
};
