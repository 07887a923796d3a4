/*
 * Lets the user narrow a project to a school and classes, shows the matching students and starts
 * the download. The constructor builds the form and starts two reads, the completed count and the
 * report list; m_list is empty until the second succeeds. The widgets filled from that list hold
 * the choice, which scope() reads back. startDownload sets m_harvesting and opens the progress
 * dialog; harvest() then runs at once, or when the list read ends. While the page lives, a harvest
 * ends in endHarvest, which on success replaces the page with the history page.
 */
#include "views/scope_page.h"

#include "core/download/project_download.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "views/harvest_progress_dialog.h"
#include "views/history_download_page.h"
#include "views/project_heading.h"
#include "widgets/navigator.h"
#include "widgets/save_folder_dialog.h"
#include "widgets/snack_bar.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"
#include "widgets/ui_log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QStringListModel>
#include <QTimer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// The rows share this width: in the class row the label takes 56 and the "全部" button 64, which
// leaves the list 380 less the row's spacing.
constexpr int formWidth = 500;
constexpr int labelWidth = 56;

// The fixed width makes the school, class and student fields start at the same left edge.
QLabel *formLabel(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setFixedWidth(labelWidth);
    Theme::setTextStyle(label, 15);
    return label;
}

} // namespace

ScopePage::ScopePage(const Project &item, download::Options options, QWidget *parent)
    : QWidget(parent), m_item(item), m_options(std::move(options)) {
    setObjectName(QStringLiteral("scopePage"));
    Theme::setBackground(this, Theme::pageBackground);

    m_userName = preferences::displayName();
    // The page works on its own copy of the stored folder; showSavePathDialog updates it and
    // harvest() passes it to the download.
    m_saveFolder = preferences::saveFolder();

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_topBar = TopBar::withBackEntry(this, m_userName);
    col->addWidget(m_topBar);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(32, 20, 32, 16);
    content->setSpacing(24);
    content->addWidget(buildHeader());
    content->addWidget(buildForm(), 1, Qt::AlignHCenter);

    auto *bottom = new QHBoxLayout;
    m_settings = Theme::settingsEntry(this);
    connect(m_settings, &QPushButton::clicked, this,
            [this] { lexoria::detach(showSavePathDialog(), "scope screen: save folder"); });
    bottom->addWidget(m_settings);
    bottom->addStretch(1);
    content->addLayout(bottom);
    col->addLayout(content, 1);

    // Connected only after buildForm, so adding the first "全部" entry there does not run it. The
    // classes are refilled first because showChosenStudents reads the ticked ones through scope(),
    // and showClasses, with its signals blocked, does not refresh the students itself.
    connect(m_school, &QComboBox::currentIndexChanged, this, [this] {
        showClasses();
        showChosenStudents();
    });
    // Both reads write to labels made by buildHeader and buildForm, so they start only when the
    // whole page is built.
    lexoria::detach(loadTotalCount(), "scope screen: completed count");
    lexoria::detach(readReportList(), "scope screen: report list");
}

ScopePage::~ScopePage() = default;

QWidget *ScopePage::buildHeader() {
    m_heading = new ProjectHeading(QStringLiteral("选择范围"), m_item, this);
    m_heading->setObjectName(QStringLiteral("scopeHeader"));
    Theme::setCardStyle(m_heading);
    m_heading->setFixedHeight(64);
    return m_heading;
}

