/*
 * Builds one row of the project list and the header bar that names its columns. Margins, spacing,
 * stretch factors and button widths are written out in both the constructor and header(), so a
 * change to one needs the same change in the other. Count and run text arrive later through
 * setters, and the text getters read stored values where a label holds formatted or shortened
 * text. The buttons only emit signals carrying the row's own copy of the project.
 */
#include "views/project_row.h"

#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *centredCell(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(label, 15);
    return label;
}
} // namespace

ProjectRow::ProjectRow(const Project &item, QWidget *parent) : QFrame(parent), m_item(item) {
    setObjectName(QStringLiteral("projectRow"));
    Theme::setCardStyle(this);
    setFixedHeight(64);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);

    auto *titleCell = new QWidget(this);
    auto *titleCol = new QVBoxLayout(titleCell);
    titleCol->setContentsMargins(0, 0, 0, 0);
    titleCol->setSpacing(0);
    // Together with the stretch below, this centres the title alone while m_run is hidden, and the
    // pair once it shows.
    titleCol->addStretch(1);
    m_title = new ElidedLabel(item.title, titleCell);
    Theme::setTextStyle(m_title, 16, true);
    titleCol->addWidget(m_title);
    m_run = new ElidedLabel(QString(), titleCell);
    m_run->setObjectName(QStringLiteral("runText"));
    m_run->setAccessibleName(QStringLiteral("下载进度"));
    m_run->hide();
    titleCol->addWidget(m_run);
    titleCol->addStretch(1);
    row->addWidget(titleCell, 2);
    // The empty third text holds the place of the count, which setCompletedCount writes to
    // m_cells[2]. Reordering these texts breaks the fixed indexes there and in cellTexts().
    for (const QString &text :
         {subjectText(item.subject), item.score + QStringLiteral(" 分"), QString(), item.createdDate()}) {
        QLabel *cell = centredCell(text, this);
        m_cells << cell;
        row->addWidget(cell, 1);
    }
    // Has to follow the loop: m_cells[2] does not exist before it.
    setCompletedCount(0);

    m_download = new QPushButton(QStringLiteral("下载"), this);
    m_download->setObjectName(QStringLiteral("downloadButton"));
    m_download->setIcon(QIcon(Theme::picture(Theme::iconDownload, 16)));
    m_download->setIconSize(QSize(16, 16));
    m_download->setCursor(Qt::PointingHandCursor);
    m_download->setFixedSize(88, 34);
    // A screen reader lists the rows' buttons together: each says which project it opens.
    m_download->setAccessibleName(QStringLiteral("下载 %1").arg(item.title));
    Theme::setPaleButtonStyle(m_download);
    connect(m_download, &QPushButton::clicked, this, [this] { emit downloadClicked(m_item); });
    row->addWidget(m_download);

    m_folder = Theme::iconButton(QIcon(Theme::picture(Theme::iconFile, 24)), this);
    m_folder->setObjectName(QStringLiteral("folderButton"));
    m_folder->setToolTip(QStringLiteral("下载详情"));
    m_folder->setAccessibleName(QStringLiteral("下载详情 %1").arg(item.title));
    connect(m_folder, &QPushButton::clicked, this, [this] { emit folderClicked(m_item); });
    row->addWidget(m_folder);
}

QWidget *ProjectRow::header(QWidget *parent) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("projectHeader"));
    bar->setAccessibleName(QStringLiteral("列标题"));
    bar->setFixedHeight(28);
    auto *row = new QHBoxLayout(bar);
    // The rows' margins, stretches and fixed buttons, so every name sits over its column.
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    const auto name = [bar](const QString &text, Qt::Alignment alignment) {
        auto *label = new QLabel(text, bar);
        label->setObjectName(QStringLiteral("columnName"));
        label->setAlignment(alignment | Qt::AlignVCenter);
        Theme::setTextStyle(label, 13, true, Theme::secondaryText);
        return label;
    };
    row->addWidget(name(QStringLiteral("项目"), Qt::AlignLeft), 2);
    for (const QString &text : {QStringLiteral("学科"), QStringLiteral("满分"), QStringLiteral("已下载/份数"),
                                QStringLiteral("创建日期")})
        row->addWidget(name(text, Qt::AlignHCenter), 1);
    QLabel *actions = name(QStringLiteral("操作"), Qt::AlignHCenter);
    // One label spans both buttons: 88 for the download button, 12 for the row's spacing and 40
    // for the folder button, 140 in all.
    actions->setFixedWidth(88 + 12 + 40);
    row->addWidget(actions);
    return bar;
}

void ProjectRow::setCompletedCount(qint64 count) {
    m_count = count;
    m_cells[2]->setText(Theme::countHtml(QString::number(count), m_item.scanCount));
}

void ProjectRow::setRunText(const QString &text, bool fault) {
    m_run->setFullText(text);
    m_run->setToolTip(text);
    m_run->setAccessibleDescription(text);
    // Set on each call, so the colour of an earlier fault does not stay on a later run.
    Theme::setTextStyle(m_run, 12, false, fault ? Theme::statusFailed : Theme::statusDownloading);
    m_run->setVisible(!text.isEmpty());
}

QString ProjectRow::runText() const {
    // isHidden() tells only whether the label itself was hidden; isVisible() would also be false
    // while the row's window is not shown, and the text would be lost.
    return m_run->isHidden() ? QString() : m_run->fullText();
}

QStringList ProjectRow::cellTexts() const {
    return {m_title->fullText(), m_cells[0]->text(), m_cells[1]->text(),
            QString::number(m_count) + QLatin1Char('/') + m_item.scanCount, m_cells[3]->text()};
}
