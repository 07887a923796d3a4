#pragma once

#include "core/download/download_options.h"
#include "models/project.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <optional>

class HomePageBar;
class ProjectRow;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class TopBar;

// "/home": the teacher's projects, six to a page.
class HomePage : public QWidget {
    Q_OBJECT
public:
    enum class ListView { Loading, Empty, Failed, Rows };

    explicit HomePage(download::Options options = {}, QWidget *parent = nullptr);

    // Loads a page; the current one again.
    QCoro::Task<> getProjectList(int page);
    QCoro::Task<> onRefresh();
    // Open the scope and history screens of a project on top of this one.
    QCoro::Task<> goToReport(Project item);
    QCoro::Task<> gotoHistoryDownloadPage(Project item);
    QCoro::Task<> showSavePathDialog();
    QCoro::Task<> showLogoutDialog();

    int currentPage() const { return m_currentPage; }
    qint64 total() const { return m_total; }
    const QList<Project> &items() const { return m_items; }
    QString saveFolder() const { return m_saveFolder; }
    ListView listView() const;
    QList<ProjectRow *> rows() const { return m_rows; }
    TopBar *topBar() const { return m_topBar; }
    HomePageBar *pageBar() const { return m_bar; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QPushButton *retryButton() const { return m_retry; }
    QPushButton *networkSettingsEntry() const { return m_networkSettings; }
    // Loads started and not yet finished.
    int loadsInFlight() const { return m_loadsInFlight; }

signals:
    // After every finished load, successful or not.
    void loadFinished();
    // After the completed counts of the shown rows were renewed.
    void countsRefreshed();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const download::Options m_options;
    QWidget *buildList();
    void showPage(int page, qint64 total, QList<Project> items);
    // The project's run on its row: progress, or how it ended by a fault or a stop.
    void showRunOf(ProjectRow *row);
    void showRunOfProject(qint64 projectId);
    void updateListView();
    QCoro::Task<> refreshCounts();

    TopBar *m_topBar;
    HomePageBar *m_bar;
    QStackedWidget *m_listArea = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_emptyView = nullptr;
    QWidget *m_failedView = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QLabel *m_failureLabel = nullptr;
    QPushButton *m_retry = nullptr;
    QPushButton *m_networkSettings = nullptr;
    QList<ProjectRow *> m_rows;
    // The row button the teacher was on ("下载" or "下载详情" of a project): a reload makes
    // the rows again, and the focus goes back to the same project's button, not elsewhere.
    struct RowFocus {
        qint64 projectId = 0;
        bool folder = false;
    };
    std::optional<RowFocus> m_rowFocus; // the project whose screen is open above this one
    std::optional<RowFocus> focusedRow() const;
    void focusRow(const std::optional<RowFocus> &focus);

    int m_currentPage = 1;
    qint64 m_total = 0;
    QList<Project> m_items;
    QString m_userName;
    std::optional<qint64> m_userId;
    QString m_saveFolder;
    int m_loadsInFlight = 0;
    bool m_loadedOnce = false;
    QString m_failure;
    bool m_countsInFlight = false;
    QTimer m_countsFollowTimer;
    bool m_firstShown = false;
    int m_dragStartY = -1;
    bool m_dragArmed = false;
};
