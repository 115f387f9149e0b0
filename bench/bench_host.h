// A lean host for the benchmarks: a block handle that reads a database held
// in memory and counts every call the library makes of it, output routines
// that do nothing, and a document driven through the entry table as a viewer
// drives it. Nothing here records what the library sends, so what a benchmark
// measures is the library's own work and the bare cost of its calls.
#ifndef RFX_BENCH_BENCH_HOST_H
#define RFX_BENCH_BENCH_HOST_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "test_host.h"
#include "vs_rfx.h"

namespace rfxbench {

// Host calls counted by a MemoryBlock.
struct HostCalls {
    uint64_t reads = 0;
    uint64_t seeks = 0;
    uint64_t tells = 0;
};

// A block handle over bytes that the caller keeps alive. Reads copy from
// memory, seeks and tells only move or report a position, so the library's
// own cost stands out; every call is counted.
struct MemoryBlock {
    VwBlockRecord record;  // first, so that a VwBlockHandle points at the whole
    std::span<const unsigned char> file;
    uint32_t position = 0;
    // When not 0: the most bytes one read delivers, however many are asked
    // for (a block handle may deliver fewer; the reader then refills sooner).
    uint32_t readLimit = 0;
    HostCalls calls;

    explicit MemoryBlock(std::span<const unsigned char> bytes);
    VwBlockHandle handle() { return &record; }
};

// The library's entry table, taken once from VwGetRtns (the test host's
// typed form of it).
const rfxtest::EntryTable &entry_table();

// Binds a do-nothing routine to each of the nine output routine IDs of `proc`.
// Each answers 0, so an end-of-record break never stops the reading.
void bind_null_routines(RfxProc *proc);

// One document over a database in memory: an instance, a reader around a
// MemoryBlock, and null output routines. The bytes must outlive it. The
// destructor hands the reader back and frees the instance.
class NullHostDocument {
  public:
    explicit NullHostDocument(std::span<const unsigned char> file);
    ~NullHostDocument();
    NullHostDocument(const NullHostDocument &) = delete;
    NullHostDocument &operator=(const NullHostDocument &) = delete;

    // VwStreamOpen: reads the file's structure, sends nothing.
    void open();
    // VwStreamSection: sends the section type, the field descriptions and the
    // date base.
    void section();
    // VwStreamRead: streams every record from the current position to the end
    // of the data.
    void read_all();

    // Replaces the reader with a new one, as a host does for each document it
    // opens; the block handle's position and counts are kept.
    void renew_reader();

    RfxProc *proc() { return proc_; }
    MemoryBlock &block() { return block_; }

  private:
    MemoryBlock block_;
    RfxProc *proc_ = nullptr;
    VwCharHandle *reader_ = nullptr;
};

}  // namespace rfxbench

#endif  // RFX_BENCH_BENCH_HOST_H
