#include "views/download_record_row.h"

#include "core/export/excel_export.h"
#include "core/utils/local_path.h"
#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
QString column(const DbRow &row, const char *name) { return excel::valueText(row.value(QLatin1String(name))); }

void makeSelectable(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}
} // namespace

QString DownloadRecordRow::statusText(const QVariant &status) { return excel::downloadStatusText(status); }

QColor DownloadRecordRow::statusColor(const QVariant &status) {
    const QString code = excel::valueText(status);
    if (code == QStringLiteral("0"))
        return Theme::statusDownloading;
    if (code == QStringLiteral("2"))
        return Theme::statusFailed;
    return Theme::text;
}

DownloadRecordRow::DownloadRecordRow(const DbRow &row, QWidget *parent) : QFrame(parent), m_row(row) {
    setObjectName(QStringLiteral("recordRow"));
    Theme::setRecordRowStyle(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);

    auto *icon = new QLabel(this);
    icon->setPixmap(Theme::tinted(Theme::iconPdf, 28, Theme::grey));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 1);

    auto *title = new ElidedLabel(column(row, "title"), this);
    Theme::setTextStyle(title, 14);
    makeSelectable(title);
    layout->addWidget(title, 1);
    m_texts << title;

    const QVariant status = row.value(QStringLiteral("status"));
    m_status = new QLabel(statusText(status), this);
    m_status->setObjectName(QStringLiteral("statusCell"));
    m_status->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(m_status, 14, false, statusColor(status));
    layout->addWidget(m_status, 1);
    m_texts << m_status;

    for (const char *name : {"className", "student_name", "datetime"}) {
        auto *cell = new QLabel(column(row, name), this);
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 14);
        makeSelectable(cell);
        layout->addWidget(cell, 1);
        m_texts << cell;
    }

    auto *folderCell = new QWidget(this);
    auto *folderLayout = new QHBoxLayout(folderCell);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    if (excel::valueText(status) == QStringLiteral("1")) {
        m_folder = Theme::iconButton(QIcon(Theme::tinted(Theme::iconFolderOpen, 24, Theme::grey)), folderCell);
        m_folder->setObjectName(QStringLiteral("recordFolderButton"));
        connect(m_folder, &QPushButton::clicked, this, [this] { emit openFileRequested(filePath()); });
        folderLayout->addWidget(m_folder, 0, Qt::AlignCenter);
    }
    layout->addWidget(folderCell, 1);
}

QString DownloadRecordRow::filePath() const {
    return localpath::joinPath(column(m_row, "local_filepath"), column(m_row, "download_path"));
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
