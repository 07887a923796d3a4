/*
 * Shows a project's download records page by page, with filters, a per-class overview and controls
 * to stop, continue, retry, export and print. The model holds the query state and the rows; its
 * changed signal leads to render(), which makes the row widgets again when the rows version has
 * moved. Database events, a timer and the signals of download::Runs start reloads, so progress
 * shows without a click. The longer actions are detached coroutines: after a co_await they check a
 * QPointer before touching a member, because the page can be destroyed while they wait.
 */
#include "views/history_download_page.h"

#include "core/download/download_recovery.h"
#include "core/download/interrupted_downloads.h"
#include "core/download/runs.h"
#include "core/errors.h"
#include "core/export/project_export.h"
#include "core/merge/class_merge.h"
#include "core/platform/platform.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "widgets/timer_utils.h"
#include "views/download_record_row.h"
#include "views/history_list_model.h"
#include "widgets/local_file_opener.h"
#include "views/project_heading.h"
#include "widgets/class_overview.h"
#include "widgets/confirm_dialog.h"
#include "widgets/keyboard_focus.h"
#include "widgets/clock_label.h"
#include "widgets/folder_picker.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"
#include "widgets/ui_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <optional>

namespace {

// Zero selects defaultReloadIntervalMs. The constructor reads the value once, so it has to be set
// before the page is made.
int g_reloadIntervalMs = 0;

const QString restartIdleText = QStringLiteral("重新下载出错");
const QString restartBusyText = QStringLiteral("重新下载中");
const QString exportIdleText = QStringLiteral("导出Excel");
const QString exportBusyText = QStringLiteral("导出中...");
const QString printIdleText = QStringLiteral("打印本班");
// Filled with the reports done and their total; setPrinting() starts it at 0/0.
const QString printBusyText = QStringLiteral("合并中 %1/%2");
const QString stopText = QStringLiteral("停止下载");
const QString stoppingText = QStringLiteral("正在停止…");
const QString continueText = QStringLiteral("继续下载");
const QString detailsHint = QStringLiteral("将鼠标移到一条记录上，可在这里看到它的完整说明");

// The status drop-down: text and filter value (none for "全部").
const QList<std::pair<QString, std::optional<int>>> &statusEntries() {
    // The position of an entry is also its index in the drop-down: buildToolRow() adds the texts
    // in this order, the choice is looked up by index and render() maps a filter back to one. The
    // value 0 is a real filter, distinct from no value, so the two must not be merged.
    static const QList<std::pair<QString, std::optional<int>>> entries = {
        {QStringLiteral("全部"), std::nullopt},
        {DownloadRecordRow::waitingText, 0},
        {QStringLiteral("已完成"), 1},
        {QStringLiteral("下载失败"), 2},
        {QStringLiteral("无法下载"), 3}};
    return entries;
}

} // namespace

void HistoryDownloadPage::setReloadIntervalForTesting(int milliseconds) {
    g_reloadIntervalMs = milliseconds;
}

