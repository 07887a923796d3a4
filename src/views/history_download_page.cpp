#include "views/history_download_page.h"

#include "core/download/download_recovery.h"
#include "core/errors.h"
#include "core/export/excel_export.h"
#include "core/storage/download_database.h"
#include "core/storage/preference_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/platform.h"
#include "core/utils/timer_utils.h"
#include "views/download_record_row.h"
#include "views/history_list_model.h"
#include "views/local_file_opener.h"
#include "widgets/clock_label.h"
#include "widgets/folder_picker.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <optional>

// Awaited calls are stored in locals first (GCC 12 destroys co_await temporaries twice), and
// handlers only record what happened: no co_await or co_return inside a catch.

namespace {

int g_reloadIntervalMs = 0;

using Theme::textStyle;

QString toolButtonStyle(bool primary) {
    if (primary)
        return QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px;font-size:14px;padding:0 14px;}"
                              "QPushButton:hover{background:%2;}"
                              "QPushButton:disabled{background:#A0E3DD;}")
            .arg(Theme::css(Theme::accent), Theme::css(Theme::accent.darker(110)));
    return QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %2;border-radius:4px;font-size:14px;padding:0 14px;}"
                          "QPushButton:disabled{color:#A0CFCB;border-color:#A0CFCB;}")
        .arg(Theme::css(Theme::accentPale), Theme::css(Theme::accent));
}

// The status drop-down: text and filter value (none for "全部").
const QList<std::pair<QString, std::optional<int>>> &statusEntries() {
    static const QList<std::pair<QString, std::optional<int>>> entries = {
        {QStringLiteral("全部"), std::nullopt},  {QStringLiteral("下载中"), 0}, {QStringLiteral("已完成"), 1},
        {QStringLiteral("下载失败"), 2}, {QStringLiteral("无法下载"), 3}};
    return entries;
}

} // namespace

void HistoryDownloadPage::setReloadIntervalForTesting(int milliseconds) { g_reloadIntervalMs = milliseconds; }

