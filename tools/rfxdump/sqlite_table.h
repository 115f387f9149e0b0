// The SQL a table becomes in SQLite (its columns, CREATE TABLE, INSERT),
// and what a database already holds of it (the names in its schema, a
// table's columns), for rfxdump's --sqlite writer.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "host_core.h"

namespace rfxdump {

// A column as the table's SQL names and types it.
struct ColumnSpec {
    std::string name;
    const char *type;
};

// A table's columns as a database holds them: name and declared type.
using DeclaredColumns = std::vector<std::pair<std::string, std::string>>;

// The SQL columns of `table`; names that a raw decoder left not UTF-8 are
// repaired, and counted in `replaced`.
std::vector<ColumnSpec> columnsOf(const Table &table, long long &replaced);

// The CREATE TABLE of the table `tableName` of `columns`.
std::string createStatement(const std::string &tableName, const std::vector<ColumnSpec> &columns);

// The quoted column names, in the table's order: an INSERT names them,
// since a table appended to may hold them in another order.
std::string columnList(const std::vector<ColumnSpec> &columns);

// The INSERT of one row into the table `tableName` of `columns`.
std::string insertStatement(const std::string &tableName, const std::vector<ColumnSpec> &columns);

// What keeps rows of `columns` from going into the table `stored` whose
// columns are `existing`, or "" when nothing does: each column must be
// there by name (ignoring case, as SQLite does; in any order) and declared
// type, and the table must have no other.
std::string columnDifference(const std::vector<ColumnSpec> &columns, const std::string &stored,
                             const DeclaredColumns &existing);

// A table or view of the schema: its type ("table", "view") and its name
// as the database spells it.
struct SchemaEntry {
    std::string type;  // "" when there is none
    std::string name;
};

// Finds the table or view that has the name `name`, ignoring case (as
// SQLite compares names), into `found` (its type "" when there is none).
// Returns false when the schema cannot be read (sqlite3_errmsg says why).
bool findTableOrView(sqlite3 *db, const std::string &name, SchemaEntry &found);

// Fills `names` with every name of the schema: tables, views, indexes and
// triggers. Returns false when it cannot be read.
bool readSchemaNames(sqlite3 *db, std::vector<std::string> &names);

// Reads the columns of the table `stored` into `existing`. Returns false
// when they cannot be read.
bool readColumns(sqlite3 *db, const std::string &stored, DeclaredColumns &existing);

}  // namespace rfxdump
