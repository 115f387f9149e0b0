// A Reader: one open database of the reflexdb module, read through the host
// core, its records handed to Python as tuples (reader.cpp) or as one array
// per column for pandas (arrays.cpp), read on one thread or on several
// (parallel_read.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "errors.h"
#include "rfxhost.h"
#include "sources.h"
#include "texts.h"

namespace rfxpy {

namespace py = pybind11;

// Marks a Reader busy for the length of a call. Another thread's call on the
// same Reader meanwhile is refused rather than let into the filter at once.
// Every call that hands out records takes it, also one served from the
// records read ahead, so no two threads ever share out one batch.
class BusyGuard {
  public:
    explicit BusyGuard(bool &busy) : busy_(busy) {
        if (busy_)
            raise(PyExc_RuntimeError,
                  "this database is being read by another thread; open it once per thread");
        busy_ = true;
    }
    ~BusyGuard() { busy_ = false; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

  private:
    bool &busy_;
};

// Records read ahead for iteration and fetchone(): one release of the GIL.
constexpr long long kIterationStep = 4096;
// The most records read in one step for the other calls.
constexpr long long kStep = 64 * 1024;
// The records of one step of a parallel read of rows (fetch_columns reads
// all it is asked for in one run): larger, since each step sets up every
// thread's instance again.
constexpr long long kParallelStep = 4 * kStep;

// The arrays of one column that fetchColumns() fills: those filled up,
// and the last, of `size` rows, `filled` of them filled so far.
struct ColumnPieces {
    py::list full;
    py::object values;  // None for an empty column
    py::object mask;    // an integer column's, true where empty
    std::size_t size = 0;
    std::size_t filled = 0;
};

// One open database. Made by the package's open(); all its methods are
// called with the GIL held and release it only around the filter's work.
// The records of the batch last read are handed out from `cursor_` on, by
// whichever call comes next, so iteration, fetchmany() and fetch_columns()
// share one position.
class Reader {
  public:
    // Opens the database `source` of `kind` (see DatabaseSource::open),
    // with the filter at `filterPath` (bytes, as are `directories`), or when
    // that is empty the first libvs_rfx.so in `directories`, and reads its
    // field descriptions.
    // `filename` is the name an OSError carries, `name` the name for other
    // messages.
    // `encoding` is a TextDecoder name; with "raw", a nonempty `codec` names
    // the Python codec that decodes the texts. `offset` is the records to
    // skip without decoding them, `limit` the most records to give (-1 for
    // all), `jobs` the threads that read a file (see parallel()); every
    // column is read until choose() says otherwise. Raises
    // LookupError for an unknown encoding, FilterError, the OSError of the
    // file, or NotADatabaseError.
    Reader(const std::string &kind, const py::object &source, py::object filename,
           const std::string &name, const std::string &encoding, const std::string &codec,
           const std::string &filterPath, const std::vector<std::string> &directories,
           long long offset, long long limit, int jobs);

    // The field descriptions of every column of the file (not only those
    // chosen): (name, kind, width, alignment, displayKind, displayFlags,
    // displayDetail) each.
    py::list columns() const;

    // The chosen columns, by index into columns().
    const std::vector<std::size_t> &chosen() const { return chosen_; }

    // Reads only the columns `chosen` (by index, in their order) from now
    // on; before the first record is read.
    void choose(const std::vector<std::size_t> &chosen);

    // The next record as a tuple, or None after the last.
    py::object nextRow();

    // At most `limit` further records (all that are left when limit < 0) as
    // a list of tuples.
    py::list fetchRows(long long limit);

    // At most `limit` further records (all when limit < 0) as one array per
    // chosen column: float64 (NaN where empty) for numbers, (int32 values,
    // bool mask true where empty) for integers, int64 nanoseconds since the
    // epoch (the smallest int64 where empty) for dates, object arrays of str
    // for texts, and None for a column whose cells are all empty. Returns
    // the number of records and the list of arrays.
    py::tuple fetchColumns(long long limit);

    // Records handed out so far.
    long long rowsRead() const {
        return rowsRead_ - static_cast<long long>(batch_.rows() - cursor_);
    }

    // The records this read gives in all (after the offset, within the
    // limit), or -1 where the file's block table does not tell.
    long long recordCount() const { return recordCount_; }

    // True once every record has been handed out.
    bool atEnd() const {
        return !document_ || (cursor_ == batch_.rows() && (dataEnded() || limitReached()));
    }

    // What the read so far may have left out (see whatMayBeLeftOut): a list
    // of (kind, count, limit), kind one of "most fields", "record filled",
    // "most data blocks", "no records", "mismatched records", "replaced values", "cut short". With
    // `tableOnly`, only what the field descriptions tell.
    py::list leftOut(bool tableOnly) const;

    // Gives the filter's instance back and closes the file; a Reader closed
    // reads no more records. Closing twice is harmless.
    void close();

    bool closed() const { return !document_; }

    // The path the filter library was loaded from.
    const std::string &filterPath() const { return filter_.path(); }

  private:
    static long long stepFor(long long left) { return left < 0 ? kStep : std::min(left, kStep); }

    // Moves past the first `offset` records without decoding them, and
    // counts the records the read will give where the file's block table
    // tells them.
    void skipAndCount(long long offset);

    bool limitReached() const { return limit_ >= 0 && rowsRead_ >= limit_; }

    bool sourceFailed() const { return source_.failed(); }

    // Raises when reading the source went wrong (DatabaseSource::raiseIfFailed).
    void raiseIfFileFailed() { source_.raiseIfFailed(filename_); }