HistoryDownloadPage::HistoryDownloadPage(qint64 projectId, const Project &item, download::Options options,
                                         QWidget *parent)
    : QWidget(parent), m_projectId(projectId), m_item(item), m_options(std::move(options)) {
    setObjectName(QStringLiteral("historyDownloadPage"));
    Theme::setBackground(this, Theme::pageBackground);

    // Without a stored user id, the queries of this page run for user 0.
    m_userId = preferences::userId().value_or(0);
    m_userName = preferences::displayName(); // the same name as every other screen greets
    // Made before the widgets, because buildToolRow() reads its page size and order to preselect
    // the boxes and render() reads its rows. Both settings come from the preferences, so the list
    // opens as it was last arranged.
    m_model = new HistoryListModel(m_projectId, m_userId, this, preferences::historyPageSize(),
                                   preferences::historyByClass() ? HistoryListModel::Order::ByClass
                                                                 : HistoryListModel::Order::Newest);
    connect(m_model, &HistoryListModel::changed, this, &HistoryDownloadPage::render);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_topBar = TopBar::withBackEntry(this, m_userName);
    // The clock's tick redraws the screen, which is how totals set without a redraw show.
    connect(m_topBar->clock(), &ClockLabel::ticked, this, &HistoryDownloadPage::render);
    col->addWidget(m_topBar);

    auto *scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setObjectName(QStringLiteral("historyScroll"));
    // The keyboard goes to the controls in the list, never to the list area itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The rows of the default page share the room left to them (updateRowHeights).
    scroll->viewport()->installEventFilter(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("historyBody"));
    Theme::setTransparentScroll(scroll, body);
    auto *bodyCol = new QVBoxLayout(body);
    bodyCol->setContentsMargins(24, 16, 24, 12);
    bodyCol->setSpacing(12);
    m_loadingView = buildLoadingView();
    m_recordBlock = buildRecordBlock();
    // The loading view and the record block take turns: render() shows one and hides the other.
    bodyCol->addWidget(m_loadingView, 1);
    bodyCol->addWidget(m_recordBlock);
    bodyCol->addStretch(1);
    scroll->setWidget(body);
    col->addWidget(scroll, 1);
    // The tool row stays in view below the scrolled records, however small the window.
    auto *toolStrip = new QWidget(this);
    auto *toolCol = new QVBoxLayout(toolStrip);
    toolCol->setContentsMargins(24, 4, 24, 12);
    // Below the list, never over it: the record under the pointer, and how the last run ended.
    m_details = new QLabel(toolStrip);
    m_details->setObjectName(QStringLiteral("detailsLine"));
    m_details->setAccessibleName(QStringLiteral("记录详情"));
    m_details->setWordWrap(true);
    m_details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextStyle(m_details, 13, false, Theme::secondaryText);
    // Shown from the start, so the list does not shrink under the pointer at its first hover.
    m_details->setText(detailsHint);
    toolCol->addWidget(m_details);
    m_endLine = new QLabel(toolStrip);
    m_endLine->setObjectName(QStringLiteral("endLine"));
    m_endLine->setAccessibleName(QStringLiteral("下载结果"));
    m_endLine->setWordWrap(true);
    m_endLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextStyle(m_endLine, 14, true);
    // Stays hidden until a completed run's counts have been read by showEndCounts().
    m_endLine->hide();
    toolCol->addWidget(m_endLine);
    toolCol->addWidget(buildRunRow());
    toolCol->addWidget(buildToolRow());
    col->addWidget(toolStrip);

    // The list is read again at this interval even when no change signal arrives.
    m_listTimer.setInterval(g_reloadIntervalMs > 0 ? g_reloadIntervalMs : defaultReloadIntervalMs);
    connect(&m_listTimer, &QTimer::timeout, this,
            [this] { lexoria::detach(reloadShownPage(), "history: reload"); });
    m_listTimer.start();

    // Follow the harvest's inserts and the run's status writes as they land.
    m_followTimer.setSingleShot(true);
    m_followTimer.setInterval(followDelayMs);
    connect(&m_followTimer, &QTimer::timeout, this, [this] {
        lexoria::detach(reloadShownPage(), "history: follow the run");
        // The overview's counts, and whether the records now span several schools (学校).
        lexoria::detach(loadClassCounts(), "history: classes");
    });
    // A timer that is already running is left alone, so a burst of changes gives one reload,
    // counted from the first of them. Restarting it at each change would put the reload off for as
    // long as changes keep coming.
    connect(&DownloadEvents::instance(), &DownloadEvents::recordsChanged, this, [this] {
        if (!m_followTimer.isActive())
            m_followTimer.start();
    });

    download::Runs &runs = download::Runs::instance();
    // Runs is one object for all projects, and its signals carry the project's id. The handlers
    // below drop those of other projects.
    const auto ours = [this](qint64 projectId) { return projectId == m_projectId; };
    connect(&runs, &download::Runs::started, this, [this, ours](qint64 projectId) {
        if (ours(projectId))
            renderRunState();
    });
    connect(&runs, &download::Runs::progressed, this, [this, ours](qint64 projectId) {
        if (ours(projectId))
            renderRunState();
    });
    connect(&runs, &download::Runs::ended, this, [this, ours](qint64 projectId, const download::RunEnd &end) {
        if (!ours(projectId))
            return;
        // A run that ended gives the counts below the list; a stop or a fault is said in the
        // run row instead ("已停止：…", "下载中断：…"), never as "下载完成".
        if (end.kind == download::RunEnd::Kind::Completed)
            lexoria::detach(showEndCounts(), "history: run end");
        else
            m_endLine->hide();
        // The number of waiting records decides whether "继续下载" is offered, so it is counted again
        // once a run has ended. refreshRunState() redraws the run row itself when the count is
        // there.
        lexoria::detach(refreshRunState(), "history: run state");
        lexoria::detach(reloadShownPage(), "history: run ended");
    });

    // The widgets get a consistent state before the first query answers. The queries below run
    // detached and fill in the rows, the classes and the run row as each finishes.
    render();
    lexoria::detach(m_model->refreshDownloadList(1), "history: first page");
    // The classes tell whether the list needs a 学校 column.
    lexoria::detach(loadClassCounts(), "history: classes");
    lexoria::detach(refreshRunState(), "history: run state");
}

QWidget *HistoryDownloadPage::buildRunRow() {
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("runRow"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 4);
    row->setSpacing(10);
    m_runState = new QLabel(strip);
    m_runState->setObjectName(QStringLiteral("runState"));
    m_runState->setAccessibleName(QStringLiteral("下载状态说明"));
    m_runState->setWordWrap(true);
    m_runState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextStyle(m_runState, 14);
    row->addWidget(m_runState, 1);
    m_runButton = new QPushButton(stopText, strip);
    m_runButton->setObjectName(QStringLiteral("runButton"));
    m_runButton->setAccessibleName(stopText);
    m_runButton->setFixedHeight(34);
    m_runButton->setCursor(Qt::PointingHandCursor);
    m_runButton->setAutoDefault(false);
    Theme::setSecondaryButtonStyle(m_runButton, QStringLiteral("0 14px"));
    // Width is reserved for each text the button can show, so the row does not shift when it
    // changes.
    Theme::keepWidthForTexts(m_runButton, {stopText, stoppingText, continueText});
    connect(m_runButton, &QPushButton::clicked, this, [this] {
        download::Runs &runs = download::Runs::instance();
        // The click acts on the run's state at this moment, not on the text of the button. A
        // harvest counts as running, since it too can be stopped. The redraw after stop() shows
        // the stopping state without waiting for a signal.
        if (runs.isRunning(m_projectId) || runs.isHarvesting(m_projectId)) {
            runs.stop(m_projectId);
            renderRunState();
        } else {
            lexoria::detach(continueDownload(), "history: continue");
        }
    });
    row->addWidget(m_runButton);
    // renderRunState() shows the strip once there is a text or a button for it.
    strip->hide();
    return strip;
}

