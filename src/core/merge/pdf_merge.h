#pragma once

#include <QList>
#include <QString>
#include <memory>

class QPDF;

// The PDF side of printing a class, with qpdf: reading each report's file and writing their
// pages into one document. Plain functions without a thread of their own: the caller runs them
// on a worker, one call at a time per document.
namespace merge {

// One report's PDF ready to be merged, or why it cannot be.
struct OpenedReport {
    std::shared_ptr<QPDF> pdf; // null when the file cannot be used
    int pages = 0;
    QString problem; // why not, in words for the teacher
};

// Opens the report's file and reads all of it once, so a damaged file is found here and not
// half-way through writing the class's document. Never throws. The file is opened only while
// it is read: a class of hundreds of reports does not hold hundreds of open files.
OpenedReport openReport(const QString &path);

struct WrittenDocument {
    int pages = 0;      // blank ones included
    int blankPages = 0; // added so that every report starts on a new sheet
};

// Writes the pages of the reports, in their order, to target: into a temporary file beside it
// that replaces target in one step once complete, so a reader never meets half a document.
// With blankAfterOdd, a report with an odd page count is followed by a blank page of its last
// page's size. Throws FileError when the document cannot be made or written.
WrittenDocument writeMerged(const QList<std::shared_ptr<QPDF>> &reports, bool blankAfterOdd,
                            const QString &target);

} // namespace merge
