/*
 * Checks the message that explains why no download can start, or its absence, which an empty
 * string stands for. Small report lists are built by hand, with or without a PDF link, and passed
 * to nothingToStartReason together with the project's student count and the chosen scope. The
 * table covers the states before and after the list is read; a separate test covers lists that
 * offer no PDF at all.
 */
#include <QtTest>

#include "core/download/report_list.h"

#include <QJsonObject>

// Why "开始下载" has nothing to start: the project list's count before the report list is in,
// then the chosen reports.
class TestStartReason : public QObject {
    Q_OBJECT

private:
    // Builds one listed report. With pdf false the report object stays empty, and that missing
    // pdfFile entry is all that sets it apart from a downloadable one.
    static download::ListedReport report(qint64 id, const QString &school, const QString &className, bool pdf) {
        download::ListedReport r;
        r.id = id;
        r.studentNo = QStringLiteral("S%1").arg(id);
        r.studentName = QStringLiteral("学生%1").arg(id);
        r.className = className;
        r.schoolName = school;
        if (pdf)
            r.report.insert(QStringLiteral("pdfFile"), QJsonObject{{QStringLiteral("linkUrl"), QStringLiteral("/r.pdf")}});
        return r;
    }

private slots:
    void reason_data() {
        // The count is text, so it can also be empty or no number at all.
        QTest::addColumn<QString>("scanCount");
        QTest::addColumn<bool>("listRead");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<QString>("reason");
        const QString noStudents = QStringLiteral("这个项目还没有学生的作文，没有可下载的报告");
        // The list below: 一中 三班 with PDFs, 一中 四班 without, 二中 三班 without.
        QTest::newRow("list not read, students counted") << "45" << false << QStringList() << QString();
        QTest::newRow("list not read, no students") << "0" << false << QStringList() << noStudents;
        // An unknown count is not taken for zero: without a list, only a count of "0" yields a
        // reason.
        QTest::newRow("list not read, count unknown") << "" << false << QStringList() << QString();
        QTest::newRow("list not read, count not a number") << "未知" << false << QStringList() << QString();
        QTest::newRow("everything") << "0" << true << QStringList() << QString(); // the list wins
        // 三班 exists in both schools and only the one in 一中 has a PDF; one downloadable report in
        // the choice is enough.
        QTest::newRow("a class with PDFs") << "45" << true << QStringList{QStringLiteral("三班")} << QString();
        // The class has a report but no PDF, so the message speaks of the chosen classes, not of
        // the whole project.
        QTest::newRow("a class without") << "45" << true << QStringList{QStringLiteral("四班")}
                                         << QStringLiteral("所选班级的报告还没有生成PDF，暂时没有可下载的文件");
        QTest::newRow("both classes") << "45" << true << QStringList{QStringLiteral("三班"), QStringLiteral("四班")}
                                      << QString();
    }

    void reason() {
        QFETCH(QString, scanCount);
        QFETCH(bool, listRead);
        QFETCH(QStringList, classes);
        QFETCH(QString, reason);
        download::ReportList list;
        list.reports = {report(1, QStringLiteral("一中"), QStringLiteral("三班"), true),
                        report(2, QStringLiteral("一中"), QStringLiteral("四班"), false),
                        report(3, QStringLiteral("二中"), QStringLiteral("三班"), false)};
        download::Scope scope;
        scope.classes = classes;
        // A null list means not read yet, which differs from a list that was read and is empty.
        // The scope's schools are left empty here, so reports of both schools count.
        QCOMPARE(download::nothingToStartReason(scanCount, listRead ? &list : nullptr, scope), reason);
    }

    void listsWithNothing() {
        const download::ReportList empty;
        // The list was read and holds nothing, so it overrides the count of 5.
        QCOMPARE(download::nothingToStartReason(QStringLiteral("5"), &empty, {}),
                 QStringLiteral("这个项目还没有学生的作文，没有可下载的报告"));
        download::ReportList withoutPdf;
        withoutPdf.reports = {report(1, QStringLiteral("一中"), QStringLiteral("三班"), false)};
        // With nothing chosen, the message is about the project as a whole.
        QCOMPARE(download::nothingToStartReason(QStringLiteral("1"), &withoutPdf, {}),
                 QStringLiteral("这个项目的报告还没有生成PDF，暂时没有可下载的文件"));
        // A school that holds none of the chosen classes names what there is.
        download::Scope elsewhere;
        elsewhere.schools = {QStringLiteral("二中")};
        elsewhere.classes = {QStringLiteral("四班")};
        // The only report is in 一中 三班, so this scope matches none. Just the presence of a reason
        // is checked, not its wording.
        QVERIFY(!download::nothingToStartReason(QStringLiteral("1"), &withoutPdf, elsewhere).isEmpty());
    }
};

// No application object is created; these tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestStartReason)
#include "tst_start_reason.moc"
