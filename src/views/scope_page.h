#pragma once

#include "core/download/download_options.h"
#include "core/download/report_harvester.h"
#include "models/project.h"
#include "views/harvest_progress_dialog.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class ProjectHeading;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class TopBar;

// The scope selection screen of one project: its figures, the scope choices "学校" and
// "班级" (only "全部"), the student list and "开始下载", which harvests the project's reports
// and, when there are PDFs, starts their download and makes way for the history screen.
class ScopePage : public QWidget {
    Q_OBJECT
public:
    // How a harvest ended, for the harvestFinished signal (tests and the screenshots follow it).
    enum HarvestOutcome { Started, NothingToDownload, Failed, Refused, Closed };

    explicit ScopePage(const Project &item, download::Options options = {}, QWidget *parent = nullptr);
    ~ScopePage() override;

    const Project &item() const { return m_item; }
    QString saveFolder() const { return m_saveFolder; }
    QStringList studentList() const { return m_students; }
    QString completedCount() const { return m_completedCount; }

    TopBar *topBar() const { return m_topBar; }
    QComboBox *schoolBox() const { return m_school; }
    QPushButton *classButton() const { return m_class; }
    QListWidget *studentBox() const { return m_studentBox; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *settingsButton() const { return m_settings; }
    // The texts of the header row: title, subject, score, "completed/scanCount".
    QStringList headerTexts() const;

    QCoro::Task<> showSavePathDialog();
    void startDownload(); // "开始下载"

signals:
    // Every redraw of the progress dialog, with its text.
    void progressTextChanged(const QString &text);
    // The harvest ended (any way but the screen's closing).
    void harvestFinished(int outcome); // a HarvestOutcome

private:
    QWidget *buildHeader();
    QWidget *buildForm();
    QCoro::Task<> loadTotalCount();
    QCoro::Task<> harvest();
    void showDownloadProgressDialog();
    void refreshProgressDialog();
    void hideDownloadProgressDialog();
    void setStudents(const QStringList &students);
    void setCompletedCount(const QString &count);

    const Project m_item;
    const download::Options m_options;
    QStringList m_students;
    QString m_saveFolder;
    QString m_userName;
    QString m_completedCount = QStringLiteral("0");

    // Harvest members, reset by "开始下载".
    int m_processed = 0;
    int m_total = 0;
    bool m_harvesting = false;
    QPointer<HarvestProgressDialog> m_progress;

    TopBar *m_topBar;
    ProjectHeading *m_heading = nullptr;
    QComboBox *m_school = nullptr;
    QPushButton *m_class = nullptr;
    QListWidget *m_studentBox = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_settings = nullptr;
};
