// Reading one database with several threads: the records are split into
// work items of up to a few thousand, each worker reads its items through a filter
// instance of its own and turns their rows into bytes (or copies of the
// rows), and the calling thread hands the results on in record order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "file_block.h"
#include "filter_library.h"
#include "left_out.h"

namespace rfxhost {

// What one work item's rows became: formatted bytes, or copies of the rows
// (see makeRowCopier).
using Chunk = std::string;

// One worker's way of turning rows into a chunk. The rows of a work item go
// to sink().row(), and takeChunk() then moves what they became into `chunk`.
// A sink used here may let the output of its first row differ from that of
// the rows after it (a JSON array's leading comma) but nothing else of a row
// may depend on the rows before it: a worker's sink is begun and given one
// row of empty cells, whose output is dropped, before its first item.
class ChunkWriter {
  public:
    virtual ~ChunkWriter() = default;
    virtual RowSink &sink() = 0;
    // Replaces the contents of `chunk` (keeping its capacity where it can)
    // with what the rows since the last call became. Returns false when the
    // sink failed; the run then stops with sink().failure().
    virtual bool takeChunk(Chunk &chunk) = 0;
};

struct ParallelOptions {
    int jobs = 2;          // worker threads, at least 1
    long long limit = -1;  // the first `limit` records, -1 for all
    // The most records of a work item; items are cut to about 256 KB of
    // output each, at the bytes per record seen so far.
    std::uint32_t itemRecords = 4096;
    std::string encoding;              // the TextDecoder encoding each worker opens
    NulBytes nul = NulBytes::Replace;  // and what its NUL becomes
    long long offset = 0;              // the records before this one (from 0) are skipped
    // The block counts when the caller has them already (countBlockRecords
    // on the same document), else null: they are then counted here.
    const std::vector<int> *blockCounts = nullptr;
};

// What a parallel run needs from its host: a writer for each worker (made on
// the worker's thread) and, on the calling thread, a consumer of the chunks
// in record order.
struct ParallelOutput {
    std::function<std::unique_ptr<ChunkWriter>()> makeWriter;
    // Called with the chunk and the number of records it holds.
    std::function<bool(const Chunk &, std::uint32_t records)> writeChunk;
};

// What the instances and sinks of a run counted (left_out.h).
using ParallelCounts = ReadCounts;

// True when the filter has what reading in parallel needs: the direct read
// of a record and the saved position (VwStreamReadRecord, VwGetData,
// VwSetData). A filter without them is read on one thread.
bool canReadInParallel(const FilterLibrary &filter);

// The record counts of the data blocks, in chain order, found through the
// filter on `document` (described, not started): see parallel.cpp.
std::vector<int> countBlockRecords(Document &document);

// Moves `document` (described into `table`, not yet streamed) past its
// first `offset` records, so that the next stream() or readBatch() begins
// with record `offset` (from 0). `counts` is what countBlockRecords gave
// on this document, or null when it was not called: with counts, the
// filter is set straight to the record's position (VwSetData), reading
// nothing; without any (none called, or none found), the records are read
// and dropped. Returns the number of records skipped (fewer when the file
// holds fewer).
long long skipRecords(Document &document, Table &table, const std::vector<int> *counts,
                      long long offset);

// Streams the records of the database behind `file` as Document::stream
// does, with options.jobs workers. `document` has described the database
// into `table` over `file` and has not been started. The calling thread
// begins `sink`, sends it the first record itself, hands every later
// record's chunk (made by a worker's ChunkWriter) to output.writeChunk in
// record order, and ends `sink`. Each worker opens the file again (a
// duplicate of file.fd) with an instance and a decoder of its own; a read
// failure or a shrunk file in a worker is noted in `file`. Returns false
// when the sink, a writer or writeChunk failed, or a worker could not set
// up the document (`error` then says why, when the sink does not; and
// `errorNumber`, when given, the errno of the system call that failed in a
// worker, such as reopening the file or opening its conversion, or 0). The
// first options.offset records are skipped (see skipRecords) and
// options.limit counts the records after them.
// `counts` receives the figures of all instances; its replacedValues those
// of the workers' sinks only (`sink` counts its own). A filter that cannot
// be read in parallel (canReadInParallel), or a file in which no record is
// found through positions, is read on the calling thread alone.
bool streamParallel(const FilterLibrary &filter, FileBlock &file, Document &document, Table &table,
                    RowSink &sink, const ParallelOptions &options, const ParallelOutput &output,
                    ParallelCounts &counts, std::string &error, int *errorNumber = nullptr);

// The same for any sink, whose rows are then handed to it by the calling
// thread: the workers read and gather the rows, sink.row() gets copies of
// them in record order (for a sink that cannot be split, such as a database
// connection).
bool streamParallelRows(const FilterLibrary &filter, FileBlock &file, Document &document,
                        Table &table, RowSink &sink, const ParallelOptions &options,
                        ParallelCounts &counts, std::string &error);

// The number of processors this process may run on (its affinity mask), at
// least 1.
int usableProcessors();

}  // namespace rfxhost
