/*
 * Shows one page of the teacher's projects and reloads it on request of the page bar, F5, the
 * retry button or a downward drag. getProjectList fetches a page; success goes to showPage, which
 * makes the rows anew, while a failure keeps the rows there are. Which of the four stacked views
 * is seen follows from m_items, m_loadsInFlight, m_loadedOnce and m_failure, so updateListView has
 * to run after they change. Beside the loads, refreshCounts fills in the completed counts, one
 * reading at a time by m_countsInFlight, and the signals of download::Runs renew the run text of
 * single rows.
 */
#include "views/home_page.h"
#include "widgets/keyboard_focus.h"

#include "core/download/interrupted_downloads.h"
#include "core/download/runs.h"
#include "core/errors.h"
#include "core/api/http_client.h"
#include "core/platform/platform.h"
#include "core/projects/project_list.h"
#include "core/signin/auth_service.h"
#include "core/storage/download_database.h"
#include "core/storage/download_events.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "views/history_download_page.h"
#include "views/login_page.h"
#include "views/project_row.h"
#include "views/scope_page.h"
#include "widgets/clock_label.h"
#include "widgets/confirm_dialog.h"
#include "widgets/navigator.h"
#include "widgets/network_settings_dialog.h"
#include "widgets/page_bar.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/spinner.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"
#include "widgets/ui_log.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int pullDistance = 80; // pixels dragged down past the top that ask for a reload

} // namespace

HomePage::HomePage(download::Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)), m_saveFolder(platform::defaultSaveFolder()) {
    setObjectName(QStringLiteral("homePage"));
    Theme::setBackground(this, Theme::pageBackground);

    m_userName = preferences::displayName();
    // The id may be missing: then no interrupted download is resumed here and refreshCounts
    // returns before its first query.
    m_userId = preferences::userId();
    // The home screen opens once per signed-in session: downloads a killed or closed run left
    // behind go on now.
    if (m_userId)
        interrupted::startResuming(*m_userId, m_options);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    TopBar::Options bar;
    bar.greeting = true;
    bar.userName = m_userName;
    bar.entry = TopBar::Entry::SignOut;
    m_topBar = new TopBar(bar, this);
    connect(m_topBar, &TopBar::signOutClicked, this,
            [this] { lexoria::detach(showLogoutDialog(), "home: sign out"); });
    // The clock's tick is also when the completed counts follow background downloads.
    connect(m_topBar->clock(), &ClockLabel::ticked, this, [this] {
        // One reading at a time: a tick that falls into a running one is skipped, and the next
        // tick makes up for it.
        if (!m_rows.isEmpty() && !m_countsInFlight)
            lexoria::detach(refreshCounts(), "home: counts");
    });
    col->addWidget(m_topBar);
    // Landed record writes (a run going on in the background) move the counts too.
    m_countsFollowTimer.setSingleShot(true);
    m_countsFollowTimer.setInterval(500);
    connect(&m_countsFollowTimer, &QTimer::timeout, this, [this] {
        if (m_countsInFlight)
            m_countsFollowTimer.start(); // try again once the reading under way is done
        else if (!m_rows.isEmpty())
            lexoria::detach(refreshCounts(), "home: counts");
    });
    connect(&DownloadEvents::instance(), &DownloadEvents::recordsChanged, this, [this] {
        // A running timer is left alone, not restarted. Twenty writes within 300 ms give one
        // reading, 500 ms after the first, and a steady stream of writes cannot put the reading
        // off for ever.
        if (!m_countsFollowTimer.isActive())
            m_countsFollowTimer.start();
    });
    download::Runs &runs = download::Runs::instance();
    // Runs report on projects of other pages as well; showRunOfProject passes over those, and
    // showPage asks for the state again when their rows are made.
    connect(&runs, &download::Runs::started, this, &HomePage::showRunOfProject);
    connect(&runs, &download::Runs::progressed, this, [this](qint64 projectId) { showRunOfProject(projectId); });
    connect(&runs, &download::Runs::ended, this, [this](qint64 projectId) { showRunOfProject(projectId); });

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 16, 24, 8);
    content->setSpacing(12);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    Theme::addSectionTitle(heading, QStringLiteral("AI作文批改报告"), this);
    heading->addStretch(1);
    m_networkSettings = NetworkSettingsDialog::entryButton(this);
    connect(m_networkSettings, &QPushButton::clicked, this,
            [this] { lexoria::detach(NetworkSettingsDialog::run(this), "home: network settings"); });
    heading->addWidget(m_networkSettings);
    content->addLayout(heading);
    content->addWidget(buildList(), 1);
    col->addLayout(content, 1);

    m_bar = new HomePageBar(this);
    m_bar->setObjectName(QStringLiteral("homePageBar"));
    m_bar->setFixedHeight(56);
    connect(m_bar, &HomePageBar::pageRequested, this,
            [this](int page) { lexoria::detach(getProjectList(page), "home: page"); });
    connect(m_bar, &HomePageBar::settingsClicked, this,
            [this] { lexoria::detach(showSavePathDialog(), "home: save folder"); });
    col->addWidget(m_bar);

    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh, &QShortcut::activated, this, [this] { lexoria::detach(onRefresh(), "home: refresh"); });

    // Needs the views made by buildList. Nothing has been loaded yet, so listView() gives Loading
    // and the spinner shows from the start instead of the text for an empty list.
    updateListView();
}

