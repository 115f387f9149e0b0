// --sqlite: writing the table into an SQLite database; see sqlite_writer.h.
#include "sqlite_writer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "formats.h"
#include "output.h"

namespace rfxdump {

namespace {

class SqliteSink : public RowSink {
  public:
    explicit SqliteSink(const SqliteOptions &options) : options_(options) {}
    ~SqliteSink() override { fail(failure_); }

    bool begin(const Table &table) override {
        struct stat st;
        created_ = ::stat(options_.path.c_str(), &st) != 0;
        if (created_) removeOnSignal(options_.path.c_str());
        if (sqlite3_open_v2(options_.path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            return fail("cannot open database '" + options_.path + "': " + sqlite3_errmsg(db_));
        if (!exec("BEGIN IMMEDIATE")) return false;
        inTransaction_ = true;
        if (!dropOrRefuseExisting(table.name)) return false;
        if (!exec(createStatement(table, replaced_))) return false;
        return prepareInsert(table);
    }

    bool row(const Table &table, const Row &row) override {
        for (std::size_t i = 0; i < row.cells.size(); ++i) bindCell(table, row, i);
        const int rc = sqlite3_step(insert_);
        sqlite3_reset(insert_);
        if (rc != SQLITE_DONE) return fail(databaseError());
        return true;
    }

    bool end(const Table &) override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (!exec("COMMIT")) return false;
        inTransaction_ = false;
        const int rc = sqlite3_close(db_);
        db_ = nullptr;
        if (rc != SQLITE_OK) return fail("cannot close database '" + options_.path + "'");
        forgetRemovalOnSignal();
        created_ = false;
        return true;
    }

    std::string failure() const override { return failure_; }
    long long replacedValues() const override { return replaced_; }

  private:
    // Records the first failure and undoes everything this run wrote.
    bool fail(const std::string &reason) {
        if (failure_.empty()) failure_ = reason;
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
        if (created_) {
            forgetRemovalOnSignal();
            ::unlink(options_.path.c_str());
            ::unlink((options_.path + "-journal").c_str());
            created_ = false;
        }
        return false;
    }

    std::string databaseError() const {
        return "database '" + options_.path + "': " + sqlite3_errmsg(db_);
    }

    bool exec(const std::string &sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        return fail(databaseError());
    }

    bool dropOrRefuseExisting(const std::string &name) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND "
                               "name = ?1 COLLATE NOCASE",
                               -1, &query, nullptr) != SQLITE_OK)
            return fail(databaseError());
        sqlite3_bind_text(query, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(query);
        sqlite3_finalize(query);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(databaseError());
        if (rc == SQLITE_DONE) return true;
        if (!options_.replace)
            return fail("table '" + name + "' already exists in '" + options_.path +
                        "' (use --replace to replace it)");
        return exec("DROP TABLE " + quoteIdentifier(name));
    }

    // The CREATE TABLE for `table`; column names that a raw decoder left
    // not UTF-8 are repaired, and counted in `replaced`.
    static std::string createStatement(const Table &table, long long &replaced) {
        std::string sql = "CREATE TABLE " + quoteIdentifier(table.name) + " (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) sql += ", ";
            std::string name = table.columns[i].sqlName;
            if (table.decoder->raw() && repairUtf8(name)) ++replaced;
            sql += quoteIdentifier(name);
            sql += ' ';
            sql += sqlTypeOf(table.columns[i].kind);
        }
        return sql + ")";
    }

    bool prepareInsert(const Table &table) {
        std::string sql = "INSERT INTO " + quoteIdentifier(table.name) + " VALUES (";
        for (std::size_t i = 0; i < table.columns.size(); ++i) sql += i > 0 ? ", ?" : "?";
        sql += ")";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            return fail(databaseError());
        texts_.assign(table.columns.size(), std::string());
        return true;
    }

    void bindCell(const Table &table, const Row &row, std::size_t i) {
        const Cell &cell = row.cells[i];
        const int slot = static_cast<int>(i) + 1;
        switch (cell.kind) {
            case CellKind::Empty:
                sqlite3_bind_null(insert_, slot);
                return;
            case CellKind::Number:
                if (std::isnan(cell.number))
                    sqlite3_bind_null(insert_, slot);
                else
                    sqlite3_bind_double(insert_, slot, cell.number);
                return;
            case CellKind::Integer:
                sqlite3_bind_int64(insert_, slot, cell.integer);
                return;
            case CellKind::Date:
            case CellKind::Text:
                break;
        }
        // Each column keeps its own text buffer, valid until the next row.
        // SQLite's text is UTF-8: what a raw decoder passes through that is
        // not gets repaired.
        std::string &text = texts_[i];
        cellText(table, row, cell, text);
        if (cell.kind == CellKind::Text && table.decoder->raw() && repairUtf8(text)) ++replaced_;
        sqlite3_bind_text(insert_, slot, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }

    SqliteOptions options_;
    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
    bool created_ = false;
    bool inTransaction_ = false;
    std::string failure_;
    std::vector<std::string> texts_;
    long long replaced_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeSqliteSink(const SqliteOptions &options) {
    return std::make_unique<SqliteSink>(options);
}

}  // namespace rfxdump
