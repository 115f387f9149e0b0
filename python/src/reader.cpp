// A Reader on one thread: the database opened, its columns, its records
// read in batches with the GIL released and handed out as tuples of Python
// values, and what the read may have left out; see reader.h.
#include "reader.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace rfxpy {

namespace {

// The names of CellKind's values, in its order.
constexpr const char *kKindNames[] = {"empty", "number", "integer", "date", "text"};
// Indexed by a column's stored alignment, 0 to 2; columns() checks the range before it looks a
// name up here.
constexpr const char *kAlignmentNames[] = {"left", "centre", "right"};

// The Julian day number of day 0 of Python's proleptic ordinals
// (date.fromordinal(1) is 0001-01-01).
constexpr std::int64_t kJulianDayOfOrdinalZero = 1721425;
// Day counts below this are kept as date objects once made: a date cell
// holds at most 65535.
constexpr std::int64_t kCachedDays = 65536;

}  // namespace

// Each step leans on the ones before it: the document needs the loaded filter and the source's
// handle, the batch needs the columns that describe() finds, and the offset is skipped before
// start() hands the table and batch to the document. A step that fails raises, so no half-opened
// Reader reaches Python.
Reader::Reader(const std::string &kind, const py::object &source, py::object filename,
               const std::string &name, const std::string &encoding, const std::string &codec,
               const std::string &filterPath, const std::vector<std::string> &directories,
               long long offset, long long limit, int jobs)
    : filename_(std::move(filename)),
      name_(name),
      makeText_(codec),
      limit_(limit),
      jobs_(jobs),
      encoding_(encoding) {
    // The source first: a descriptor given is owned from here on.
    const VwBlockHandle handle = source_.open(kind, source, filename_);
    makeText_.checkCodec();
    std::string error;
    // A str holds NUL, so a NUL in a text is kept.
    if (!decoder_.open(encoding, error, rfxhost::NulBytes::Keep)) {
        // iconv knows no such encoding (EINVAL), or cannot open one now.
        const int reason = errno;
        // Only EINVAL means the name is unknown; another errno, such as EMFILE when descriptors
        // run out, becomes an OSError, so a passing shortage is not reported as a bad encoding.
        if (reason == EINVAL) raise(PyExc_LookupError, error);
        raiseOSError(reason, error.c_str(), filename_);
    }
    if (!filter_.load(filterPath, directories, error)) raise(exceptions.filter, error);
    table_.decoder = &decoder_;
    document_ = std::make_unique<rfxhost::Document>(filter_, handle);
    bool described;
    {
        py::gil_scoped_release release;
        described = document_->describe(table_);
    }
    // Asked before `described` is looked at, so that a failed read of the file gives its OSError
    // and not a FilterError or NotADatabaseError.
    raiseIfFileFailed();
    if (!described)
        raise(exceptions.filter,
              "the filter '" + filter_.path() + "' could not set up '" + name_ + "'");
    if (table_.columns.empty())
        raiseNotADatabase(
            "'" + name_ + "' holds no field descriptions: it is not a Reflex database", filename_);
    for (std::size_t i = 0; i < table_.columns.size(); ++i) chosen_.push_back(i);
    batch_.setUp(table_, chosen_);
    skipAndCount(offset);
    document_->start(table_, batch_);
}

py::list Reader::columns() const {
    py::list out;
    for (const rfxhost::Column &column : table_.columns) {
        // A value of 3 or more would index past kAlignmentNames, so it is shown as 0, "left".
        const auto alignment = column.desc.alignment < 3 ? column.desc.alignment : 0;
        out.append(py::make_tuple(makeText_(column.name), kKindNames[static_cast<int>(column.kind)],
                                  column.desc.width, kAlignmentNames[alignment],
                                  column.desc.displayKind, column.desc.displayFlags,
                                  column.desc.displayDetail));
    }
    return out;
}

// Keeps the order given and accepts repeats. The test is on rowsRead_, which counts records read
// ahead too, so one nextRow() is enough to fix the choice.
void Reader::choose(const std::vector<std::size_t> &chosen) {
    BusyGuard busy(busy_);
    if (rowsRead_ != 0) raise(PyExc_ValueError, "columns are chosen before the first read");
    // Every index is checked before anything changes, so a bad one leaves the earlier choice in
    // force.
    for (const std::size_t index : chosen)
        if (index >= table_.columns.size())
            raise(PyExc_IndexError, "column " + std::to_string(index) + " of '" + name_ +
                                        "' does not exist: it has " +
                                        std::to_string(table_.columns.size()) + " columns");
    texts_.clear();
    chosen_ = chosen;
    batch_.setUp(table_, chosen_);
}