QWidget *HomePage::buildList() {
    m_listArea = new QStackedWidget(this);

    m_loadingView = new QWidget(m_listArea);
    auto *loadingCol = new QVBoxLayout(m_loadingView);
    loadingCol->addWidget(new Spinner(m_loadingView, 40), 0, Qt::AlignCenter);

    m_emptyView = new QWidget(m_listArea);
    auto *emptyCol = new QVBoxLayout(m_emptyView);
    auto *empty = new QLabel(QStringLiteral("暂无作文项目"), m_emptyView);
    empty->setObjectName(QStringLiteral("emptyText"));
    Theme::setTextStyle(empty, 16, false, Theme::grey);
    emptyCol->addWidget(empty, 0, Qt::AlignCenter);

    m_failedView = new QWidget(m_listArea);
    auto *failedCol = new QVBoxLayout(m_failedView);
    failedCol->addStretch(1);
    m_failureLabel = new QLabel(m_failedView);
    m_failureLabel->setObjectName(QStringLiteral("failureText"));
    m_failureLabel->setAlignment(Qt::AlignCenter);
    Theme::setTextStyle(m_failureLabel, 16, false, Theme::signOut);
    failedCol->addWidget(m_failureLabel);
    m_retry = new QPushButton(QStringLiteral("重试"), m_failedView);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setFixedSize(96, 36);
    Theme::setPrimaryButtonStyle(m_retry, 14, 6);
    connect(m_retry, &QPushButton::clicked, this, [this] { lexoria::detach(onRefresh(), "home: retry"); });
    failedCol->addWidget(m_retry, 0, Qt::AlignCenter);
    failedCol->addStretch(1);

    m_scroll = new QScrollArea(m_listArea);
    m_scroll->setObjectName(QStringLiteral("projectList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from row button to row button (the area scrolls to each); the area itself is no
    // stop of its own.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    auto *rowsHost = new QWidget;
    rowsHost->setObjectName(QStringLiteral("rowsHost"));
    Theme::setTransparentScroll(m_scroll, rowsHost);
    m_rowsLayout = new QVBoxLayout(rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(12);
    // What each column is ("100 分" or "0/120" alone explain nothing).
    m_rowsLayout->addWidget(ProjectRow::header(rowsHost));
    // Has to stay the last entry: it takes up the free height below the rows, and showPage places
    // each row just before it.
    m_rowsLayout->addStretch(1);
    // The host was made without a parent; the scroll area takes ownership of it here, and with it
    // of the header and of the rows added later.
    m_scroll->setWidget(rowsHost);
    // Mouse events that the rows and their host leave unhandled travel up to the viewport, so the
    // pull is watched there.
    m_scroll->viewport()->installEventFilter(this);

    // The cast gives the braced list a single element type; a QScrollArea pointer beside QWidget
    // pointers would not compile.
    for (QWidget *w : {m_loadingView, m_emptyView, m_failedView, static_cast<QWidget *>(m_scroll)})
        m_listArea->addWidget(w);
    return m_listArea;
}

void HomePage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A show event comes again whenever the page is shown after being hidden. Without this test
    // each return would connect topChanged once more and load page 1 over the page the teacher was
    // on.
    if (m_firstShown)
        return;
    m_firstShown = true;
    // Shown again as the top screen (not on the way while screens above are swapped): the
    // focus goes back to the project the teacher left from.
    if (Navigator *nav = Navigator::of(this)) {
        connect(nav, &Navigator::topChanged, this, [this](QWidget *page) {
            // The exchange empties m_rowFocus as it reads it, so a remembered button gets the
            // focus once; with nothing remembered focusRow does nothing.
            if (page == this)
                focusRow(std::exchange(m_rowFocus, std::nullopt));
        });
    }
    // The first page is asked for once the screen has been drawn.
    QTimer::singleShot(0, this, [this] { lexoria::detach(getProjectList(1), "home: first page"); });
}

// The order of the tests is the rule. Rows win over everything, so a reload or a failed one leaves
// the list in sight. With no rows, a load under way wins over an older failure, so a retry shows
// the spinner. Only when nothing is loading does m_failure decide between Failed and Empty.
HomePage::ListView HomePage::listView() const {
    if (!m_items.isEmpty())
        return ListView::Rows;
    if (m_loadsInFlight > 0 || !m_loadedOnce)
        return ListView::Loading;
    return m_failure.isEmpty() ? ListView::Empty : ListView::Failed;
}

void HomePage::updateListView() {
    switch (listView()) {
    case ListView::Rows:
        m_listArea->setCurrentWidget(m_scroll);
        break;
    case ListView::Loading:
        m_listArea->setCurrentWidget(m_loadingView);
        break;
    case ListView::Empty:
        m_listArea->setCurrentWidget(m_emptyView);
        break;
    case ListView::Failed:
        m_failureLabel->setText(QStringLiteral("加载失败：") + m_failure);
        m_listArea->setCurrentWidget(m_failedView);
        break;
    }
}

QCoro::Task<> HomePage::getProjectList(int page) {
    QPointer<HomePage> self = this;
    // A count and not a flag, because loads can overlap. If two are under way with no rows and the
    // first fails, 1 is left and the spinner stays until the second has ended.
    ++m_loadsInFlight;
    updateListView();

    QString failure;
    ProjectPage result;
    // The errors caught here end as a text in failure, so the code after the block runs for them
    // too. An error that left the coroutine instead would skip the decrement, and a screen without
    // rows would stay on the spinner.
    try {
        QCoro::Task<projects::ListPage> request = projects::fetchPage(page, this);
        const projects::ListPage listed = co_await request;
        if (!listed.ok())
            failure = listed.refusal();
        else
            result = listed.value();
    } catch (const HttpError &e) {
        failure = e.userText();
    } catch (const TypeError &e) {
        qCWarning(lcUi).noquote() << "project page dropped:" << e.text();
        failure = QStringLiteral("数据格式错误");
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "project page failed:" << e.what();
        failure = QStringLiteral("网络异常，请检查网络");
    }
    // The page may have been deleted during the wait, so this test stands before the first use of
    // a member.
    if (!self)
        co_return;
    // Both are set before showPage or updateListView picks the view: with the load still counted,
    // a page without projects would show the spinner instead of the empty text.
    --m_loadsInFlight;
    m_loadedOnce = true;
    if (!failure.isEmpty())
        m_rowFocus.reset(); // the rows stay, and so does the focus on them
    if (failure.isEmpty()) {
        m_failure.clear();
        showPage(page, result.total, result.items);
    } else {
        // The shown page, total and list stay; the failure only shows where nothing else does.
        m_failure = failure;
        updateListView();
    }
    emit loadFinished();
}

std::optional<HomePage::RowFocus> HomePage::focusedRow() const {
    // Asks the window and not the application, so the button is found even while another window is
    // active. When no row button has the focus, the project whose screen was opened last is the
    // answer, if one is still remembered.
    const QWidget *focused = window()->focusWidget();
    for (const ProjectRow *row : m_rows) {
        if (focused && focused == row->downloadButton())
            return RowFocus{row->item().numericId(), false};
        if (focused && focused == row->folderButton())
            return RowFocus{row->item().numericId(), true};
    }
    return m_rowFocus;
}

// When the project is not among the rows, for instance after a change of page, the focus is left
// where it is.
void HomePage::focusRow(const std::optional<RowFocus> &focus) {
    if (!focus)
        return;
    for (ProjectRow *row : std::as_const(m_rows)) {
        if (row->item().numericId() == focus->projectId) {
            QPushButton *button = focus->folder ? row->folderButton() : row->downloadButton();
            button->setFocus(Qt::OtherFocusReason);
            m_scroll->ensureWidgetVisible(row);
        }
    }
}

void HomePage::showPage(int page, qint64 total, QList<Project> items) {
    m_currentPage = page;
    m_total = total;
    m_items = std::move(items);
    // Has to be read before the old rows go, since the answer comes from comparing their buttons
    // with the focus.
    const std::optional<RowFocus> focus = focusedRow();
    m_rowFocus.reset();

    for (ProjectRow *row : std::as_const(m_rows)) {
        // deleteLater keeps the row alive until control is back in the event loop. Hiding it takes
        // it out of the layout's space at once, so old and new rows are not seen together.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    for (const Project &item : std::as_const(m_items)) {
        auto *row = new ProjectRow(item);
        connect(row, &ProjectRow::downloadClicked, this,
                [this](const Project &it) { lexoria::detach(goToReport(it), "home: open report page"); });
        connect(row, &ProjectRow::folderClicked, this, [this](const Project &it) {
            lexoria::detach(gotoHistoryDownloadPage(it), "home: open history");
        });
        // Just before the closing stretch: with only the header and the stretch the count is 2, so
        // the first row goes in at 1 and the next at 2. The layout also gives the row its parent.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows << row;
        showRunOf(row);
    }
    m_scroll->verticalScrollBar()->setValue(0);
    m_bar->setState(m_total, m_currentPage);
    updateListView();
    // After the scroll bar was set to the top, because focusRow may scroll down to the row; the
    // other way round the focused row could end up out of sight.
    focusRow(focus);
    // The rows and page entries were made again: Tab goes in reading order.
    keyboard::orderByReadingSoon(this);
    // If a reading for the former rows is still going on, the new rows get their counts at the
    // next clock tick or record change.
    if (!m_rows.isEmpty() && !m_countsInFlight)
        lexoria::detach(refreshCounts(), "home: counts");
}

void HomePage::showRunOf(ProjectRow *row) {
    const download::Runs &runs = download::Runs::instance();
    const qint64 projectId = row->item().numericId();
    // A run under way goes before the end of an earlier one, so a project started again after a
    // failure shows its progress and not the old fault.
    if (runs.isRunning(projectId) || runs.isHarvesting(projectId)) {
        row->setRunText(runs.progress(projectId).value_or(download::RunProgress{}).text(), false);
        return;
    }
    const std::optional<download::RunEnd> end = runs.lastEnd(projectId);
    // A completed run, like a project with no run at all, clears the text. The second argument is
    // true for Failed alone, so a run that ended in another way is not marked as a failure.
    if (end && end->kind != download::RunEnd::Kind::Completed)
        row->setRunText(end->text(), end->kind == download::RunEnd::Kind::Failed);
    else
        row->setRunText(QString(), false);
}

void HomePage::showRunOfProject(qint64 projectId) {
    for (ProjectRow *row : std::as_const(m_rows))
        if (row->item().numericId() == projectId)
            showRunOf(row);
}

QCoro::Task<> HomePage::refreshCounts() {
    if (!m_userId)
        co_return; // without the teacher's id the counts stay 0
    QPointer<HomePage> self = this;
    m_countsInFlight = true;
    const qint64 userId = *m_userId;
    // A copy of the list, because showPage may replace m_rows during a wait and a loop over the
    // member would break. Each QPointer turns null when its row is deleted, so the row is tested
    // before its query and again after it.
    QList<QPointer<ProjectRow>> rows;
    for (ProjectRow *row : std::as_const(m_rows))
        rows << row;
    for (const QPointer<ProjectRow> &row : rows) {
        if (!row)
            continue;
        qint64 count = 0;
        try {
            QCoro::Task<qint64> query =
                DownloadDatabase::instance().completedCount(userId, row->item().numericId());
            const qint64 completed = co_await query;
            count = completed;
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "completed count unavailable:" << e.what();
            // Leaves the loop and not the coroutine: m_countsInFlight still has to be cleared
            // below, or no caller would start a reading again. The rows not reached keep the
            // counts they had.
            break;
        }
        if (!self)
            co_return;
        if (row)
            row->setCompletedCount(count);
    }
    // Tested again because the break above passes by the test inside the loop.
    if (!self)
        co_return;
    m_countsInFlight = false;
    emit countsRefreshed();
}

QCoro::Task<> HomePage::onRefresh() {
    // m_currentPage changes only when a page has landed. If page 3 failed while page 2 was shown,
    // this loads page 2.
    QCoro::Task<> loading = getProjectList(m_currentPage);
    co_await loading;
}

// item is taken by value, so it lives as long as the coroutine; the row whose signal brought it
// may be deleted by a reload while the other screen is open.
QCoro::Task<> HomePage::goToReport(Project item) {
    QPointer<HomePage> self = this;
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    // Back on this screen, the focus returns to this project's button, whatever the screens
    // between did with it.
    m_rowFocus = RowFocus{item.numericId(), false};
    QCoro::Task<QVariant> shown = nav->push(new ScopePage(item, m_options));
    const QVariant result = co_await shown;
    // The wait ends with the result of the screen opened above. Only the text "refresh" asks for a
    // reload; an empty result turns into an empty string and leaves the list alone.
    if (self && result.toString() == QStringLiteral("refresh"))
        lexoria::detach(onRefresh(), "home: refresh after report page");
}

// Works like goToReport, but remembers the folder button, so the focus comes back to that one and
// not to the download button beside it.
QCoro::Task<> HomePage::gotoHistoryDownloadPage(Project item) {
    QPointer<HomePage> self = this;
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    // Back on this screen, the focus returns to this project's button, whatever the screens
    // between did with it.
    m_rowFocus = RowFocus{item.numericId(), true};
    QCoro::Task<QVariant> shown = nav->push(new HistoryDownloadPage(item.numericId(), item, m_options));
    const QVariant result = co_await shown;
    if (self && result.toString() == QStringLiteral("refresh"))
        lexoria::detach(onRefresh(), "home: refresh after history");
}

QCoro::Task<> HomePage::showSavePathDialog() {
    // The home screen shows what is stored at this moment, every time the dialog opens.
    const QString stored = preferences::saveFolder();
    QPointer<HomePage> self = this;
    // m_saveFolder is changed in this callback alone; the bool the dialog ends with is not read.
    // The callback holds a QPointer, so a call after the page is gone does nothing.
    QCoro::Task<bool> dialog = SaveFolderDialog::run(this, stored, [self](const QString &folder) {
        if (self)
            self->m_saveFolder = folder;
    });
    co_await dialog;
}

QCoro::Task<> HomePage::showLogoutDialog() {
    QPointer<HomePage> self = this;
    QCoro::Task<bool> asking =
        ConfirmDialog::ask(this, QStringLiteral("退出账户"), QStringLiteral("确定要退出当前账号吗？"),
                           QStringLiteral("退出"), Theme::signOut);
    const bool confirmed = co_await asking;
    // A page that vanished while the question was open counts as a no: nobody is signed out then.
    if (!self || !confirmed)
        co_return;
    signin::signOut();
    if (Navigator *nav = Navigator::of(this))
        nav->replace(new LoginPage(m_options));
}

bool HomePage::eventFilter(QObject *watched, QEvent *event) {
    // Pull to refresh: a drag that starts with the list at its top and goes down far enough.
    if (m_scroll && watched == m_scroll->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *e = static_cast<QMouseEvent *>(event);
            const bool atTop =
                m_scroll->verticalScrollBar()->value() == m_scroll->verticalScrollBar()->minimum();
            // -1 stands for no pull. A press further down the list sets it, and the moves up to
            // the next press are then ignored.
            m_dragStartY = atTop ? int(e->position().y()) : -1;
            m_dragArmed = false;
            break;
        }
        case QEvent::MouseMove:
            if (m_dragStartY >= 0) {
                auto *e = static_cast<QMouseEvent *>(event);
                // Worked out anew at each move, so the pull can be taken back: pressed at 10, the
                // pointer arms it at 90 (80 pixels), and moving up to 60 (50 pixels) disarms it.
                // The reload waits for the release.
                m_dragArmed = int(e->position().y()) - m_dragStartY >= pullDistance;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (m_dragArmed)
                lexoria::detach(onRefresh(), "home: pull to refresh");
            m_dragStartY = -1;
            m_dragArmed = false;
            break;
        default:
            break;
        }
    }
    // The events are only watched: the base class answer lets them go on to the viewport, so the
    // list handles them as usual.
    return QWidget::eventFilter(watched, event);
}
