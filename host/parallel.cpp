// Reading one database with several threads; see parallel.h.
#include "parallel.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "system_seam.h"

namespace rfxhost {

namespace {

constexpr int kMaxRecordsPerBlock = 32767;  // a block's count is a signed 16-bit value

// The number of records of `block`, 0 when the chain has no such block.
// Record n (from 0) exists exactly when n is below the count, so a binary
// search over direct reads finds the count in 15 reads. A direct read is
// dear (the filter finds the block through the chain), and most blocks
// hold what the one before holds (a writer fills a block before it starts
// the next, so all but the last are full): `guess` is tried first, which
// finds such a count in two reads.
int countOfBlock(Document &document, int block, int guess) {
    if (!document.recordExists(block, 0)) return 0;
    // The count is at least `known` and below `beyond`.
    int known = 1, beyond = kMaxRecordsPerBlock + 1;
    if (guess > 1 && guess <= kMaxRecordsPerBlock) {
        if (!document.recordExists(block, guess - 1))
            beyond = guess;
        else if (guess == kMaxRecordsPerBlock || !document.recordExists(block, guess))
            return guess;
        else
            known = guess + 1;
    }
    while (beyond - known > 1) {
        const int middle = known + (beyond - known) / 2;
        if (document.recordExists(block, middle - 1))
            known = middle;
        else
            beyond = middle;
    }
    return known;
}

// Where a record stands: its block and the records before it there.
struct RecordPosition {
    int block;
    int recordsBefore;
};

// Where record n (from 0 over the whole chain) stands; past the last block
// when the counts hold no more than n records.
RecordPosition positionOf(const std::vector<int> &counts, long long n) {
    std::size_t block = 0;
    while (block < counts.size() && n >= counts[block]) n -= counts[block++];
    return {static_cast<int>(block), block < counts.size() ? static_cast<int>(n) : 0};
}

long long totalOf(const std::vector<int> &counts) {
    long long total = 0;
    for (int count : counts) total += count;
    return total;
}

// A sink that takes rows and writes nothing: the records skipped by reading.
class DiscardingSink : public RowSink {
  public:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &) override { return true; }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
};

// A run of records for one worker to read: `count` records from `first`.
struct WorkItem {
    RecordPosition first;
    std::uint32_t count;
};

// A chunk of copied rows: for each row its text's length, its cells and
// its text bytes.
class RowCopier : public ChunkWriter, private RowSink {
  public:
    RowSink &sink() override { return *this; }
    bool takeChunk(Chunk &chunk) override {
        chunk.swap(rows_);
        rows_.clear();
        return true;
    }

  private:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &row) override {
        const auto textLength = static_cast<std::uint32_t>(row.text.size());
        rows_.append(reinterpret_cast<const char *>(&textLength), sizeof textLength);
        rows_.append(reinterpret_cast<const char *>(row.cells.data()),
                     row.cells.size() * sizeof(Cell));
        rows_.append(row.text);
        return true;
    }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }

    Chunk rows_;
};

// Hands each row copied into `chunk` to sink.row(), through `row` (which
// has the table's cell count). Returns false when the sink failed.
bool replayRows(const Chunk &chunk, const Table &table, Row &row, RowSink &sink) {
    const std::size_t cellBytes = row.cells.size() * sizeof(Cell);
    for (std::size_t at = 0; at < chunk.size();) {
        std::uint32_t textLength;
        std::memcpy(&textLength, chunk.data() + at, sizeof textLength);
        at += sizeof textLength;
        std::memcpy(static_cast<void *>(row.cells.data()), chunk.data() + at, cellBytes);
        at += cellBytes;
        row.text.assign(chunk.data() + at, textLength);
        at += textLength;
        if (!sink.row(table, row)) return false;
    }
    return true;
}

void addCounts(ParallelCounts &total, const ParallelCounts &part) {
    total.records += part.records;
    total.mismatchedRecords += part.mismatchedRecords;
    total.dataBlocksSeen = std::max(total.dataBlocksSeen, part.dataBlocksSeen);
    total.replacedValues += part.replacedValues;
}

// Results a worker may be ahead of the calling thread, in items: enough
// that the workers go on while the calling thread waits for a processor
// on a busy machine.
constexpr int kSlotsPerWorker = 4;
// What an item's chunk should come to. Items are cut as they are claimed,
// to the records that make about this many bytes at the bytes per record
// seen so far, so that memory stays a few MB a worker however wide the
// rows (a first item of kFirstItemRecords measures them).
constexpr double kChunkBytes = 256 * 1024;
constexpr std::uint32_t kFirstItemRecords = 256;

