// -f xlsx: an Office Open XML workbook, its sheets' XML written a record at
// a time and deflated into a zip archive as it goes (zip_writer.h), so that
// memory stays flat and the archive goes front to back to any output, a
// pipe included. Not a text format: the workbook is binary, and its sheets
// and their names depend on the record count.
#pragma once

#include <memory>
#include <string>

#include "host_core.h"
#include "output_buffer.h"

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

// A sink that writes the workbook to `out` as the records come, and ends it
// (and flushes `out`) when the table ends: one sheet named after the table,
// with a bold, frozen header row; column widths from the field
// descriptions; every record a row, blank or not (a blank cell is left
// out of its row, but a record of blank cells alone keeps its first);
// numbers as the shortest decimal that reads back as the same double and
// integers in full, as numbers; dates as dates (a date before 1900 or after 9999, which a
// workbook cannot show, as its ISO 8601 text); texts as texts (an empty one
// as a text of no characters, an empty data cell blank); columns aligned
// as the descriptions say. More records than kSheetRecords go on to further
// sheets, "NAME (2)", ..., each with its header. Replaced values (counted):
// an infinity or NaN left blank, U+FFFD for a NUL or bytes that are not
// UTF-8, a text past 32,767 characters (a cell's most) cut there. The
// sheets are deflated on up to `threads` threads (1: on the caller's);
// the workbook's bytes are the same for any number. A failed sink leaves
// `out` holding the part of an archive written so far, which no reader
// takes for a workbook (its directory comes last).
std::unique_ptr<WorkbookSink> makeXlsxSink(OutputBuffer &out, int threads);

}  // namespace rfxdump
