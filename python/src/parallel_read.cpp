// A Reader's parallel read: the records of a file read by several threads,
// each with a filter instance of its own, and handed over in record order,
// into the batch (rows) or straight into the arrays (fetchColumns); see
// reader.h.
#include <algorithm>
#include <atomic>
#include <exception>

#include "reader.h"

namespace rfxpy {

long long Reader::readInParallel(long long wanted, std::string &error, int &systemError) {
    const auto append = [this](const rfxhost::Chunk &chunk, std::uint32_t records) {
        return batch_.appendChunk(chunk, records);
    };
    if (!runInParallel(wanted, append, false, error, systemError)) return -1;
    const auto got = static_cast<long long>(batch_.rows());
    if (got < wanted) parallelEnded_ = true;
    return got;
}

bool Reader::runInParallel(
    long long wanted, const std::function<bool(const rfxhost::Chunk &, std::uint32_t)> &writeChunk,
    bool keepTexts, std::string &error, int &systemError) {
    systemError = 0;
    rfxhost::Document run(filter_, reinterpret_cast<VwBlockHandle>(source_.file()));
    rfxhost::Table table;
    table.decoder = &decoder_;
    if (!run.describe(table)) {
        error = "the filter '" + filter_.path() + "' could not set up '" + name_ + "'";
        return false;
    }
    rfxhost::ParallelOptions options;
    options.jobs = jobs_;
    options.limit = wanted;
    options.offset = skipped_ + rowsRead_;
    options.encoding = encoding_;
    options.blockCounts = &blockCounts_;
    options.nul = rfxhost::NulBytes::Keep;
    rfxhost::ParallelOutput output;
    std::atomic<std::uint32_t> writers{1};
    output.makeWriter = [this, keepTexts, &writers] {
        return std::make_unique<ColumnChunkWriter>(table_, chosen_, keepTexts ? writers++ : 0);
    };
    output.writeChunk = writeChunk;
    rfxhost::ParallelCounts counts;
    const bool read = rfxhost::streamParallel(filter_, *source_.file(), run, table, batch_, options,
                                              output, counts, error, &systemError);
    parallelCounts_.mismatchedRecords += counts.mismatchedRecords;
    parallelCounts_.dataBlocksSeen =
        std::max(parallelCounts_.dataBlocksSeen, counts.dataBlocksSeen);
    if (!read && error.empty()) error = batch_.failure();
    // A worker's reason names no file; a FilterError's message does (an
    // OSError carries the file's name beside it).
    if (!read && !error.empty() && systemError == 0)
        error = "cannot read '" + name_ + "': " + error;
    return read;
}

void Reader::fetchInParallel(long long left, long long expected, std::size_t &count,
                             std::vector<ColumnPieces> &pieces) {
    if (!startBatch()) return;
    long long wanted = left;
    if (limit_ >= 0)
        wanted = wanted < 0 ? limit_ - rowsRead_ : std::min(wanted, limit_ - rowsRead_);
    texts_.resize(batch_.columns().size());
    std::size_t got = 0;
    std::size_t sinceShared = 0;  // records since the texts known were forgotten
    // The batch's records (a chunk, after the first record) into the
    // arrays, with the GIL held.
    const auto take = [&] {
        const std::size_t n = batch_.rows();
        const auto toCome = expected - static_cast<long long>(count + got);
        const std::size_t size = std::max<std::size_t>(n, toCome > 0 ? toCome : 0);
        for (std::size_t c = 0; c < pieces.size(); ++c) {
            texts_[c].start(batch_.columns()[c], makeText_, batch_.entriesOf());
            fillPieces(c, n, size, pieces[c]);
        }
        got += n;
        batch_.clear();
        sinceShared += n;
        if (sinceShared >= static_cast<std::size_t>(kStep)) {
            for (ColumnTexts &texts : texts_) texts.forgetShared();
            sinceShared = 0;
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    };
    std::exception_ptr failure;  // what taking a chunk raised, to raise after the run
    const auto writeChunk = [&](const rfxhost::Chunk &chunk, std::uint32_t records) {
        py::gil_scoped_acquire acquire;
        try {
            // The first record, read on this thread, goes first: a worker's
            // chunk comes to an empty batch.
            if (batch_.rows() != 0) take();
            if (!batch_.appendChunk(chunk, records)) return false;
            take();
        } catch (...) {
            failure = std::current_exception();
            return false;
        }
        return true;
    };
    std::string error;
    int systemError = 0;
    bool read;
    {
        py::gil_scoped_release release;
        read = runInParallel(wanted, writeChunk, true, error, systemError);
    }
    if (failure) {
        batch_.clear();
        std::rethrow_exception(failure);
    }
    checkBatchRead(read, error, systemError);
    if (batch_.rows() != 0) take();  // a run of one record sends it to the batch alone
    if (wanted < 0 || static_cast<long long>(got) < wanted) parallelEnded_ = true;
    rowsRead_ += static_cast<long long>(got);
    count += got;
}

}  // namespace rfxpy