// A slot of the ring of results between the workers and the calling
// thread; on a cache line of its own, since workers fill neighbouring
// slots at once. A worker whose item is to go into a slot still in use
// waits on that slot alone: when the calling thread is the slower (writing
// to a file), one wake-up for all waiting workers at every item written
// kept it from the lock for as long again as the writing took.
struct alignas(64) Slot {
    WorkItem item;  // set when claimed
    Chunk chunk;
    bool ready = false;
    std::condition_variable freed;  // written_ moved past its item, or the run stops
};

// What the workers and the calling thread share.
class Run {
  public:
    // A run over records `from` to `to` (from 0 over the chain).
    Run(const FilterLibrary &filter, FileBlock &file, const Table &table,
        const ParallelOptions &options, const ParallelOutput &output,
        const std::vector<int> &counts, long long from, long long to)
        : filter_(filter),
          file_(file),
          table_(table),
          options_(options),
          output_(output),
          counts_(counts),
          to_(to),
          slots_(static_cast<std::size_t>(kSlotsPerWorker * std::max(options.jobs, 1))),
          nextRecord_(from) {}

    // Runs the workers and writes their chunks in order, adding what the
    // workers counted to `counts`. Returns false, with the reason in
    // `error`, when anything failed.
    bool execute(ParallelCounts &counts, std::string &error, int &errorNumber) {
        std::vector<std::thread> threads;
        const auto workers = std::min<long long>(std::max(options_.jobs, 1), to_ - nextRecord_);
        for (long long i = 0; i < workers; ++i) threads.emplace_back([this] { work(); });
        const bool written = writeInOrder();
        if (!written) stop("");
        for (std::thread &thread : threads) thread.join();
        addCounts(counts, counted_);
        error = failure_;
        errorNumber = failureErrno_;
        return written && failure_.empty();
    }

  private:
    // One worker: its own handle, decoder, instance, table and writer, set
    // up on its own thread, so none of them shares a cache line with
    // another worker's.
    void work() {
        const int fd =
            unlessHostInjected(HostCall::WorkerReopen, [this] { return ::dup(file_.fd); });
        std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(
            fd >= 0 ? openFileBlock(fd, file_.path) : nullptr, closeFileBlock);
        if (!file) {
            const int reason = errno;
            return stop(std::string("cannot open the file again: ") + std::strerror(reason),
                        reason);
        }
        // The file as the run saw it at open: a worker that started after it
        // shrank finds the bytes missing, instead of an end of the file that
        // cuts records short unnoticed.
        file->size = file_.size;
        // Workers that map and unmap windows wait on each other in the
        // kernel; copies into their own memory do not.
        file->mapWindows = false;
        readItems(*file);
        noteFileFailure(*file);
    }

    void readItems(FileBlock &file) {
        TextDecoder decoder;
        std::string why;
        // The run's own decoder opened this encoding, so a failure here is
        // the system's (no memory, no descriptor), with errno saying which.
        if (!decoder.open(options_.encoding, why, options_.nul)) return stop(why, errno);
        Table table;
        table.decoder = &decoder;
        Document document(filter_, reinterpret_cast<VwBlockHandle>(&file));
        if (!document.describe(table) || table.columns.size() != table_.columns.size())
            return stop("a worker's filter instance could not set up the document");
        table = table_;
        table.decoder = &decoder;
        std::unique_ptr<ChunkWriter> writer = output_.makeWriter();
        if (!prime(*writer, table)) return stop(writer->sink().failure());
        // What the dropped start replaced (a table's name, a page's title)
        // is the writer's of the output's own start, counted there once.
        const long long primedReplacements = writer->sink().replacedValues();
        document.start(table, writer->sink());

        for (Slot *slot; (slot = claim()) != nullptr;) {
            const WorkItem work = slot->item;
            document.seekRecord(work.first.block, work.first.recordsBefore);
            long long read = document.readBatch(work.count);
            // As if the file had lost a record since the records were counted.
            if (read > 0 && injectedHostFault(HostCall::WorkerRecords) != 0) --read;
            if (read < 0 || !writer->takeChunk(slot->chunk)) return stop(writer->sink().failure());
            // A file that shrank or failed to read fails the run (its owner
            // says so): what is left would be read as zero bytes.
            if (fileBlockFailed(file) || file_.shrank.load(std::memory_order_relaxed))
                return stop("");
            if (read != work.count) return stop("the filter read fewer records than it counted");
            publish(*slot);
        }
        ParallelCounts mine;
        mine.records = document.recordsSent();
        mine.mismatchedRecords = document.mismatchedRecords();
        mine.dataBlocksSeen = document.dataBlocksSeen();
        mine.replacedValues = writer->sink().replacedValues() - primedReplacements;
        std::lock_guard<std::mutex> lock(mutex_);
        addCounts(counted_, mine);
    }