// Counts the records still waiting and redraws the run row. The count is kept in m_waitingRecords,
// because renderRunState() is also called from signals, where it cannot wait for the database.
QCoro::Task<> HistoryDownloadPage::refreshRunState() {
    QPointer<HistoryDownloadPage> self = this;
    qint64 waiting = 0;
    try {
        auto counting = DownloadDatabase::instance().getTotalCountByStatus(m_userId, m_projectId,
                                                                            DownloadStatus::Downloading);
        const qint64 read = co_await counting;
        waiting = read;
    } catch (const std::exception &e) {
        // A count that cannot be read is logged and taken as zero, which hides "继续下载" until a
        // later count succeeds.
        qCWarning(lcUi).noquote() << "pending records not readable:" << QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_waitingRecords = waiting;
    renderRunState();
}

// Chooses one sentence and one button from the live run, the last end and the waiting count, in
// that order. A stopped run with 12 records waiting shows how it ended plus "继续下载"; with no
// earlier end it reads "有 12 个文件等待下载". With no run, nothing waiting and no stop or fault to tell,
// the strip disappears.
void HistoryDownloadPage::renderRunState() {
    const download::Runs &runs = download::Runs::instance();
    const bool running = runs.isRunning(m_projectId) || runs.isHarvesting(m_projectId);
    const bool stopping = runs.isStopping(m_projectId);
    QString state;
    QString button;
    if (running) {
        // A run may have no progress to report yet; a default RunProgress then supplies the text,
        // since the optional must not be read while empty.
        state = runs.progress(m_projectId).value_or(download::RunProgress{}).text();
        button = stopping ? stoppingText : stopText;
    } else {
        if (const std::optional<download::RunEnd> end = runs.lastEnd(m_projectId);
            end && end->kind != download::RunEnd::Kind::Completed)
            state = end->text();
        else if (m_waitingRecords > 0)
            state = QStringLiteral("有 %1 个文件等待下载").arg(m_waitingRecords);
        // While continueDownload() is starting a run, isRunning() may still be false. The button
        // is taken away for that time, so that it does not offer to continue twice.
        if (m_waitingRecords > 0)
            button = m_continuing ? QString() : continueText;
    }
    QWidget *strip = m_runButton->parentWidget();
    strip->setVisible(!state.isEmpty() || !button.isEmpty());
    m_runState->setText(state);
    m_runButton->setVisible(!button.isEmpty());
    m_runButton->setText(button);
    m_runButton->setAccessibleName(button);
    // While the run is stopping, the button stays in place with its text but takes no second
    // click.
    m_runButton->setEnabled(!stopping);
}

QCoro::Task<> HistoryDownloadPage::continueDownload() {
    // The flag is set before the first wait, so a second call made in the meantime returns at
    // once.
    if (m_continuing)
        co_return;
    m_continuing = true;
    renderRunState();
    QPointer<HistoryDownloadPage> self = this;
    std::optional<QString> failure;
    try {
        auto continuing = interrupted::continueProject(m_userId, m_projectId, m_options);
        co_await continuing;
    } catch (const std::exception &e) {
        // The text is kept and shown after the block, once the page is known to exist.
        failure = RestartDownload::formatError(e);
    }
    if (!self)
        co_return;
    // Cleared before the redraw below; otherwise the button would stay hidden although records
    // still wait.
    m_continuing = false;
    if (failure)
        showMessage(QStringLiteral("继续下载失败：") + *failure);
    renderRunState();
}

QWidget *HistoryDownloadPage::buildLoadingView() {
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("loadingView"));
    view->setMinimumHeight(240);
    auto *col = new QVBoxLayout(view);
    col->addStretch(1);
    auto *text = new QLabel(QStringLiteral("正在加载中"), view);
    text->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(text, 16);
    col->addWidget(text);
    col->addWidget(new Spinner(view, 36), 0, Qt::AlignHCenter);
    col->addStretch(1);
    return view;
}

