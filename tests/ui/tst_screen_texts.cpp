// What the screens say and that none of it is cut: column names over their columns, the
// reason under "无法下载", one greeting name, the history total whole at the window's minimum
// size (run twice by CTest: as it is and with QT_SCALE_FACTOR=2), and the folder picker in
// Chinese opening at the nearest folder that exists. Real widgets under the offscreen platform
// and a real SQLite file; no service is needed.

#include "app/main_window.h"
#include "core/storage/download_database.h"
#include "core/storage/preferences.h"
#include "core/utils/async.h"
#include "core/utils/loading_util.h"
#include "../views/views_test_util.h"
#include "ui_test_util.h"
#include "views/download_record_row.h"
#include "views/history_download_page.h"
#include "views/history_list_model.h"
#include "views/project_row.h"
#include "widgets/folder_picker.h"
#include "widgets/navigator.h"
#include "widgets/page_bar.h"
#include "widgets/theme.h"
#include "widgets/top_bar.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <QHeaderView>
#include <QTreeView>
#include <memory>

using namespace uitest;

namespace {
constexpr int kWait = 15000;
constexpr qint64 kUser = 1203;

// The labels of a header or a row, left to right, each with its horizontal middle.
QList<int> middles(const QList<QWidget *> &cells, QWidget *on) {
    QList<int> out;
    for (QWidget *cell : cells)
        out << cell->mapTo(on, QPoint(cell->width() / 2, 0)).x();
    return out;
}

// A label shows its text whole when it is at least as wide as the text in its own font.
bool whole(const QLabel *label) {
    const QFontMetrics metrics(label->font());
    return label->contentsRect().width() >= metrics.horizontalAdvance(label->text());
}
} // namespace

class TestScreenTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Theme::initResources();
        freshStore();
        DownloadDatabase::prepareEngine();
        DownloadDatabase::instance().setDatabasePath(m_dbDir.filePath(QStringLiteral("report.db")));
    }

    // "无法下载" always says why; a failed record keeps its own reason.
    void reasonUnderStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no PDF yet") << 3 << QString() << DownloadRecordRow::unavailableReason;
        QTest::newRow("no PDF, a reason stored") << 3 << QStringLiteral("报告已撤回") << QStringLiteral("报告已撤回");
        QTest::newRow("failed") << 2 << QStringLiteral("HTTP 404") << QStringLiteral("HTTP 404");
        QTest::newRow("completed") << 1 << QString() << QString();
        QTest::newRow("pending") << 0 << QString() << QString();
    }
    void reasonUnderStatus() {
        QFETCH(int, status);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        DownloadRecord record;
        record.id = 1;
        record.status = DownloadStatus(status);
        if (!stored.isEmpty())
            record.errorMsg = stored;
        DownloadRecordRow row(record);
        QCOMPARE(row.failureReason(), shown);
    }

    // Each column name stands over its column, in both lists.
    void columnNamesOverTheirColumns() {
        QWidget host;
        host.resize(1000, 300);
        auto *col = new QVBoxLayout(&host);
        QWidget *projectHeader = ProjectRow::header(&host);
        Project item;
        item.id = QStringLiteral("1");
        item.title = QStringLiteral("期中作文");
        item.subject = QStringLiteral("1");
        item.score = QStringLiteral("100");
        item.scanCount = QStringLiteral("120");
        auto *projectRow = new ProjectRow(item, &host);
        QWidget *recordHeader = DownloadRecordRow::header(&host);
        DownloadRecord record;
        record.id = 2;
        record.title = QStringLiteral("期中作文");
        record.status = DownloadStatus::Completed;
        auto *recordRow = new DownloadRecordRow(record, &host);
        for (QWidget *w : {projectHeader, static_cast<QWidget *>(projectRow), recordHeader,
                           static_cast<QWidget *>(recordRow)})
            col->addWidget(w);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        const auto namesOf = [](QWidget *header) {
            QList<QWidget *> cells;
            QStringList texts;
            for (auto *label : header->findChildren<QLabel *>(QStringLiteral("columnName"))) {
                cells << label;
                texts << label->text();
            }
            return std::pair{cells, texts};
        };
        const auto [projectNames, projectTexts] = namesOf(projectHeader);
        QCOMPARE(projectTexts, (QStringList{QStringLiteral("项目"), QStringLiteral("学科"), QStringLiteral("满分"),
                                            QStringLiteral("已下载/份数"), QStringLiteral("创建日期"),
                                            QStringLiteral("操作")}));
        // Title, subject, score, count and date cells: the names' middles over the cells'.
        QList<QWidget *> projectCells;
        for (QLayoutItem *it = nullptr; projectCells.size() < 5;) {
            it = projectRow->layout()->itemAt(int(projectCells.size()));
            projectCells << it->widget();
        }
        const QList<int> namesX = middles(projectNames.mid(1, 4), &host);
        const QList<int> cellsX = middles(projectCells.mid(1, 4), &host);
        for (int i = 0; i < namesX.size(); ++i)
            QVERIFY2(qAbs(namesX.at(i) - cellsX.at(i)) <= 2, qPrintable(projectTexts.at(i + 1)));
        QVERIFY(projectNames.first()->mapTo(&host, QPoint(0, 0)).x() <=
                projectCells.first()->mapTo(&host, QPoint(0, 0)).x() + 2);

        const auto [recordNames, recordTexts] = namesOf(recordHeader);
        QCOMPARE(recordTexts.mid(1), (QStringList{QStringLiteral("项目"), QStringLiteral("状态"), QStringLiteral("班级"),
                                                  QStringLiteral("学号"), QStringLiteral("姓名"),
                                                  QStringLiteral("时间"), QStringLiteral("文件位置")}));
        QList<QWidget *> recordCells;
        for (int i = 0; i < recordRow->layout()->count(); ++i)
            recordCells << recordRow->layout()->itemAt(i)->widget();
        QCOMPARE(recordCells.size(), recordNames.size());
        const QList<int> a = middles(recordNames, &host);
        const QList<int> b = middles(recordCells, &host);
        for (int i = 0; i < a.size(); ++i)
            QVERIFY2(qAbs(a.at(i) - b.at(i)) <= 2, qPrintable(recordTexts.at(i)));
        for (QWidget *name : projectNames + recordNames)
            QVERIFY2(whole(static_cast<QLabel *>(name)), qPrintable(static_cast<QLabel *>(name)->text()));
    }

    // At the window's minimum size the history screen shows its total whole, its column names
    // and the same greeting name as the other screens.
    void historyTotalsWhole_data() {
        QTest::addColumn<int>("records");
        QTest::newRow("120") << 120;
        QTest::newRow("3000") << 3000;
    }
    void historyTotalsWhole() {
        QFETCH(int, records);
        StorageService::setString(QStringLiteral("name"), QStringLiteral("王老师"));
        StorageService::setString(QStringLiteral("userName"), QStringLiteral("wanglaoshi"));
        StorageService::setInt(QStringLiteral("uId"), kUser);
        const qint64 projectId = 7700 + records;
        QVERIFY(viewstest::insertRecords(kUser, projectId, projectId * 10000, records, [](int i) {
            return viewstest::Record{i % 4, QStringLiteral("学生%1").arg(i), QStringLiteral("/srv"),
                                     QStringLiteral("t%1.pdf").arg(i)};
        }));
        MainWindow window(QStringLiteral("/none")); // no screen of its own
        window.navigator()->replace(new QWidget);
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project item;
        item.id = QString::number(projectId);
        item.title = QStringLiteral("期中作文");
        item.subject = QStringLiteral("1");
        item.score = QStringLiteral("100");
        item.scanCount = QString::number(records);
        auto *history = new HistoryDownloadPage(projectId, item);
        lexoria::detach(window.navigator()->push(history), "test: history");
        QTRY_VERIFY_WITH_TIMEOUT(window.navigator()->top() == history && !history->isShowingLoadingView() &&
                                     history->model()->total() == records,
                                 kWait);
        QTRY_COMPARE(window.size(), window.minimumSize());
        // The shown one: a bar made again leaves the old entries to a later deletion.
        QLabel *total = nullptr;
        QTRY_VERIFY([&] {
            for (auto *label : history->pageBar()->findChildren<QLabel *>(QStringLiteral("pageTotal")))
                if (label->isVisible())
                    total = label;
            return total != nullptr;
        }());
        QCOMPARE(total->text(), QStringLiteral("共 %1 条").arg(records));
        QVERIFY2(whole(total), qPrintable(QStringLiteral("%1 of %2").arg(total->contentsRect().width())
                                              .arg(total->fontMetrics().horizontalAdvance(total->text()))));
        // Every entry and arrow of the bar within the window.
        const QRect inWindow(QPoint(0, 0), window.size());
        for (QWidget *w : history->pageBar()->findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            const QRect area(w->mapTo(&window, QPoint(0, 0)), w->size());
            QVERIFY2(inWindow.contains(area), qPrintable(w->objectName()));
        }
        QVERIFY(history->topBar()->greetingLabel());
        QVERIFY2(history->topBar()->greetingLabel()->text().contains(QStringLiteral("王老师")),
                 qPrintable(history->topBar()->greetingLabel()->text()));
        QVERIFY(!history->topBar()->greetingLabel()->text().contains(QStringLiteral("wanglaoshi")));
        auto *header = history->findChild<QWidget *>(QStringLiteral("recordHeader"));
        QVERIFY(header && header->isVisible());
        window.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The folder picker opens at the nearest folder that exists and names its columns, kinds
    // and dates in Chinese.
    void folderPickerInChinese() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("学校/一班"))));
        const QString missing = dir.filePath(QStringLiteral("学校/download/pdf"));
        QCOMPARE(DialogFolderPicker::nearestExistingFolder(missing),
                 QDir::cleanPath(dir.filePath(QStringLiteral("学校"))));
        QCOMPARE(DialogFolderPicker::nearestExistingFolder(QString()), QString());
        std::unique_ptr<QFileDialog> dialog(DialogFolderPicker::makeDialog(nullptr, QStringLiteral("选择"), missing));
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.filePath(QStringLiteral("学校"))).absolutePath());
        QAbstractItemModel *model = dialog->proxyModel();
        QVERIFY(model);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("名称"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("类型"));
        QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("修改日期"));
        // The folder "一班" as the dialog lists it.
        auto *proxy = qobject_cast<QAbstractProxyModel *>(model);
        QVERIFY(proxy);
        auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
        QVERIFY(files);
        const QModelIndex source = files->index(dir.filePath(QStringLiteral("学校/一班")));
        QVERIFY(source.isValid());
        const QModelIndex folder = proxy->mapFromSource(source);
        QVERIFY(folder.isValid());
        QCOMPARE(model->index(folder.row(), 2, folder.parent()).data().toString(), QStringLiteral("文件夹"));
        QTRY_VERIFY2(model->index(folder.row(), 3, folder.parent()).data().toString().contains(QStringLiteral("年")),
                     qPrintable(model->index(folder.row(), 3, folder.parent()).data().toString()));

        // Shown, no column is cut: each is at least as wide as its name and its widest entry.
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QVERIFY(tree && tree->isVisible());
        for (int column = 1; column < tree->header()->count(); ++column) {
            if (tree->header()->isSectionHidden(column))
                continue;
            QTRY_VERIFY2(tree->header()->sectionSize(column) >= tree->header()->sectionSizeHint(column) &&
                             tree->header()->sectionSize(column) >= static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column),
                         qPrintable(QStringLiteral("column %1: %2 < %3 / %4")
                                        .arg(column)
                                        .arg(tree->header()->sectionSize(column))
                                        .arg(tree->header()->sectionSizeHint(column))
                                        .arg(static_cast<QAbstractItemView *>(tree)->sizeHintForColumn(column))));
        }
        QVERIFY(tree->header()->sectionSize(0) >= tree->header()->sectionSizeHint(0));
    }

private:
    QTemporaryDir m_dbDir;
};

QTEST_MAIN(TestScreenTexts)
#include "tst_screen_texts.moc"
