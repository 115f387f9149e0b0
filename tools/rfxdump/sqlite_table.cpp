// The SQL a table becomes in SQLite, and what a database holds of it; see
// sqlite_table.h.
#include "sqlite_table.h"

#include <algorithm>

#include "formats.h"

namespace rfxdump {

namespace {

// Folds ASCII letters only, as SQLite's NOCASE does: "Name" equals "NAME", but "é" and "É" stay
// different. columnDifference() compares declared types with it too.
bool sameSqlName(const std::string &a, const std::string &b) {
    return sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

// Copies the text, since SQLite's pointer lasts only until the statement is stepped again or
// finalized. An SQL NULL becomes "".
std::string columnText(sqlite3_stmt *query, int column) {
    const unsigned char *text = sqlite3_column_text(query, column);
    return text != nullptr ? reinterpret_cast<const char *>(text) : "";
}

// Runs `sql` with `bind` as its one parameter (none when null) and hands
// each row to `take`. Returns false when the statement fails.
template <typename Take>
bool eachRow(sqlite3 *db, const char *sql, const std::string *bind, Take take) {
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) != SQLITE_OK) return false;
    // SQLITE_STATIC makes no copy, so `*bind` must stay unchanged until the finalize below.
    if (bind != nullptr)
        sqlite3_bind_text(query, 1, bind->data(), static_cast<int>(bind->size()), SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) take(query);
    sqlite3_finalize(query);
    // A failure can come after some rows, so on false `take` may already have stored part of the
    // result.
    return rc == SQLITE_DONE;
}

}  // namespace

std::vector<ColumnSpec> columnsOf(const Table &table, long long &replaced) {
    std::vector<ColumnSpec> columns;
    for (const Column &column : table.columns) {
        std::string name = column.sqlName;
        // The repair works on the copy in `name`, leaving the table's own name as it was.
        // `replaced` is added to, not reset, so the caller's earlier count stands.
        if (table.decoder->raw() && repairUtf8(name)) ++replaced;
        columns.push_back({std::move(name), sqlTypeOf(column.kind)});
    }
    return columns;
}

std::string createStatement(const std::string &tableName, const std::vector<ColumnSpec> &columns) {
    std::string sql = "CREATE TABLE main." + quoteIdentifier(tableName) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += quoteIdentifier(columns[i].name);
        sql += ' ';
        sql += columns[i].type;
    }
    return sql + ")";
}

// Also names the targets of the INSERT ... SELECT * that copies a built table, so its order must
// stay that of createStatement().
std::string columnList(const std::vector<ColumnSpec> &columns) {
    std::string list;
    for (const ColumnSpec &column : columns)
        list += (list.empty() ? "" : ", ") + quoteIdentifier(column.name);
    return list;
}

std::string insertStatement(const std::string &tableName, const std::vector<ColumnSpec> &columns) {
    std::string sql = "INSERT INTO main." + quoteIdentifier(tableName) + " (" +
                      columnList(columns) + ") VALUES (";
    // One parameter for each column, in order: three columns give "?, ?, ?", and the cell at index
    // i is bound to parameter i + 1.
    for (std::size_t i = 0; i < columns.size(); ++i) sql += i > 0 ? ", ?" : "?";
    return sql + ")";
}

std::string columnDifference(const std::vector<ColumnSpec> &columns, const std::string &stored,
                             const DeclaredColumns &existing) {
    for (const ColumnSpec &column : columns) {
        const auto found = std::find_if(existing.begin(), existing.end(), [&](const auto &e) {
            return sameSqlName(e.first, column.name);
        });
        if (found == existing.end())
            return "table " + quoted(stored) + " has no column " + quoted(column.name);
        // Declared types are compared as words, not by affinity: a column declared INT differs
        // from INTEGER, though SQLite stores both alike.
        if (!sameSqlName(found->second, column.type))
            return "column " + quoted(found->first) + " of table " + quoted(stored) + " is " +
                   (found->second.empty() ? std::string("of no type") : found->second) + ", not " +
                   column.type;
    }
    // Reached only when every wanted column was found with its type, so all that can still differ
    // is an extra column in the database.
    for (const auto &e : existing)
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const ColumnSpec &c) { return sameSqlName(c.name, e.first); }))
            return "table " + quoted(stored) + " has a column " + quoted(e.first) +
                   " that the records lack";
    return {};
}

bool findTableOrView(sqlite3 *db, const std::string &name, SchemaEntry &found) {
    // Cleared first because a query without rows never calls the lambda, and the empty type is
    // what tells the caller that the name is free.
    found = SchemaEntry{};
    return eachRow(db,
                   "SELECT type, name FROM main.sqlite_schema WHERE type IN ('table', 'view') "
                   "AND name = ?1 COLLATE NOCASE",
                   &name, [&](sqlite3_stmt *row) {
                       found = {columnText(row, 0), columnText(row, 1)};
                   });
}

bool readSchemaNames(sqlite3 *db, std::vector<std::string> &names) {
    names.clear();
    return eachRow(db, "SELECT name FROM main.sqlite_schema", nullptr,
                   [&](sqlite3_stmt *row) { names.push_back(columnText(row, 0)); });
}

bool readColumns(sqlite3 *db, const std::string &stored, DeclaredColumns &existing) {
    // Rows are appended, so `existing` must come in empty. The table's name is a bound value here,
    // not an identifier, and needs no quoting.
    return eachRow(
        db, "SELECT name, type FROM main.pragma_table_info(?1)", &stored,
        [&](sqlite3_stmt *row) { existing.emplace_back(columnText(row, 0), columnText(row, 1)); });
}

}  // namespace rfxdump
