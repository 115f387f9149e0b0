// Choosing what rfxdump writes of a database: the columns of -c, --columns,
// in the order the user gave them, and a count of the records for the
// progress line, as a sink in front of the output's own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host_core.h"
#include "progress.h"

namespace rfxdump {

// The names columns are written under: Column::name, or Column::sqlName in
// SQL (-f sql, --sqlite).
enum class ColumnNames { Plain, Sql };

// Reads LIST, the argument of --columns: names and numbers separated by
// commas. A name is a column's name as rfxdump writes it in the output
// (`names`), compared exactly (SQL output also takes the plain name of a
// column it writes under another); a number (digits only) counts the
// columns from 1. Fills `chosen` with the indexes into table.columns, in the order
// given. Returns false with `error` saying what is wrong (an empty item, a
// name the table lacks, a number out of range, a column chosen twice) and
// listing the table's column names as the output has them.
bool chooseColumns(const Table &table, const std::string &list, ColumnNames names,
                   std::vector<std::size_t> &chosen, std::string &error);

// The table of the chosen columns of `full`, in the order of `chosen`; the
// rest (date base, name, decoder) as `full` has it.
Table chosenTable(const Table &full, const std::vector<std::size_t> &chosen);

// Picks the chosen columns' entries of a per-column list (the table
// format's value widths); an empty list stays empty.
std::vector<std::size_t> chosenEntries(const std::vector<std::size_t> &perColumn,
                                       const std::vector<std::size_t> &chosen);

// A sink that hands `inner` the chosen columns of every row (all of them
// when `chosen` is empty) and counts each row on `progress` (when not
// null). `inner` is begun with the chosen table of the table this sink is
// begun with (its decoder too, so that each thread's sink keeps to its
// own). Failures and replaced values are those of `inner`.
std::unique_ptr<RowSink> makeChoosingSink(RowSink &inner, std::vector<std::size_t> chosen,
                                          Progress *progress);

}  // namespace rfxdump
