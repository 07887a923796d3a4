#pragma once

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
    explicit ScopePage(const Project &item, QWidget *parent = nullptr);
    ~ScopePage() override;

    const Project &item() const { return m_item; }
    QString saveFolder() const { return m_saveFolder; }
    QString chosenSchool() const { return m_chosenSchool; }
    QString chosenClass() const { return m_chosenClass; }
    QStringList studentList() const { return m_students; }
    QString completedCount() const { return m_completedCount; }
    bool isHarvesting() const { return m_harvesting; }

    TopBar *topBar() const { return m_topBar; }
    QComboBox *schoolBox() const { return m_school; }
    QPushButton *classButton() const { return m_class; }
    QListWidget *studentBox() const { return m_studentBox; }
    QPushButton *startButton() const { return m_start; }
    QPushButton *settingsButton() const { return m_settings; }
    // The texts of the header row: title, subject, score, "completed/scanCount".
    QStringList headerTexts() const;
    HarvestProgressDialog *progressDialog() const { return m_progress; }

    QCoro::Task<> showSavePathDialog();
    void startDownload(); // "开始下载"

signals:
    // Every redraw of the progress dialog, with its text.
    void progressTextChanged(const QString &text);
    // The harvest ended (any way but the screen's closing).
    void harvestFinished(int outcome); // a HarvestResult::Outcome

private:
    QWidget *buildHeader();
    QWidget *buildForm();
    void loadSavedPath();
    QCoro::Task<> loadTotalCount();
    QCoro::Task<> getPageReport();
    void toDownloadPage();
    void showDownloadProgressDialog();
    void refreshProgressDialog();
    void hideDownloadProgressDialog();
    void setStudents(const QStringList &students);
    void setCompletedCount(const QString &count);

    const Project m_item;
    QString m_chosenSchool = QStringLiteral("全部");
    QString m_chosenClass = QStringLiteral("全部");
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
