#pragma once

#include "core/result.h"

#include <QString>
#include <optional>

// The folder that holds the teacher's history (data/report.db below it). Both programs, however
// they are started, use one per-user folder (platform::dataFolder()) unless --data-dir or
// LEXORIA_DATA_DIR names another; "--data-dir ." is the working folder, as programs started from
// a terminal used before. Its old place, <documents>/Lexoria of a menu start, is moved by
// historymove (core/startup/history_move.h).
namespace datafolder {

// The option both programs take, and the environment variable behind it.
inline const QString optionName = QStringLiteral("data-dir");
inline constexpr const char *environmentVariable = "LEXORIA_DATA_DIR";

struct Choice {
    QString folder;         // absolute, cleaned
    bool isDefault = false; // the per-user folder: the only one an old history is moved into
};

// The folder named by option, else by environment (empty: none), else defaultFolder, which is
// made when missing. A named folder must exist, be a folder and take a new file; refused
// otherwise with why, in words for the teacher. A relative name is taken from the working folder.
Result<Choice, QString> choose(const std::optional<QString> &option, const QString &environment,
                               const QString &defaultFolder);
// The same with LEXORIA_DATA_DIR and this user's per-user folder.
Result<Choice, QString> choose(const std::optional<QString> &option);

// What both programs do at start: choose(), then, for the per-user folder, the move of a menu
// start's old history into it (historymove), then use(). Refused: why (exit status 2).
struct Started {
    QString folder;  // in use
    QString notice;  // the old history was moved: one notice naming both places
    QString problem; // it could not be: why, and where this run works
};
Result<Started, QString> start(const std::optional<QString> &option);

// The history of this run is folder/data/report.db; current() names folder afterwards.
void use(const QString &folder);
// The folder in use; empty before use().
QString current();

// Where a menu start kept the history before: <documents>/Lexoria (its data folder below it);
// empty when the documents folder is unknown.
QString menuStartFolder(const QString &documentsFolder);
QString menuStartFolder();

} // namespace datafolder
