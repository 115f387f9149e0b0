// The text output formats: an aligned table, CSV, TSV, JSON lines, a JSON
// array, SQL statements and an HTML page, each in a file of its own
// (format_NAME.cpp) on what they share (text_sink.h). They write into an
// OutputBuffer and know nothing of files, signals or SQLite.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_core.h"
#include "output_buffer.h"
#include "text_cells.h"

namespace rfxdump {

// The outputs of --format. All but Xlsx, a workbook (format_xlsx.h), are
// text formats, made by makeFormatSink().
enum class Format { Table, Csv, Tsv, Jsonl, Json, Sql, Html, Xlsx };

// Reads a format name as given to --format, ASCII case ignored. Returns
// false for an unknown one.
bool parseFormat(std::string_view name, Format &format);

// Every format's name, as -f takes them: "table, csv, ...".
std::string formatNames();

// The name of a format as --format takes it.
const char *formatName(Format format);

struct FormatOptions {
    Format format = Format::Table;
    bool header = true;    // CSV and TSV: a header row of column names
    bool crlf = false;     // CSV and TSV: end lines with CR LF
    std::string nullText;  // CSV, TSV, table, HTML: how an empty data cell shows
    // The table: the widest text form of each column's numbers, integers
    // and dates (measureValueWidths), so that no number is ever cut; empty
    // when not measured.
    std::vector<std::size_t> valueWidths;
};

// True for a format whose header depends on every record (the table, whose
// number columns are as wide as their widest value): the caller reads the
// records once with measureValueWidths() before it writes them.
bool needsValueWidths(Format format);

// Reads the records of the database in `file` (at most `limit` when
// limit >= 0, after the first `offset`, which are skipped as --offset skips
// them) with a document of its own, and fills `widths` with the length in
// characters of the widest number, integer or date of each column (0 for
// other columns). Returns false when the filter could not set up the
// document.
bool measureValueWidths(const FilterLibrary &filter, VwBlockHandle file, TextDecoder &decoder,
                        long long limit, std::vector<std::size_t> &widths, long long offset = 0);

// A sink that writes the table in `options.format`, a text format, to `out`
// (null for the workbook, which is not one). It fails when a
// write to `out` fails, with the system's reason. Its replacedValues() counts
// the values a format cannot hold: JSON writes null for an infinity or a NaN,
// and the formats that must be UTF-8 (JSON, HTML) replace bytes of a raw
// text that are not valid UTF-8 by U+FFFD.
std::unique_ptr<RowSink> makeFormatSink(const FormatOptions &options, OutputBuffer &out);

// The SQL type a column of this kind is declared with: REAL, INTEGER or
// TEXT (dates are ISO 8601 text).
const char *sqlTypeOf(CellKind kind);

// Quotes an SQL identifier: "name", with inner double quotes doubled.
std::string quoteIdentifier(std::string_view name);

}  // namespace rfxdump
