/*
 * Merges a project's completed reports into one PDF for each chosen class. mergeClasses reads the
 * records, groups them by school and class, narrows the groups to the request, then takes the
 * classes in turn: it opens their reports one at a time on a worker thread and writes the merged
 * file on a worker too. A refusal comes before any report is opened. After that, a report that
 * cannot be opened or a failed write is recorded in that class's outcome and the run goes on.
 */
#include "core/merge/class_merge.h"

#include "core/errors.h"
#include "core/files/report_naming.h"
#include "core/merge/pdf_merge.h"
#include "core/utils/log.h"
#include "core/utils/natural_order.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtConcurrent>
#include <algorithm>

// Awaited calls are stored in locals first and handlers only record what happened: see the
// coroutine rules in docs/architecture.md.

namespace merge {

namespace {

// The key keeps the names as stored; comparable() cleans them when a request is matched.
struct ClassRecords {
    ClassKey key;
    QList<DownloadRecord> records; // in student order
};

bool classOrder(const ClassKey &a, const ClassKey &b) {
    // As the per-class counts are ordered.
    if (a.schoolName != b.schoolName)
        return natural::less(a.schoolName, b.schoolName);
    return natural::less(a.className, b.className);
}

// Names as a teacher types them: without the invisible characters a stored name may hold.
QString comparable(const QString &name) {
    return naming::removeInvisible(name).trimmed();
}

// Falls back from name to number to record id, so record 57 with both blank is listed as "记录 57".
QString studentText(const DownloadRecord &record) {
    if (!record.studentName.trimmed().isEmpty())
        return naming::removeInvisible(record.studentName).trimmed();
    if (!record.studentNo.trimmed().isEmpty())
        return naming::removeInvisible(record.studentNo).trimmed();
    return QStringLiteral("记录 %1").arg(record.id);
}

// An absent school and an empty one fall into the same group. The index holds positions in the
// list, so sorting has to wait until all records are placed; moving the classes earlier would make
// those positions point at the wrong ones.
QList<ClassRecords> groupByClass(const QList<DownloadRecord> &records) {
    QList<ClassRecords> classes;
    QHash<QString, qsizetype> index; // school and class, joined by a character no name holds
    for (const DownloadRecord &record : records) {
        const ClassKey key{record.schoolName.value_or(QString()), record.className};
        // Without the character between them, school "一中1" with class "班" and school "一中" with
        // class "1班" would share one key.
        const QString joined = key.schoolName + QChar(0) + key.className;
        auto found = index.constFind(joined);
        if (found == index.constEnd()) {
            found = index.insert(joined, classes.size());
            classes.append(ClassRecords{key, {}});
        }
        classes[*found].records.append(record);
    }
    std::sort(classes.begin(), classes.end(),
              [](const ClassRecords &a, const ClassRecords &b) { return classOrder(a.key, b.key); });
    for (ClassRecords &c : classes)
        std::sort(c.records.begin(), c.records.end(), studentOrder);
    return classes;
}

QStringList labels(const QList<ClassRecords> &classes, bool withSchool) {
    QStringList out;
    for (const ClassRecords &c : classes)
        out << comparable(classLabel(c.key, withSchool));
    return out;
}

// The classes the request names, in the overview's order; a name that matches nothing
// refuses the request.
Result<QList<ClassRecords>, Refusal> choose(const QList<ClassRecords> &classes, const Request &request,
                                            bool withSchool) {
    // The school narrows the list first, so class names are then looked up, and suggested in a
    // refusal, among that school's classes alone.
    QList<ClassRecords> inSchool;
    if (request.schoolName) {
        const QString wanted = comparable(*request.schoolName);
        QStringList schools;
        for (const ClassRecords &c : classes) {
            // Both sides are cleaned, so stored spellings that differ only in outer blanks or
            // invisible characters all match the one name asked for.
            if (comparable(c.key.schoolName) == wanted)
                inSchool << c;
            const QString school = comparable(c.key.schoolName);
            const QString shown = school.isEmpty() ? QStringLiteral("（未填学校）") : school;
            if (!schools.contains(shown))
                schools << shown;
        }
        if (inSchool.isEmpty())
            return Result<QList<ClassRecords>, Refusal>::refuse(
                {Refusal::NoSuchSchool, QStringLiteral("本项目没有学校“%1”。本项目的学校：%2")
                                            .arg(wanted, schools.join(QStringLiteral("、")))});
    } else {
        inSchool = classes;
    }
    if (request.classNames.isEmpty())
        return inSchool;

    // Walking the classes instead of the requested names keeps their order and takes a class once
    // even when the request names it twice.
    QList<ClassRecords> chosen;
    for (const ClassRecords &c : inSchool) {
        const bool named =
            std::any_of(request.classNames.begin(), request.classNames.end(),
                        [&](const QString &n) { return comparable(n) == comparable(c.key.className); });
        if (named)
            chosen << c;
    }
    // The pass above cannot tell which names found no class, so this one goes the other way. It
    // gathers them all, each once, to let a single refusal list every wrong name.
    QStringList unknown;
    for (const QString &name : request.classNames) {
        const bool found = std::any_of(inSchool.begin(), inSchool.end(), [&](const ClassRecords &c) {
            return comparable(name) == comparable(c.key.className);
        });
        if (!found && !unknown.contains(comparable(name)))
            unknown << comparable(name);
    }
    if (!unknown.isEmpty()) {
        const QString where = request.schoolName
                                  ? QStringLiteral("学校“%1”").arg(comparable(*request.schoolName))
                                  : QStringLiteral("本项目");
        return Result<QList<ClassRecords>, Refusal>::refuse(
            {Refusal::NoSuchClass, QStringLiteral("%1没有班级“%2”。可选的班级：%3")
                                       .arg(where, unknown.join(QStringLiteral("”、“")),
                                            labels(inSchool, withSchool).join(QStringLiteral("、")))});
    }
    return chosen;
}

// Carries the result of writeMerged, or the text of its error, back from the worker thread. An
// empty failure means that written holds the page counts.
struct WriteOutcome {
    WrittenDocument written;
    QString failure;
};

} // namespace

// Trimming after the join drops the blank an empty school or class leaves: "" and "1班" give "1班",
// and two empty names give "未分班".
QString classLabel(const ClassKey &key, bool withSchool) {
    const QString name =
        (withSchool ? QStringList{key.schoolName, key.className} : QStringList{key.className})
            .join(QLatin1Char(' '))
            .trimmed();
    return name.isEmpty() ? QStringLiteral("未分班") : name;
}

// An empty school counts as one of its own, so classes under "一中" and under "" already span two.
bool spansSchools(const QList<ClassKey> &classes) {
    QSet<QString> schools;
    for (const ClassKey &key : classes)
        schools.insert(key.schoolName);
    return schools.size() > 1;
}

QString mergedFileName(const QString &label) {
    return naming::labelledFileName(label, mergedFileEnding);
}

// The id settles records with equal number and name, so their order does not depend on how
// std::sort treats ties.
bool studentOrder(const DownloadRecord &a, const DownloadRecord &b) {
    if (a.studentNo != b.studentNo)
        return natural::less(a.studentNo, b.studentNo);
    if (a.studentName != b.studentName)
        return natural::less(a.studentName, b.studentName);
    return a.id < b.id;
}

// The stored name is checked against the name in the record's JSON, as the download service does
// when saving. With "a.pdf" in the JSON, a stored "a_1001.pdf" is kept, while an unrelated stored
// "b.pdf" gives way to "a.pdf".
QString reportPath(const DownloadRecord &record) {
    const QJsonObject pdfFile = QJsonDocument::fromJson(record.json.toUtf8()).object();
    return naming::targetPath(record.folder, naming::fileNameForDownload(pdfFile, record.fileName));
}

// The first line tells the result; missing and damaged reports add a line each when there are any,
// so a class gives one to three lines.
QStringList ClassOutcome::summaryLines() const {
    QStringList lines;
    if (written()) {
        const QString blanks =
            blankPages > 0 ? QStringLiteral("（含 %1 页空白页）").arg(blankPages) : QString();
        // All values go into one arg() call, which fills the places in a single pass: a "%2"
        // inside a label or path is not taken for a place to fill.
        lines << QStringLiteral("%1：已合并 %2 名学生的报告，共 %3 页%4：%5")
                     .arg(label, QString::number(merged.size()), QString::number(pages), blanks, path);
    } else if (!failure.isEmpty()) {
        lines << QStringLiteral("%1：%2").arg(label, failure);
    } else {
        lines << QStringLiteral("%1：没有可合并的报告，未生成文件").arg(label);
    }
    if (!missing.isEmpty())
        lines << QStringLiteral("缺少 %1 名学生的报告：%2")
                     .arg(QString::number(missing.size()), missing.join(QStringLiteral("、")));
    if (!damaged.isEmpty()) {
        QStringList reasons;
        for (const Skipped &s : damaged)
            reasons << QStringLiteral("%1（%2）").arg(s.studentName, s.reason);
        lines << QStringLiteral("跳过 %1 份无法使用的报告：%2")
                     .arg(QString::number(damaged.size()), reasons.join(QStringLiteral("；")));
    }
    return lines;
}

// Both parameters are taken by value because they are used after the coroutine has been suspended,
// when the caller's own objects may be gone.
QCoro::Task<Outcome> mergeClasses(Request request, Progress progress) {
    auto reading = DownloadDatabase::instance().getDownloadsByUserId(request.userId, request.projectId);
    const QList<DownloadRecord> records = co_await reading;
    if (records.isEmpty())
        co_return Outcome::refuse({Refusal::NoRecords, QStringLiteral("该项目还没有下载记录，请先下载")});

    const QList<ClassRecords> classes = groupByClass(records);
    QList<ClassKey> keys;
    for (const ClassRecords &c : classes)
        keys << c.key;
    // Judged over the whole project, not the chosen classes, so a class has the same label whether
    // it is merged alone or with the others.
    const bool withSchool = spansSchools(keys);
    const Result<QList<ClassRecords>, Refusal> chosen = choose(classes, request, withSchool);
    if (!chosen.ok())
        co_return Outcome::refuse(chosen.refusal());

    // Counts the same records the loop below opens. With 30 records of which 28 are completed,
    // progress runs from 0 to 28.
    int total = 0;
    for (const ClassRecords &c : chosen.value())
        total += int(std::count_if(c.records.begin(), c.records.end(), [](const DownloadRecord &r) {
            return r.status == DownloadStatus::Completed;
        }));
    int done = 0;
    if (progress)
        progress(done, total);

    // Two classes whose cleaned names meet in one folder get distinct files.
    naming::PathClaims claims;
    QList<ClassOutcome> outcomes;
    for (const ClassRecords &c : chosen.value()) {
        ClassOutcome outcome;
        outcome.key = c.key;
        outcome.label = classLabel(c.key, withSchool);
        // Collected afresh for each class, in student order, which becomes the order of the
        // reports handed to writeMerged.
        QList<std::shared_ptr<QPDF>> reports;
        QString classFolder;
        for (const DownloadRecord &record : c.records) {
            if (record.status != DownloadStatus::Completed) {
                outcome.missing << studentText(record);
                continue;
            }
            QFuture<OpenedReport> opening = QtConcurrent::run(&openReport, reportPath(record));
            const OpenedReport opened = co_await opening;
            // Raised before the result is checked, so damaged reports count too and done still
            // reaches total.
            ++done;
            if (progress)
                progress(done, total);
            if (!opened.pdf) {
                qCInfo(lcMerge).noquote() << "report" << record.id << "skipped:" << opened.problem;
                outcome.damaged << Skipped{studentText(record), opened.problem};
                continue;
            }
            // The first report that opens decides where the merged file goes, even if later
            // records of the class lie in another folder.
            if (classFolder.isEmpty())
                classFolder = record.folder;
            reports << opened.pdf;
            outcome.merged << studentText(record);
        }
        if (!reports.isEmpty()) {
            // Beside the class folder, where a teacher looking for the class finds it.
            const QString parent = QDir::toNativeSeparators(QFileInfo(classFolder).path());
            // With no student number to add, a clash is settled by a counter alone: a second
            // "x.pdf" in the same folder becomes "x_2.pdf". The claims cover the names given in
            // this run and do not look at files already on disk.
            const QString name = claims.claim(parent, mergedFileName(outcome.label), QString());
            const QString target = naming::targetPath(parent, name);
            const bool blankAfterOdd = request.blankAfterOdd;
            // Exceptions do not cross a QFuture unless they derive from QException: the text comes back.
            QFuture<WriteOutcome> writing = QtConcurrent::run([reports, blankAfterOdd, target] {
                WriteOutcome result;
                try {
                    result.written = writeMerged(reports, blankAfterOdd, target);
                } catch (const LexoriaError &e) {
                    result.failure = e.text();
                }
                return result;
            });
            const WriteOutcome written = co_await writing;
            if (written.failure.isEmpty()) {
                outcome.path = target;
                outcome.pages = written.written.pages;
                outcome.blankPages = written.written.blankPages;
            } else {
                qCWarning(lcMerge).noquote() << written.failure;
                outcome.failure = written.failure;
                // The names were gathered while opening, before the write was known to fail; no
                // file holds these students now. The missing and damaged lists stay, as they are
                // still true.
                outcome.merged.clear();
            }
        }
        qCDebug(lcMerge).noquote() << "class" << outcome.label << ": merged" << outcome.merged.size()
                                   << ", missing" << outcome.missing.size() << ", skipped"
                                   << outcome.damaged.size();
        // Added even when nothing could be merged, so each chosen class appears in the result.
        outcomes << outcome;
    }
    co_return outcomes;
}

} // namespace merge
