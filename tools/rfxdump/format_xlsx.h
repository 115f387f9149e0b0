// -f xlsx: an Office Open XML workbook, written with libxlsxwriter in its
// constant-memory mode (a row at a time, so memory stays flat). Not a text
// format: it writes a file of its own by name, which rfxdump then moves onto
// the output or copies to standard output.
#pragma once

#include <memory>
#include <string>

#include "host_core.h"

namespace rfxdump {

// The most records a sheet holds: a sheet has 1,048,576 rows, the first of
// which is the header.
constexpr long long kSheetRecords = 1048575;

// A sink that writes the table as a workbook. After a run it tells how many
// sheets the records took (more than one when they do not fit one sheet)
// and their names.
class WorkbookSink : public RowSink {
  public:
    virtual int sheets() const = 0;
    // The name of sheet `n` (from 1) of the last table.
    virtual std::string sheetName(int n) const = 0;
};

// A sink that writes the workbook to the file `path` (created or
// truncated) when the table ends: one sheet named after the table, with a
// bold, frozen header row; column widths from the field descriptions;
// numbers and integers as numbers, dates as dates (a date before 1900,
// which a workbook cannot hold, as its ISO 8601 text), texts as texts (an
// empty one as the empty text ="", an empty data cell blank); columns
// aligned as the descriptions say. More records than kSheetRecords go on to
// further sheets, "NAME (2)", ..., each with its header. Replaced values
// (counted): an infinity or NaN left blank, U+FFFD for a NUL or bytes that
// are not UTF-8, a text past 32,767 characters (a cell's most) cut there.
// libxlsxwriter keeps 16 significant digits of a number.
std::unique_ptr<WorkbookSink> makeXlsxSink(const std::string &path);

}  // namespace rfxdump