HistoryDownloadPage::HistoryDownloadPage(qint64 projectId, const ReportItem &item, QWidget *parent)
    : QWidget(parent), m_projectId(projectId), m_item(item) {
    setObjectName(QStringLiteral("historyDownloadPage"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#historyDownloadPage{background:%1;}").arg(Theme::css(Theme::pageBackground)));

    try {
        m_userId = StorageService::getSpInt(prefkey::userId).value_or(0);
        m_userName = StorageService::getString(prefkey::loginName);
    } catch (const std::exception &e) {
        qWarning().noquote() << "history: profile unreadable:" << e.what();
    }
    m_model = new HistoryListModel(m_projectId, m_userId, this);
    connect(m_model, &HistoryListModel::changed, this, &HistoryDownloadPage::render);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_topBar = TopBar::withBackEntry(this, m_userName);
    // The clock's tick redraws the screen, which is how totals set without a redraw show.
    connect(m_topBar->clock(), &ClockLabel::ticked, this, &HistoryDownloadPage::render);
    col->addWidget(m_topBar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("historyScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("historyBody"));
    body->setStyleSheet(QStringLiteral("#historyBody{background:transparent;}"));
    auto *bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(24, 16, 24, 12);
    bodyCol->setSpacing(12);
    m_loadingView = buildLoadingView();
    m_recordBlock = buildRecordBlock();
    bodyCol->addWidget(m_loadingView, 1);
    bodyCol->addWidget(m_recordBlock);
    bodyCol->addStretch(1);
    bodyCol->addWidget(buildToolRow());
    scroll->setWidget(body);
    col->addWidget(scroll, 1);

    m_listTimer.setInterval(g_reloadIntervalMs > 0 ? g_reloadIntervalMs : defaultReloadIntervalMs);
    connect(&m_listTimer, &QTimer::timeout, this,
            [this] { lexoria::detach(m_model->changePage(m_model->currentPage()), "history: reload"); });
    m_listTimer.start();

    render();
    lexoria::detach(m_model->refreshDownloadList(1), "history: first page");
}

QWidget *HistoryDownloadPage::buildLoadingView() {
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("loadingView"));
    view->setMinimumHeight(240);
    auto *col = new QVBoxLayout(view);
    col->addStretch(1);
    auto *text = new QLabel(QStringLiteral("正在加载中"), view);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(textStyle(16));
    col->addWidget(text);
    col->addWidget(new Spinner(view, 36), 0, Qt::AlignHCenter);
    col->addStretch(1);
    return view;
}

QWidget *HistoryDownloadPage::buildRecordBlock() {
    auto *block = new QFrame(this);
    block->setObjectName(QStringLiteral("recordBlock"));
    block->setStyleSheet(QStringLiteral("#recordBlock{background:white;border-radius:8px;}"));
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);

    auto *heading = new QWidget(block);
    heading->setFixedHeight(56);
    auto *row = new QHBoxLayout(heading);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(12);
    auto *marker = new QFrame(heading);
    marker->setFixedSize(4, 18);
    marker->setStyleSheet(QStringLiteral("background:%1;border-radius:2px;").arg(Theme::css(Theme::accent)));
    row->addWidget(marker);
    auto *title = new QLabel(QStringLiteral("下载详情"), heading);
    title->setStyleSheet(textStyle(18, true));
    row->addWidget(title);
    row->addStretch(1);
    for (const QString &text : {m_item.title, subjectText(m_item.subject), m_item.score + QStringLiteral(" 分")}) {
        auto *cell = new QLabel(text, heading);
        cell->setAlignment(Qt::AlignCenter);
        cell->setStyleSheet(textStyle(15));
        row->addWidget(cell, 1);
        m_headingCells << cell;
    }
    m_countLabel = new QLabel(heading);
    m_countLabel->setObjectName(QStringLiteral("completedCount"));
    m_countLabel->setAlignment(Qt::AlignCenter);
    m_countLabel->setStyleSheet(textStyle(15));
    row->addWidget(m_countLabel, 1);
    col->addWidget(heading);

    auto *line = new QFrame(block);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#EBEEF5;"));
    col->addWidget(line);

    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    col->addLayout(m_rowsLayout);
    return block;
}

QWidget *HistoryDownloadPage::buildToolRow() {
    auto *tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("toolRow"));
    auto *row = new QHBoxLayout(tools);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    m_statusBox = new QComboBox(tools);
    m_statusBox->setObjectName(QStringLiteral("statusBox"));
    for (const auto &[text, value] : statusEntries())
        m_statusBox->addItem(text);
    m_statusBox->setFixedSize(110, 34);
    m_statusBox->setStyleSheet(QStringLiteral("QComboBox{background:white;border:1px solid #DCDFE6;border-radius:4px;padding:0 8px;%1}"
                                                 "QComboBox::drop-down{border:none;width:22px;}"
                                                 "QComboBox::down-arrow{width:0;height:0;border-left:5px solid transparent;border-right:5px solid transparent;border-top:6px solid #909399;}")
                                   .arg(textStyle(14)));
    connect(m_statusBox, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= statusEntries().size())
            return;
        lexoria::detach(m_model->changeStatus(statusEntries().at(index).second, m_nameField->text()), "history: filter");
    });
    row->addWidget(m_statusBox);

    m_nameField = new QLineEdit(tools);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(QStringLiteral("输入姓名"));
    m_nameField->setFixedSize(160, 34);
    m_nameField->setStyleSheet(QStringLiteral("QLineEdit{background:white;border:1px solid #DCDFE6;border-radius:4px;padding:0 8px;%1}")
                                   .arg(textStyle(14)));
    row->addWidget(m_nameField);

    m_search = new QPushButton(QStringLiteral("搜索"), tools);
    m_search->setObjectName(QStringLiteral("searchButton"));
    m_restart = new QPushButton(QStringLiteral("重新下载出错"), tools);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    m_export = new QPushButton(QStringLiteral("导出Excel"), tools);
    m_export->setObjectName(QStringLiteral("exportButton"));
    for (QPushButton *b : {m_search, m_restart, m_export}) {
        b->setFixedHeight(34);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        b->setStyleSheet(toolButtonStyle(b == m_search));
        row->addWidget(b);
    }
    const auto search = [this] { lexoria::detach(m_model->searchDownloads(m_nameField->text()), "history: search"); };
    connect(m_search, &QPushButton::clicked, this, search);
    connect(m_nameField, &QLineEdit::returnPressed, this, search);
    connect(m_restart, &QPushButton::clicked, this, [this] { lexoria::detach(restartDownload(), "history: re-download"); });
    connect(m_export, &QPushButton::clicked, this, [this] { lexoria::detach(exportExcel(), "history: export"); });

    row->addStretch(1);
    m_pageBar = new HistoryPageBar(tools);
    m_pageBar->setObjectName(QStringLiteral("historyPageBar"));
    connect(m_pageBar, &HistoryPageBar::pageRequested, this,
            [this](int page) { lexoria::detach(m_model->changePage(page), "history: page"); });
    row->addWidget(m_pageBar);
    return tools;
}

