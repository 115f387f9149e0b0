// The text output formats: an aligned table, CSV, TSV, JSON lines, a JSON
// array, SQL statements and an HTML page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host_core.h"
#include "output.h"

namespace rfxdump {

enum class Format { Table, Csv, Tsv, Jsonl, Json, Sql, Html };

// Reads a format name as given to --format. Returns false for an unknown one.
bool parseFormat(std::string_view name, Format &format);

struct FormatOptions {
    Format format = Format::Table;
    bool header = true;  // CSV and TSV: a header row of column names
    bool crlf = false;   // CSV and TSV: end lines with CR LF
};

// A sink that writes the table in `options.format` to `out`. It fails when a
// write to `out` fails, with the system's reason.
std::unique_ptr<RowSink> makeFormatSink(const FormatOptions &options, OutputBuffer &out);

// Writes the text form of a cell that is not empty into `text` (replacing
// what it held): a number as the shortest decimal that reads back the same,
// an integer in decimal, a date as YYYY-MM-DD, a text converted to UTF-8.
void cellText(const Table &table, const Row &row, const Cell &cell, std::string &text);

// The SQL type a column of this kind is declared with: REAL, INTEGER or
// TEXT (dates are ISO 8601 text).
const char *sqlTypeOf(CellKind kind);

// Quotes an SQL identifier: "name", with inner double quotes doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace rfxdump