QWidget *ScopePage::buildForm() {
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("scopeForm"));
    form->setFixedWidth(formWidth);
    auto *col = new QVBoxLayout(form);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(18);

    auto *schoolRow = new QHBoxLayout;
    schoolRow->addWidget(formLabel(QStringLiteral("学校"), form));
    m_school = new QComboBox(form);
    m_school->setObjectName(QStringLiteral("schoolBox"));
    m_school->setAccessibleName(QStringLiteral("学校"));
    m_school->addItem(QStringLiteral("全部"));
    m_school->setFixedHeight(34);
    Theme::setInputStyle(m_school, QStringLiteral("4px 10px"));
    schoolRow->addWidget(m_school, 1);
    col->addLayout(schoolRow);

    auto *classRow = new QHBoxLayout;
    QLabel *classLabel = formLabel(QStringLiteral("班级"), form);
    classLabel->setFixedHeight(34); // level with "全部", above a list of several rows
    classRow->addWidget(classLabel, 0, Qt::AlignTop);
    m_class = new QPushButton(QStringLiteral("全部"), form);
    m_class->setObjectName(QStringLiteral("classButton"));
    m_class->setCheckable(true);
    m_class->setChecked(true);
    m_class->setAccessibleName(QStringLiteral("全部班级"));
    m_class->setFixedSize(64, 34);
    m_class->setCursor(Qt::PointingHandCursor);
    Theme::setSecondaryButtonStyle(m_class);
    // "全部" clears the chosen classes; it cannot be unchosen by itself.
    connect(m_class, &QPushButton::clicked, this, [this] {
        // The click has already toggled the button, so it is checked again here. Each box cleared
        // below runs the itemChanged handler: with two classes ticked, clearing the first unchecks
        // this button for a moment and clearing the second checks it again.
        m_class->setChecked(true);
        for (int i = 0; i < m_classList->count(); ++i)
            m_classList->item(i)->setCheckState(Qt::Unchecked);
        showChosenStudents();
    });
    classRow->addWidget(m_class, 0, Qt::AlignTop);
    m_classList = new QListWidget(form);
    m_classList->setObjectName(QStringLiteral("classList"));
    m_classList->setAccessibleName(QStringLiteral("班级"));
    m_classList->setFlow(QListView::LeftToRight);
    m_classList->setWrapping(true);
    m_classList->setResizeMode(QListView::Adjust);
    m_classList->setSpacing(2);
    m_classList->setFixedHeight(64);
    m_classList->setSelectionMode(QAbstractItemView::SingleSelection);
    Theme::setInputStyle(m_classList, QStringLiteral("4px"));
    connect(m_classList, &QListWidget::itemChanged, this, [this] {
        // The button and the boxes exclude each other: one ticked class unchecks "全部", and
        // unticking the last one checks it again.
        bool any = false;
        for (int i = 0; i < m_classList->count(); ++i)
            any = any || m_classList->item(i)->checkState() == Qt::Checked;
        m_class->setChecked(!any);
        showChosenStudents();
    });
    // Space toggles as a click does; Enter too, so the keyboard alone can choose.
    connect(m_classList, &QListWidget::itemActivated, this, [](QListWidgetItem *item) {
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    // A click on a class's name toggles its box as a click on the box does. A press on the box
    // is the box's own (no itemPressed); a press on the name is noted and its click toggles.
    connect(m_classList, &QListWidget::itemPressed, this,
            [this](QListWidgetItem *item) { m_classList->setProperty("pressedState", int(item->checkState())); });
    connect(m_classList, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The noted state serves one click and is then cleared, so a later click on a box cannot
        // use it. If the item's state differs from the noted one, something has already toggled it
        // since the press, and toggling again would undo that.
        const QVariant pressed = m_classList->property("pressedState");
        m_classList->setProperty("pressedState", QVariant());
        if (pressed.isValid() && pressed.toInt() == int(item->checkState()))
            item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    classRow->addWidget(m_classList, 1);
    col->addLayout(classRow);

    m_listState = new QLabel(form);
    m_listState->setObjectName(QStringLiteral("reportListState"));
    m_listState->setWordWrap(true);
    Theme::setTextStyle(m_listState, 13);
    col->addWidget(m_listState);

    auto *studentRow = new QHBoxLayout;
    QLabel *studentLabel = formLabel(QStringLiteral("学生"), form);
    studentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    studentRow->addWidget(studentLabel, 0, Qt::AlignTop);
    // A view over a plain list: a project of 20,000 students fills it at once, where one
    // widget item per student held the window for a tenth of a second.
    m_studentBox = new QListView(form);
    m_studentNames = new QStringListModel(this);
    m_studentBox->setModel(m_studentNames);
    // The view then measures one item and takes its size for the rest, instead of measuring
    // thousands.
    m_studentBox->setUniformItemSizes(true);
    // Items of a QStringListModel are editable by default; without this a double click would open
    // a name for editing.
    m_studentBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_studentBox->setObjectName(QStringLiteral("studentBox"));
    m_studentBox->setAccessibleName(QStringLiteral("学生"));
    m_studentBox->setMinimumHeight(96);
    m_studentBox->setSelectionMode(QAbstractItemView::NoSelection);
    m_studentBox->setFocusPolicy(Qt::NoFocus);
    Theme::setInputStyle(m_studentBox, QStringLiteral("6px"));
    studentRow->addWidget(m_studentBox, 1);
    col->addLayout(studentRow, 1);

    // Files the teacher changed since they were downloaded stay theirs unless this is ticked.
    m_overwriteChanged = new QCheckBox(QStringLiteral("用服务器上的报告替换我修改过的文件"), form);
    m_overwriteChanged->setObjectName(QStringLiteral("overwriteChangedBox"));
    m_overwriteChanged->setAccessibleName(QStringLiteral("用服务器上的报告替换我修改过的文件"));
    m_overwriteChanged->setToolTip(
        QStringLiteral("不勾选时，本地修改过的报告保留不动，服务器上的新版另存在旁边（文件名带“新版”）"));
    Theme::setTextStyle(m_overwriteChanged, 13);

    m_start = new QPushButton(QStringLiteral("开始下载"), form);
    m_start->setObjectName(QStringLiteral("startDownloadButton"));
    m_start->setIcon(QIcon(Theme::tinted(Theme::iconDownload, 18, Qt::white)));
    m_start->setIconSize(QSize(18, 18));
    m_start->setFixedHeight(40);
    m_start->setCursor(Qt::PointingHandCursor);
    Theme::setPrimaryButtonStyle(m_start, 16, 6);
    connect(m_start, &QPushButton::clicked, this, &ScopePage::startDownload);
    auto *startRow = new QHBoxLayout;
    startRow->setSpacing(16);
    startRow->addWidget(m_overwriteChanged);
    startRow->addWidget(m_start, 1);
    col->addLayout(startRow);

    m_startReason = new QLabel(form);
    m_startReason->setObjectName(QStringLiteral("startReason"));
    m_startReason->setAccessibleName(QStringLiteral("无法开始下载的原因"));
    m_startReason->setWordWrap(true);
    m_startReason->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Theme::setTextStyle(m_startReason, 13, false, Theme::statusFailed);
    m_startReason->hide();
    col->addWidget(m_startReason);
    // Comes last because it writes to m_start and m_startReason. No list has been read yet, so the
    // reason is worked out from the scan count and an empty scope.
    updateStartState();
    return form;
}

QStringList ScopePage::headerTexts() const {
    return m_heading->texts();
}

void ScopePage::setCompletedCount(const QString &count) {
    m_completedCount = count;
    m_heading->setCompletedCount(count);
}

void ScopePage::setStudents(const QStringList &students) {
    // The row count is compared too because releaseListOnWorker empties the model and leaves
    // m_students as it was. Comparing the names alone would then skip a refill that is needed.
    if (students == m_students && m_studentNames->rowCount() == students.size())
        return; // the harvest names the students the list already shows
    m_students = students;
    m_studentNames->setStringList(students);
}

// Turns the widgets into a scope. Index 0 is "全部" and adds no school, and with no box ticked the
// classes stay empty as well. The names come from the item data, not the shown text, so a blank
// name is passed on as blank and not as its "未填写" label.
download::Scope ScopePage::scope() const {
    download::Scope chosen;
    if (m_school->currentIndex() > 0)
        chosen.schools << m_school->currentData().toString();
    for (int i = 0; i < m_classList->count(); ++i) {
        const QListWidgetItem *item = m_classList->item(i);
        if (item->checkState() == Qt::Checked)
            chosen.classes << item->data(Qt::UserRole).toString();
    }
    return chosen;
}

void ScopePage::showReportList() {
    // Clearing and refilling would fire currentIndexChanged, and with it the class and student
    // refresh, on a half-filled box. Both are called once at the end instead. The refill also puts
    // the school back to "全部".
    const QSignalBlocker quiet(m_school);
    m_school->clear();
    m_school->addItem(QStringLiteral("全部"));
    const QStringList schools = m_list->schools();
    // A single school is the whole project: only "全部" to choose.
    if (schools.size() > 1) {
        // The second argument is the raw name that scope() reads; only the shown text replaces a
        // blank one.
        for (const QString &school : schools)
            m_school->addItem(school.isEmpty() ? QStringLiteral("（未填写学校）") : school, school);
    }
    showClasses();
    showChosenStudents();
}

void ScopePage::showClasses() {
    if (!m_list)
        return;
    // Has to be read before clear() removes the ticked items. A class ticked under one school
    // stays ticked if the next school has a class of that name, and drops out of the choice
    // otherwise.
    const QStringList kept = scope().classes;
    const QSignalBlocker quiet(m_classList);
    m_classList->clear();
    const QStringList classes = m_list->classes(scope().schools);
    for (const QString &name : classes) {
        auto *item = new QListWidgetItem(name.isEmpty() ? QStringLiteral("（未填写班级）") : name, m_classList);
        item->setData(Qt::UserRole, name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(kept.contains(name) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(name);
    }
    // With signals blocked the itemChanged handler has not run, so the state of "全部" is worked out
    // here by the same rule.
    bool any = false;
    for (int i = 0; i < m_classList->count(); ++i)
        any = any || m_classList->item(i)->checkState() == Qt::Checked;
    m_class->setChecked(!any);
}

void ScopePage::updateStartState() {
    // An empty reason means the download may start. Without a list a null pointer and an empty
    // scope are passed, so this can be called at any time after the form is built. The same text
    // goes to the tooltip, the accessible description and the label under the button.
    const QString reason =
        download::nothingToStartReason(m_item.scanCount, m_list ? &*m_list : nullptr, m_list ? scope() : download::Scope{});
    m_start->setEnabled(reason.isEmpty());
    m_start->setToolTip(reason);
    m_start->setAccessibleDescription(reason);
    m_startReason->setText(reason);
    m_startReason->setVisible(!reason.isEmpty());
}

void ScopePage::showChosenStudents() {
    // Runs before the check for a list, as the start button needs its state even when there is
    // none.
    updateStartState();
    if (!m_list)
        return;
    const QList<download::ListedReport> chosen = m_list->chosen(scope());
    // The counter numbers the requests: with 3 and 4 both running, 3 finds m_studentsAsked at 4
    // and drops its names, whichever ends first.
    lexoria::detach(showStudentsOf(chosen, ++m_studentsAsked), "scope screen: students");
    // A class is a school's class: 一中 三班 and 二中 三班 are two.
    QSet<std::pair<QString, QString>> classes;
    for (const download::ListedReport &report : m_list->reports)
        classes.insert({report.schoolName.value_or(QString()), report.className});
    // Only the first number follows the choice; the total and the class count cover the whole
    // list.
    m_listState->setText(QStringLiteral("已选 %1 名学生（共 %2 名，%3 个班级）")
                             .arg(chosen.size())
                             .arg(m_list->reports.size())
                             .arg(classes.size()));
}

// The reports are taken by value so that they live in the coroutine, as the caller's list is gone
// once showChosenStudents returns.
QCoro::Task<> ScopePage::showStudentsOf(QList<download::ListedReport> chosen, int asked) {
    QPointer<ScopePage> self = this;
    auto naming = ReportHarvester::studentEntries(std::move(chosen));
    const QStringList entries = co_await naming;
    // Only the latest choice is shown: an earlier one may end later.
    if (self && asked == m_studentsAsked)
        setStudents(entries);
}

QCoro::Task<> ScopePage::loadTotalCount() {
    QPointer<ScopePage> self = this;
    const std::optional<qint64> userId = preferences::userId();
    if (!userId)
        co_return; // stays "0"
    QCoro::Task<qint64> query =
        DownloadDatabase::instance().completedCount(*userId, m_item.numericId());
    const qint64 count = co_await query;
    if (self)
        setCompletedCount(QString::number(count));
}

QCoro::Task<bool> ScopePage::showSavePathDialog() {
    // This copy of the dialog shows the screen's own folder (picks and confirmations included).
    QPointer<ScopePage> self = this;
    // The dialog calls back with a folder while it is open, so m_saveFolder can change before the
    // dialog ends. The callback holds the guarded pointer because it may outlive the page.
    QCoro::Task<bool> dialog = SaveFolderDialog::run(this, m_saveFolder, [self](const QString &folder) {
        if (self)
            self->m_saveFolder = folder;
    });
    const bool confirmed = co_await dialog;
    co_return confirmed;
}

QCoro::Task<> ScopePage::askFolderThenStart() {
    QPointer<ScopePage> self = this;
    QCoro::Task<bool> asking = showSavePathDialog();
    const bool confirmed = co_await asking;
    // startDownload asks for a folder whenever none is stored. Without the last test, a
    // confirmation that stored nothing would open the dialog again, over and over.
    if (self && confirmed && !preferences::saveFolder().isEmpty())
        startDownload();
}

void ScopePage::startDownload() {
    if (m_harvesting)
        return;
    if (preferences::saveFolder().isEmpty()) {
        lexoria::detach(askFolderThenStart(), "scope screen: save folder");
        return;
    }
    // Set before any work starts: it turns away a second press, and readReportList looks at it
    // when it ends to learn that a harvest is waiting. This is why a start during a running read
    // only has to open the dialog.
    m_harvesting = true;
    showDownloadProgressDialog();
    if (m_list)
        lexoria::detach(harvest(), "harvest");
    else if (!m_listFetch) // a failed or cancelled reading is tried again; one under way goes on
        lexoria::detach(readReportList(), "scope screen: report list");
}

QCoro::Task<> ScopePage::readReportList() {
    QPointer<ScopePage> self = this;
    // A repeated read starts clean, so the dialog does not show the refusal or the numbers of the
    // one before.
    m_listRefusal.reset();
    m_processed = 0;
    m_total = 0;
    m_listState->setText(QStringLiteral("正在读取报告列表..."));
    auto *fetch = new download::ReportListFetch(m_item.id, this, [self] { return !self.isNull(); }, this);
    m_listFetch = fetch;
    connect(fetch, &download::ReportListFetch::progress, this, [this](int received, int total) {
        m_processed = received;
        m_total = total;
        // Until a total is known the label keeps its text without numbers; the dialog is refreshed
        // either way.
        if (total > 0)
            m_listState->setText(QStringLiteral("正在读取报告列表：%1 / %2").arg(received).arg(total));
        refreshProgressDialog();
    });
    auto reading = fetch->run();
    const download::ReportListResult read = co_await reading;
    // What follows uses the page's members and widgets, so a read that outlived the page stops
    // here.
    if (!self)
        co_return;
    fetch->deleteLater();
    if (read.ok()) {
        m_list = read.value();
        showReportList();
    } else {
        m_listRefusal = read.refusal();
        m_listState->setText(read.refusal().kind == HarvestRefusal::Cancelled
                                 ? QStringLiteral("已取消读取报告列表")
                                 : QStringLiteral("报告列表读取失败：%1").arg(read.refusal().reason));
    }
    emit reportListRead(read.ok());
    // A harvest that waited for the list goes on with it, or ends with its reason.
    if (m_harvesting) {
        // If m_list is empty here, this read was refused, as a good one has just filled it;
        // m_listRefusal is therefore set. Passing it to endHarvest gives a failed list the same
        // messages and signals as a failed harvest.
        if (m_list)
            lexoria::detach(harvest(), "harvest");
        else
            endHarvest(HarvestResult::refuse(*m_listRefusal));
    }
}

QCoro::Task<> ScopePage::harvest() {
    QPointer<ScopePage> self = this;
    // The tick for changed files goes into a copy for this run; m_options stays as it was and is
    // what the history page receives.
    download::Options options = m_options;
    options.overwriteChangedFiles = m_overwriteChanged->isChecked();
    auto *job = new download::ProjectDownload(
        m_item, m_saveFolder, options, this, [self] { return !self.isNull(); }, this);
    m_job = job;
    connect(job, &download::ProjectDownload::students, this, &ScopePage::setStudents);
    // The scope is read here and not when the button was pressed, so a start that waited for the
    // list uses the choice as it stands once the list is in.
    QCoro::Task<HarvestResult> starting = job->start(download::RunMode::Detached, scope(), m_list);
    const HarvestResult result = co_await starting;
    if (!self)
        co_return;
    job->deleteLater();
    endHarvest(result);
}

void ScopePage::releaseListOnWorker() {
    QStringList names = m_studentNames->stringList();
    m_studentNames->setStringList({});
    if (m_list) {
        download::ReportList list = std::move(*m_list);
        // After the move m_list would still count as present, with its content taken. The reset
        // makes the checks for a list in the school and class handlers return early again.
        m_list.reset();
        lexoria::releaseOnWorker(std::move(list), std::move(names));
    } else {
        lexoria::releaseOnWorker(std::move(names));
    }
}

void ScopePage::endHarvest(const HarvestResult &result) {
    // Cleared before the outcome is sent, so that after a refusal the button works again. The
    // dialog is closed next, so a message does not appear behind it.
    m_harvesting = false;
    hideDownloadProgressDialog();
    if (result.ok()) {
        emit harvestFinished(HarvestOutcome::Started);
        // This screen leaves: its list and names of a large project are freed off the UI thread.
        releaseListOnWorker();
        // The run goes on by itself; the history screen follows it and this screen leaves. Built
        // at the next turn of the event loop, not in the one that ended the harvest's insert:
        // both together held the window up at large projects.
        QTimer::singleShot(0, this, [this, notice = result.value().countNotice] {
            // The timer is bound to the page and does not fire if the page is deleted first. The
            // notice is copied into the lambda because the result belongs to the caller and is
            // gone by then.
            if (Navigator *nav = Navigator::of(this)) {
                auto *history = new HistoryDownloadPage(m_item.numericId(), m_item, m_options);
                nav->replace(history);
                // A list that did not match the service's count is said where the teacher now looks.
                if (!notice.isEmpty())
                    SnackBar::show(history, notice, {.persistent = true});
            }
        });
        return;
    }
    const HarvestRefusal &refusal = result.refusal();
    // Several kinds share an outcome: Failed, NoMatch and Busy are all sent as Failed and differ
    // only in their message. There is no default branch, so a new kind without a case would end
    // with neither signal nor message.
    switch (refusal.kind) {
    case HarvestRefusal::NothingToDownload:
        emit harvestFinished(NothingToDownload);
        SnackBar::show(this, QStringLiteral("没有可下载的pdf文件！"));
        break;
    case HarvestRefusal::Failed:
        emit harvestFinished(Failed);
        SnackBar::show(this, QStringLiteral("下载失败：") + refusal.reason);
        break;
    case HarvestRefusal::NoMatch:
        emit harvestFinished(Failed);
        SnackBar::show(this, refusal.reason);
        break;
    case HarvestRefusal::Refused: // the HTTP client's own handling is all the user sees
        emit harvestFinished(Refused);
        break;
    case HarvestRefusal::Busy: // the console or another window is downloading it
        emit harvestFinished(Failed);
        SnackBar::show(this, refusal.reason);
        break;
    case HarvestRefusal::Cancelled:
        emit harvestFinished(Cancelled);
        SnackBar::show(this, QStringLiteral("已取消，没有记录任何报告"));
        break;
    case HarvestRefusal::Closed:
        emit harvestFinished(Closed);
        break;
    }
}

void ScopePage::showDownloadProgressDialog() {
    if (m_progress)
        return;
    m_progress = new HarvestProgressDialog(this);
    connect(m_progress, &QDialog::finished, m_progress, &QObject::deleteLater);
    // One button serves both stages, the list read and the harvest. The dialog is not closed here:
    // the cancelled stage returns its result, and endHarvest closes the dialog then.
    connect(m_progress, &HarvestProgressDialog::cancelRequested, this, [this] {
        if (m_listFetch)
            m_listFetch->cancel();
        if (m_job)
            m_job->cancel();
    });
    // The list read may have begun long before the dialog. If 300 of 1200 reports are in when the
    // user presses start, the dialog opens at those numbers and not at zero.
    m_progress->setProgress(m_processed, m_total);
    // Returns at once, so startDownload goes on to start the work while the dialog is up.
    m_progress->open();
    emit progressTextChanged(m_progress->text());
}

void ScopePage::refreshProgressDialog() {
    // Progress also arrives while no download was asked for, as the constructor starts the read
    // without a dialog.
    if (!m_progress)
        return;
    m_progress->setProgress(m_processed, m_total);
    emit progressTextChanged(m_progress->text());
}

void ScopePage::hideDownloadProgressDialog() {
    // Does nothing without a dialog, so endHarvest can call it whatever the state. Otherwise
    // done() emits finished, which is connected to deleteLater.
    if (m_progress)
        m_progress->done(QDialog::Accepted); // deletes itself
}