bool HistoryDownloadPage::isShowingLoadingView() const { return m_model->isLoading(); }

QStringList HistoryDownloadPage::headingTexts() const {
    QStringList texts;
    for (QLabel *cell : m_headingCells)
        texts << cell->text();
    texts << m_model->completedCount() + QLatin1Char('/') + m_item.scanCount;
    return texts;
}

void HistoryDownloadPage::render() {
    const bool loading = m_model->isLoading();
    m_loadingView->setVisible(loading);
    m_recordBlock->setVisible(!loading);
    m_countLabel->setText(QStringLiteral("<span style='color:%1;font-weight:bold'>%2</span>/%3")
                              .arg(Theme::css(Theme::accent), m_model->completedCount().toHtmlEscaped(),
                                   m_item.scanCount.toHtmlEscaped()));
    if (m_model->rowsVersion() != m_shownRowsVersion)
        rebuildRows();
    const std::tuple<qint64, int, int> bar{m_model->total(), m_model->pageCount(), m_model->currentPage()};
    if (bar != m_shownBar) {
        m_shownBar = bar;
        m_pageBar->setState(m_model->total(), m_model->pageCount(), m_model->currentPage());
    }
    const std::optional<int> filter = m_model->statusFilter();
    for (int i = 0; i < statusEntries().size(); ++i)
        if (statusEntries().at(i).second == filter && m_statusBox->currentIndex() != i)
            m_statusBox->setCurrentIndex(i);
}

void HistoryDownloadPage::rebuildRows() {
    m_shownRowsVersion = m_model->rowsVersion();
    for (DownloadRecordRow *row : std::as_const(m_rows)) {
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    for (const DownloadRecord &record : m_model->rows()) {
        auto *row = new DownloadRecordRow(record, m_recordBlock);
        connect(row, &DownloadRecordRow::openFileRequested, this,
                [this](const QString &path) { lexoria::detach(openFile(path), "history: open file"); });
        m_rowsLayout->addWidget(row);
        m_rows << row;
    }
    updateRowHeights();
}

void HistoryDownloadPage::updateRowHeights() {
    // Each row is a tenth of the window's height.
    const int height = std::max(40, window()->height() / 10);
    for (DownloadRecordRow *row : std::as_const(m_rows))
        row->setFixedHeight(height);
}

void HistoryDownloadPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    updateRowHeights();
}

void HistoryDownloadPage::setRestarting(bool restarting) {
    m_restarting = restarting;
    m_restart->setEnabled(!restarting);
    m_restart->setText(restarting ? QStringLiteral("重新下载中") : QStringLiteral("重新下载出错"));
}

