#pragma once

#include <QStringList>

// The tables and indexes of ./data/report.db. Existing files rely on every name here.
namespace dbschema {

// PRAGMA user_version of a database this schema made; an opening stamps any other version.
constexpr int version = 3; // 3: pdf_validators

// The statements that create a fresh database, in order (tables and indexes).
QStringList statements();
// What a file stamped with an older version gains (a file of version 0 is taken as fresh);
// nothing of what it holds is changed.
QStringList upgrade(qint64 fromVersion);
QString validatorsTable();

} // namespace dbschema