// Takes from the batch while it has records and refills only once the cursor reaches its end. On a
// closed Reader the batch is empty, so the call goes on to refill(), which raises ValueError.
py::object Reader::nextRow() {
    BusyGuard busy(busy_);
    if (cursor_ == batch_.rows() && refill(kIterationStep) == 0) return py::none();
    return rowTuple();
}

py::list Reader::fetchRows(long long limit) {
    BusyGuard busy(busy_);
    py::list rows;
    // A negative `left` is not counted down, so the loop then ends only when refill() gives 0.
    // With an empty batch and one thread, a limit of 100000 asks for 65536 records and then 34464.
    // A limit of 0 returns an empty list without touching the batch.
    for (long long left = limit; left != 0;) {
        if (cursor_ == batch_.rows() && refill(stepFor(left)) == 0) break;
        const auto ready = static_cast<long long>(batch_.rows() - cursor_);
        const long long take = left < 0 ? ready : std::min(left, ready);
        for (long long i = 0; i < take; ++i) rows.append(rowTuple());
        if (left > 0) left -= take;
    }
    return rows;
}

py::list Reader::leftOut(bool tableOnly) const {
    static const char *const kNames[] = {"most fields", "record filled",      "most data blocks",
                                         "no records",  "mismatched records", "replaced values",
                                         "cut short"};
    // rowsRead_ includes records read ahead but not yet handed out. After close() the document is
    // gone, and the mismatch and block counts are left at their defaults.
    rfxhost::ReadCounts counts;
    counts.records = rowsRead_;
    if (document_) {
        counts.mismatchedRecords =
            document_->mismatchedRecords() + parallelCounts_.mismatchedRecords;
        // Mismatches from the two ways of reading are added up, but for the blocks seen the larger
        // figure is taken, as runInParallel() does from run to run.
        counts.dataBlocksSeen =
            std::max(document_->dataBlocksSeen(), parallelCounts_.dataBlocksSeen);
    }
    py::list out;
    for (const rfxhost::LeftOut &met :
         rfxhost::whatMayBeLeftOut(table_, tableOnly ? nullptr : &counts))
        out.append(py::make_tuple(kNames[static_cast<int>(met.kind)], met.count, met.limit));
    return out;
}

void Reader::close() {
    BusyGuard busy(busy_);
    texts_.clear();
    batch_.clear();
    cursor_ = 0;
    // The document reads through the source's handle, so it has to go before the source is closed.
    document_.reset();
    source_.close();
}

void Reader::skipAndCount(long long offset) {
    long long skipped;
    long long total = -1;
    {
        py::gil_scoped_release release;
        const bool counted = rfxhost::canReadInParallel(filter_);
        if (counted) blockCounts_ = rfxhost::countBlockRecords(*document_);
        // Skipping may read records into a sink of its own; the batch's
        // start() comes after it.
        skipped =
            rfxhost::skipRecords(*document_, table_, counted ? &blockCounts_ : nullptr, offset);
        // Empty counts leave `total` at -1, and so recordCount_ too; they also make parallel()
        // false. With blocks of 10, 10 and 5 records, 8 skipped and a limit of 10, the total is
        // 25, 17 remain and recordCount_ becomes 10.
        if (!blockCounts_.empty()) {
            total = 0;
            for (const int count : blockCounts_) total += count;
        }
    }
    raiseIfFileFailed();
    skipped_ = skipped;
    if (total >= 0) {
        recordCount_ = std::max(0LL, total - skipped);
        if (limit_ >= 0) recordCount_ = std::min(recordCount_, limit_);
    }
}

