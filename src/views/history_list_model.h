#pragma once

#include "core/storage/download_database.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// What the history screen lists: one project's download records of one user, six to a page
// (or 20, or 50), newest first (or by school, class and student number), with a status filter
// and a search by name or student number, and the loads that fill it. The screen owns it and
// draws from it; it holds no widgets, so the loading rules are tested on their own.
//
// The search, the status filter and the class are in force from the moment they are asked
// for. Loads may overlap (the ten-second reload, the page bar, the search, the filter); each
// replaces what it loaded when it completes, so the last completion wins, unless one of those
// three changed while it ran: its answer is then for a list no longer asked for and is
// dropped. Every load tests after each wait that the model still exists. A failing query is
// not caught: its error reaches the caller and the rows stay as they were.
class HistoryListModel : public QObject {
    Q_OBJECT
public:
    using Order = DownloadDatabase::RecordOrder;

    // Rows a page and order start as given (the screen passes the stored preferences).
    HistoryListModel(qint64 projectId, qint64 userId, QObject *parent = nullptr,
                     int pageSize = DownloadDatabase::pageSize, Order order = Order::Newest);

    qint64 projectId() const { return m_projectId; }
    qint64 userId() const { return m_userId; }

    const QList<DownloadRecord> &rows() const { return m_rows; }
    bool isLoading() const { return m_loading; }
    int pageCount() const { return m_pageCount; }
    int currentPage() const { return m_currentPage; }
    qint64 total() const { return m_total; }
    QString completedCount() const { return m_completedCount; }
    QString searchName() const { return m_searchName; }
    std::optional<int> statusFilter() const { return m_statusFilter; }
    int pageSize() const { return m_pageSize; }
    Order order() const { return m_order; }
    // The list as it is asked for now (the export of the screen follows its order and class).
    DownloadDatabase::RecordQuery query() const;
    // The class folder the list is narrowed to (the per-class overview), or none.
    const std::optional<DownloadDatabase::ClassKey> &classFilter() const { return m_classFilter; }
    // Grows whenever the rows are replaced, so the screen rebuilds them only then.
    quint64 rowsVersion() const { return m_rowsVersion; }

    // The page again, through the active search when there is one.
    QCoro::Task<> refreshDownloadList(int page);
    // The rows of page without a name search.
    QCoro::Task<> getDownloadListByStatus(int page);
    // The totals and the completed count, without a repaint of their own.
    QCoro::Task<> loadPage();
    // A name search (trimmed); an empty name ends the search.
    QCoro::Task<> getDownloadsByName(QString name);
    // For the page bar and the ten-second reload; keeps the last search name.
    QCoro::Task<> changePage(int page);
    // Page 1 of the typed name.
    QCoro::Task<> searchDownloads(QString typedName);
    // Nothing when status is already the filter; else page 1 of the typed name.
    QCoro::Task<> changeStatus(std::optional<int> status, QString typedName);
    // Nothing when inClass is already the narrowing; else page 1 of it, with the last search.
    QCoro::Task<> changeClass(std::optional<DownloadDatabase::ClassKey> inClass);
    // Nothing when unchanged; else page 1 with the new rows a page or order, the last search kept.
    QCoro::Task<> changePageSize(int rows);
    QCoro::Task<> changeOrder(Order order);

signals:
    // "One state change": the screen redraws now. Changes made without it (the loading flag
    // of a reload, the totals of loadPage) show at the screen's next redraw.
    void changed();

private:
    // What a load was asked for; compared when it lands.
    struct Filters {
        QString searchName;
        std::optional<int> status;
        std::optional<DownloadDatabase::ClassKey> inClass;
        int pageSize = 0;
        Order order = Order::Newest;
        bool operator==(const Filters &) const = default;
    };
    Filters filters() const { return {m_searchName, m_statusFilter, m_classFilter, m_pageSize, m_order}; }
    DownloadDatabase::RecordQuery queryFor(const QString &search) const;

    // The rows of page, then the totals (no name search).
    QCoro::Task<> loadRowsAndTotals(int page);

    const qint64 m_projectId;
    const qint64 m_userId;

    QList<DownloadRecord> m_rows;
    bool m_loading = true;
    int m_pageCount = 0;
    int m_currentPage = 1;
    qint64 m_total = 0;
    QString m_completedCount = QStringLiteral("0");
    QString m_searchName;
    std::optional<int> m_statusFilter;
    std::optional<DownloadDatabase::ClassKey> m_classFilter;
    int m_pageSize;
    Order m_order;
    quint64 m_rowsVersion = 0;
};
