// What a read through the filter may have left out; see left_out.h.
#include "left_out.h"

namespace rfxhost {

// Compares the table's figures with the filter's limits, then the run's counts if given, and
// appends one entry per condition met, so several can be returned together.
std::vector<LeftOut> whatMayBeLeftOut(const Table &table, const ReadCounts *counts) {
    std::vector<LeftOut> met;
    const auto columns = static_cast<long long>(table.columns.size());
    if (columns >= RFX_MAX_FIELDS)
        met.push_back({LeftOutKind::MostFields, columns, RFX_MAX_FIELDS});
    // A nearly full record alone is not reported: when the declared and described bytes are equal,
    // no field was dropped.
    if (RFX_RECORD_BUFFER_SIZE - table.recordBytes < kLargestFieldBytes &&
        table.declaredRecordBytes != table.recordBytes)
        met.push_back({LeftOutKind::RecordFilled, table.recordBytes, RFX_RECORD_BUFFER_SIZE});
    // A null `counts` also skips the CutShort check below, since that entry needs the number of
    // records read.
    if (counts == nullptr) return met;
    if (counts->dataBlocksSeen >= RFX_MAX_DATA_BLOCKS)
        met.push_back({LeftOutKind::MostDataBlocks, counts->dataBlocksSeen, RFX_MAX_DATA_BLOCKS});
    if (counts->records == 0) met.push_back({LeftOutKind::NoRecords, 0, 0});
    if (counts->mismatchedRecords > 0)
        met.push_back({LeftOutKind::MismatchedRecords, counts->mismatchedRecords, columns});
    if (counts->replacedValues > 0)
        met.push_back({LeftOutKind::ReplacedValues, counts->replacedValues, 0});
    // An empty cut-short file yields both NoRecords and this.
    if (table.cutShort) met.push_back({LeftOutKind::CutShort, counts->records, table.blockRecords});
    return met;
}

}  // namespace rfxhost
