// Benchmarks of what a host waits for before the first record: the open of
// databases of 1, 10 and 99 data blocks (the reader's creation included, as a
// host makes one for each document), and the section start of 250 fields
// whose long names cross the 1 KB pages of the field definitions.
#include <benchmark/benchmark.h>

#include <map>

#include "bench_counters.h"
#include "bench_host.h"
#include "bench_tables.h"

namespace {

using namespace rfxbench;

const Bytes &chained_database(int dataBlocks) {
    static std::map<int, Bytes> made;
    auto found = made.find(dataBlocks);
    if (found == made.end()) {
        found = made.emplace(dataBlocks, chained_blocks_database(dataBlocks)).first;
    }
    return found->second;
}

void BM_Open(benchmark::State &state) {
    const Bytes &file = chained_database(static_cast<int>(state.range(0)));
    NullHostDocument doc(file);
    doc.open();
    if (doc.proc()->blockCount != state.range(0)) {
        state.SkipWithError("the database does not hold the data blocks asked for");
        return;
    }
    const int64_t records = records_in_table(doc.proc());
    doc.block().calls = {};
    for (auto _ : state) {
        doc.renew_reader();
        doc.open();
    }
    report_counters(state, "records", records, static_cast<int64_t>(file.size()),
                    doc.block().calls);
    state.counters["calls/open"] =
        benchmark::Counter(static_cast<double>(doc.block().calls.reads + doc.block().calls.seeks +
                                               doc.block().calls.tells) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Open)->Arg(1)->Arg(10)->Arg(99);

void BM_Section(benchmark::State &state) {
    static const Bytes file = wide_fields_database();
    NullHostDocument doc(file);
    doc.open();
    const int64_t fields = doc.proc()->fieldCount;
    if (fields != RFX_MAX_FIELDS) {
        state.SkipWithError("the database does not hold 250 fields");
        return;
    }
    doc.block().calls = {};
    for (auto _ : state) {
        doc.section();
    }
    report_counters(state, "fields", fields, static_cast<int64_t>(file.size()), doc.block().calls);
}
BENCHMARK(BM_Section);

}  // namespace

BENCHMARK_MAIN();
