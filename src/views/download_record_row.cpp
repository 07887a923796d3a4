#include "views/download_record_row.h"

#include "core/files/local_path.h"
#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
void makeSelectable(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}
} // namespace

void DownloadRecordRow::showRunActive(bool active) {
    if (m_record.status != DownloadStatus::Downloading)
        return;
    const QString text = active ? downloadStatusText(m_record.status) : waitingText;
    if (m_status->text() == text)
        return;
    m_status->setText(text);
    Theme::setTextStyle(m_status, 14, false, active ? statusColor(m_record.status) : Theme::grey);
}

QColor DownloadRecordRow::statusColor(DownloadStatus status) {
    if (status == DownloadStatus::Downloading)
        return Theme::statusDownloading;
    if (status == DownloadStatus::Failed)
        return Theme::statusFailed;
    return Theme::text;
}

DownloadRecordRow::DownloadRecordRow(const DownloadRecord &record, QWidget *parent)
    : QFrame(parent), m_record(record) {
    setObjectName(QStringLiteral("recordRow"));
    Theme::setRecordRowStyle(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setPixmap(Theme::tinted(Theme::iconPdf, 28, Theme::grey));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 1);

    auto *title = new ElidedLabel(record.title, this);
    Theme::setTextStyle(title, 14);
    makeSelectable(title);
    layout->addWidget(title, 1);
    m_texts << title;

    const DownloadStatus status = record.status;
    // The status, and under it why a failed record failed, readable without hovering.
    auto *statusCell = new QWidget(this);
    auto *statusCol = new QVBoxLayout(statusCell);
    statusCol->setContentsMargins(0, 0, 0, 0);
    statusCol->setSpacing(2);
    statusCol->addStretch(1);
    m_status = new QLabel(downloadStatusText(status), statusCell);
    m_status->setObjectName(QStringLiteral("statusCell"));
    m_status->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(m_status, 14, false, statusColor(status));
    statusCol->addWidget(m_status);
    QString reason = record.errorMsg.value_or(QString()).trimmed();
    // "无法下载" always says why: the service has no PDF for the report yet.
    const bool unavailable = status == DownloadStatus::Unavailable;
    if (unavailable && reason.isEmpty())
        reason = unavailableReason;
    // A completed record may carry a note too: the teacher's changed file was kept.
    const bool completed = status == DownloadStatus::Completed;
    if ((status == DownloadStatus::Failed || unavailable || completed) && !reason.isEmpty()) {
        m_reason = new ElidedLabel(reason, statusCell);
        m_reason->setObjectName(QStringLiteral("failureReason"));
        m_reason->setAlignment(Qt::AlignCenter);
        m_reason->setToolTip(reason);
        m_reason->setAccessibleName(completed     ? QStringLiteral("说明")
                                    : unavailable ? QStringLiteral("无法下载的原因")
                                                  : QStringLiteral("失败原因"));
        m_reason->setAccessibleDescription(reason);
        Theme::setTextStyle(m_reason, 12, false, unavailable || completed ? Theme::grey : statusColor(status));
        makeSelectable(m_reason);
        statusCol->addWidget(m_reason);
    }
    statusCol->addStretch(1);
    layout->addWidget(statusCell, 1);
    m_texts << m_status;

    for (const QString &text : {record.className, record.studentName, record.createdAt}) {
        auto *cell = new QLabel(text, this);
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 14);
        makeSelectable(cell);
        layout->addWidget(cell, 1);
        m_texts << cell;
    }

    auto *folderCell = new QWidget(this);
    auto *folderLayout = new QHBoxLayout(folderCell);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    if (status == DownloadStatus::Completed) {
        m_folder =
            Theme::iconButton(QIcon(Theme::tinted(Theme::iconFolderOpen, 24, Theme::grey)), folderCell);
        m_folder->setObjectName(QStringLiteral("recordFolderButton"));
        m_folder->setAccessibleName(QStringLiteral("打开文件位置"));
        m_folder->setToolTip(QStringLiteral("打开文件位置"));
        connect(m_folder, &QPushButton::clicked, this, [this] { emit openFileRequested(filePath()); });
        folderLayout->addWidget(m_folder, 0, Qt::AlignCenter);
    }
    layout->addWidget(folderCell, 1);
}

QWidget *DownloadRecordRow::header(QWidget *parent) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("recordHeader"));
    bar->setAccessibleName(QStringLiteral("列标题"));
    auto *layout = new QHBoxLayout(bar);
    // The rows' own margins and spacing, so every name sits over its column.
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    for (const QString &name : {QString(), QStringLiteral("项目"), QStringLiteral("状态"), QStringLiteral("班级"),
                                QStringLiteral("学生"), QStringLiteral("时间"), QStringLiteral("文件位置")}) {
        auto *cell = new QLabel(name, bar);
        cell->setObjectName(QStringLiteral("columnName"));
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 13, true, Theme::secondaryText);
        layout->addWidget(cell, 1);
    }
    bar->setFixedHeight(32);
    return bar;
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

QString DownloadRecordRow::failureReason() const {
    return m_reason ? m_reason->fullText() : QString();
}
