// SQL: the statements that make the table in SQLite, and the quoting and
// column types rfxdump's SQLite writer shares with them.
#include <cmath>
#include <string_view>

#include "text_sink.h"

namespace rfxdump {

const char *sqlTypeOf(CellKind kind) {
    switch (kind) {
        case CellKind::Number:
            return "REAL";
        case CellKind::Integer:
            return "INTEGER";
        default:
            return "TEXT";
    }
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

namespace {

// A CREATE TABLE and one INSERT per record, in one transaction, as the
// sqlite3 shell reads them.
class SqlSink : public WholeCellSink<SqlSink> {
  public:
    explicit SqlSink(OutputBuffer &out) : WholeCellSink<SqlSink>(out, kAnyBytes) {}

    bool begin(const Table &table) override {
        // The name comes from the file's name or -t, bytes no code page
        // converted: repaired as --sqlite, the workbook and HTML repair it,
        // so that the table loaded from this SQL is the one --sqlite makes.
        std::string name = table.name;
        if (repairUtf8(name)) ++replaced_;
        out_.write("BEGIN TRANSACTION;\nCREATE TABLE ");
        out_.write(quoteIdentifier(name));
        out_.write(" (");
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) out_.write(", ");
            out_.write(quoteIdentifier(table.columns[i].sqlName));
            out_.put(' ');
            out_.write(sqlTypeOf(table.columns[i].kind));
        }
        out_.write(");\n");
        insert_ = "INSERT INTO " + quoteIdentifier(name) + " VALUES(";
        return rowDone();
    }

    void writeCell(const Table &table, std::size_t column, const Cell &cell, const char *text) {
        if (column == 0)
            out_.write(insert_);
        else
            out_.put(',');
        writeValue(table, cell, text);
    }

    bool endRecord(const Table &table) override {
        if (table.columns.empty()) out_.write(insert_);
        out_.write(");\n");
        return rowDone();
    }

    bool end(const Table &table) override {
        out_.write("COMMIT;\n");
        return TextSink::end(table);
    }

  private:
    void writeValue(const Table &table, const Cell &cell, const char *text) {
        if (cell.kind == CellKind::Empty ||
            (cell.kind == CellKind::Number && std::isnan(cell.number))) {
            out_.write("NULL");
            return;
        }
        if (cell.kind == CellKind::Number && std::isinf(cell.number)) {
            out_.write(cell.number > 0 ? "9e999" : "-9e999");  // SQLite reads these as infinities
            return;
        }
        cellText(table, cell, text, text_);
        if (cell.kind == CellKind::Number || cell.kind == CellKind::Integer) {
            out_.write(text_);
            return;
        }
        // A carriage return goes in as char(13): the sqlite3 shell drops one
        // that stands before a line feed, even inside a string. A NUL (a raw
        // text may hold one) goes in as char(0): the shell would end the
        // statement at it.
        out_.put('\'');
        for (char c : text_) {
            if (c == '\r' || c == '\0') {
                out_.write(c == '\r' ? "'||char(13)||'" : "'||char(0)||'");
                continue;
            }
            if (c == '\'') out_.put('\'');
            out_.put(c);
        }
        out_.put('\'');
    }

    std::string insert_;
};

}  // namespace

std::unique_ptr<RowSink> makeSqlSink(OutputBuffer &out) {
    return std::make_unique<SqlSink>(out);
}

}  // namespace rfxdump
