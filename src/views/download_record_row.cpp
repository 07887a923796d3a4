/*
 * Builds one row of the download history: the child labels and buttons are made once, in the
 * constructor, from a copy of the record, so a changed record needs a new row. The shown texts go
 * into m_texts in display order and cellTexts() reads them back from there, while failureReason()
 * and detailsText() ask the labels. Clicks, double-clicks and the pointer's entry leave as signals
 * carrying a path or a text, and the owner decides what to open or show. header() repeats the
 * rows' margins, spacing and stretches, so the two must be changed together.
 */
#include "views/download_record_row.h"

#include "core/files/local_path.h"
#include "widgets/elided_label.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int timeStretch = 2; // the time column's share of the width; the others take one

void makeSelectable(QLabel *label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
}
} // namespace

QString DownloadRecordRow::statusText(DownloadStatus status) {
    // A Downloading record reads "待下载" here whatever downloadStatusText() would say; the other
    // statuses take the model's text.
    return status == DownloadStatus::Downloading ? waitingText : downloadStatusText(status);
}

QColor DownloadRecordRow::statusColor(DownloadStatus status) {
    if (status == DownloadStatus::Downloading)
        return Theme::statusDownloading;
    if (status == DownloadStatus::Failed)
        return Theme::statusFailed;
    // Completed and Unavailable records fall through to the plain text colour.
    return Theme::text;
}

// The record is copied because filePath() and detailsText() read it long after the caller's
// reference may be gone. Each child has the row or one of its cells as parent, so deleting the row
// frees them all.
DownloadRecordRow::DownloadRecordRow(const DownloadRecord &record, QWidget *parent, bool withSchool)
    : QFrame(parent), m_record(record) {
    setObjectName(QStringLiteral("recordRow"));
    Theme::setRecordRowStyle(this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);

    const DownloadStatus status = record.status;
    const bool completed = status == DownloadStatus::Completed;
    // Whose report this is, for the buttons' names: "张三（20230101）的报告".
    const QString whose = record.studentNo.isEmpty()
                              ? record.studentName
                              : QStringLiteral("%1（%2）").arg(record.studentName, record.studentNo);
    // Both branches add one item of stretch 1, so the later columns start at the same place in
    // each row. Without a completed record m_file stays null, which fileButton() passes on.
    if (completed) {
        m_file = Theme::iconButton(QIcon(Theme::tinted(Theme::iconPdf, 28, Theme::grey)), this);
        m_file->setObjectName(QStringLiteral("recordFileButton"));
        m_file->setAccessibleName(QStringLiteral("打开%1的报告").arg(whose));
        m_file->setToolTip(QStringLiteral("打开报告（也可双击这一行）"));
        connect(m_file, &QPushButton::clicked, this, [this] { emit openPdfRequested(filePath()); });
        layout->addWidget(m_file, 1, Qt::AlignCenter);
    } else {
        auto *icon = new QLabel(this);
        icon->setPixmap(Theme::tinted(Theme::iconPdf, 28, Theme::grey));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon, 1);
    }

    auto *title = new ElidedLabel(record.title, this);
    Theme::setTextStyle(title, 14);
    makeSelectable(title);
    layout->addWidget(title, 1);
    m_texts << title;

    // The status, and under it why a failed record failed, readable without hovering.
    auto *statusCell = new QWidget(this);
    auto *statusCol = new QVBoxLayout(statusCell);
    statusCol->setContentsMargins(0, 0, 0, 0);
    statusCol->setSpacing(2);
    // This stretch and the one at the end keep the status vertically centred, alone or with a
    // reason under it.
    statusCol->addStretch(1);
    m_status = new QLabel(statusText(status), statusCell);
    m_status->setObjectName(QStringLiteral("statusCell"));
    m_status->setAlignment(Qt::AlignCenter);
    // A waiting record is grey in the row, not the colour statusColor() returns for it.
    Theme::setTextStyle(m_status, 14, false,
                        status == DownloadStatus::Downloading ? Theme::grey : statusColor(status));
    statusCol->addWidget(m_status);
    // A missing, an empty and an all-blank message all become an empty reason. Unless the status
    // is Unavailable, no label is then made, m_reason stays null and failureReason() returns an
    // empty string.
    QString reason = record.errorMsg.value_or(QString()).trimmed();
    // "无法下载" always says why: the service has no PDF for the report yet.
    const bool unavailable = status == DownloadStatus::Unavailable;
    if (unavailable && reason.isEmpty())
        reason = unavailableReason;
    // A completed record may carry a note too: the teacher's changed file was kept.
    if ((status == DownloadStatus::Failed || unavailable || completed) && !reason.isEmpty()) {
        // A Downloading record gets no reason label, even when its errorMsg holds text.
        m_reason = new ElidedLabel(reason, statusCell);
        m_reason->setObjectName(QStringLiteral("failureReason"));
        m_reason->setAlignment(Qt::AlignCenter);
        m_reason->setAccessibleName(completed     ? QStringLiteral("说明")
                                    : unavailable ? QStringLiteral("无法下载的原因")
                                                  : QStringLiteral("失败原因"));
        m_reason->setAccessibleDescription(reason);
        Theme::setTextStyle(m_reason, 12, false, unavailable || completed ? Theme::grey : statusColor(status));
        makeSelectable(m_reason);
        statusCol->addWidget(m_reason);
        // The whole reason wherever the pointer rests on the status, however narrow the cell.
        statusCell->setToolTip(reason);
        m_status->setToolTip(reason);
    }
    statusCol->addStretch(1);
    layout->addWidget(statusCell, 1);
    // The status is the second text, after the title. The reason is left out of m_texts, so
    // cellTexts() has the same number of entries with and without one.
    m_texts << m_status;

    QStringList cells;
    if (withSchool)
        cells << record.schoolName.value_or(QString());
    // A missing school still gives an empty cell, which keeps the later columns under their names.
    // createdAt must stay last, because the loop gives the double share to the last entry: index 3
    // of 4 without a school, index 4 of 5 with one.
    cells << record.className << record.studentNo << record.studentName << record.createdAt;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        auto *cell = new ElidedLabel(cells.at(i), this);
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 14);
        makeSelectable(cell);
        // The time ("2024-05-07 09:03:05") takes two shares, so it is whole at 1024 wide.
        layout->addWidget(cell, i + 1 == cells.size() ? timeStretch : 1);
        m_texts << cell;
    }

    auto *folderCell = new QWidget(this);
    auto *folderLayout = new QHBoxLayout(folderCell);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    if (completed) {
        m_folder =
            Theme::iconButton(QIcon(Theme::tinted(Theme::iconFolderOpen, 24, Theme::grey)), folderCell);
        m_folder->setObjectName(QStringLiteral("recordFolderButton"));
        m_folder->setAccessibleName(QStringLiteral("打开%1的报告所在文件夹").arg(whose));
        m_folder->setToolTip(QStringLiteral("打开文件位置"));
        connect(m_folder, &QPushButton::clicked, this, [this] { emit openFileRequested(filePath()); });
        folderLayout->addWidget(m_folder, 0, Qt::AlignCenter);
    }
    // The cell is added even without a button, so the last column keeps its share of the width.
    layout->addWidget(folderCell, 1);
}

