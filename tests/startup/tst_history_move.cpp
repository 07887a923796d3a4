#include "built_program.h"
#include "core/startup/history_move.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using historymove::Step;

namespace {

// A history: its database and journal, each with the history's own bytes.
bool writeHistory(const QString &folder, const QByteArray &mark, const QDateTime &when) {
    if (!QDir().mkpath(folder + QStringLiteral("/runs")))
        return false;
    for (const QString &name : {QStringLiteral("report.db"), QStringLiteral("report.db-wal")}) {
        QFile file(folder + '/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(mark + ' ' + name.toUtf8()) < 0)
            return false;
        file.close();
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

// What a history holds, or empty when the folder holds none.
QByteArray historyIn(const QString &folder) {
    QFile file(folder + QStringLiteral("/report.db"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below root with its bytes, to see that a later start changes nothing.
QMap<QString, QByteArray> tree(const QString &root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        files.insert(QDir(root).relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
    }
    return files;
}

struct ChildRun {
    bool killed = false;
    QString notice;
    QString problem;
};

ChildRun runChild(const QString &oldRoot, const QString &newRoot, int killAt, bool copy) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(testsupport::builtProgram(MOVE_CHILD),
                {oldRoot, newRoot, QString::number(killAt), copy ? QStringLiteral("1") : QStringLiteral("0")});
    ChildRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        run.problem = QStringLiteral("the child did not end");
        return run;
    }
    run.killed = child.exitStatus() != QProcess::NormalExit;
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split('\n')) {
        if (line.startsWith(QStringLiteral("notice:")))
            run.notice = line.mid(7);
        if (line.startsWith(QStringLiteral("problem:")))
            run.problem = line.mid(8);
    }
    return run;
}

} // namespace

// The first start of the per-user data folder moves the history of a menu start into it:
// killed at any step, the next start finishes it; nothing is lost, deleted, merged or moved
// twice, and one notice names both places.
class TestHistoryMove : public QObject {
    Q_OBJECT
private slots:
    void killedMoveFinishesNextStart_data() {
        QTest::addColumn<bool>("copy");       // the data folder is on another volume
        QTest::addColumn<QString>("existing"); // the data folder's own history: "", "older", "newer"
        QTest::addColumn<int>("killAt");       // -1: not killed
        const QList<std::pair<Step, const char *>> steps{
            {Step::JournalWritten, "journal"}, {Step::AsideDone, "aside"}, {Step::Copied, "copied"},
            {Step::Placed, "placed"},          {Step::SourceKept, "kept"},  {Step::Done, "done"}};
        for (const bool copy : {false, true}) {
            for (const QString &existing : {QString(), QStringLiteral("older"), QStringLiteral("newer")}) {
                const QString name = QStringLiteral("%1, %2").arg(copy ? "copy" : "rename",
                                                                  existing.isEmpty() ? QStringLiteral("empty")
                                                                                     : existing + " history there");
                QTest::newRow(qPrintable(name + ", not killed")) << copy << existing << -1;
                for (const auto &[step, stepName] : steps) {
                    // Only the steps this case passes through.
                    if (step == Step::AsideDone && existing != QLatin1String("older"))
                        continue;
                    if ((step == Step::Copied || step == Step::SourceKept) && !copy)
                        continue;
                    QTest::newRow(qPrintable(name + ", killed after " + stepName)) << copy << existing << int(step);
                }
            }
        }
    }
    void killedMoveFinishesNextStart() {
        QFETCH(bool, copy);
        QFETCH(QString, existing);
        QFETCH(int, killAt);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString oldRoot = scratch.filePath(QStringLiteral("Documents/Lexoria"));
        const QString newRoot = scratch.filePath(QStringLiteral("local/lexoria"));
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(writeHistory(oldRoot + QStringLiteral("/data"), "menu-history", now.addDays(-1)));
        QVERIFY(QDir().mkpath(newRoot));
        if (!existing.isEmpty())
            QVERIFY(writeHistory(newRoot + QStringLiteral("/data"), "own-history",
                                 existing == QLatin1String("older") ? now.addDays(-2) : now));

        QStringList notices;
        if (killAt >= 0) {
            const ChildRun killed = runChild(oldRoot, newRoot, killAt, copy);
            QVERIFY2(killed.killed, qPrintable(killed.problem));
        }
        const ChildRun finished = runChild(oldRoot, newRoot, -1, copy);
        QVERIFY(!finished.killed);
        QCOMPARE(finished.problem, QString());
        const auto after = std::make_pair(tree(oldRoot), tree(newRoot));
        // Every later start: nothing moves again, nothing is said.
        const ChildRun again = runChild(oldRoot, newRoot, -1, copy);
        QCOMPARE(again.notice, QString());
        QCOMPARE(again.problem, QString());
        QCOMPARE(std::make_pair(tree(oldRoot), tree(newRoot)), after);

        // A kill after the journal was marked done leaves nothing to say; otherwise one notice.
        const QString notice = finished.notice;
        if (killAt != int(Step::Done)) {
            QVERIFY2(notice.contains(QDir::toNativeSeparators(oldRoot + QStringLiteral("/data"))), qPrintable(notice));
            QVERIFY2(notice.contains(QDir::toNativeSeparators(newRoot + QStringLiteral("/data"))), qPrintable(notice));
        } else {
            QCOMPARE(notice, QString());
        }

        // The history in use is the newer one; the older one of two is beside it, whole.
        const QString inUse = existing == QLatin1String("newer") ? QStringLiteral("own-history") : QStringLiteral("menu-history");
        QCOMPARE(historyIn(newRoot + QStringLiteral("/data")), (inUse + QStringLiteral(" report.db")).toUtf8());
        QCOMPARE(tree(newRoot + QStringLiteral("/data")).size(), 2); // never merged
        const QStringList aside = QDir(newRoot).entryList({QStringLiteral("data.older-*")}, QDir::Dirs);
        if (existing.isEmpty()) {
            QCOMPARE(aside, QStringList());
        } else {
            QCOMPARE(aside.size(), 1);
            const QString older = existing == QLatin1String("older") ? QStringLiteral("own-history") : QStringLiteral("menu-history");
            QCOMPARE(historyIn(newRoot + '/' + aside.first()), (older + QStringLiteral(" report.db")).toUtf8());
            QVERIFY2(notice.isEmpty() || notice.contains(aside.first()), qPrintable(notice));
        }
        QVERIFY(QDir(newRoot).entryList({QStringLiteral("*.partial")}, QDir::Dirs | QDir::Hidden).isEmpty());

        // Nothing deleted: a copy leaves the old folder whole under another name.
        QVERIFY(!QFileInfo::exists(oldRoot + QStringLiteral("/data")));
        const QStringList kept = QDir(oldRoot).entryList({QStringLiteral("data.moved-*")}, QDir::Dirs);
        if (copy) {
            QCOMPARE(kept.size(), 1);
            QCOMPARE(historyIn(oldRoot + '/' + kept.first()), QByteArray("menu-history report.db"));
            QVERIFY2(notice.isEmpty() || notice.contains(kept.first()), qPrintable(notice));
        } else {
            QCOMPARE(kept, QStringList());
        }
    }

    // Nothing at the old place: nothing happens, nothing is written into the data folder.
    void nothingToMove() {
        QTemporaryDir scratch;
        const QString newRoot = scratch.filePath(QStringLiteral("local/lexoria"));
        QVERIFY(QDir().mkpath(newRoot));
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("Documents/Lexoria"))));
        const historymove::Outcome outcome =
            historymove::run(scratch.filePath(QStringLiteral("Documents/Lexoria")), newRoot);
        QCOMPARE(outcome.notice, QString());
        QCOMPARE(outcome.problem, QString());
        QCOMPARE(QDir(newRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestHistoryMove)
#include "tst_history_move.moc"
