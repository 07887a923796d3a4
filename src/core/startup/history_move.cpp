/*
 * Moves an old history folder to its new place in steps that can be interrupted and resumed. run()
 * takes the lock, reads or writes a Plan in the journal, and then works through that plan: move
 * the target's own older history aside, place the source, rename a copied source, mark the journal
 * done. Each step first looks at which folders exist, so a resumed run skips what was already
 * carried out. The journal has to be on disk before the first rename, and its paths are not worked
 * out again afterwards.
 */
#include "core/startup/history_move.h"

#include "core/utils/log.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace historymove {

namespace {

const QString kDatabase = QStringLiteral("report.db");

// The content of the journal. The time-stamped names are fixed when the move is planned, so a
// resumed run looks for the same folders instead of making up new names.
struct Plan {
    QString state; // "moving", "done"
    QString source;
    QString moveTo;
    QString asideFrom; // empty: nothing to move aside
    QString asideTo;
    QString sourceKeptAs; // the old folder's name after a copy
    QString notice;

    QJsonObject toJson() const {
        return {{QStringLiteral("state"), state},         {QStringLiteral("source"), source},
                {QStringLiteral("moveTo"), moveTo},       {QStringLiteral("asideFrom"), asideFrom},
                {QStringLiteral("asideTo"), asideTo},     {QStringLiteral("sourceKeptAs"), sourceKeptAs},
                {QStringLiteral("notice"), notice}};
    }
    // A missing key reads as an empty string. A journal that is absent or does not parse therefore
    // gives an empty state, which run() treats as no plan yet.
    static Plan fromJson(const QJsonObject &o) {
        Plan plan;
        plan.state = o.value(QStringLiteral("state")).toString();
        plan.source = o.value(QStringLiteral("source")).toString();
        plan.moveTo = o.value(QStringLiteral("moveTo")).toString();
        plan.asideFrom = o.value(QStringLiteral("asideFrom")).toString();
        plan.asideTo = o.value(QStringLiteral("asideTo")).toString();
        plan.sourceKeptAs = o.value(QStringLiteral("sourceKeptAs")).toString();
        plan.notice = o.value(QStringLiteral("notice")).toString();
        return plan;
    }
};

QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

bool holdsHistory(const QString &folder) {
    return QFileInfo(QDir(folder).filePath(kDatabase)).isFile();
}

// When a history was last written: its database or its journal, whichever is later.
QDateTime lastWritten(const QString &folder) {
    const QDir dir(folder);
    QDateTime latest = QFileInfo(dir.filePath(kDatabase)).lastModified();
    const QFileInfo wal(dir.filePath(kDatabase + QStringLiteral("-wal")));
    if (wal.exists() && wal.lastModified() > latest)
        latest = wal.lastModified();
    return latest;
}

// QSaveFile writes to a temporary file and puts it in place at commit(), so a killed start leaves
// either the former journal or the complete new one. A failed write() also makes commit() return
// false, so it needs no check of its own.
bool writeJournal(const QString &path, const Plan &plan) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(plan.toJson()).toJson());
    return file.commit();
}

