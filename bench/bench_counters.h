// The counters every library benchmark reports: items (records, or fields
// for the section start) and file bytes per second, and the host calls
// (reads, seeks, tells) the library made per item.
#ifndef RFX_BENCH_BENCH_COUNTERS_H
#define RFX_BENCH_BENCH_COUNTERS_H

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_host.h"

namespace rfxbench {

// Sets the counters of `state` once its loop has run: `itemsPerIteration`
// items of the kind `itemName` ("records", "fields") and `bytesPerIteration`
// file bytes handled per iteration; `calls` is what the block handle counted
// over all iterations.
inline void report_counters(benchmark::State &state, const char *itemName,
                            int64_t itemsPerIteration, int64_t bytesPerIteration,
                            const HostCalls &calls) {
    using benchmark::Counter;
    const double items = static_cast<double>(itemsPerIteration) * state.iterations();
    const double bytes = static_cast<double>(bytesPerIteration) * state.iterations();
    const std::string name(itemName);
    state.counters[name + "/s"] = Counter(items, Counter::kIsRate);
    state.counters["bytes/s"] = Counter(bytes, Counter::kIsRate, Counter::kIs1024);
    const double perItem = items > 0 ? 1.0 / items : 0.0;
    state.counters["reads/item"] = Counter(static_cast<double>(calls.reads) * perItem);
    state.counters["seeks/item"] = Counter(static_cast<double>(calls.seeks) * perItem);
    state.counters["tells/item"] = Counter(static_cast<double>(calls.tells) * perItem);
}

// Returns the records of the data block table that the open built.
inline int64_t records_in_table(const RfxProc *proc) {
    int64_t records = 0;
    for (int i = 0; i < proc->blockCount; ++i) {
        records += proc->blocks[i].recordCount;
    }
    return records;
}

}  // namespace rfxbench

#endif  // RFX_BENCH_BENCH_COUNTERS_H