    // Begins the worker's sink and sends it one row of empty cells, and
    // drops their output, so the rows of its items come out as rows after
    // the first.
    static bool prime(ChunkWriter &writer, const Table &table) {
        Row empty;
        empty.cells.assign(table.columns.size(), Cell{});
        Chunk dropped;
        return writer.sink().begin(table) && writer.sink().row(table, empty) &&
               writer.takeChunk(dropped);
    }

    // The records of the next item: about kChunkBytes of output.
    std::uint32_t nextItemRecords() const {
        const std::uint32_t most = std::max<std::uint32_t>(options_.itemRecords, 1);
        if (recordsDone_ == 0) return std::min(most, kFirstItemRecords);
        const double perRecord = std::max(bytesDone_ / recordsDone_, 1.0);
        return static_cast<std::uint32_t>(
            std::clamp(kChunkBytes / perRecord, 1.0, static_cast<double>(most)));
    }

    // Cuts the next work item and returns its slot, once that is free; null
    // when no record is left or the run is stopping.
    Slot *claim() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_ || nextRecord_ == to_) return nullptr;
        const auto count =
            static_cast<std::uint32_t>(std::min<long long>(nextItemRecords(), to_ - nextRecord_));
        const WorkItem work{positionOf(counts_, nextRecord_), count};
        const std::size_t item = claimed_++;
        nextRecord_ += count;
        Slot &slot = slots_[item % slots_.size()];
        slot.freed.wait(lock, [&] { return stopping_ || item < written_ + slots_.size(); });
        if (stopping_) return nullptr;
        slot.item = work;
        return &slot;
    }

    void publish(Slot &slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        bytesDone_ += static_cast<double>(slot.chunk.size());
        recordsDone_ += slot.item.count;
        slot.ready = true;
        itemReady_.notify_one();  // only the calling thread waits for items
    }

    // Ends the run; the first reason given is the run's, with the errno of
    // the system call that failed, or 0 when none did.
    void stop(const std::string &reason, int errorNumber = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_.empty() && !reason.empty()) {
            failure_ = reason;
            failureErrno_ = errorNumber;
        }
        stopping_ = true;
        itemReady_.notify_all();
        for (Slot &slot : slots_) slot.freed.notify_all();
    }

    void noteFileFailure(const FileBlock &file) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_.readError == 0) file_.readError = file.readError;
        if (file.shrank) file_.shrank = true;
    }

    // The calling thread's part: each item's chunk, in order, to writeChunk,
    // until every record is claimed and every claimed item written. The
    // lock is taken once an item: the hand-back of one slot and the wait for
    // the next go together, since the workers take the same lock for every
    // item too.
    bool writeInOrder() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t item = 0;; ++item) {
            Slot &slot = slots_[item % slots_.size()];
            const auto allWritten = [&] { return nextRecord_ == to_ && item >= claimed_; };
            itemReady_.wait(lock, [&] { return stopping_ || slot.ready || allWritten(); });
            if (!slot.ready) return !stopping_;
            // The slot is the calling thread's until written_ passes it.
            lock.unlock();
            const bool written = output_.writeChunk(slot.chunk, slot.item.count);
            lock.lock();
            if (!written) return false;
            slot.ready = false;
            ++written_;
            slot.freed.notify_all();  // for the item after the one just written, if claimed
        }
    }

    const FilterLibrary &filter_;
    FileBlock &file_;
    const Table &table_;
    const ParallelOptions &options_;
    const ParallelOutput &output_;
    const std::vector<int> &counts_;
    const long long to_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable itemReady_;  // a slot became ready, or the run stops
    long long nextRecord_;               // the first record of the next item
    std::size_t claimed_ = 0;            // items cut so far
    std::size_t written_ = 0;            // items handed to writeChunk
    double bytesDone_ = 0;               // the chunks' bytes and records so far, for the item size
    double recordsDone_ = 0;
    bool stopping_ = false;
    ParallelCounts counted_;  // what the workers that finished counted
    std::string failure_;
    int failureErrno_ = 0;
};