QWidget *HistoryDownloadPage::buildRecordBlock() {
    auto *block = new QFrame(this);
    block->setObjectName(QStringLiteral("recordBlock"));
    Theme::setCardStyle(block);
    auto *col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 8);
    col->setSpacing(0);

    m_heading = new ProjectHeading(QStringLiteral("下载详情"), m_item, block);
    m_heading->setFixedHeight(56);
    col->addWidget(m_heading);

    m_classToggle = new QPushButton(QStringLiteral("按班级统计"), block);
    m_classToggle->setObjectName(QStringLiteral("classOverviewToggle"));
    m_classToggle->setCheckable(true);
    m_classToggle->setAutoDefault(false);
    m_classToggle->setFixedHeight(30);
    m_classToggle->setCursor(Qt::PointingHandCursor);
    Theme::setSecondaryButtonStyle(m_classToggle, QStringLiteral("0 10px"));
    // The overview's visibility is set before updateRowHeights(), which counts the visible parts
    // of the card. When the overview opens, its counts arrive later, and loadClassCounts() fits
    // the rows again to its new size.
    connect(m_classToggle, &QPushButton::toggled, this, [this](bool on) {
        m_classOverview->setVisible(on);
        m_printClass->setVisible(on);
        updateRowHeights();
        keyboard::orderByReadingSoon(this);
        m_newSheet->setVisible(on);
        if (on)
            lexoria::detach(loadClassCounts(), "history: class overview");
        else // a narrowing nobody can see any more would hide records
            lexoria::detach(m_model->changeClass(std::nullopt), "history: every class");
    });
    // Printing works on the class the overview is narrowed to, so it shows with the overview.
    m_printClass = new QPushButton(printIdleText, block);
    m_printClass->setObjectName(QStringLiteral("printClassButton"));
    m_printClass->setAccessibleName(printIdleText);
    m_printClass->setAccessibleDescription(
        QStringLiteral("把所选班级已完成的报告按学号合并成一个 PDF，放在班级文件夹旁"));
    m_printClass->setAutoDefault(false);
    m_printClass->setFixedHeight(30);
    m_printClass->setCursor(Qt::PointingHandCursor);
    Theme::setSecondaryButtonStyle(m_printClass, QStringLiteral("0 10px"));
    // The sample "合并中 888/888" reserves room for three digits on each side, so the button keeps
    // its width while the counts grow.
    Theme::keepWidthForTexts(m_printClass, {printIdleText, printBusyText.arg(888).arg(888)});
    m_printClass->hide();
    connect(m_printClass, &QPushButton::clicked, this,
            [this] { lexoria::detach(printClass(), "history: print class"); });
    m_newSheet = new QCheckBox(QStringLiteral("每名学生另起一张（双面打印）"), block);
    m_newSheet->setObjectName(QStringLiteral("newSheetBox"));
    m_newSheet->setAccessibleName(QStringLiteral("每名学生另起一张"));
    m_newSheet->setToolTip(
        QStringLiteral("页数为奇数的报告后加一页空白页，双面打印时每名学生从新的一张纸开始"));
    m_newSheet->hide();
    auto *toggleRow = new QHBoxLayout;
    toggleRow->setContentsMargins(20, 0, 20, 8);
    toggleRow->setSpacing(12);
    toggleRow->addWidget(m_classToggle);
    toggleRow->addWidget(m_printClass);
    toggleRow->addWidget(m_newSheet);
    toggleRow->addStretch(1);
    col->addLayout(toggleRow);

    col->addWidget(Theme::dividerLine(block));

    m_classOverview = new ClassOverview(block);
    m_classOverview->setContentsMargins(20, 8, 20, 8);
    m_classOverview->hide();
    m_classOverview->setToolTip(QStringLiteral("点击班级只看该班；再次点击显示全部"));
    // A click narrows the list to the class; a click on the narrowed class widens it again.
    connect(m_classOverview, &ClassOverview::classClicked, this,
            [this](const QString &schoolName, const QString &className) {
                // The key pairs the school with the class, because two schools can both have a
                // "一班". With no filter set, the comparison differs from any key, so the first
                // click narrows the list and a second one on the same class leaves next empty.
                const DownloadDatabase::ClassKey clicked{schoolName, className};
                std::optional<DownloadDatabase::ClassKey> next;
                if (m_model->classFilter() != clicked)
                    next = clicked;
                lexoria::detach(m_model->changeClass(next), "history: class");
            });
    col->addWidget(m_classOverview);

    // What each column is ("100 分" or "0/120" alone explain nothing).
    m_columnHeader = DownloadRecordRow::header(block);
    col->addWidget(m_columnHeader);
    m_schoolColumnHeader = DownloadRecordRow::header(block, true);
    m_schoolColumnHeader->hide();
    col->addWidget(m_schoolColumnHeader);

    // The rows have a layout of their own, so rebuildRows() can append to it without knowing the
    // rest of the card, and updateRowHeights() can leave it out of its sum.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    col->addLayout(m_rowsLayout);

    // A filter or search that finds nothing says so instead of leaving a blank card.
    m_emptyText = new QLabel(QStringLiteral("暂无记录"), block);
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setMinimumHeight(80);
    Theme::setTextStyle(m_emptyText, 15, false, Theme::grey);
    m_emptyText->hide();
    col->addWidget(m_emptyText);
    return block;
}

