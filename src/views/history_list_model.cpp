/*
 * Loads one project's download records page by page from DownloadDatabase, in coroutines that may
 * overlap. A load that queries by the filters copies filters() before it waits and compares
 * afterwards, so an answer for a former search, status, class, size or order is dropped. The
 * change methods store the new value first and then load page 1. Without a search the rows come
 * from getDownloadListByStatus and the totals from loadPage; with one, getDownloadsByName fetches
 * both and publishes them together.
 */
#include "views/history_list_model.h"

#include "core/utils/pagination.h"

#include <QPointer>

HistoryListModel::HistoryListModel(qint64 projectId, qint64 userId, QObject *parent, int pageSize, Order order)
    : QObject(parent), m_projectId(projectId), m_userId(userId), m_pageSize(qMax(1, pageSize)), m_order(order) {}

DownloadDatabase::RecordQuery HistoryListModel::queryFor(const QString &search) const {
    return {downloadStatusFilter(m_statusFilter), search, m_classFilter, m_order};
}

DownloadDatabase::RecordQuery HistoryListModel::query() const {
    return queryFor(m_searchName);
}

QCoro::Task<> HistoryListModel::refreshDownloadList(int page) {
    if (m_searchName.isEmpty()) {
        QCoro::Task<> loading = loadRowsAndTotals(page);
        co_await loading;
        co_return;
    }
    // getDownloadsByName takes no page and reads m_currentPage, so the page is set before the
    // search starts.
    m_currentPage = page;
    QCoro::Task<> search = getDownloadsByName(m_searchName);
    co_await search;
}

QCoro::Task<> HistoryListModel::getDownloadListByStatus(int page) {
    QPointer<HistoryListModel> self = this;
    m_loading = true;
    const Filters asked = filters();
    // queryFor({}) leaves the name out even when a search is in force. Pages count from 1 here and
    // from 0 in recordPage, so page 3 is asked for as 2.
    QCoro::Task<QList<DownloadRecord>> query =
        DownloadDatabase::instance().recordPage(m_userId, m_projectId, queryFor({}), page - 1, m_pageSize);
    QList<DownloadRecord> rows = co_await query;
    if (!self || filters() != asked)
        co_return;
    m_currentPage = page;
    m_rows = std::move(rows);
    ++m_rowsVersion;
    m_loading = false;
    emit changed();
}

QCoro::Task<> HistoryListModel::loadPage() {
    QPointer<HistoryListModel> self = this;
    DownloadDatabase &db = DownloadDatabase::instance();
    const QString name = m_searchName.trimmed();
    const Filters asked = filters();
    QCoro::Task<qint64> count = db.countRecords(m_userId, m_projectId, queryFor(name));
    const qint64 total = co_await count;
    if (!self || filters() != asked)
        co_return;
    m_total = total;
    m_pageCount = pagination::pageCount(total, m_pageSize);
    QCoro::Task<qint64> completed = db.completedCount(m_userId, m_projectId);
    const qint64 completedCount = co_await completed;
    // The completed count is asked for by user and project alone, so a filter changed during this
    // wait does not make it stale; only the model's life is tested.
    if (!self)
        co_return;
    m_completedCount = QString::number(completedCount);
}

QCoro::Task<> HistoryListModel::getDownloadsByName(QString name) {
    QPointer<HistoryListModel> self = this;
    // name is the coroutine's own copy, so a caller may pass m_searchName itself although that is
    // cleared or set again below.
    name = name.trimmed();
    if (name.isEmpty()) {
        m_currentPage = 1;
        m_searchName.clear();
        // Totals come first here because loadPage emits nothing: the changed() sent with the rows
        // then shows both at once.
        QCoro::Task<> totals = loadPage();
        co_await totals;
        if (!self)
            co_return;
        QCoro::Task<> rows = getDownloadListByStatus(1);
        co_await rows;
        co_return;
    }
    m_loading = true;
    // The search is in force from here: a reload meanwhile searches too, and a search that
    // lands after this one ended or was replaced cannot bring its name back.
    m_searchName = name;
    const Filters asked = filters();
    DownloadDatabase &db = DownloadDatabase::instance();
    QCoro::Task<qint64> count = db.countRecords(m_userId, m_projectId, queryFor(name));
    const qint64 total = co_await count;
    if (!self || filters() != asked)
        co_return;
    // The total waits in a local until the rows are in too, so both change together. m_currentPage
    // is read only now, so a page chosen during the count is the one loaded.
    QCoro::Task<QList<DownloadRecord>> query =
        db.recordPage(m_userId, m_projectId, queryFor(name), m_currentPage - 1, m_pageSize);
    QList<DownloadRecord> rows = co_await query;
    if (!self || filters() != asked)
        co_return;
    m_total = total;
    m_pageCount = pagination::pageCount(total, m_pageSize);
    m_rows = std::move(rows);
    ++m_rowsVersion;
    m_loading = false;
    emit changed();
}

QCoro::Task<> HistoryListModel::changePage(int page) {
    m_currentPage = page;
    if (!m_searchName.trimmed().isEmpty()) {
        QCoro::Task<> search = getDownloadsByName(m_searchName);
        co_await search;
        co_return;
    }
    QCoro::Task<> loading = loadRowsAndTotals(page);
    co_await loading;
}

QCoro::Task<> HistoryListModel::loadRowsAndTotals(int page) {
    QPointer<HistoryListModel> self = this;
    QCoro::Task<> rows = getDownloadListByStatus(page);
    co_await rows;
    if (!self)
        co_return;
    QCoro::Task<> totals = loadPage();
    co_await totals;
}

QCoro::Task<> HistoryListModel::searchDownloads(QString typedName) {
    // Set before the search, which would otherwise open the new name on the page last shown, such
    // as page 4 of a list that has one.
    m_currentPage = 1;
    QCoro::Task<> search = getDownloadsByName(std::move(typedName));
    co_await search;
}

QCoro::Task<> HistoryListModel::changeStatus(std::optional<int> status, QString typedName) {
    if (status == m_statusFilter)
        co_return;
    m_statusFilter = status;
    m_currentPage = 1;
    emit changed();
    QCoro::Task<> search = getDownloadsByName(std::move(typedName));
    co_await search;
}

QCoro::Task<> HistoryListModel::changeClass(std::optional<DownloadDatabase::ClassKey> inClass) {
    if (inClass == m_classFilter)
        co_return;
    m_classFilter = std::move(inClass);
    emit changed();
    QCoro::Task<> loading = refreshDownloadList(1);
    co_await loading;
}

QCoro::Task<> HistoryListModel::changePageSize(int rows) {
    // Limited before the comparison: asking for 0 rows when the size is already 1 is no change and
    // loads nothing.
    rows = qMax(1, rows);
    if (rows == m_pageSize)
        co_return;
    m_pageSize = rows;
    emit changed();
    QCoro::Task<> loading = refreshDownloadList(1);
    co_await loading;
}

QCoro::Task<> HistoryListModel::changeOrder(Order order) {
    if (order == m_order)
        co_return;
    m_order = order;
    emit changed();
    QCoro::Task<> loading = refreshDownloadList(1);
    co_await loading;
}