void DownloadRecordRow::mouseDoubleClickEvent(QMouseEvent *event) {
    // Double-clicks that a child widget leaves unhandled arrive here. The status check matters
    // because a record that is not completed has no file to open, and its icon is no button
    // either.
    if (m_record.status == DownloadStatus::Completed && event->button() == Qt::LeftButton) {
        emit openPdfRequested(filePath());
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void DownloadRecordRow::enterEvent(QEnterEvent *event) {
    QFrame::enterEvent(event);
    emit detailsRequested(detailsText());
}

// Joins who the record is, its status and its reason. Class "一班", name "张三", number "20230101" and
// a waiting record give "一班 张三 学号 20230101：待下载"; a reason would follow after "，".
QString DownloadRecordRow::detailsText() const {
    QStringList who;
    if (m_record.schoolName && !m_record.schoolName->isEmpty())
        who << *m_record.schoolName;
    who << m_record.className << m_record.studentName;
    // Checked before the prefix is added: "学号 " with nothing behind it would not be empty and
    // would survive the removal below.
    if (!m_record.studentNo.isEmpty())
        who << QStringLiteral("学号 %1").arg(m_record.studentNo);
    // An empty class or name would leave doubled blanks in the joined text.
    who.removeAll(QString());
    QString text = who.join(QLatin1Char(' ')) + QStringLiteral("：") + m_status->text();
    if (const QString reason = failureReason(); !reason.isEmpty())
        text += QStringLiteral("，") + reason;
    return text;
}

QWidget *DownloadRecordRow::header(QWidget *parent, bool withSchool) {
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("recordHeader"));
    bar->setAccessibleName(QStringLiteral("列标题"));
    auto *layout = new QHBoxLayout(bar);
    // The rows' own margins and spacing, so every name sits over its column.
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    // The empty first name sits over the icon column. Together with the folder column this makes
    // eight names, or nine with the school, one for each cell of a row.
    QStringList names{QString(), QStringLiteral("项目"), QStringLiteral("状态")};
    if (withSchool)
        names << QStringLiteral("学校");
    names << QStringLiteral("班级") << QStringLiteral("学号") << QStringLiteral("姓名") << QStringLiteral("时间")
          << QStringLiteral("文件位置");
    for (const QString &name : std::as_const(names)) {
        auto *cell = new QLabel(name, bar);
        cell->setObjectName(QStringLiteral("columnName"));
        cell->setAlignment(Qt::AlignCenter);
        Theme::setTextStyle(cell, 13, true, Theme::secondaryText);
        // The time column is found by its name here and by its position in the rows; both must
        // give it timeStretch, or the names drift off their cells.
        layout->addWidget(cell, name == QStringLiteral("时间") ? timeStretch : 1);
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
        // The status is the one plain QLabel in the list; the others are elided and are asked for
        // their full text.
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
