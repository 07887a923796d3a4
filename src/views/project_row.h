#pragma once

#include "models/project.h"

#include <QFrame>
#include <QList>

class ElidedLabel;
class QLabel;
class QPushButton;

// One project of the home list: seven cells (title, subject, score, completed/scanCount,
// date, "下载", folder).
class ProjectRow : public QFrame {
    Q_OBJECT
public:
    ProjectRow(const Project &item, QWidget *parent = nullptr);
    // The names of the columns, laid out as the rows lay out their cells.
    static QWidget *header(QWidget *parent);
    const Project &item() const { return m_item; }
    void setCompletedCount(qint64 count);
    // Under the title: the project's run ("正在下载 37/120") or how it ended by a fault or a
    // stop; empty hides it.
    void setRunText(const QString &text, bool fault);
    QString runText() const;
    // Texts of the five text cells, the count cell as "12/45".
    QStringList cellTexts() const;
    QPushButton *downloadButton() const { return m_download; }
    QPushButton *folderButton() const { return m_folder; }

signals:
    void downloadClicked(const Project &item);
    void folderClicked(const Project &item);

private:
    Project m_item;
    ElidedLabel *m_title;
    ElidedLabel *m_run;
    QList<QLabel *> m_cells; // subject, score, count, date
    qint64 m_count = 0;
    QPushButton *m_download;
    QPushButton *m_folder;
};
