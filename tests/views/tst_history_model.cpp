// The loading rules of the history list on a real SQLite file: pages, totals, the status
// filter, the name search and which name the page bar and the reload keep using.

#include "views/history_list_model.h"
#include "views_test_util.h"

#include <QSignalSpy>
#include <QtTest>

using namespace viewstest;

namespace {
constexpr qint64 kUser = 77;

QStringList names(const QList<DownloadRecord> &rows) {
    QStringList out;
    for (const DownloadRecord &row : rows)
        out << row.studentName;
    out.sort();
    return out;
}
} // namespace

class TestHistoryModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void firstLoad();
    void typedNameIsNotTheSearch();
    void sameStatusDoesNothing();
    void pageBeyondThePageCount();
    void nameSearch_data();
    void nameSearch();
    void rowsAPageAndOrder();
    void searchByStudentNumber();
    void loadOverlappedByAChange_data();
    void loadOverlappedByAChange();
};

void TestHistoryModel::initTestCase() {
    DownloadDatabase::prepareEngine();
    QVERIFY(freshDatabase(QStringLiteral("history_model")));
    // Project 1: 8 张三 (3 completed), 4 李四 (all downloading).
    QVERIFY(insertRecords(kUser, 1, 1000, 12, [](int i) {
        Record r;
        r.studentName = i < 8 ? QStringLiteral("张三") : QStringLiteral("李四");
        r.status = i < 3 ? 1 : 0;
        return r;
    }));
    // Another user's record of the same project stays out of every list.
    QVERIFY(insertRecords(kUser + 1, 1, 5000, 1, [](int) {
        return Record{1, QStringLiteral("张三"), {}, {}};
    }));
    // Project 2: names with the characters LIKE treats specially, and near misses.
    const QStringList special = {
        QStringLiteral("100%满分"),    QStringLiteral("100满分"),
        QStringLiteral("a_b"),         QStringLiteral("axb"),
        QStringLiteral("O'Brien"),     QStringLiteral("say \"hi\""),
        QStringLiteral("back\\slash"), QString(500, QChar(0x6587)) + QStringLiteral("尾")};
    QVERIFY(insertRecords(kUser, 2, 2000, int(special.size()), [special](int i) {
        return Record{0, special.at(i), {}, {}};
    }));
}

void TestHistoryModel::firstLoad() {
    HistoryListModel model(1, kUser);
    QVERIFY(model.isLoading()); // the loading view shows from the start
    QSignalSpy changed(&model, &HistoryListModel::changed);
    QCOMPARE(uitest::run(model.refreshDownloadList(1)), QString());
    QVERIFY(!model.isLoading());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.rows().size(), 6);
    QCOMPARE(model.total(), 12);
    QCOMPARE(model.pageCount(), 2);
    QCOMPARE(model.completedCount(), QStringLiteral("3"));

    QCOMPARE(uitest::run(model.changePage(2)), QString());
    QCOMPARE(model.currentPage(), 2);
    QCOMPARE(model.rows().size(), 6);

    HistoryListModel nobody(1, 0); // no "uId": every list empty, every count 0
    QCOMPARE(uitest::run(nobody.refreshDownloadList(1)), QString());
    QVERIFY(nobody.rows().isEmpty());
    QCOMPARE(nobody.total(), 0);
    QCOMPARE(nobody.pageCount(), 0);
    QCOMPARE(nobody.completedCount(), QStringLiteral("0"));
}

void TestHistoryModel::typedNameIsNotTheSearch() {
    HistoryListModel model(1, kUser);
    QCOMPARE(uitest::run(model.refreshDownloadList(1)), QString());
    QCOMPARE(uitest::run(model.searchDownloads(QStringLiteral("  张三 "))), QString());
    QCOMPARE(model.searchName(), QStringLiteral("张三"));
    QCOMPARE(model.total(), 8);
    QCOMPARE(model.pageCount(), 2);

    // The page bar and the reload use the last search, whatever the field holds meanwhile.
    QCOMPARE(uitest::run(model.changePage(2)), QString());
    QCOMPARE(model.rows().size(), 2);
    QCOMPARE(names(model.rows()), QStringList(2, QStringLiteral("张三")));
    QCOMPARE(uitest::run(model.changePage(model.currentPage())), QString());
    QCOMPARE(model.currentPage(), 2);
    QCOMPARE(model.total(), 8);

    // The filter uses the typed text, from page 1.
    QCOMPARE(uitest::run(model.changeStatus(0, QStringLiteral("李四"))), QString());
    QCOMPARE(model.searchName(), QStringLiteral("李四"));
    QCOMPARE(model.currentPage(), 1);
    QCOMPARE(model.total(), 4);
    QCOMPARE(names(model.rows()), QStringList(4, QStringLiteral("李四")));

    // While a search is active the completed count is not renewed; once it ends it is.
    const QString before = model.completedCount();
    QVERIFY(insertRecords(kUser, 1, 1100, 1, [](int) { return Record{1, QStringLiteral("王五"), {}, {}}; }));
    QCOMPARE(uitest::run(model.changePage(1)), QString());
    QCOMPARE(model.completedCount(), before);

    // An empty search ends it: page 1 of all records of the filter.
    QCOMPARE(uitest::run(model.searchDownloads(QStringLiteral("   "))), QString());
    QCOMPARE(model.searchName(), QString());
    QCOMPARE(model.currentPage(), 1);
    QCOMPARE(model.total(), 9); // status 0: 5 张三 + 4 李四
    QCOMPARE(model.completedCount(), QString::number(before.toInt() + 1));
    QVERIFY(value(DownloadDatabase::instance().updateStatus(1100, DownloadStatus::Downloading)));
}

