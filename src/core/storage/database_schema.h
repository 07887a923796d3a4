#pragma once

#include <QStringList>

// The tables and indexes of ./data/report.db. Existing files rely on every name here.
namespace dbschema {

// PRAGMA user_version of a database this schema made; an opening stamps any other version.
constexpr int version = 2;

// The statements that create a fresh database, in order (tables and indexes).
QStringList statements();

} // namespace dbschema