// Copies the folder's tree; false at the first failure.
bool copyTree(const QString &from, const QString &to) {
    if (!QDir().mkpath(to))
        return false;
    // Hidden and system entries are asked for explicitly, because the iterator would otherwise
    // skip them and the copy would be incomplete without an error.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // The path below the source is kept: with from /a/data and to /b/data.partial, /a/data/x/y
        // goes to /b/data.partial/x/y.
        const QString target = QDir(to).filePath(source.relativeFilePath(path));
        if (info.isDir() && !info.isSymLink()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

} // namespace

Outcome run(const QString &oldRoot, const QString &newRoot, const Hooks &hooks) {
    const auto reached = [&](Step step) {
        if (hooks.reached)
            hooks.reached(step);
    };
    const auto rename = [&](const QString &from, const QString &to) {
        return hooks.rename ? hooks.rename(from, to) : QDir().rename(from, to);
    };
    Outcome outcome;
    // With both roots the same, source and target would be one folder and the history would count
    // as its own rival.
    if (oldRoot.isEmpty() || QDir::cleanPath(oldRoot) == QDir::cleanPath(newRoot))
        return outcome;
    const QDir root(newRoot);
    const QString journalPath = root.filePath(QStringLiteral("history-move.json"));
    const QString source = QDir::cleanPath(QDir(oldRoot).filePath(QStringLiteral("data")));
    const QString target = QDir::cleanPath(root.filePath(QStringLiteral("data")));

    // Cheap way out for every start after the first: nothing at the old place, or moved.
    Plan plan;
    QFile journalFile(journalPath);
    const bool journalThere = journalFile.exists();
    if (!journalThere && !holdsHistory(source))
        return outcome;

    // The lock is held until run() returns by whichever path, as the destructor releases it. A
    // second program waits up to 30 seconds. If it gives up, stayAtOldPlace stays false, since the
    // holder may be renaming the old folder at that moment.
    QLockFile lock(root.filePath(QStringLiteral("history-move.lock")));
    if (!lock.tryLock(30000)) {
        outcome.problem = QStringLiteral("下载记录正由另一个 Lexoria 程序移动，本次暂不移动");
        return outcome;
    }
    // The journal is read only under the lock, because another program may have written or
    // finished it while this one waited.
    if (journalFile.open(QIODevice::ReadOnly)) {
        plan = Plan::fromJson(QJsonDocument::fromJson(journalFile.readAll()).object());
        journalFile.close();
    }
    if (plan.state == QLatin1String("done"))
        return outcome;
    // No plan yet, so one is made. The source is tested again because the first test ran before
    // the lock was held.
    if (plan.state != QLatin1String("moving")) {
        if (!holdsHistory(source))
            return outcome;
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        plan.state = QStringLiteral("moving");
        plan.source = source;
        plan.moveTo = target;
        plan.sourceKeptAs = QDir::cleanPath(QDir(oldRoot).filePath(QStringLiteral("data.moved-") + stamp));
        plan.notice = QStringLiteral("下载记录已从 %1 移到 %2").arg(shown(source), shown(target));
        if (holdsHistory(target)) {
            // Two histories: both are kept, the newer one is used, the older one goes aside.
            const QString aside = QDir::cleanPath(root.filePath(QStringLiteral("data.older-") + stamp));
            // Only a strictly older target goes aside. Target last written at 10:00 and source at
            // 12:00: the target moves to data.older. With the times swapped, or equal, the target
            // stays in use and the source goes to data.older.
            if (lastWritten(target) < lastWritten(source)) {
                plan.asideFrom = target;
                plan.asideTo = aside;
                plan.notice += QStringLiteral("；%1 中原有的较旧的下载记录已移到 %2，没有合并")
                                   .arg(shown(target), shown(aside));
            } else {
                // asideFrom stays empty here, so the aside step is skipped and the placing step
                // below takes the source straight to the aside folder.
                plan.moveTo = aside;
                plan.notice = QStringLiteral("%1 中已有较新的下载记录，仍然使用它；%2 中较旧的下载记录已移到 %3，没有合并")
                                  .arg(shown(target), shown(source), shown(aside));
            }
        }
        // Without a journal a killed move could not be resumed, so nothing is renamed when it
        // cannot be written.
        if (!writeJournal(journalPath, plan)) {
            outcome.problem = QStringLiteral("无法写入 %1，下载记录暂不移动，本次仍使用 %2")
                                  .arg(shown(journalPath), shown(oldRoot));
            outcome.stayAtOldPlace = true;
            return outcome;
        }
        qCInfo(lcCore).noquote() << "moving the history:" << plan.notice;
    }
    reached(Step::JournalWritten);

    // Both tests are needed on a resumed run. Once the source is placed, asideFrom exists again,
    // as it is the same path as moveTo; only the existing asideTo then shows that the older
    // history has already gone, and keeps the new one from being moved away.
    if (!plan.asideFrom.isEmpty() && QFileInfo::exists(plan.asideFrom) && !QFileInfo::exists(plan.asideTo)) {
        if (!rename(plan.asideFrom, plan.asideTo)) {
            outcome.problem = QStringLiteral("无法把 %1 移到 %2，下载记录暂不移动，本次仍使用 %3")
                                  .arg(shown(plan.asideFrom), shown(plan.asideTo), shown(oldRoot));
            outcome.stayAtOldPlace = true;
            return outcome;
        }
        reached(Step::AsideDone);
    }
    bool copied = false;
    // An existing moveTo means an earlier start placed the history. A copy appears under this name
    // only by the final rename, so it is never a partial one.
    if (!QFileInfo::exists(plan.moveTo)) {
        if (!QFileInfo::exists(plan.source)) {
            outcome.problem = QStringLiteral("原来的下载记录 %1 已不在，没有移动").arg(shown(plan.source));
            return outcome;
        }
        if (!rename(plan.source, plan.moveTo)) {
            // Another volume: a whole copy first, put in place by one rename. A copy a killed
            // start left half-done is this program's own and is made again.
            const QString staging = plan.moveTo + QStringLiteral(".partial");
            // QFile::copy() does not overwrite, so leftovers of an interrupted copy would make
            // copyTree() fail.
            QDir(staging).removeRecursively();
            bool placed = copyTree(plan.source, staging);
            if (placed) {
                reached(Step::Copied);
                placed = rename(staging, plan.moveTo);
            }
            if (!placed) {
                QDir(staging).removeRecursively();
                outcome.problem = QStringLiteral("无法把下载记录从 %1 复制到 %2，本次仍使用 %3")
                                      .arg(shown(plan.source), shown(plan.moveTo), shown(oldRoot));
                // When moveTo is the aside folder, the target already holds the newer history and
                // the run keeps using it.
                outcome.stayAtOldPlace = plan.moveTo == target;
                return outcome;
            }
            copied = true;
        }
        reached(Step::Placed);
    }
    // After a copy the old folder stays, under another name, so nothing takes it for a history.
    if (QFileInfo::exists(plan.source) && !QFileInfo::exists(plan.sourceKeptAs)) {
        if (rename(plan.source, plan.sourceKeptAs)) {
            copied = true;
            reached(Step::SourceKept);
        } else {
            qCWarning(lcCore).noquote() << "the old history folder could not be renamed after its copy";
        }
    }
    if (copied || QFileInfo::exists(plan.sourceKeptAs))
        plan.notice += QStringLiteral("；原来的文件保留在 %1").arg(shown(plan.sourceKeptAs));
    plan.state = QStringLiteral("done");
    // Failing here is only logged: the next start still reads "moving", finds the folders in place
    // and tries to write the journal again.
    if (!writeJournal(journalPath, plan))
        qCWarning(lcCore).noquote() << "the history's move is finished but its journal cannot be written";
    reached(Step::Done);
    qCInfo(lcCore).noquote() << plan.notice;
    outcome.notice = plan.notice;
    return outcome;
}

} // namespace historymove
