// Benchmarks of the record loop: every record of a table of numbers, of
// texts and of memos streamed to a null host, and beside them the baseline
// that the library's numbers are judged by, a loop that copies each record's
// bytes straight out of memory and calls the same output routines, with no
// reader, no seek and no decoding in between.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>

#include "bench_counters.h"
#include "bench_host.h"
#include "bench_tables.h"

namespace {

using namespace rfxbench;

constexpr int kStreamRecords = 100000;

const Bytes &table(TableKind kind) {
    static std::map<TableKind, Bytes> made;
    auto found = made.find(kind);
    if (found == made.end()) {
        found = made.emplace(kind, stream_database(kind, kStreamRecords)).first;
    }
    return found->second;
}

// Each iteration opens the document again and reads it to the end of the
// data, as a host showing it from the top would; the open is a few dozen
// block headers beside the 100,000 records. With `readLimit`, the host's
// reads deliver at most that many bytes: records and texts are each a seek
// away from the last, so most of a 2048-byte refill goes unread.
void BM_Stream(benchmark::State &state, TableKind kind, uint32_t readLimit = 0) {
    const Bytes &file = table(kind);
    NullHostDocument doc(file);
    doc.block().readLimit = readLimit;
    doc.open();
    const int64_t records = records_in_table(doc.proc());
    if (records != kStreamRecords) {
        state.SkipWithError("the table does not hold the records asked for");
        return;
    }
    doc.block().calls = {};
    for (auto _ : state) {
        doc.open();
        doc.read_all();
    }
    report_counters(state, "records", records, static_cast<int64_t>(file.size()),
                    doc.block().calls);
}
BENCHMARK_CAPTURE(BM_Stream, numeric, TableKind::Numeric)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, text, TableKind::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, memo, TableKind::Memo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, numeric_reads_of_256, TableKind::Numeric, 256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, text_reads_of_256, TableKind::Text, 256)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Stream, memo_reads_of_256, TableKind::Memo, 256)
    ->Unit(benchmark::kMillisecond);

// What streaming the numeric table costs at the least: for every record of
// the data block table the open built, copy the slot's bytes out of the file
// in memory, send each 8-byte number through the bound SODataCell and end the
// record with SOBreak(5), through the same null routines the library calls.
// With `hostCalls`, each record also costs the block handle calls that the
// library's reader makes for it (records lie from a block's end backwards,
// so each one is a seek outside the 2048-byte buffer: a host seek, then a
// tell and a read of 2048 bytes), which shows how much of the library's time
// those calls take.
void copy_and_send_records(RfxProc *proc, MemoryBlock &block, bool hostCalls) {
    const auto dataCell =
        reinterpret_cast<SODataCellFn>(proc->soRoutines.routines[SO_DATA_CELL - 1]);
    const auto sendBreak = reinterpret_cast<SOBreakFn>(proc->soRoutines.routines[SO_BREAK - 1]);
    const unsigned char *file = block.file.data();
    unsigned char buffer[VW_CHAR_BUFFER_SIZE];
    unsigned char record[RFX_RECORD_BUFFER_SIZE];
    const int length = proc->recordLength;
    const VwBlockHandle handle = block.handle();
    for (int b = 0; b < proc->blockCount; ++b) {
        const RfxBlockEntry &entry = proc->blocks[b];
        const uint32_t end = entry.start + static_cast<uint32_t>(entry.sizeKb) * 1024;
        for (int r = 1; r <= entry.recordCount; ++r) {
            const uint32_t fields = end - static_cast<uint32_t>(r * length) + 8;
            const unsigned char *from = file + fields;
            if (hostCalls) {
                uint32_t position = 0;
                uint32_t count = 0;
                handle->seek(handle, 0, static_cast<int32_t>(fields));
                handle->tell(handle, &position);
                handle->read(handle, buffer, VW_CHAR_BUFFER_SIZE, &count);
                from = buffer;
            }
            std::memcpy(record, from, static_cast<size_t>(length - 8));
            benchmark::DoNotOptimize(record);
            for (int f = 0; f < proc->fieldCount; ++f) {
                dataCell(record + 8 * f, proc->user1, proc->user2);
            }
            sendBreak(SO_BREAK_END_OF_RECORD, b + (r - 1) * 65536, proc->user1, proc->user2);
        }
    }
}

void BM_Baseline_numeric(benchmark::State &state, bool hostCalls) {
    const Bytes &file = table(TableKind::Numeric);
    NullHostDocument doc(file);
    doc.open();
    const int64_t records = records_in_table(doc.proc());
    doc.block().calls = {};
    for (auto _ : state) {
        copy_and_send_records(doc.proc(), doc.block(), hostCalls);
    }
    report_counters(state, "records", records, static_cast<int64_t>(file.size()),
                    doc.block().calls);
}
BENCHMARK_CAPTURE(BM_Baseline_numeric, copy, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Baseline_numeric, with_reader_host_calls, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
