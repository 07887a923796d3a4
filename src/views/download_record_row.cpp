#include "views/download_record_row.h"

#include "core/utils/local_path.h"
#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
const QColor green{0x1A, 0xA2, 0x60};
const QColor red{0xE5, 0x39, 0x35};

void makeSelectable(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}
} // namespace

QColor DownloadRecordRow::statusColor(DownloadStatus status) {
    if (status == DownloadStatus::Downloading)
        return green;
    if (status == DownloadStatus::Failed)
        return red;
    return Theme::text;
}

DownloadRecordRow::DownloadRecordRow(const DownloadRecord &record, QWidget *parent)
    : QFrame(parent), m_record(record) {
    setObjectName(QStringLiteral("recordRow"));
    setStyleSheet(QStringLiteral("#recordRow{background:white;border-bottom:1px solid #EBEEF5;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    const QString cellStyle = QStringLiteral("font-size:14px;color:%1;").arg(Theme::css(Theme::text));

    auto *icon = new QLabel(this);
    icon->setPixmap(Theme::tinted(Theme::iconPdf, 28, Theme::grey));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 1);

    auto *title = new ElidedLabel(record.title, this);
    title->setStyleSheet(cellStyle);
    makeSelectable(title);
    layout->addWidget(title, 1);
    m_texts << title;

    const DownloadStatus status = record.status;
    m_status = new QLabel(downloadStatusText(status), this);
    m_status->setObjectName(QStringLiteral("statusCell"));
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setStyleSheet(QStringLiteral("font-size:14px;color:%1;").arg(Theme::css(statusColor(status))));
    layout->addWidget(m_status, 1);
    m_texts << m_status;

    for (const QString &text : {record.className, record.studentName, record.createdAt}) {
        auto *cell = new QLabel(text, this);
        cell->setAlignment(Qt::AlignCenter);
        cell->setStyleSheet(cellStyle);
        makeSelectable(cell);
        layout->addWidget(cell, 1);
        m_texts << cell;
    }

    auto *folderCell = new QWidget(this);
    auto *folderLayout = new QHBoxLayout(folderCell);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    if (status == DownloadStatus::Completed) {
        m_folder = Theme::iconButton(QIcon(Theme::tinted(Theme::iconFolderOpen, 24, Theme::grey)), folderCell);
        m_folder->setObjectName(QStringLiteral("recordFolderButton"));
        connect(m_folder, &QPushButton::clicked, this, [this] { emit openFileRequested(filePath()); });
        folderLayout->addWidget(m_folder, 0, Qt::AlignCenter);
    }
    layout->addWidget(folderCell, 1);
}

QString DownloadRecordRow::filePath() const {
    return localpath::joinPath(m_record.folder, m_record.fileName);
}

QStringList DownloadRecordRow::cellTexts() const {
    QStringList texts;
    for (QLabel *label : m_texts) {
        if (auto *elided = qobject_cast<ElidedLabel *>(label))
            texts << elided->fullText();
        else
            texts << label->text();
    }
    return texts;
}
