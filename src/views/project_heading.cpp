/*
 * Lays out one row: a block title, three cells written once, and a count cell that
 * setCompletedCount rewrites. The plain count is kept beside its label because the label gets
 * formatted text, so texts() joins the stored strings instead of reading the label.
 */
#include "views/project_heading.h"

#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>

ProjectHeading::ProjectHeading(const QString &blockTitle, const Project &item, QWidget *parent)
    : QFrame(parent), m_scanCount(item.scanCount) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    Theme::addSectionTitle(row, blockTitle, this);
    row->addStretch(1);
    for (const QString &text : {item.title, subjectText(item.subject), item.score + QStringLiteral(" 分")}) {
        auto *cell = new QLabel(text, this);
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 15);
        row->addWidget(cell, 1);
        m_cells << cell;
    }
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("completedCount"));
    m_count->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(m_count, 15);
    row->addWidget(m_count, 1);
    // Needs m_count, so it comes after the label is made; the member's initial "0" shows until a
    // count arrives.
    setCompletedCount(m_completedCount);
}

void ProjectHeading::setCompletedCount(const QString &count) {
    m_completedCount = count;
    m_count->setText(Theme::countHtml(count, m_scanCount));
}

QStringList ProjectHeading::texts() const {
    QStringList texts;
    for (QLabel *cell : m_cells)
        texts << cell->text();
    texts << m_completedCount + QLatin1Char('/') + m_scanCount;
    return texts;
}
