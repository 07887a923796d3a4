#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// The tables and indexes of ./data/report.db. Existing files rely on every name here.
namespace dbschema {

// PRAGMA user_version of a database this schema made; an opening stamps any other version.
constexpr int version = 6; // 3: pdf_validators; 4: what was written, project_folders; 5: stopped_runs;
                            // 6: the search and class-order indexes

// The statements that create a fresh database, in order (tables and indexes).
QStringList statements();
// What a file stamped with an older version gains (a file of version 0 is taken as fresh);
// nothing of what it holds is changed.
QStringList upgrade(qint64 fromVersion);
QString validatorsTable();
QString projectFoldersTable();
QString stoppedRunsTable();
// The history's search and order-by-class indexes on download_list; an opening of an older
// file adds them where its table has every one of searchIndexColumns().
QStringList searchIndexes();
QList<QByteArray> searchIndexColumns();

// Columns a table made by an older schema lacks; an opening adds each one that is missing.
struct AddedColumn {
    const char *table;
    const char *name;
    const char *definition;
};
QList<AddedColumn> addedColumns();

} // namespace dbschema