    // Reads the next batch of at most `wanted` records (within the limit)
    // with the GIL released; for when every record of the last one has been
    // handed out. Returns the records read: 0 at the end of the data. A
    // Ctrl-C is raised after the batch.
    long long refill(long long wanted);

    // Begins the read of a batch: raises ValueError for a closed reader;
    // false at the end of the data or at the limit; otherwise true, with the
    // batch, its cursor and the texts known in it emptied.
    bool startBatch();

    // After the read of a batch (`read` false when it failed): the batch of
    // a failed read or source is dropped, and the file's OSError is raised,
    // else the read's own failure.
    void checkBatchRead(bool read, const std::string &error, int systemError);

    // Raises what a failed read of a batch gives: the OSError of a worker's
    // system call that failed (each reopens the file and opens a conversion
    // of its own, as the reader did once at its open), FilterError for the
    // filter's own failures, MemoryError when nothing says why (the batch
    // could not grow).
    [[noreturn]] void raiseReadFailure(const std::string &error, int systemError);

    // True when the records are read with several threads: asked for, and
    // the source is a file whose records the filter finds through positions.
    bool parallel() const { return jobs_ > 1 && source_.file() && !blockCounts_.empty(); }

    bool dataEnded() const { return parallel() ? parallelEnded_ : document_->atEnd(); }

    // Reads the next `wanted` records into the batch with jobs_ threads,
    // each with a filter instance of its own, in record order (the GIL
    // released). Returns the records read, or -1 with `error` set (or the
    // batch's failure) and `systemError` as runInParallel() sets it.
    long long readInParallel(long long wanted, std::string &error, int &systemError);

    // Reads the next `wanted` records (-1 for all) with jobs_ threads, the
    // GIL released: the first record into the batch, and the chunks of the
    // others, in record order, to `writeChunk` on this thread, as the
    // workers hand them over. A document of its own sets each run up, so
    // the instance that reads on one thread stays where it is. Returns
    // false with `error` set (or the batch's failure), and `systemError` the
    // errno of a worker's system call that failed, or 0.
    // With `keepTexts`, each worker keeps its texts from chunk to chunk
    // (ColumnBatch::keepTexts), its writer numbered from 1.
    bool runInParallel(long long wanted,
                       const std::function<bool(const rfxhost::Chunk &, std::uint32_t)> &writeChunk,
                       bool keepTexts, std::string &error, int &systemError);

    // Reads the next `left` records (all when left < 0), within the limit,
    // with jobs_ threads straight into `pieces`, whose arrays are made for
    // `expected` records in all (see fetchColumns): the workers read and
    // decode, and this thread, taking the GIL for each chunk they hand over,
    // makes its strs and fills the arrays while they read on. Adds the
    // records read to `count`. For an empty batch; raises as refill() does.
    void fetchInParallel(long long left, long long expected, std::size_t &count,
                         std::vector<ColumnPieces> &pieces);

    // The record at the cursor as a tuple; moves the cursor on.
    py::tuple rowTuple();

    // Fills the next `n` rows of the batch's column `c` (from the cursor)
    // into `pieces`, making arrays of `size` rows (at least n) where the
    // last has no room left.
    void fillPieces(std::size_t c, std::size_t n, std::size_t size, ColumnPieces &pieces);

    static void makeArrays(CellKind kind, std::size_t size, ColumnPieces &pieces);

    // The last arrays of `pieces` as fetchColumns() gives a column's: cut to
    // the rows filled (a copy, so that no unfilled rows stay behind), and
    // an integer column's values and mask as a tuple.
    static py::object finished(const ColumnPieces &pieces);

    // One array (or pair of arrays) of a column from the arrays of its steps.
    py::object joined(CellKind kind, ColumnPieces &pieces);

    // The Python value of row `r` of `column`, whose texts, if any, `texts`
    // gives in row order.
    py::object cellObject(const ColumnCells &column, std::size_t r, ColumnTexts &texts);

    // The datetime.date of a date cell's day count, read against the date
    // base the document announced.
    py::object dateObject(std::int64_t days);

    // Writes `count` rows of the batch's column `c`, from row `from` (the
    // cursor, for a text column), into the arrays of `pieces` from row
    // `pieces.filled` on.
    void fillArrays(std::size_t c, std::size_t from, std::size_t count, ColumnPieces &pieces);

    // Writes the nanoseconds since the epoch of `count` date cells of
    // `column` from row `from` to `out`.
    void fillDates(const ColumnCells &column, std::size_t from, std::size_t count,
                   std::int64_t *out) const;

    py::object filename_;
    std::string name_;
    rfxhost::TextDecoder decoder_;
    TextMaker makeText_;
    rfxhost::FilterLibrary filter_;
    DatabaseSource source_;  // given back after the document
    rfxhost::Table table_;
    std::unique_ptr<rfxhost::Document> document_;  // given back before the file is closed
    std::vector<std::size_t> chosen_;
    std::vector<int> blockCounts_;
    ColumnBatch batch_;
    std::vector<ColumnTexts> texts_;  // the batch's texts, each at the cursor
    std::size_t cursor_ = 0;          // the batch's next record to hand out
    long long rowsRead_ = 0;          // records read into batches
    long long limit_ = -1;
    long long skipped_ = 0;  // the records the offset skipped
    long long recordCount_ = -1;
    int jobs_ = 1;
    std::string encoding_;  // the decoder's, which each thread of a parallel read opens
    bool parallelEnded_ = false;
    rfxhost::ReadCounts parallelCounts_;  // what the parallel runs counted
    bool busy_ = false;
    py::object fromOrdinal_;
    std::vector<py::object> dates_;
};

}  // namespace rfxpy