void TestHistoryModel::sameStatusDoesNothing() {
    HistoryListModel model(1, kUser);
    QCOMPARE(uitest::run(model.refreshDownloadList(1)), QString());
    QCOMPARE(uitest::run(model.changeStatus(1, QString())), QString());
    QCOMPARE(model.statusFilter(), std::optional<int>(1));
    const quint64 version = model.rowsVersion();
    QSignalSpy changed(&model, &HistoryListModel::changed);
    QCOMPARE(uitest::run(model.changeStatus(1, QStringLiteral("李四"))), QString());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(model.rowsVersion(), version);
    QCOMPARE(model.searchName(), QString());
    QCOMPARE(uitest::run(model.changeStatus(std::nullopt, QString())), QString());
    QCOMPARE(model.statusFilter(), std::nullopt);
    QVERIFY(changed.count() >= 1);
}

void TestHistoryModel::pageBeyondThePageCount() {
    HistoryListModel model(1, kUser);
    QCOMPARE(uitest::run(model.changeStatus(0, QString())), QString());
    QCOMPARE(model.pageCount(), 2);
    QCOMPARE(uitest::run(model.changePage(3)), QString());
    QCOMPARE(model.currentPage(), 3);
    QVERIFY(model.rows().isEmpty());
    QCOMPARE(model.pageCount(), 2);
}

void TestHistoryModel::nameSearch_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    // % and _ keep their LIKE meaning (any run, any one character): the search has always
    // matched that way, and the query stays well-formed.
    const QStringList all = {
        QStringLiteral("100%满分"),    QStringLiteral("100满分"),
        QStringLiteral("a_b"),         QStringLiteral("axb"),
        QStringLiteral("O'Brien"),     QStringLiteral("say \"hi\""),
        QStringLiteral("back\\slash"), QString(500, QChar(0x6587)) + QStringLiteral("尾")};
    QStringList sorted = all;
    sorted.sort();
    QTest::newRow("percent") << QStringLiteral("100%满")
                             << QStringList{QStringLiteral("100%满分"), QStringLiteral("100满分")};
    QTest::newRow("percent alone") << QStringLiteral("%") << sorted;
    QTest::newRow("underscore") << QStringLiteral("a_b")
                                << QStringList{QStringLiteral("a_b"), QStringLiteral("axb")};
    QTest::newRow("apostrophe") << QStringLiteral("O'B") << QStringList{QStringLiteral("O'Brien")};
    QTest::newRow("double quote") << QStringLiteral("\"hi\"") << QStringList{QStringLiteral("say \"hi\"")};
    QTest::newRow("backslash") << QStringLiteral("k\\s") << QStringList{QStringLiteral("back\\slash")};
    QTest::newRow("500 characters") << QString(500, QChar(0x6587))
                                    << QStringList{QString(500, QChar(0x6587)) + QStringLiteral("尾")};
    QTest::newRow("no match") << QString(501, QChar(0x6587)) << QStringList{};
}

void TestHistoryModel::nameSearch() {
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    HistoryListModel model(2, kUser);
    QCOMPARE(uitest::run(model.searchDownloads(name)), QString());
    QCOMPARE(model.total(), expected.size());
    if (expected.size() <= model.pageSize())
        QCOMPARE(names(model.rows()), expected);
    else
        QCOMPARE(model.rows().size(), model.pageSize());
}

