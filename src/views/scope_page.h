#pragma once

#include "core/download/download_options.h"
#include "core/download/report_harvester.h"
#include "core/download/report_list.h"
#include "models/project.h"
#include "views/harvest_progress_dialog.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace download {
class ProjectDownload;
}
class ProjectHeading;
class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QListWidget;
class QStringListModel;
class QPushButton;
class TopBar;

// The scope selection screen of one project: its figures, the scope choices "学校" and
// "班级", the chosen students and "开始下载". The screen reads the project's report list as
// it opens (progress below the classes), so the teacher can pick one or more classes (and a
// school where there are several); "全部" stays the default. "开始下载" records the chosen
// reports from that same list (read again only if reading failed) and, when there are PDFs,
// starts their download and makes way for the history screen.
class ScopePage : public QWidget {
    Q_OBJECT
public:
    // How a harvest ended, for the harvestFinished signal (tests and the screenshots follow it).
    enum HarvestOutcome { Started, NothingToDownload, Failed, Refused, Closed, Cancelled };

    explicit ScopePage(const Project &item, download::Options options = {}, QWidget *parent = nullptr);
    ~ScopePage() override;

    const Project &item() const { return m_item; }
    QString saveFolder() const { return m_saveFolder; }
    QStringList studentList() const { return m_students; }
    QString completedCount() const { return m_completedCount; }

    TopBar *topBar() const { return m_topBar; }
    QComboBox *schoolBox() const { return m_school; }
    QPushButton *classButton() const { return m_class; } // "全部"
    QListWidget *classList() const { return m_classList; } // one checkable entry per class
    QLabel *listStateLabel() const { return m_listState; }
    // The report list once read; empty while reading or after a failure.
    const std::optional<download::ReportList> &reportList() const { return m_list; }
    download::Scope scope() const;
    QListView *studentBox() const { return m_studentBox; } // one row per student, model()
    QPushButton *startButton() const { return m_start; }
    // Why "开始下载" is disabled (hidden while it is enabled).
    QLabel *startReasonLabel() const { return m_startReason; }
    QCheckBox *overwriteChangedBox() const { return m_overwriteChanged; }
    QPushButton *settingsButton() const { return m_settings; }
    // The texts of the header row: title, subject, score, "completed/scanCount".
    QStringList headerTexts() const;

    // "系统设置": true after "确定".
    QCoro::Task<bool> showSavePathDialog();
    void startDownload(); // "开始下载"

signals:
    // Every redraw of the progress dialog, with its text.
    void progressTextChanged(const QString &text);
    // The harvest ended (any way but the screen's closing).
    void harvestFinished(int outcome); // a HarvestOutcome
    // The report list was read (ok) or could not be (the reason is on the screen).
    void reportListRead(bool ok);

private:
    QWidget *buildHeader();
    QWidget *buildForm();
    QCoro::Task<> loadTotalCount();
    // The first "开始下载" without a stored folder: the folder is asked for, and "确定" goes on
    // to download.
    QCoro::Task<> askFolderThenStart();
    // Records the chosen reports of the list read and starts their download.
    QCoro::Task<> harvest();
    // Reads the report list; the result lands in m_list (or m_listRefusal). A harvest waiting
    // for the list goes on at its end.
    QCoro::Task<> readReportList();
    void endHarvest(const HarvestResult &result);
    void showReportList();
    void releaseListOnWorker();
    void showClasses();
    void showChosenStudents();
    // "开始下载" is enabled only when there is something to download, with the reason beside it
    // when not.
    void updateStartState();
    void showDownloadProgressDialog();
    void refreshProgressDialog();
    void hideDownloadProgressDialog();
    void setStudents(const QStringList &students);
    QCoro::Task<> showStudentsOf(QList<download::ListedReport> chosen, int asked);
    void setCompletedCount(const QString &count);

    const Project m_item;
    const download::Options m_options;
    QStringList m_students;
    int m_studentsAsked = 0; // the latest showStudentsOf() call
    QString m_saveFolder;
    QString m_userName;
    QString m_completedCount = QStringLiteral("0");

    // Harvest members, reset by "开始下载".
    int m_processed = 0;
    int m_total = 0;
    bool m_harvesting = false;
    QPointer<HarvestProgressDialog> m_progress;

    // The report list, read once for the choices and the harvest.
    std::optional<download::ReportList> m_list;
    QPointer<download::ReportListFetch> m_listFetch; // while reading
    std::optional<HarvestRefusal> m_listRefusal;
    QPointer<download::ProjectDownload> m_job; // while recording

    TopBar *m_topBar;
    ProjectHeading *m_heading = nullptr;
    QComboBox *m_school = nullptr;
    QPushButton *m_class = nullptr;
    QListWidget *m_classList = nullptr;
    QLabel *m_listState = nullptr;
    QListView *m_studentBox = nullptr;
    QStringListModel *m_studentNames = nullptr;
    QCheckBox *m_overwriteChanged = nullptr;
    QPushButton *m_start = nullptr;
    QLabel *m_startReason = nullptr;
    QPushButton *m_settings = nullptr;
};