// The first record written goes from the calling thread's own instance
// straight to the sink, so the sink writes it as its first row; the rest in
// items.
bool sendFirstRecord(Document &document, Table &table, RowSink &sink, RecordPosition first) {
    document.start(table, sink);
    document.seekRecord(first.block, first.recordsBefore);
    return document.readBatch(1) >= 0;
}

}  // namespace

// The data block table comes from the filter itself, through positions: a
// direct read of a record (VwStreamReadRecord) at the position of record n
// of block k sends that record when it exists and nothing when it does not,
// so a binary search finds each block's count in 15 record reads, about
// 1500 for the largest chain. That costs a millisecond, where a first pass
// reading every record to collect the breaks' positions would cost as much
// as reading the whole table once more; and it relies on nothing but the
// entry routines, not on the layout of the instance's working memory.
std::vector<int> countBlockRecords(Document &document) {
    std::vector<int> counts;
    for (int block = 0; block < RFX_MAX_DATA_BLOCKS; ++block) {
        const int count =
            countOfBlock(document, block, counts.empty() ? kMaxRecordsPerBlock : counts.back());
        if (count == 0) break;
        counts.push_back(count);
    }
    return counts;
}

long long skipRecords(Document &document, Table &table, const std::vector<int> *counts,
                      long long offset) {
    if (counts != nullptr) {
        // Counting moved the instance: it is put where reading is to go on.
        const RecordPosition first = positionOf(*counts, counts->empty() ? 0 : offset);
        document.seekRecord(first.block, first.recordsBefore);
        if (!counts->empty()) return std::min(offset, totalOf(*counts));
    }
    if (offset == 0) return 0;
    DiscardingSink discard;
    document.start(table, discard);
    return document.readBatch(offset);
}

bool canReadInParallel(const FilterLibrary &filter) {
    return filter.entry<VwRoutine>(VW_RTN_STREAM_READ_RECORD) != nullptr &&
           filter.entry<VwRoutine>(VW_RTN_GET_DATA) != nullptr &&
           filter.entry<VwRoutine>(VW_RTN_SET_DATA) != nullptr;
}

bool streamParallel(const FilterLibrary &filter, FileBlock &file, Document &document, Table &table,
                    RowSink &sink, const ParallelOptions &options, const ParallelOutput &output,
                    ParallelCounts &counted, std::string &error, int *errorNumber) {
    if (errorNumber != nullptr) *errorNumber = 0;
    const std::vector<int> counts = options.blockCounts != nullptr ? *options.blockCounts
                                    : canReadInParallel(filter)    ? countBlockRecords(document)
                                                                   : std::vector<int>();
    if (counts.empty()) {
        // No record found through positions (or no way to look): the
        // filter's own loop on this thread is the judge of what there is.
        const bool looked = options.blockCounts != nullptr || canReadInParallel(filter);
        skipRecords(document, table, looked ? &counts : nullptr, options.offset);
        const long long skipped = document.recordsSent();
        const bool streamed = document.stream(table, sink, options.limit);
        counted.records = document.recordsSent() - skipped;
        counted.mismatchedRecords = document.mismatchedRecords();
        counted.dataBlocksSeen = document.dataBlocksSeen();
        return streamed;
    }
    // Records `from` to `to` (from 0) are written; those before are not read.
    const long long all = totalOf(counts);
    const long long from = std::min(options.offset, all);
    const long long to = options.limit >= 0 ? std::min(all, from + options.limit) : all;

    if (!sink.begin(table)) return false;
    if (from < to && !sendFirstRecord(document, table, sink, positionOf(counts, from)))
        return false;
    counted.records = document.recordsSent();
    counted.mismatchedRecords = document.mismatchedRecords();
    counted.dataBlocksSeen = document.dataBlocksSeen();
    if (to - from > 1) {
        Run run(filter, file, table, options, output, counts, from + 1, to);
        int systemError = 0;
        const bool done = run.execute(counted, error, systemError);
        if (errorNumber != nullptr) *errorNumber = systemError;
        if (!done) return false;
    }
    return sink.end(table);
}

bool streamParallelRows(const FilterLibrary &filter, FileBlock &file, Document &document,
                        Table &table, RowSink &sink, const ParallelOptions &options,
                        ParallelCounts &counts, std::string &error) {
    Row row;
    row.cells.assign(table.columns.size(), Cell{});
    ParallelOutput output;
    output.makeWriter = [] { return std::make_unique<RowCopier>(); };
    output.writeChunk = [&](const Chunk &chunk, std::uint32_t) {
        return replayRows(chunk, table, row, sink);
    };
    return streamParallel(filter, file, document, table, sink, options, output, counts, error);
}

int usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

}  // namespace rfxhost