void TestHistoryModel::rowsAPageAndOrder() {
    // Project 3: two schools, classes a teacher counts 二班 before 十班.
    const QList<std::pair<QString, QString>> classes = {{QStringLiteral("二中"), QStringLiteral("十班")},
                                                        {QStringLiteral("一中"), QStringLiteral("十班")},
                                                        {QStringLiteral("一中"), QStringLiteral("二班")}};
    QVERIFY(insertRecords(kUser, 3, 3000, 24, [classes](int i) {
        Record r;
        r.studentName = QStringLiteral("学生%1").arg(i);
        r.schoolName = classes.at(i % 3).first;
        r.className = classes.at(i % 3).second;
        return r;
    }));
    HistoryListModel model(3, kUser, nullptr, 20, HistoryListModel::Order::Newest);
    QCOMPARE(uitest::run(model.refreshDownloadList(1)), QString());
    QCOMPARE(model.rows().size(), 20);
    QCOMPARE(model.pageCount(), 2);

    QSignalSpy changed(&model, &HistoryListModel::changed);
    QCOMPARE(uitest::run(model.changePageSize(20)), QString()); // unchanged: nothing happens
    QCOMPARE(changed.count(), 0);
    QCOMPARE(uitest::run(model.changePage(2)), QString());
    QCOMPARE(model.rows().size(), 4);
    QCOMPARE(uitest::run(model.changePageSize(50)), QString());
    QCOMPARE(model.currentPage(), 1);
    QCOMPARE(model.rows().size(), 24);
    QCOMPARE(model.pageCount(), 1);

    QCOMPARE(uitest::run(model.changeOrder(HistoryListModel::Order::ByClass)), QString());
    QCOMPARE(model.query().order, HistoryListModel::Order::ByClass);
    QStringList seen;
    for (const DownloadRecord &r : model.rows()) {
        const QString label = r.schoolName.value_or(QString()) + QLatin1Char(' ') + r.className;
        if (seen.isEmpty() || seen.last() != label)
            seen << label;
    }
    QCOMPARE(seen, (QStringList{QStringLiteral("一中 二班"), QStringLiteral("一中 十班"), QStringLiteral("二中 十班")}));
    // Within a class, by student number.
    QStringList numbers;
    for (const DownloadRecord &r : model.rows().mid(0, 8))
        numbers << r.studentNo;
    QStringList sorted = numbers;
    sorted.sort();
    QCOMPARE(numbers, sorted);

    // Six a page again, in the same order.
    QCOMPARE(uitest::run(model.changePageSize(6)), QString());
    QCOMPARE(model.rows().size(), 6);
    QCOMPARE(model.pageCount(), 4);
    QCOMPARE(model.rows().first().className, QStringLiteral("二班"));
}

void TestHistoryModel::searchByStudentNumber() {
    HistoryListModel model(1, kUser);
    // insertRecords gives project 1's records the numbers S1000 … S1011.
    QCOMPARE(uitest::run(model.searchDownloads(QStringLiteral(" Ｓ１００ ５ "))), QString());
    QCOMPARE(model.total(), 1);
    QCOMPARE(model.rows().value(0).studentNo, QStringLiteral("S1005"));
    QCOMPARE(uitest::run(model.changePage(1)), QString()); // the reload keeps the search
    QCOMPARE(model.rows().value(0).studentNo, QStringLiteral("S1005"));
}

namespace {
// One request of the screen, as text: "search <typed name>" (an empty name ends the search),
// "status <n>" or "status all" (with no typed name), "reload" (the page bar or the reload).
QCoro::Task<> ask(HistoryListModel *model, QString request) {
    const QString arg = request.section(QLatin1Char(' '), 1);
    if (request.startsWith(QStringLiteral("search"))) {
        QCoro::Task<> search = model->searchDownloads(arg);
        co_await search;
    } else if (request.startsWith(QStringLiteral("status"))) {
        const std::optional<int> status = arg == QStringLiteral("all") ? std::nullopt : std::optional(arg.toInt());
        QCoro::Task<> change = model->changeStatus(status, QString());
        co_await change;
    } else {
        QCoro::Task<> reload = model->changePage(model->currentPage());
        co_await reload;
    }
}
} // namespace

void TestHistoryModel::loadOverlappedByAChange_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("change");
    QTest::newRow("search ended while it reloads") << "search 张三"
                                                   << "search ";
    QTest::newRow("search replaced while it reloads") << "search 张三"
                                                      << "search 李四";
    QTest::newRow("search started while the list reloads") << "status all"
                                                           << "search 李四";
    QTest::newRow("status changed while the list reloads") << "status all"
                                                           << "status 1";
    QTest::newRow("status changed while a search reloads") << "search 张三"
                                                           << "status 1";
}

// A reload is still under way when the screen asks for another list: whatever order the
// answers land in, the model ends on the list last asked for, as if the reload had never run.
// (A reload of an ended search used to land last and bring the search back: the list stayed
// narrowed to a name the field no longer held.)
void TestHistoryModel::loadOverlappedByAChange() {
    QFETCH(QString, before);
    QFETCH(QString, change);
    HistoryListModel expected(1, kUser);
    QCOMPARE(uitest::run(ask(&expected, before)), QString());
    QCOMPARE(uitest::run(ask(&expected, change)), QString());

    HistoryListModel model(1, kUser);
    QCOMPARE(uitest::run(ask(&model, before)), QString());
    // Both are started before either is awaited; the database worker answers in order, so the
    // reload's first answer lands before the change's.
    QCoro::Task<> reload = ask(&model, QStringLiteral("reload"));
    QCoro::Task<> changing = ask(&model, change);
    QCOMPARE(uitest::run(std::move(reload)), QString());
    QCOMPARE(uitest::run(std::move(changing)), QString());

    QCOMPARE(model.searchName(), expected.searchName());
    QCOMPARE(model.statusFilter(), expected.statusFilter());
    QCOMPARE(model.total(), expected.total());
    QCOMPARE(model.pageCount(), expected.pageCount());
    QCOMPARE(names(model.rows()), names(expected.rows()));
    QVERIFY(!model.isLoading());
}

QTEST_GUILESS_MAIN(TestHistoryModel)
#include "tst_history_model.moc"