void HistoryDownloadPage::setExporting(bool exporting) {
    m_exporting = exporting;
    m_export->setEnabled(!exporting);
    m_export->setText(exporting ? QStringLiteral("导出中...") : QStringLiteral("导出Excel"));
}

void HistoryDownloadPage::showMessage(const QString &text) { SnackBar::show(this, text); }

QCoro::Task<> HistoryDownloadPage::restartDownload() {
    if (m_restarting)
        co_return;
    QPointer<HistoryDownloadPage> self = this;
    setRestarting(true);

    std::optional<QString> failure;
    QString summary;
    bool ended = false;
    try {
        RestartDownload flow(m_userId, m_item.numericId(), this);
        std::function<bool()> alive = [self] { return !self.isNull(); };
        QCoro::Task<RestartDownload::Counts> steps = flow.run(alive);
        const RestartDownload::Counts counts = co_await steps;
        if (!self || counts.ended) {
            ended = true;
        } else {
            QCoro::Task<> reload = m_model->refreshDownloadList(m_model->currentPage());
            co_await reload;
            if (!self)
                ended = true;
            else
                summary = RestartDownload::summaryText(counts.filled, counts.retried, counts.downloaded);
        }
    } catch (const std::exception &e) {
        qWarning().noquote() << "re-download failed:" << QString::fromUtf8(e.what());
        failure = RestartDownload::formatError(e);
    }
    if (!self || ended)
        co_return; // the screen is gone: no message, no state change
    showMessage(failure ? QStringLiteral("重新下载失败：") + *failure : summary);
    setRestarting(false);
    emit restartFinished();
}

QCoro::Task<> HistoryDownloadPage::exportExcel() {
    if (m_exporting)
        co_return;
    QPointer<HistoryDownloadPage> self = this;
    setExporting(true);

    std::optional<QString> failure;
    try {
        QCoro::Task<QList<DownloadRecord>> query =
            DownloadDatabase::instance().getDownloadsByUserId(m_userId, m_projectId);
        const QList<DownloadRecord> rows = co_await query;
        if (!self)
            co_return;
        if (rows.isEmpty()) {
            showMessage(QStringLiteral("暂无可导出的数据"));
        } else {
            std::shared_ptr<FolderPicker> picker = FolderPicker::instance();
            QCoro::Task<std::optional<QString>> picking = picker->pick(this, QStringLiteral("选择导出位置"));
            const std::optional<QString> folder = co_await picking;
            if (!self)
                co_return;
            if (folder) {
                const QString fullPath = excel::exportFullPath(
                    *folder, excel::exportFileName(m_item.title, m_projectId, TimerUtils::now()));
                const QString subject = m_item.subject;
                // Building the document of thousands of records stays off the UI thread too.
                QFuture<QByteArray> building = QtConcurrent::run(
                    [rows, subject] { return excel::exportBytes(excel::buildExcelHtml(rows, subject)); });
                const QByteArray bytes = co_await building;
                QCoro::Task<> writing = excel::writeExportFileInBackground(fullPath, bytes);
                co_await writing;
                if (!self)
                    co_return;
                SnackBar::Options options;
                options.persistent = true;
                options.actionText = QStringLiteral("打开");
                options.action = [self, fullPath] {
                    if (self)
                        lexoria::detach(self->openFile(fullPath), "history: open export");
                };
                SnackBar::show(this, QStringLiteral("导出成功：") + fullPath, options);
            }
        }
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        qWarning().noquote() << "export failed:" << *failure;
        showMessage(QStringLiteral("导出失败：") + *failure);
    }
    setExporting(false);
    emit exportFinished();
}

QCoro::Task<> HistoryDownloadPage::openFile(QString path) {
    QPointer<HistoryDownloadPage> self = this;
    QCoro::Task<QString> opening = openLocalPath(std::move(path), platform::fileManager());
    const QString message = co_await opening;
    if (self && !message.isEmpty())
        showMessage(message);
}
