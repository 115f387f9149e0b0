// The databases the benchmarks read, made with the test writer: chains of
// data blocks for the open, a table of 250 long-named fields for the section
// start, tables of numbers, of texts and of memos for the record loop, and
// the six-field table of realistic rows that compare.sh times rfxdump on.
// Every table is made from a fixed seed, so two runs read the same bytes.
#ifndef RFX_BENCH_BENCH_TABLES_H
#define RFX_BENCH_BENCH_TABLES_H

#include <cstdint>
#include <string>
#include <vector>

namespace rfxbench {

using Bytes = std::vector<unsigned char>;

// A small table (a text, a number, an integer) whose records are spread over
// `dataBlocks` data blocks, 1 to 99, chained in an order other than file
// order.
Bytes chained_blocks_database(int dataBlocks);

// A table of 250 fields, the most a database holds, with names of 40 to 60
// characters, so that the field definitions fill several 1 KB pages and
// names run across page limits; a handful of records.
Bytes wide_fields_database();

// The tables of the record loop benchmarks.
enum class TableKind {
    Numeric,  // six number fields
    Text,     // four text fields of 10 to 200 characters and an integer
    Memo,     // two memo fields, inline and in memo blocks of several pieces
};

// Returns a table of `kind` with `records` records.
Bytes stream_database(TableKind kind, int records);

// Writes to `path` the table of compare.sh: `records` rows of six fields
// (name: text, amount: number, date, quantity: integer, city: text, notes:
// memo) with lengths and empty cells as an address book or order list would
// have them. Returns false with `error` set when the file cannot be written
// or `records` does not fit the data model.
bool write_comparison_database(const std::string &path, int64_t records, std::string &error);

// Writes to `path` the comparison table's rows in 99 data blocks of very
// unequal sizes: every count from 300 to 32767 records in 98 even steps, in
// a scattered order (1,636,768 records), for the parallel reader, whose work
// items must not follow the blocks. Returns false as above.
bool write_unequal_blocks_database(const std::string &path, std::string &error);

// The most records a database holds: 99 data blocks of at most 32767
// records each (a block's record count is a signed 16-bit value).
constexpr int kMaxRecordsPerBlock = 32767;
constexpr int64_t kMaxRecords = 99LL * kMaxRecordsPerBlock;

}  // namespace rfxbench

#endif  // RFX_BENCH_BENCH_TABLES_H