QWidget *HistoryDownloadPage::buildToolRow() {
    auto *tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("toolRow"));
    // Two lines: the tools, then the page bar. Side by side they need more than the window's
    // minimum width, and the total ("共 120 条") was cut.
    auto *lines = new QVBoxLayout(tools);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    lines->addLayout(row);
    row->setSpacing(10);

    m_statusBox = new QComboBox(tools);
    m_statusBox->setObjectName(QStringLiteral("statusBox"));
    m_statusBox->setAccessibleName(QStringLiteral("下载状态"));
    for (const auto &[text, value] : statusEntries())
        m_statusBox->addItem(text);
    m_statusBox->setFixedSize(110, 34);
    Theme::setInputStyle(m_statusBox, QStringLiteral("0 8px"));
    // QComboBox::activated comes from the user's choice and not from setCurrentIndex(), so
    // render() can set the box to match the model without starting another query.
    connect(m_statusBox, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= statusEntries().size())
            return;
        // The text in the name field goes along as it stands, even when "搜索" was not pressed for
        // it.
        lexoria::detach(m_model->changeStatus(statusEntries().at(index).second, m_nameField->text()),
                        "history: filter");
    });
    row->addWidget(m_statusBox);

    m_nameField = new QLineEdit(tools);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setPlaceholderText(QStringLiteral("输入姓名或学号"));
    m_nameField->setAccessibleName(QStringLiteral("学生姓名或学号"));
    m_nameField->setFixedSize(160, 34);
    Theme::setInputStyle(m_nameField, QStringLiteral("0 8px"));
    row->addWidget(m_nameField);

    m_search = new QPushButton(QStringLiteral("搜索"), tools);
    m_search->setObjectName(QStringLiteral("searchButton"));
    m_restart = new QPushButton(restartIdleText, tools);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    m_export = new QPushButton(exportIdleText, tools);
    m_export->setObjectName(QStringLiteral("exportButton"));
    for (QPushButton *b : {m_search, m_restart, m_export}) {
        b->setFixedHeight(34);
        b->setCursor(Qt::PointingHandCursor);
        b->setAutoDefault(false);
        if (b == m_search)
            Theme::setPrimaryButtonStyle(b, 14, 4, QStringLiteral("0 14px"));
        else
            Theme::setSecondaryButtonStyle(b, QStringLiteral("0 14px"));
        row->addWidget(b);
    }
    // Their texts change while they work; the row must not move.
    Theme::keepWidthForTexts(m_restart, {restartIdleText, restartBusyText});
    Theme::keepWidthForTexts(m_export, {exportIdleText, exportBusyText});
    // Shared by the button and the Enter key, so both search for the same text in the same way.
    const auto search = [this] {
        lexoria::detach(m_model->searchDownloads(m_nameField->text()), "history: search");
    };
    connect(m_search, &QPushButton::clicked, this, search);
    connect(m_nameField, &QLineEdit::returnPressed, this, search);
    connect(m_restart, &QPushButton::clicked, this,
            [this] { lexoria::detach(restartDownload(), "history: re-download"); });
    connect(m_export, &QPushButton::clicked, this,
            [this] { lexoria::detach(exportExcel(), "history: export"); });

    row->addStretch(1);

    m_pageSizeBox = new QComboBox(tools);
    m_pageSizeBox->setObjectName(QStringLiteral("pageSizeBox"));
    m_pageSizeBox->setAccessibleName(QStringLiteral("每页条数"));
    for (const int rows : preferences::historyPageSizes) {
        // The number is stored as the entry's data, which lets the handler read it without parsing
        // the shown text.
        m_pageSizeBox->addItem(QStringLiteral("每页 %1 条").arg(rows), rows);
        if (rows == m_model->pageSize())
            m_pageSizeBox->setCurrentIndex(m_pageSizeBox->count() - 1);
    }
    m_pageSizeBox->setFixedHeight(34);
    Theme::setInputStyle(m_pageSizeBox, QStringLiteral("0 8px"));
    connect(m_pageSizeBox, &QComboBox::activated, this, [this](int index) {
        const int rows = m_pageSizeBox->itemData(index).toInt();
        // Stored as well as applied, so a page made later starts with the same size.
        preferences::setHistoryPageSize(rows);
        lexoria::detach(m_model->changePageSize(rows), "history: rows a page");
    });
    m_orderBox = new QComboBox(tools);
    m_orderBox->setObjectName(QStringLiteral("orderBox"));
    m_orderBox->setAccessibleName(QStringLiteral("排序"));
    m_orderBox->addItem(QStringLiteral("按时间"));
    m_orderBox->addItem(QStringLiteral("按班级和学号"));
    // Index 1 means by class, here and in the handler below, so the two addItem() calls must keep
    // their order.
    m_orderBox->setCurrentIndex(m_model->order() == HistoryListModel::Order::ByClass ? 1 : 0);
    m_orderBox->setToolTip(QStringLiteral("列表和导出的Excel按此排序"));
    m_orderBox->setFixedHeight(34);
    Theme::setInputStyle(m_orderBox, QStringLiteral("0 8px"));
    connect(m_orderBox, &QComboBox::activated, this, [this](int index) {
        const bool byClass = index == 1;
        preferences::setHistoryByClass(byClass);
        lexoria::detach(m_model->changeOrder(byClass ? HistoryListModel::Order::ByClass
                                                     : HistoryListModel::Order::Newest),
                        "history: order");
    });
    row->addWidget(m_pageSizeBox);
    row->addWidget(m_orderBox);

    m_pageBar = new HistoryPageBar(tools);
    m_pageBar->setObjectName(QStringLiteral("historyPageBar"));
    connect(m_pageBar, &HistoryPageBar::pageRequested, this,
            [this](int page) { lexoria::detach(m_model->changePage(page), "history: page"); });
    lines->addWidget(m_pageBar);
    return tools;
}

bool HistoryDownloadPage::isShowingLoadingView() const {
    return m_model->isLoading();
}

QStringList HistoryDownloadPage::headingTexts() const {
    return m_heading->texts();
}

// Brings the widgets in line with the model. It runs at each tick of the clock as well as on model
// changes, so the costly parts, the rows and the page bar, are made again only when what they show
// has changed.
void HistoryDownloadPage::render() {
    const bool loading = m_model->isLoading();
    m_loadingView->setVisible(loading);
    m_recordBlock->setVisible(!loading);
    m_heading->setCompletedCount(m_model->completedCount());
    bool rebuilt = false;
    // The version stands for the content of the rows. Keeping unchanged rows leaves a text
    // selection and the keyboard focus in them undisturbed.
    if (m_model->rowsVersion() != m_shownRowsVersion) {
        rebuildRows();
        rebuilt = true;
    }
    // With no rows the column names go and "暂无记录" appears, but not while the first view is still
    // loading, when an empty list says nothing yet.
    m_emptyText->setVisible(!loading && m_model->rows().isEmpty());
    m_columnHeader->setVisible(!m_withSchool && !m_model->rows().isEmpty());
    m_schoolColumnHeader->setVisible(m_withSchool && !m_model->rows().isEmpty());
    // The three values the page bar shows, compared as one with those it was last given.
    const std::tuple<qint64, int, int> bar{m_model->total(), m_model->pageCount(), m_model->currentPage()};
    if (bar != m_shownBar) {
        m_shownBar = bar;
        m_pageBar->setState(m_model->total(), m_model->pageCount(), m_model->currentPage());
        rebuilt = true;
    }
    // Rows and page entries made again go to the end of Qt's Tab order: back to reading order.
    if (rebuilt)
        keyboard::orderByReadingSoon(this);
    m_classOverview->setSelected(m_model->classFilter());
    const bool classChosen = m_model->classFilter().has_value();
    // The same rule as in setPrinting(): a redraw during a merge must not enable the button again.
    m_printClass->setEnabled(!m_printing && classChosen);
    m_printClass->setToolTip(classChosen ? QString() : QStringLiteral("先在上方点击一个班级"));
    // The filter is mapped back to its entry, so a change made in the model also shows in the box:
    // a filter of 2 selects index 3, "下载失败". No filter matches the first entry.
    const std::optional<int> filter = m_model->statusFilter();
    for (int i = 0; i < statusEntries().size(); ++i)
        if (statusEntries().at(i).second == filter && m_statusBox->currentIndex() != i)
            m_statusBox->setCurrentIndex(i);
}