long long Reader::refill(long long wanted) {
    if (!startBatch()) return 0;
    // The step is raised first and cut to the limit afterwards; the other way round could read
    // past the limit. In a parallel read, a wish for 4096 becomes 262144, and then 1000 if the
    // limit leaves only 1000.
    if (parallel()) wanted = std::max(wanted, kParallelStep);
    if (limit_ >= 0) wanted = std::min(wanted, limit_ - rowsRead_);
    long long got;
    std::string error;
    int systemError = 0;
    {
        py::gil_scoped_release release;
        got =
            parallel() ? readInParallel(wanted, error, systemError) : document_->readBatch(wanted);
    }
    checkBatchRead(got >= 0, error, systemError);
    rowsRead_ += got;
    texts_.resize(batch_.columns().size());
    for (std::size_t c = 0; c < texts_.size(); ++c) texts_[c].start(batch_.columns()[c], makeText_);
    // Comes last, when rowsRead_, the cursor and the texts already agree with the new batch: after
    // a KeyboardInterrupt the next call can still hand these records out.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    return got;
}

bool Reader::startBatch() {
    if (!document_) raise(PyExc_ValueError, "I/O operation on a closed database");
    // dataEnded() may look into document_, so the closed case must be dealt with first. Returning
    // false leaves the old batch and cursor as they are.
    if (dataEnded() || limitReached()) return false;
    for (ColumnTexts &texts : texts_) texts.clear();
    batch_.clear();
    cursor_ = 0;
    return true;
}

void Reader::checkBatchRead(bool read, const std::string &error, int systemError) {
    // A source can fail although the read reported success; its records are dropped as well. Both
    // callers add to rowsRead_ only after this check, so dropped records are not counted.
    if (!read || sourceFailed()) batch_.clear();
    raiseIfFileFailed();
    if (!read) raiseReadFailure(error, systemError);
}

[[noreturn]] void Reader::raiseReadFailure(const std::string &error, int systemError) {
    if (systemError != 0) raiseOSError(systemError, error.c_str(), filename_);
    if (!error.empty()) raise(exceptions.filter, error);
    // pybind11 turns std::bad_alloc into Python's MemoryError.
    throw std::bad_alloc();
}

// The caller makes sure that the cursor is below batch_.rows(); there is no check here.
py::tuple Reader::rowTuple() {
    const std::vector<ColumnCells> &columns = batch_.columns();
    const std::size_t r = cursor_++;
    py::tuple row(columns.size());
    // PyTuple_SET_ITEM takes over the reference, hence the release().
    for (std::size_t c = 0; c < columns.size(); ++c)
        PyTuple_SET_ITEM(row.ptr(), c, cellObject(columns[c], r, texts_[c]).release().ptr());
    return row;
}

py::object Reader::cellObject(const ColumnCells &column, std::size_t r, ColumnTexts &texts) {
    switch (column.kind) {
        case CellKind::Number:
            // A stored NaN is a value, unlike an empty cell.
            if (!column.present[r]) return py::none();
            return py::float_(column.numbers[r]);
        case CellKind::Integer:
            if (!column.present[r]) return py::none();
            return py::int_(column.wholes[r]);
        case CellKind::Date:
            if (!column.present[r]) return py::none();
            return dateObject(column.wholes[r]);
        case CellKind::Text:
            return py::reinterpret_steal<py::object>(texts.at(r));
        case CellKind::Empty:
            break;
    }
    return py::none();
}

// A date is immutable, so rows with the same day share one object. The cache is keyed by the bare
// day count and thus relies on table_.dateBase staying the same once dates have been made.
py::object Reader::dateObject(std::int64_t days) {
    const bool cached = days >= 0 && days < kCachedDays;
    if (cached && static_cast<std::size_t>(days) < dates_.size() && dates_[days])
        return dates_[days];
    if (!fromOrdinal_)
        fromOrdinal_ = py::module_::import("datetime").attr("date").attr("fromordinal");
    // A base plus days of 2440588 gives ordinal 719163, which is 1970-01-01. If fromordinal()
    // refuses the ordinal, its exception passes through and nothing is cached.
    py::object date = fromOrdinal_(table_.dateBase + days - kJulianDayOfOrdinalZero);
    if (cached) {
        // Grown to its full size at the first cached date, so later ones find room; slots not yet
        // filled hold null objects, which the lookup above takes as missing.
        if (dates_.size() <= static_cast<std::size_t>(days)) dates_.resize(kCachedDays);
        dates_[days] = date;
    }
    return date;
}

}  // namespace rfxpy
