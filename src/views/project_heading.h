#pragma once

#include "models/project.h"

#include <QFrame>
#include <QList>
#include <QStringList>

class QLabel;

// The heading of a project's scope and history screens: the block's title, then the
// project's title, subject, score and "completed/scanCount" in equal cells.
class ProjectHeading : public QFrame {
    Q_OBJECT
public:
    ProjectHeading(const QString &blockTitle, const Project &item, QWidget *parent);

    void setCompletedCount(const QString &count);
    // Title, subject, score, "completed/scanCount", as shown.
    QStringList texts() const;

private:
    const QString m_scanCount;
    QString m_completedCount = QStringLiteral("0");
    QList<QLabel *> m_cells; // title, subject, score
    QLabel *m_count;
};