void HistoryDownloadPage::rebuildRows() {
    m_shownRowsVersion = m_model->rowsVersion();
    for (DownloadRecordRow *row : std::as_const(m_rows)) {
        // deleteLater() lets a row finish the event it may be handling, for a click can lead here.
        // Deletion waits for the event loop, so the row is hidden at once; a hidden widget takes
        // no room in the layout beside the new ones.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    for (const DownloadRecord &record : m_model->rows()) {
        // Whether a row has a school cell is settled when it is made, which is why
        // loadClassCounts() forces new rows when m_withSchool changes.
        auto *row = new DownloadRecordRow(record, m_recordBlock, m_withSchool);
        connect(row, &DownloadRecordRow::openFileRequested, this,
                [this](const QString &path) { lexoria::detach(openFile(path), "history: open file"); });
        connect(row, &DownloadRecordRow::openPdfRequested, this, &HistoryDownloadPage::openPdf);
        connect(row, &DownloadRecordRow::detailsRequested, this, [this](const QString &text) {
            // The text stays after the pointer has left the row, until it enters another one, so a
            // long reason can be read and copied.
            m_details->setText(text);
            m_details->show();
        });
        m_rowsLayout->addWidget(row);
        m_rows << row;
    }
    // New rows have no fixed height yet.
    updateRowHeights();
}

void HistoryDownloadPage::updateRowHeights() {
    // Six rows are each a tenth of the window's height, less where that would push the last
    // ones out of the list's view (a docked message, the per-class overview); longer pages
    // have compact rows and scroll.
    constexpr int compactHeight = 44;
    // Below this the rows stop shrinking and the list scrolls instead.
    constexpr int leastHeight = 40;
    int height = compactHeight;
    if (m_model->pageSize() <= DownloadDatabase::pageSize) {
        // What the list's view shows besides the rows: the body's margins, the card's margins
        // and every other part of the card (heading, toggles, overview, column names).
        const QMargins body = m_scroll->widget()->layout()->contentsMargins();
        QLayout *card = m_recordBlock->layout();
        int others = body.top() + body.bottom() + card->contentsMargins().top() + card->contentsMargins().bottom();
        for (int i = 0; i < card->count(); ++i) {
            // Hidden parts are skipped below; the rows' own layout is skipped too, because its
            // height is what is being worked out.
            QLayoutItem *item = card->itemAt(i);
            if (item->layout() == m_rowsLayout)
                continue;
            if (QWidget *w = item->widget()) {
                // isHidden() tells whether this part was itself hidden. isVisible() would be false
                // for all of them while the card or the page is not on screen, and the rows would
                // come out too tall.
                if (!w->isHidden())
                    others += std::max(w->minimumHeight(), w->sizeHint().height());
            } else if (item->layout()) {
                others += item->sizeHint().height();
            }
        }
        // With six rows to a page, a view of 500 and 200 for the other parts, room is 300 / 6 =
        // 50. In a window 800 high a tenth is 80, so the rows get 50. If the other parts took 320,
        // room would be 30 and the rows would get the least height of 40. The division rounds
        // down, so the rows do not outgrow the view by a remainder.
        const int room = (m_scroll->viewport()->height() - others) / DownloadDatabase::pageSize;
        height = std::max(leastHeight, std::min(window()->height() / 10, room));
    }
    for (DownloadRecordRow *row : std::as_const(m_rows))
        if (row->height() != height || row->minimumHeight() != height)
            row->setFixedHeight(height);
}

bool HistoryDownloadPage::eventFilter(QObject *watched, QEvent *event) {
    // The list's view can change height while the page keeps its own, for instance when the
    // details line below wraps onto a second line. The event is only watched and goes on to the
    // viewport.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateRowHeights();
    return QWidget::eventFilter(watched, event);
}

void HistoryDownloadPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The height of the window is part of the calculation too, so the page's own resize counts
    // besides that of the viewport.
    updateRowHeights();
}

void HistoryDownloadPage::setRestarting(bool restarting) {
    // The flag turns away a second restartDownload(), and the disabled button shows the same
    // state; they are changed together here.
    m_restarting = restarting;
    m_restart->setEnabled(!restarting);
    m_restart->setText(restarting ? restartBusyText : restartIdleText);
}

void HistoryDownloadPage::setExporting(bool exporting) {
    m_exporting = exporting;
    m_export->setEnabled(!exporting);
    m_export->setText(exporting ? exportBusyText : exportIdleText);
}

void HistoryDownloadPage::setPrinting(bool printing) {
    m_printing = printing;
    // Ending a merge does not by itself enable the button: the class may have been deselected in
    // the meantime.
    m_printClass->setEnabled(!printing && m_model->classFilter().has_value());
    m_printClass->setText(printing ? printBusyText.arg(0).arg(0) : printIdleText);
}

void HistoryDownloadPage::showMessage(const QString &text) {
    SnackBar::show(this, text);
}

