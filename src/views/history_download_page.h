#pragma once

#include "core/download/download_options.h"
#include "models/project.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <tuple>

class ClassOverview;
class QCheckBox;
class DownloadRecordRow;
class HistoryListModel;
class HistoryPageBar;
class ProjectHeading;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class TopBar;

// The download history of one project for the signed-in teacher: six records a page (or 20 or
// 50, remembered), newest first or by class (remembered), a status filter, a search by name or
// student number, a reload every ten seconds, re-download, export and opening a record's file.
// How each run ends is said in a line docked below the list. The loading rules live in
// HistoryListModel; this screen draws it.
class HistoryDownloadPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultReloadIntervalMs = 10000;
    // Tests shorten the reload of screens made afterwards; 0 restores the default.
    static void setReloadIntervalForTesting(int milliseconds);
    // The longest a landed record write waits before the page shows it; writes landing
    // meanwhile share one reload.
    static constexpr int followDelayMs = 250;

    HistoryDownloadPage(qint64 projectId, const Project &item, download::Options options = {},
                        QWidget *parent = nullptr);

    qint64 projectId() const { return m_projectId; }
    const Project &item() const { return m_item; }
    HistoryListModel *model() const { return m_model; }

    TopBar *topBar() const { return m_topBar; }
    QComboBox *statusBox() const { return m_statusBox; }
    QLineEdit *nameField() const { return m_nameField; }
    QPushButton *searchButton() const { return m_search; }
    QPushButton *restartButton() const { return m_restart; }
    QPushButton *exportButton() const { return m_export; }
    QComboBox *pageSizeBox() const { return m_pageSizeBox; } // "每页 6 条", 20, 50
    QComboBox *orderBox() const { return m_orderBox; }       // "按时间", "按班级和学号"
    // "下载完成：成功 N，失败 M，无法下载 K" after a run or a retry; hidden before.
    QLabel *endLine() const { return m_endLine; }
    // Who the record under the pointer is, and its whole reason.
    QLabel *detailsLine() const { return m_details; }
    // The records span several schools: the list has a 学校 column.
    bool showsSchools() const { return m_withSchool; }
    // "停止下载" while the project's run (or its harvest) is under way, "继续下载" while
    // records wait with no run; hidden otherwise.
    QPushButton *runButton() const { return m_runButton; }
    // The run's progress, or how the last run ended ("已停止：…", "下载中断：…").
    QLabel *runStateText() const { return m_runState; }
    // "继续下载": fresh links where they are old, then the pending run.
    QCoro::Task<> continueDownload();
    HistoryPageBar *pageBar() const { return m_pageBar; }
    QTimer &listTimer() { return m_listTimer; }
    QList<DownloadRecordRow *> recordRows() const { return m_rows; }
    // "暂无记录", shown when the loaded page holds no record.
    QLabel *emptyText() const { return m_emptyText; }
    bool isShowingLoadingView() const;
    // Title, subject, score, "completed/scanCount" of the heading, as shown.
    QStringList headingTexts() const;

    QCoro::Task<> restartDownload();
    QCoro::Task<> exportExcel();
    QCoro::Task<> openFile(QString path);
    // A completed record's PDF in its default program.
    void openPdf(const QString &path);
    // Reads the project's counts into the end line and shows it.
    QCoro::Task<> showEndCounts();
    // The page shown, again (the run's writes, the ten-second reload), drawn when it is in.
    QCoro::Task<> reloadShownPage();
    // Reads the per-class counts into the overview.
    QCoro::Task<> loadClassCounts();
    QPushButton *classOverviewToggle() const { return m_classToggle; }
    ClassOverview *classOverview() const { return m_classOverview; }
    // "打印本班": the class the overview narrows the list to, merged into one PDF beside its
    // folder (merge::mergeClasses on worker threads), then sent to the system's printing
    // (platform::printFile); the message says how, and offers the file and its folder.
    QCoro::Task<> printClass();
    QPushButton *printClassButton() const { return m_printClass; }
    // Every student starts on a new sheet when printed two-sided.
    QCheckBox *newSheetBox() const { return m_newSheet; }

    // Redraws from the model (a state change, or the clock's tick).
    void render();

signals:
    void restartFinished();
    void exportFinished();
    void printFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildLoadingView();
    QWidget *buildRecordBlock();
    QWidget *buildToolRow();
    void rebuildRows();
    void updateRowHeights();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setRestarting(bool restarting);
    void setExporting(bool exporting);
    void setPrinting(bool printing);
    void showMessage(const QString &text); // a snack bar over this screen
    QWidget *buildRunRow();
    // Reads how many records wait and redraws the run row from download::Runs.
    QCoro::Task<> refreshRunState();
    void renderRunState();

    const qint64 m_projectId;
    const Project m_item;
    const download::Options m_options;
    qint64 m_userId = 0;
    QString m_userName;
    HistoryListModel *m_model;
    bool m_restarting = false;
    bool m_exporting = false;
    bool m_printing = false;
    quint64 m_shownRowsVersion = ~quint64(0);
    std::tuple<qint64, int, int> m_shownBar{-1, -1, -1};

    TopBar *m_topBar;
    QTimer m_listTimer;
    QTimer m_followTimer;
    QWidget *m_loadingView = nullptr;
    QWidget *m_recordBlock = nullptr;
    ProjectHeading *m_heading = nullptr;
    QWidget *m_columnHeader = nullptr;
    QWidget *m_schoolColumnHeader = nullptr; // the same with 学校
    QScrollArea *m_scroll = nullptr;
    bool m_withSchool = false;
    QComboBox *m_pageSizeBox = nullptr;
    QComboBox *m_orderBox = nullptr;
    QLabel *m_endLine = nullptr;
    QLabel *m_details = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QList<DownloadRecordRow *> m_rows;
    QLabel *m_emptyText = nullptr;
    QComboBox *m_statusBox = nullptr;
    QLineEdit *m_nameField = nullptr;
    QPushButton *m_search = nullptr;
    QPushButton *m_restart = nullptr;
    QPushButton *m_export = nullptr;
    HistoryPageBar *m_pageBar = nullptr;
    QPushButton *m_classToggle = nullptr;
    ClassOverview *m_classOverview = nullptr;
    QPushButton *m_printClass = nullptr;
    QCheckBox *m_newSheet = nullptr;
    QLabel *m_runState = nullptr;
    QPushButton *m_runButton = nullptr;
    qint64 m_waitingRecords = 0; // pending records, as last read
    bool m_continuing = false;
};
