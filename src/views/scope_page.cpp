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

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int formWidth = 500;
constexpr int labelWidth = 56;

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
    content->addWidget(buildForm(), 0, Qt::AlignHCenter);
    content->addStretch(1);

    auto *bottom = new QHBoxLayout;
    m_settings = Theme::settingsEntry(this);
    connect(m_settings, &QPushButton::clicked, this,
            [this] { lexoria::detach(showSavePathDialog(), "scope screen: save folder"); });
    bottom->addWidget(m_settings);
    bottom->addStretch(1);
    content->addLayout(bottom);
    col->addLayout(content, 1);

    lexoria::detach(loadTotalCount(), "scope screen: completed count");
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
    classRow->addWidget(formLabel(QStringLiteral("班级"), form));
    m_class = new QPushButton(QStringLiteral("全部"), form);
    m_class->setObjectName(QStringLiteral("classButton"));
    m_class->setCheckable(true);
    m_class->setChecked(true);
    m_class->setFixedSize(80, 34);
    m_class->setCursor(Qt::PointingHandCursor);
    // Always drawn as the chosen entry: it is the only one.
    Theme::setSecondaryButtonStyle(m_class);
    connect(m_class, &QPushButton::clicked, this, [this] { m_class->setChecked(true); });
    classRow->addWidget(m_class);
    classRow->addStretch(1);
    col->addLayout(classRow);

    auto *studentRow = new QHBoxLayout;
    QLabel *studentLabel = formLabel(QStringLiteral("学生"), form);
    studentLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    studentRow->addWidget(studentLabel, 0, Qt::AlignTop);
    m_studentBox = new QListWidget(form);
    m_studentBox->setObjectName(QStringLiteral("studentBox"));
    m_studentBox->setAccessibleName(QStringLiteral("学生"));
    m_studentBox->setFixedHeight(200);
    m_studentBox->setSelectionMode(QAbstractItemView::NoSelection);
    m_studentBox->setFocusPolicy(Qt::NoFocus);
    Theme::setInputStyle(m_studentBox, QStringLiteral("6px"));
    studentRow->addWidget(m_studentBox, 1);
    col->addLayout(studentRow);

    m_start = new QPushButton(QStringLiteral("开始下载"), form);
    m_start->setObjectName(QStringLiteral("startDownloadButton"));
    m_start->setIcon(QIcon(Theme::tinted(Theme::iconDownload, 18, Qt::white)));
    m_start->setIconSize(QSize(18, 18));
    m_start->setFixedHeight(40);
    m_start->setCursor(Qt::PointingHandCursor);
    Theme::setPrimaryButtonStyle(m_start, 16, 6);
    connect(m_start, &QPushButton::clicked, this, &ScopePage::startDownload);
    col->addWidget(m_start);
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
    m_students = students;
    m_studentBox->clear();
    m_studentBox->addItems(students);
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

QCoro::Task<> ScopePage::showSavePathDialog() {
    // This copy of the dialog shows the screen's own folder (picks and confirmations included).
    QPointer<ScopePage> self = this;
    QCoro::Task<bool> dialog = SaveFolderDialog::run(this, m_saveFolder, [self](const QString &folder) {
        if (self)
            self->m_saveFolder = folder;
    });
    co_await dialog;
}

void ScopePage::startDownload() {
    if (m_harvesting)
        return;
    if (preferences::saveFolder().isEmpty()) {
        lexoria::detach(showSavePathDialog(), "scope screen: save folder");
        return;
    }
    m_processed = 0;
    m_total = 0;
    setStudents({});
    lexoria::detach(harvest(), "harvest");
}

QCoro::Task<> ScopePage::harvest() {
    QPointer<ScopePage> self = this;
    m_harvesting = true;
    auto *job = new download::ProjectDownload(
        m_item, m_saveFolder, m_options, this, [self] { return !self.isNull(); }, this);
    connect(job, &download::ProjectDownload::progress, this, [this](int processed, int total) {
        m_processed = processed;
        m_total = total;
        refreshProgressDialog();
    });
    connect(job, &download::ProjectDownload::students, this, &ScopePage::setStudents);
    showDownloadProgressDialog();

    QCoro::Task<HarvestResult> starting = job->start(download::RunMode::Detached);
    const HarvestResult result = co_await starting;
    if (!self)
        co_return;
    job->deleteLater();
    m_harvesting = false;
    hideDownloadProgressDialog();
    if (result.ok()) {
        emit harvestFinished(HarvestOutcome::Started);
        // The run goes on by itself; the history screen follows it and this screen leaves.
        if (Navigator *nav = Navigator::of(this))
            nav->replace(new HistoryDownloadPage(m_item.numericId(), m_item, m_options));
        co_return;
    }
    switch (result.refusal().kind) {
    case HarvestRefusal::NothingToDownload:
        emit harvestFinished(NothingToDownload);
        SnackBar::show(this, QStringLiteral("没有可下载的pdf文件！"));
        break;
    case HarvestRefusal::Failed:
        emit harvestFinished(Failed);
        SnackBar::show(this, QStringLiteral("下载失败"));
        break;
    case HarvestRefusal::Refused: // the HTTP client's own handling is all the user sees
        emit harvestFinished(Refused);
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
    m_progress->setProgress(m_processed, m_total);
    m_progress->open();
    emit progressTextChanged(m_progress->text());
}

void ScopePage::refreshProgressDialog() {
    if (!m_progress)
        return;
    m_progress->setProgress(m_processed, m_total);
    emit progressTextChanged(m_progress->text());
}

void ScopePage::hideDownloadProgressDialog() {
    if (m_progress)
        m_progress->done(QDialog::Accepted); // deletes itself
}