// Runs the re-download flow, reloads the list and reports the counts. The button stays busy
// throughout. There are three quiet outcomes and two spoken ones: nothing is said when the page
// has gone, when the run was ended early or when the summary is empty, while a summary or a
// failure is shown.
QCoro::Task<> HistoryDownloadPage::restartDownload() {
    if (m_restarting)
        co_return;
    QPointer<HistoryDownloadPage> self = this;
    setRestarting(true);

    std::optional<QString> failure;
    QString summary;
    bool ended = false;
    try {
        RestartDownload flow(m_userId, m_item.numericId(), m_options, this);
        // Holds the QPointer and not the page itself, so it can still be called after the page is
        // gone and then answers false.
        std::function<bool()> alive = [self] { return !self.isNull(); };
        QCoro::Task<RestartDownload::Counts> steps = flow.run(alive);
        const RestartDownload::Counts counts = co_await steps;
        if (!self) {
            ended = true;
        } else if (counts.ended) {
            summary.clear(); // stopped: the run row says how it ended
        } else {
            // The list is read again before the summary appears, so the message and the rows
            // agree. The shown page is kept.
            QCoro::Task<> reload = m_model->refreshDownloadList(m_model->currentPage());
            co_await reload;
            if (!self)
                ended = true;
            else
                summary = RestartDownload::summaryText(counts.filled, counts.retried, counts.downloaded);
        }
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "re-download failed:" << QString::fromUtf8(e.what());
        failure = RestartDownload::formatError(e);
    }
    // The flag covers a page found gone inside the block; the pointer is asked again for the path
    // through the handler, which does not check it.
    if (!self || ended)
        co_return; // the screen is gone: no message, no state change
    if (failure || !summary.isEmpty())
        showMessage(failure ? QStringLiteral("重新下载失败：") + *failure : summary);
    setRestarting(false);
    emit restartFinished();
}

// Asks for the scope if the list is narrowed to a class, reads the records, asks for a folder and
// writes the file. A dismissed question, an empty result, a dismissed folder choice, a caught
// error and a written file all end with the button idle and exportFinished() sent, provided the
// page still exists.
QCoro::Task<> HistoryDownloadPage::exportExcel() {
    if (m_exporting)
        co_return;
    QPointer<HistoryDownloadPage> self = this;
    setExporting(true);

    excel::ExportProject project{m_userId, m_projectId, m_item.title, m_item.subject};
    project.order = m_model->order(); // the order the list shows
    // A list narrowed to a class asks which records the teacher means.
    bool cancelled = false;
    // The filter is copied here, so a change made in the list while the question is open does not
    // alter what is exported.
    if (const std::optional<DownloadDatabase::ClassKey> chosen = m_model->classFilter()) {
        const QString label = merge::classLabel(*chosen, m_withSchool);
        QCoro::Task<int> asking = ConfirmDialog::choose(
            this, QStringLiteral("导出Excel"), QStringLiteral("列表只显示了 %1。要导出哪些记录？").arg(label),
            {QStringLiteral("导出全部班级"), QStringLiteral("只导出 %1").arg(label)}, Theme::accent);
        const int answer = co_await asking;
        if (!self)
            co_return;
        // The answer is the index of the button: 0 keeps all classes and leaves inClass unset, 1
        // limits the export to the chosen class.
        cancelled = answer < 0; // dismissed: no file, no message
        if (answer == 1) {
            project.inClass = chosen;
            project.classLabel = label;
        }
    }
    if (cancelled) {
        setExporting(false);
        emit exportFinished();
        co_return;
    }

    std::optional<QString> failure;
    try {
        QCoro::Task<QList<DownloadRecord>> query = excel::exportRecords(project);
        const QList<DownloadRecord> rows = co_await query;
        if (!self)
            co_return;
        // Checked before the folder is asked for, so nobody chooses a place for a file that will
        // not be written.
        if (rows.isEmpty()) {
            showMessage(QStringLiteral("暂无可导出的数据"));
        } else {
            std::shared_ptr<FolderPicker> picker = FolderPicker::instance();
            QCoro::Task<std::optional<QString>> picking = picker->pick(
                this, QStringLiteral("选择导出位置"), preferences::saveFolder());
            const std::optional<QString> folder = co_await picking;
            if (!self)
                co_return;
            // No folder means the choice was dismissed: nothing is written and nothing is said.
            if (folder) {
                QCoro::Task<QString> writing =
                    excel::writeProjectExport(rows, project, *folder, TimerUtils::now());
                const QString fullPath = co_await writing;
                if (!self)
                    co_return;
                SnackBar::Options options;
                options.persistent = true;
                options.actionText = QStringLiteral("打开");
                // Runs when the button of the message is clicked, after this coroutine has ended,
                // so it holds the path by value and the page by its QPointer.
                options.action = [self, fullPath] {
                    if (self)
                        lexoria::detach(self->openFile(fullPath), "history: open export");
                };
                // Said with the system's separators, the way the file manager shows it.
                SnackBar::show(this, QStringLiteral("导出成功：") + QDir::toNativeSeparators(fullPath), options);
            }
        }
    } catch (const LexoriaError &e) {
        failure = e.text();
    } catch (const std::exception &e) {
        // The text of a standard exception is read as UTF-8; a LexoriaError above brings its own
        // QString.
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        qCWarning(lcUi).noquote() << "export failed:" << *failure;
        showMessage(QStringLiteral("导出失败：") + *failure);
    }
    setExporting(false);
    emit exportFinished();
}

