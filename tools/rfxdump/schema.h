// --schema: the field descriptions of a database, as a table of their own.
#pragma once

#include <vector>

#include "host_core.h"

namespace rfxdump {

// Builds in `schema` a table with one row per column of `source`: name,
// kind (date, integer, number, text or empty), valueKind, width,
// displayKind, displayFlags, displayDetail and alignment (left, centre or
// right). Its text is UTF-8 already, so `passThrough` (a raw decoder)
// becomes its decoder. Any output format can then write it.
void describeSchema(const Table &source, TextDecoder &passThrough, Table &schema,
                    std::vector<Row> &rows);

// Sends the field descriptions of `source` to `sink` as that table, one row
// per column (begin, rows, end). Returns false when the sink failed.
bool writeSchema(const Table &source, RowSink &sink);

}  // namespace rfxdump
