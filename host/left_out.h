// What a read through the filter may have left out of a file: the edges of
// the filter's data model that a table or a run reached (the most fields,
// the record's bytes, the most data blocks), records whose cells did not
// match the columns, and values an output replaced. The checks are the
// host's; each host words them in its own way (rfxdump's warning lines,
// the Python module's warnings).
#pragma once

#include <vector>

#include "document.h"

namespace rfxhost {

// What the instances and sinks of a run counted, added up over them all:
// the figures Document and RowSink give.
struct ReadCounts {
    long long records = 0;            // records sent to sinks (skipped ones not counted)
    long long mismatchedRecords = 0;  // Document::mismatchedRecords
    long dataBlocksSeen = 0;          // Document::dataBlocksSeen
    long long replacedValues = 0;     // RowSink::replacedValues of the sinks
};

enum class LeftOutKind {
    // `count` fields described, the most the filter keeps (`limit`).
    MostFields,
    // The fields described take `count` of the `limit` bytes of the filter's
    // record, so that not even one more field of the largest kind would fit,
    // and the file declares more.
    RecordFilled,
    // Records came from `count` data blocks, the most the filter reads (`limit`).
    MostDataBlocks,
    // The run wrote no records (a host that asked for none ignores it).
    NoRecords,
    // `count` records did not send one cell per column (`limit`: the columns):
    // their missing cells were left empty, cells past the last column dropped.
    MismatchedRecords,
    // `count` values the output could not hold as they were were replaced.
    ReplacedValues,
    // The file is cut short (Table::cutShort): `count` records were read,
    // and its data block table counts `limit` (-1 where it does not tell).
    // What was read is not all the file was meant to hold; a host fails the
    // read, or says so as loudly as it can.
    CutShort,
};

struct LeftOut {
    LeftOutKind kind;
    long long count;
    long long limit;  // 0 where the kind names none
};

// What `table` (as Document::describe filled it) and, unless it is null,
// the run that `counts` sums up may have left out, in the order above.
// Empty when nothing was met.
std::vector<LeftOut> whatMayBeLeftOut(const Table &table, const ReadCounts *counts);

}  // namespace rfxhost