// Merges the finished reports of the chosen class into one PDF, hands the file to the system's
// printing and sums both up in one message. Without a chosen class, or while a merge is under way,
// it returns at once.
QCoro::Task<> HistoryDownloadPage::printClass() {
    // A copy, so the merge keeps to this class even if another one is clicked while it runs.
    const std::optional<DownloadDatabase::ClassKey> chosen = m_model->classFilter();
    if (m_printing || !chosen)
        co_return;
    QPointer<HistoryDownloadPage> self = this;
    setPrinting(true);

    merge::Request request;
    request.userId = m_userId;
    request.projectId = m_projectId;
    request.classNames = {chosen->className};
    request.schoolName = chosen->schoolName;
    // Read once at the start; ticking the box during the merge has no effect on it.
    request.blankAfterOdd = m_newSheet->isChecked();
    // Called on this thread between the reports; the screen may be gone by then.
    const merge::Progress progress = [self](int done, int total) {
        // The second check keeps a late call from writing a count over the idle text.
        if (self && self->m_printing)
            self->m_printClass->setText(printBusyText.arg(done).arg(total));
    };

    QString message;
    QString mergedPath;
    QStringList names; // the class and its students: never broken across lines
    try {
        QCoro::Task<merge::Outcome> merging = merge::mergeClasses(request, progress);
        const merge::Outcome outcome = co_await merging;
        if (!self)
            co_return;
        if (!outcome.ok()) {
            // A refusal gives its reason as the whole message. mergedPath stays empty, so nothing
            // is printed and the message gets no buttons.
            message = outcome.refusal().reason;
        } else {
            QStringList lines;
            for (const merge::ClassOutcome &c : outcome.value()) {
                lines << c.summaryLines();
                names << c.label << c.missing;
                for (const merge::Skipped &skipped : c.damaged)
                    names << skipped.studentName;
                // The first file that was really written is the one printed and opened; a class
                // without a written file contributes its lines to the message and no path.
                if (mergedPath.isEmpty() && c.written())
                    mergedPath = c.path;
            }
            message = lines.join(QLatin1Char('\n'));
        }
    } catch (const LexoriaError &e) {
        // Errors become the message itself, so they reach the user by the same SnackBar as a
        // success.
        message = QStringLiteral("合并失败：") + e.text();
    } catch (const std::exception &e) {
        message = QStringLiteral("合并失败：") + QString::fromUtf8(e.what());
    }
    // Asked again because a caught error arrives here without passing the check inside the block.
    if (!self)
        co_return;
    if (!mergedPath.isEmpty()) {
        // The merged file goes on to the system's printing; the message says which way.
        QCoro::Task<platform::PrintOutcome> printing = platform::printFile(QFileInfo(mergedPath).absoluteFilePath());
        const platform::PrintOutcome printed = co_await printing;
        if (!self)
            co_return;
        message += QLatin1Char('\n') + platform::printMessage(printed, QFileInfo(mergedPath).absoluteFilePath());
    }
    SnackBar::Options options;
    options.persistent = true;
    options.wholeWords = names;
    // Without a file there is nothing to open, so the message then comes without buttons.
    if (!mergedPath.isEmpty()) {
        options.actionText = QStringLiteral("打开文件");
        options.action = [self, mergedPath] {
            if (self)
                self->openPdf(mergedPath);
        };
        options.secondActionText = QStringLiteral("打开文件夹");
        // Like the action before it, this runs after the coroutine has ended and keeps its own
        // copies.
        options.secondAction = [self, mergedPath] {
            if (self)
                lexoria::detach(self->openFile(mergedPath), "history: show merged file");
        };
    }
    SnackBar::show(this, message, options);
    // The button comes back after the message is up, and so after printing was handed over as well
    // as merged.
    setPrinting(false);
    emit printFinished();
}

// Asks the model for the page it already shows. The timer, the database events and the end of a
// run all come through here, so the user keeps the page, and a reload does not jump to the first
// one.
QCoro::Task<> HistoryDownloadPage::reloadShownPage() {
    QPointer<HistoryDownloadPage> self = this;
    QCoro::Task<> loading = m_model->changePage(m_model->currentPage());
    co_await loading;
    // The totals and the completed count land without a repaint of their own: show them now,
    // not at the clock's next tick.
    if (self)
        render();
}

// Fills the per-class overview and decides from the same counts whether the list needs the school
// column. It is therefore called when the page opens and while a run adds records, even with the
// overview hidden.
QCoro::Task<> HistoryDownloadPage::loadClassCounts() {
    QPointer<HistoryDownloadPage> self = this;
    QCoro::Task<QList<DownloadDatabase::ClassCounts>> reading =
        DownloadDatabase::instance().getCountsByClass(m_userId, m_projectId);
    const QList<DownloadDatabase::ClassCounts> counts = co_await reading;
    if (!self)
        co_return;
    m_classOverview->setCounts(counts);
    QList<DownloadDatabase::ClassKey> keys;
    for (const DownloadDatabase::ClassCounts &c : counts)
        keys << DownloadDatabase::ClassKey{c.schoolName, c.className};
    const bool withSchool = merge::spansSchools(keys);
    // Only a change of the column forces new rows; plain new counts leave them as they are.
    if (withSchool != m_withSchool) {
        m_withSchool = withSchool;
        // The largest quint64 serves as a version the model is not expected to have, so the
        // comparison in render() fails and the rows are rebuilt.
        m_shownRowsVersion = ~quint64(0); // the rows are made again with the column
        render();
    }
    // The counts can change the height of the overview, and with it the room left for the rows.
    updateRowHeights();
}

// The numbers are read from the database and cover the whole project, not just the records of the
// run that ended. The line appears once they are there and stays until a later run is stopped or
// fails.
QCoro::Task<> HistoryDownloadPage::showEndCounts() {
    QPointer<HistoryDownloadPage> self = this;
    QCoro::Task<DownloadDatabase::StatusCounts> counting =
        DownloadDatabase::instance().statusCounts(m_userId, m_projectId);
    const DownloadDatabase::StatusCounts counts = co_await counting;
    if (!self)
        co_return;
    m_endLine->setText(counts.endText());
    m_endLine->show();
}

void HistoryDownloadPage::openPdf(const QString &path) {
    // openLocalFile() returns a message to show, or an empty string when there is nothing to
    // report.
    if (const QString message = openLocalFile(path); !message.isEmpty())
        showMessage(message);
}

// The path is taken by value because the coroutine goes on after its caller has returned; a
// reference could by then point to a string that is gone.
QCoro::Task<> HistoryDownloadPage::openFile(QString path) {
    QPointer<HistoryDownloadPage> self = this;
    QCoro::Task<QString> opening = openLocalPath(std::move(path), platform::fileManager());
    const QString message = co_await opening;
    if (self && !message.isEmpty())
        showMessage(message);
}
