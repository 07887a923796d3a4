#pragma once

#include "core/result.h"
#include "core/storage/download_database.h"
#include "models/download_record.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Printing a class: the completed reports of one class in one PDF, written beside the class
// folder, for the per-class overview and `lexoria-cli merge` alike. The PDF work runs on worker
// threads; the caller's thread stays free.
namespace merge {

using ClassKey = DownloadDatabase::ClassKey;

// The ending of a merged file's name: "<label>_全部报告.pdf".
inline const QString mergedFileEnding = QStringLiteral("_全部报告.pdf");

// A class as the per-class overview names it: the class, with its school in front when the
// project spans several schools ("一中 三班"); "未分班" when there is neither.
QString classLabel(const ClassKey &key, bool withSchool);
// Whether the classes belong to more than one school.
bool spansSchools(const QList<ClassKey> &classes);

// The merged file's name for a class label, cleaned by the rules of report names.
QString mergedFileName(const QString &label);

// Students in the order of their student numbers as a teacher counts them, then names.
bool studentOrder(const DownloadRecord &a, const DownloadRecord &b);

// Where a completed record's PDF is on disk: the name the download service saved it under.
QString reportPath(const DownloadRecord &record);

struct Request {
    qint64 userId = 0;
    qint64 projectId = 0;
    QStringList classNames;            // the classes to print; empty: every class
    std::optional<QString> schoolName; // only classes of this school
    // Every student starts on a new sheet when printed on both sides: a report with an odd
    // page count is followed by a blank page.
    bool blankAfterOdd = false;
};

struct Skipped {
    QString studentName;
    QString reason;
};

// What became of one class.
struct ClassOutcome {
    ClassKey key;
    QString label;
    QString path;       // the merged file; empty when none was written
    QStringList merged; // the students whose report is in it, in its order
    int pages = 0;      // pages of the file, blank ones included
    int blankPages = 0;
    QStringList missing;    // students without a completed report
    QList<Skipped> damaged; // completed reports whose file could not be used
    QString failure;        // why the file could not be written

    bool written() const { return !path.isEmpty(); }
    // What the teacher is told, line by line: the file (or why there is none), the students
    // missing ("缺少 3 名学生的报告：…") and the reports skipped with their reasons.
    QStringList summaryLines() const;
};

// Why nothing was merged at all.
struct Refusal {
    enum Kind {
        NoRecords,    // the project has no download records here
        NoSuchSchool, // schoolName matches no school of the project
        NoSuchClass,  // a class name matches no class (of the school)
    };
    Kind kind = NoRecords;
    QString reason;
};

using Outcome = Result<QList<ClassOutcome>, Refusal>;

// Reports handled so far and how many there are; called on the caller's thread.
using Progress = std::function<void(int done, int total)>;

// The project's records read again, the chosen classes picked (a name that matches nothing
// refuses the whole request before anything is written), then per class, in the overview's
// order: its completed reports opened in student order (a damaged file is skipped with its
// reason), merged and written to <parent of the class folder>/<label>_全部报告.pdf, replacing
// an earlier one. A class with no usable report gets no file. Throws on a database fault.
QCoro::Task<Outcome> mergeClasses(Request request, Progress progress = {});

} // namespace merge
