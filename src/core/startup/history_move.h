#pragma once

#include <QString>
#include <functional>

// The first start after the history's place changed: the history of a menu start
// (<documents>/Lexoria/data) moves into the per-user data folder (its data/ below it).
//
// Never twice, never lost: a journal in the data folder (history-move.json) is written before
// anything moves and says what goes where; every step after it is a rename, or a copy into a
// staging folder that a rename then puts in place, so a start that was killed half-way finds
// the journal and finishes from what it sees. A finished journal stays: the move is never done
// again. Nothing is deleted: a copy (another volume) leaves the old folder renamed beside it.
// A data folder that already holds a history keeps both: the older of the two goes aside as
// data.older-<time>, never merged. One lock file keeps the window and lexoria-cli started at
// once from moving it twice.
namespace historymove {

// The points a start may be killed after (the tests kill there).
enum class Step {
    JournalWritten,  // the plan is on disk, nothing moved
    AsideDone,       // the data folder's own, older history moved aside
    Copied,          // another volume: the whole copy is in the staging folder
    Placed,          // the history is in its new place
    SourceKept,      // another volume: the old folder renamed, kept
    Done,            // the journal says finished
};

struct Hooks {
    // Called after each step; nothing by default.
    std::function<void(Step)> reached;
    // Renames a folder; the file system's by default. A rename that fails (another volume)
    // makes the move copy instead.
    std::function<bool(const QString &from, const QString &to)> rename;
};

struct Outcome {
    QString notice;  // the one notice of a finished move, naming both places; empty otherwise
    QString problem; // why the history could not be moved (it stays where it was); empty otherwise
    // The move could not be made and the history is still whole at its old place: this run
    // works there (datafolder::use(oldRoot)); the next start tries again.
    bool stayAtOldPlace = false;
};

// Moves oldRoot/data into newRoot/data as above; nothing when oldRoot holds no history or the
// journal says it was moved.
Outcome run(const QString &oldRoot, const QString &newRoot, const Hooks &hooks = {});

} // namespace historymove
