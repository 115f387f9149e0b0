// _reflexdb: the compiled half of the reflexdb Python package. A Reader
// drives one database through the host core and hands its records to Python
// either as tuples of Python values or, for pandas, as one array per column
// filled here. Records are read in batches with the GIL released; they are
// turned into Python objects afterwards, with the GIL held.
#include <iconv.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rfxhost.h"

namespace py = pybind11;
using rfxhost::CellKind;

#ifndef RFX_VERSION
#define RFX_VERSION "unknown"
#endif
#ifndef RFX_LIBDIR_FROM_PACKAGE
#define RFX_LIBDIR_FROM_PACKAGE ""
#endif

namespace {

// The package's own exceptions, made once when the module is imported and
// kept by the module for the life of the interpreter.
struct Exceptions {
    py::handle error;
    py::handle notADatabase;
    py::handle filter;
};
Exceptions exceptions;

py::handle newException(py::module_ &m, const char *name, py::handle base, const char *doc) {
    const std::string qualified = std::string("reflexdb.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

// Raises `type` with `message`, whose bytes that are not UTF-8 (from a path)
// are shown as escapes.
[[noreturn]] void raise(py::handle type, const std::string &message) {
    PyObject *text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "backslashreplace");
    if (text != nullptr) {
        PyErr_SetObject(type.ptr(), text);
        Py_DECREF(text);
    }
    throw py::error_already_set();
}

// Raises the OSError subclass that `error` (an errno value) stands for,
// with the file's name as given (`filename`), as Python's own open() does.
[[noreturn]] void raiseOSError(int error, const py::object &filename) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

// Raises OSError(error, reason, filename): an I/O failure that has no
// errno message of its own.
[[noreturn]] void raiseOSError(int error, const char *reason, const py::object &filename) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, reason, filename).ptr());
    throw py::error_already_set();
}

// Opens the database `path` as a block handle (`filename` is the name an
// OSError carries). A regular file is read where it is; a FIFO, a pipe or a
// device cannot seek, so it is first copied to a temporary file, as rfxdump
// copies one, with the GIL released. Signals are looked at between chunks
// and when a wait (for a writer, for data) is interrupted, so Ctrl-C stops
// the copy with KeyboardInterrupt. Raises the file's OSError, with its errno.
rfxhost::FileBlock *openDatabaseFile(const std::string &path, const py::object &filename) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        rfxhost::FileBlock *block = rfxhost::openFileBlock(path);
        if (block == nullptr) raiseOSError(errno, filename);
        return block;
    }
    std::string error;
    rfxhost::FileBlock *block;
    bool interrupted = false;
    rfxhost::InputCopyControl control;
    control.keepGoing = [&interrupted] {
        py::gil_scoped_acquire acquire;
        interrupted = PyErr_CheckSignals() != 0;
        return !interrupted;
    };
    {
        py::gil_scoped_release release;
        // The host core reads "-" as standard input; here it names a file.
        block = rfxhost::openInputBlock(path == "-" ? "./-" : path, error, control);
    }
    if (interrupted) throw py::error_already_set();
    if (block == nullptr) raiseOSError(control.errorNumber, error.c_str(), filename);
    return block;
}

// The names of CellKind's values, in its order.
constexpr const char *kKindNames[] = {"empty", "number", "integer", "date", "text"};
constexpr const char *kAlignmentNames[] = {"left", "centre", "right"};

// Julian day numbers of the first day of the Unix epoch and of day 0 of
// Python's proleptic ordinals (date.fromordinal(1) is 0001-01-01).
constexpr std::int64_t kJulianDayOfEpoch = 2440588;
constexpr std::int64_t kJulianDayOfOrdinalZero = 1721425;
constexpr std::int64_t kNanosecondsPerDay = 86400LL * 1000 * 1000 * 1000;
// Day counts below this are kept as date objects once made: a date cell
// holds at most 65535.
constexpr std::int64_t kCachedDays = 65536;

// Bytes appended one text after another. Unlike std::string, the room past
// the end is not zero-filled first, so a text is decoded straight into it
// (the decoder needs room for its worst case) and only what it wrote is
// kept. The memory is kept when cleared, for the next step. Running out of
// memory throws std::bad_alloc.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    // A buffer moved from is empty, with no memory.
    ByteBuffer(ByteBuffer &&other) noexcept
        : bytes_(std::move(other.bytes_)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer &operator=(ByteBuffer &&other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    // At least n bytes to write past size(), until the next call.
    char *room(std::size_t n) {
        if (capacity_ - size_ < n) {
            const std::size_t capacity = std::max({capacity_ * 2, size_ + n, std::size_t{4096}});
            std::unique_ptr<char[]> bytes(new char[capacity]);
            if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
            bytes_ = std::move(bytes);
            capacity_ = capacity;
        }
        return bytes_.get() + size_;
    }
    // Keeps n bytes written into room().
    void grow(std::size_t n) { size_ += n; }
    void append(const char *bytes, std::size_t n) {
        if (n == 0) return;
        std::memcpy(room(n), bytes, n);
        size_ += n;
    }
    void clear() { size_ = 0; }
    const char *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The cells of one column for the records of a batch, in the form each kind
// is kept in until Python gets them.
struct ColumnCells {
    CellKind kind = CellKind::Empty;
    std::vector<double> numbers;        // Number: NaN where empty
    std::vector<std::int64_t> wholes;   // Integer: the value; Date: the day count
    std::vector<std::uint8_t> present;  // 0 where empty
    ByteBuffer text;                    // Text: the UTF-8 of every cell, one after another
    std::vector<std::size_t> textEnds;  // Text: where each cell's UTF-8 ends in `text`
};

// No byte is looked for when a text is decoded into a batch: the scan of
// TextDecoder::decodeIntoScanning serves only for its speed here.
const rfxhost::SpecialBytes kNoSpecialBytes({});

// Gathers the records of a batch, column by column: the columns chosen,
// in the order chosen. It runs while the GIL is released, so it touches no
// Python object, and it must not throw through the filter: running out of
// memory fails the sink instead.
class ColumnBatch : public rfxhost::RowSink {
  public:
    // `chosen`: the table's columns to gather, by index, in their order.
    void setUp(const rfxhost::Table &table, const std::vector<std::size_t> &chosen) {
        chosen_ = chosen;
        columns_.clear();
        columns_.resize(chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i)
            columns_[i].kind = table.columns[chosen[i]].kind;
    }

    // Forgets the records gathered, keeping the memory for the next batch.
    void clear() {
        rows_ = 0;
        for (ColumnCells &column : columns_) {
            column.numbers.clear();
            column.wholes.clear();
            column.present.clear();
            column.text.clear();
            column.textEnds.clear();
        }
    }

    std::size_t rows() const { return rows_; }
    const std::vector<ColumnCells> &columns() const { return columns_; }
    bool outOfMemory() const { return outOfMemory_; }

    // Appends the batch's columns to `chunk` as bytes, for appendChunk() of
    // a batch of the same columns (a worker's to the calling thread's).
    void writeChunk(std::string &chunk) const {
        for (const ColumnCells &column : columns_) {
            putVector(chunk, column.numbers);
            putVector(chunk, column.wholes);
            putVector(chunk, column.present);
            putVector(chunk, column.text);
            putVector(chunk, column.textEnds);
        }
    }

    // Appends the `records` records of a chunk writeChunk() made. Returns
    // false when out of memory.
    bool appendChunk(const std::string &chunk, std::size_t records) {
        try {
            const char *at = chunk.data();
            for (ColumnCells &column : columns_) {
                const std::size_t textBefore = column.text.size();
                const std::size_t endsBefore = column.textEnds.size();
                at = takeVector(at, column.numbers);
                at = takeVector(at, column.wholes);
                at = takeVector(at, column.present);
                at = takeVector(at, column.text);
                at = takeVector(at, column.textEnds);
                for (std::size_t i = endsBefore; i < column.textEnds.size(); ++i)
                    column.textEnds[i] += textBefore;
            }
        } catch (const std::bad_alloc &) {
            outOfMemory_ = true;
            return false;
        }
        rows_ += records;
        return true;
    }

    bool begin(const rfxhost::Table &) override { return true; }
    bool end(const rfxhost::Table &) override { return true; }
    std::string failure() const override { return outOfMemory_ ? "out of memory" : ""; }

    bool row(const rfxhost::Table &table, const rfxhost::Row &row) override {
        try {
            for (std::size_t i = 0; i < columns_.size(); ++i)
                add(columns_[i], *table.decoder, row, row.cells[chosen_[i]]);
        } catch (const std::bad_alloc &) {
            outOfMemory_ = true;
            return false;
        }
        ++rows_;
        return true;
    }

  private:
    template <typename Vector>
    static void putVector(std::string &out, const Vector &values) {
        const std::uint64_t n = values.size();
        out.append(reinterpret_cast<const char *>(&n), sizeof n);
        out.append(reinterpret_cast<const char *>(values.data()), n * sizeof values[0]);
    }

    template <typename Vector>
    static const char *takeVector(const char *at, Vector &values) {
        std::uint64_t n;
        std::memcpy(&n, at, sizeof n);
        at += sizeof n;
        const std::size_t before = values.size();
        values.resize(before + n);
        if (n != 0)
            std::memcpy(static_cast<void *>(values.data() + before), at, n * sizeof values[0]);
        return at + n * sizeof values[0];
    }

    static void putVector(std::string &out, const ByteBuffer &bytes) {
        const std::uint64_t n = bytes.size();
        out.append(reinterpret_cast<const char *>(&n), sizeof n);
        out.append(bytes.data(), n);
    }

    static const char *takeVector(const char *at, ByteBuffer &bytes) {
        std::uint64_t n;
        std::memcpy(&n, at, sizeof n);
        at += sizeof n;
        bytes.append(at, n);
        return at + n;
    }

    // Appends the UTF-8 of the n bytes at `bytes` to `out`: decoded in
    // place where the decoder can, else through a string of its own.
    void decodeText(rfxhost::TextDecoder &decoder, const char *bytes, std::size_t n,
                    ByteBuffer &out) {
        if (decoder.decodesInto()) {
            char *to = out.room(decoder.decodedBound(n));
            bool found;
            out.grow(decoder.decodeIntoScanning(bytes, n, to, kNoSpecialBytes, found));
            return;
        }
        scratch_.clear();
        decoder.decode(bytes, n, scratch_);
        out.append(scratch_.data(), scratch_.size());
    }

    void add(ColumnCells &column, rfxhost::TextDecoder &decoder, const rfxhost::Row &row,
             const rfxhost::Cell &cell) {
        const bool present = cell.kind == column.kind;
        switch (column.kind) {
            case CellKind::Number:
                column.numbers.push_back(present ? cell.number
                                                 : std::numeric_limits<double>::quiet_NaN());
                column.present.push_back(present ? 1 : 0);
                break;
            case CellKind::Integer:
            case CellKind::Date:
                column.wholes.push_back(present ? cell.integer : 0);
                column.present.push_back(present ? 1 : 0);
                break;
            case CellKind::Text:
                // A text of no characters is an empty text; only a record
                // that carried no cell for the field leaves it missing.
                if (present) decodeText(decoder, row.textOf(cell), cell.textLength, column.text);
                column.textEnds.push_back(column.text.size());
                column.present.push_back(present ? 1 : 0);
                break;
            case CellKind::Empty:
                break;
        }
    }

    std::vector<std::size_t> chosen_;
    std::vector<ColumnCells> columns_;
    std::string scratch_;  // a text decoded through iconv
    std::size_t rows_ = 0;
    bool outOfMemory_ = false;
};

// A worker's part of a parallel read: its records gathered into columns as
// the calling thread's batch gathers them (decoded with the worker's own
// decoder), and handed over as those columns' bytes.
class ColumnChunkWriter : public rfxhost::ChunkWriter {
  public:
    ColumnChunkWriter(const rfxhost::Table &table, const std::vector<std::size_t> &chosen) {
        batch_.setUp(table, chosen);
    }
    rfxhost::RowSink &sink() override { return batch_; }
    bool takeChunk(rfxhost::Chunk &chunk) override {
        if (batch_.outOfMemory()) return false;
        try {
            chunk.clear();
            batch_.writeChunk(chunk);
        } catch (const std::bad_alloc &) {
            return false;
        }
        batch_.clear();
        return true;
    }

  private:
    ColumnBatch batch_;
};

// True when the n bytes at `bytes` are all ASCII: looked at 8 bytes at a
// time, as most texts are a few plain bytes.
bool isAscii(const char *bytes, std::size_t n) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(bytes[i]);
    return (high & kHighBits) == 0;
}

// Makes Python strs of the texts a decoder gave. Through iconv (or the
// table) the texts are UTF-8 already; in raw mode they are the file's bytes,
// which need not be UTF-8 and come through as lone surrogates, as
// os.fsdecode gives them. A text decoded by one of Python's own codecs
// (one iconv lacks) is the file's bytes too, decoded here with the codec,
// a byte that does not decode becoming U+FFFD as through iconv.
class TextMaker {
  public:
    explicit TextMaker(std::string codec = {}) : codec_(std::move(codec)) {}

    py::object operator()(std::string_view bytes) const {
        const auto n = static_cast<Py_ssize_t>(bytes.size());
        // UTF-8 of ASCII bytes alone is those bytes, so the str is made of
        // them at once, without the decoder's checks: the same str as
        // PyUnicode_DecodeUTF8 makes (compact, of kind 1, marked ASCII). A
        // text of one character is left to it, which gives the str Python
        // keeps for that character.
        if (codec_.empty() && n > 1 && isAscii(bytes.data(), bytes.size())) {
            PyObject *text = PyUnicode_New(n, 127);
            if (text == nullptr) throw py::error_already_set();
            std::memcpy(PyUnicode_DATA(text), bytes.data(), bytes.size());
            return py::reinterpret_steal<py::object>(text);
        }
        PyObject *text = codec_.empty()
                             ? PyUnicode_DecodeUTF8(bytes.data(), n, "surrogateescape")
                             : PyUnicode_Decode(bytes.data(), n, codec_.c_str(), "replace");
        if (text == nullptr && !codec_.empty() && PyErr_ExceptionMatches(PyExc_UnicodeError)) {
            // A codec that takes no "replace" (idna) may still decode the text.
            PyErr_Clear();
            text = PyUnicode_Decode(bytes.data(), n, codec_.c_str(), "strict");
        }
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(text);
    }

  private:
    std::string codec_;
};

// A hash of a short text, for KnownTexts: a few loads and multiplications
// for the names and places most texts are, every 8 bytes mixed in for a
// longer one. Equal texts always hash alike; the table compares the bytes.
std::uint64_t textHash(const char *bytes, std::size_t n) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    const auto load = [bytes](std::size_t at, std::size_t size) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, size);
        return word;
    };
    std::uint64_t h = n * kMultiplier;
    if (n < 8) {
        // Up to 7 bytes: as two 4-byte loads where they overlap, or bytes.
        std::uint64_t word;
        if (n >= 4)
            word = load(0, 4) | load(n - 4, 4) << 32;
        else if (n > 0)
            word = load(0, 1) | load(n / 2, 1) << 8 | load(n - 1, 1) << 16;
        else
            word = 0;
        h = (h ^ word) * kMultiplier;
    } else {
        std::size_t i = 0;
        for (; i + 8 < n; i += 8) h = (h ^ load(i, 8)) * kMultiplier;
        h = (h ^ load(n - 8, 8)) * kMultiplier;  // the last 8, which may overlap
    }
    return h ^ (h >> 29);
}

// The texts of one column met in a step and the str made of each, so that
// a text met again within the step is given the same str, as pandas' own
// CSV reader does: that saves time and memory on the texts that recur
// (cities, short remarks). At most kMaxKnown distinct texts are kept, with
// copies of their bytes, in an open-addressed table of twice as many slots,
// made at the first text and emptied after each step of records.
class KnownTexts {
  public:
    KnownTexts() = default;
    ~KnownTexts() { clear(); }
    KnownTexts(KnownTexts &&other) noexcept
        : slots_(std::move(other.slots_)),
          used_(std::move(other.used_)),
          bytes_(std::move(other.bytes_)) {
        other.used_.clear();
    }
    KnownTexts &operator=(KnownTexts &&) = delete;

    // The str of the text `bytes`, made by `make` when not known yet.
    py::object get(std::string_view bytes, const TextMaker &make) {
        if (slots_.empty()) {
            slots_.resize(kSlots);
            used_.reserve(kMaxKnown);
        }
        const std::uint64_t hash = textHash(bytes.data(), bytes.size());
        std::size_t at = static_cast<std::size_t>(hash) & (kSlots - 1);
        for (;; at = (at + 1) & (kSlots - 1)) {
            Slot &slot = slots_[at];
            if (slot.text == nullptr) break;
            if (slot.hash == hash && slot.size == bytes.size() &&
                (bytes.empty() ||
                 std::memcmp(bytes_.data() + slot.offset, bytes.data(), bytes.size()) == 0))
                return py::reinterpret_borrow<py::object>(slot.text);
        }
        py::object text = make(bytes);
        if (used_.size() < kMaxKnown) {
            const std::size_t offset = bytes_.size();
            bytes_.append(bytes.data(), bytes.size());
            slots_[at] = Slot{hash, offset, bytes.size(), text.inc_ref().ptr()};
            used_.push_back(static_cast<std::uint32_t>(at));
        }
        return text;
    }

    // Forgets every text, giving back its str.
    void clear() {
        for (const std::uint32_t at : used_) {
            Py_DECREF(slots_[at].text);
            slots_[at] = Slot{};
        }
        used_.clear();
        bytes_.clear();
    }

  private:
    static constexpr std::size_t kMaxKnown = 4096;
    static constexpr std::size_t kSlots = 2 * kMaxKnown;  // a power of two, never half full
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0;  // of the text's bytes in bytes_
        std::size_t size = 0;
        PyObject *text = nullptr;  // null in an empty slot
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> used_;  // the slots filled, at most kMaxKnown
    ByteBuffer bytes_;                 // the texts known, one after another
};

// The texts of one column of a batch, row after row, as Python strs; the
// texts that recur within the batch share one str (KnownTexts).
class ColumnTexts {
  public:
    // Starts on the first row of `column`, whose strs `make` makes; the
    // texts known are kept (see clear()).
    void start(const ColumnCells &column, const TextMaker &make) {
        column_ = &column;
        make_ = &make;
        row_ = 0;
        start_ = 0;
    }

    // Forgets the texts known, giving back their strs.
    void clear() { known_.clear(); }

    // The next row's text, or None where the record had no cell for it.
    py::object next() {
        const std::size_t row = row_++;
        const std::size_t end = column_->textEnds[row];
        const std::string_view bytes(column_->text.data() + start_, end - start_);
        start_ = end;
        if (!column_->present[row]) return py::none();
        return known_.get(bytes, *make_);
    }

  private:
    const ColumnCells *column_ = nullptr;
    const TextMaker *make_ = nullptr;
    std::size_t row_ = 0;
    std::size_t start_ = 0;
    KnownTexts known_;
};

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

using FileBlockPtr = std::unique_ptr<rfxhost::FileBlock, void (*)(rfxhost::FileBlock *)>;

// Raises NotADatabaseError with `message`, its filename attribute set.
[[noreturn]] void raiseNotADatabase(const std::string &message, const py::object &filename) {
    PyObject *text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "backslashreplace");
    if (text == nullptr) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(exceptions.notADatabase)(
        py::reinterpret_steal<py::object>(text));
    error.attr("filename") = filename;
    PyErr_SetObject(exceptions.notADatabase.ptr(), error.ptr());
    throw py::error_already_set();
}

// A Python object with read() and seek() as the source of a StreamBlock,
// read from `base` on. Its calls come with the GIL released (the filter
// reads then), so each takes the GIL; an exception the object raises is
// kept, to be raised once the read is over (raiseIfFailed).
class PythonStream : public rfxhost::BlockSource {
  public:
    PythonStream(py::object stream, std::uint64_t base) : stream_(std::move(stream)), base_(base) {}

    long long readAt(std::uint64_t offset, void *out, std::size_t n) override {
        py::gil_scoped_acquire acquire;
        if (error_) return -1;
        try {
            stream_.attr("seek")(base_ + offset);
            const py::object got = stream_.attr("read")(n);
            Py_buffer view;
            if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_SIMPLE) != 0)
                throw py::error_already_set();
            const auto length = std::min<std::size_t>(static_cast<std::size_t>(view.len), n);
            std::memcpy(out, view.buf, length);
            PyBuffer_Release(&view);
            return static_cast<long long>(length);
        } catch (py::error_already_set &e) {
            e.restore();
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            error_ = py::reinterpret_steal<py::object>(type);
            value_ = py::reinterpret_steal<py::object>(value);
            traceback_ = py::reinterpret_steal<py::object>(traceback);
            return -1;
        }
    }

    // Raises what the object raised, if it did.
    void raiseIfFailed() {
        if (!error_) return;
        PyErr_Restore(error_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
        throw py::error_already_set();
    }

  private:
    py::object stream_;
    std::uint64_t base_;
    py::object error_, value_, traceback_;
};

// A buffer of a Python object (bytes, bytearray, memoryview, mmap, ...),
// held for the life of the handle over it, which reads it in place: while
// it is held, the object cannot be resized or closed under the reader.
class HeldBuffer {
  public:
    explicit HeldBuffer(const py::object &object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        block_ = std::make_unique<rfxhost::MemoryBlock>(view_.buf,
                                                        static_cast<std::uint64_t>(view_.len));
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;

    rfxhost::MemoryBlock &block() { return *block_; }

  private:
    Py_buffer view_;
    std::unique_ptr<rfxhost::MemoryBlock> block_;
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
    // Opens the database `source`, whose `kind` is "path" (bytes, as are
    // `filterPath` and `directories`), "fd" (a descriptor of a regular file,
    // which the Reader then owns), "buffer" (an object with the buffer
    // protocol, read in place) or "stream" (a tuple (object, base, size):
    // an object with read() and seek(), read from `base` on, `size` bytes),
    // with the filter at `filterPath`, or when that is empty the first
    // libvs_rfx.so in `directories`, and reads its field descriptions.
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
           long long offset, long long limit, int jobs)
        : filename_(std::move(filename)),
          name_(name),
          makeText_(codec),
          file_(nullptr, rfxhost::closeFileBlock),
          limit_(limit),
          jobs_(jobs),
          encoding_(encoding) {
        // The source first: a descriptor given is owned from here on.
        const VwBlockHandle handle = openSource(kind, source);
        std::string error;
        // A str holds NUL, so a NUL in a text is kept.
        if (!decoder_.open(encoding, error, rfxhost::NulBytes::Keep)) {
            // iconv knows no such encoding (EINVAL), or cannot open one now.
            const int reason = errno;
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
        raiseIfFileFailed();
        if (!described)
            raise(exceptions.filter,
                  "the filter '" + filter_.path() + "' could not set up '" + name_ + "'");
        if (table_.columns.empty())
            raiseNotADatabase(
                "'" + name_ + "' holds no field descriptions: it is not a Reflex database",
                filename_);
        for (std::size_t i = 0; i < table_.columns.size(); ++i) chosen_.push_back(i);
        batch_.setUp(table_, chosen_);
        skipAndCount(offset);
        document_->start(table_, batch_);
    }

    // The field descriptions of every column of the file (not only those
    // chosen): (name, kind, width, alignment, displayKind, displayFlags,
    // displayDetail) each.
    py::list columns() const {
        py::list out;
        for (const rfxhost::Column &column : table_.columns) {
            const auto alignment = column.desc.alignment < 3 ? column.desc.alignment : 0;
            out.append(py::make_tuple(makeText_(column.name),
                                      kKindNames[static_cast<int>(column.kind)], column.desc.width,
                                      kAlignmentNames[alignment], column.desc.displayKind,
                                      column.desc.displayFlags, column.desc.displayDetail));
        }
        return out;
    }

    // The chosen columns, by index into columns().
    const std::vector<std::size_t> &chosen() const { return chosen_; }

    // Reads only the columns `chosen` (by index, in their order) from now
    // on; before the first record is read.
    void choose(const std::vector<std::size_t> &chosen) {
        BusyGuard busy(busy_);
        if (rowsRead_ != 0) raise(PyExc_ValueError, "columns are chosen before the first read");
        for (const std::size_t index : chosen)
            if (index >= table_.columns.size())
                raise(PyExc_IndexError, "column " + std::to_string(index) + " of '" + name_ +
                                            "' does not exist: it has " +
                                            std::to_string(table_.columns.size()) + " columns");
        texts_.clear();
        chosen_ = chosen;
        batch_.setUp(table_, chosen_);
    }

    // The next record as a tuple, or None after the last.
    py::object nextRow() {
        BusyGuard busy(busy_);
        if (cursor_ == batch_.rows() && refill(kIterationStep) == 0) return py::none();
        return rowTuple();
    }

    // At most `limit` further records (all that are left when limit < 0) as
    // a list of tuples.
    py::list fetchRows(long long limit) {
        BusyGuard busy(busy_);
        py::list rows;
        for (long long left = limit; left != 0;) {
            if (cursor_ == batch_.rows() && refill(stepFor(left)) == 0) break;
            const auto ready = static_cast<long long>(batch_.rows() - cursor_);
            const long long take = left < 0 ? ready : std::min(left, ready);
            for (long long i = 0; i < take; ++i) rows.append(rowTuple());
            if (left > 0) left -= take;
        }
        return rows;
    }

    // At most `limit` further records (all when limit < 0) as one array per
    // chosen column: float64 (NaN where empty) for numbers, (int32 values,
    // bool mask true where empty) for integers, int64 nanoseconds since the
    // epoch (the smallest int64 where empty) for dates, object arrays of str
    // for texts, and None for a column whose cells are all empty. Returns
    // the number of records and the list of arrays.
    py::tuple fetchColumns(long long limit) {
        BusyGuard busy(busy_);
        // Where the file's block table tells how many records are left, each
        // column's arrays are made at that size once and every step fills
        // its part of them; otherwise (or when the records run past it) each
        // step's part is an array of its own, joined at the end. Either way
        // only one step's cells are held here besides the arrays.
        long long expected = -1;
        if (recordCount_ >= 0) {
            expected = std::max(0LL, recordCount_ - rowsRead());
            if (limit >= 0) expected = std::min(expected, limit);
        }
        std::vector<ColumnPieces> pieces(batch_.columns().size());
        std::size_t count = 0;
        for (long long left = limit; left != 0;) {
            if (cursor_ == batch_.rows() && parallel()) {
                fetchInParallel(left, expected, count, pieces);
                break;
            }
            if (cursor_ == batch_.rows() && refill(stepFor(left)) == 0) break;
            const std::size_t ready = batch_.rows() - cursor_;
            const std::size_t n = left < 0 ? ready : std::min<std::size_t>(left, ready);
            // The arrays made now, where the last have no room: for every
            // record expected, or this step's where more come than expected.
            const auto toCome = static_cast<long long>(expected) - static_cast<long long>(count);
            const std::size_t size = std::max<std::size_t>(n, toCome > 0 ? toCome : 0);
            for (std::size_t c = 0; c < pieces.size(); ++c) fillPieces(c, n, size, pieces[c]);
            cursor_ += n;
            count += n;
            if (left > 0) left -= static_cast<long long>(n);
        }
        py::list arrays;
        for (std::size_t c = 0; c < pieces.size(); ++c)
            arrays.append(joined(batch_.columns()[c].kind, pieces[c]));
        return py::make_tuple(count, arrays);
    }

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
    // "most data blocks", "no records", "mismatched records", "replaced
    // values", "cut short". With
    // `tableOnly`, only what the field descriptions tell.
    py::list leftOut(bool tableOnly) const {
        static const char *const kNames[] = {
            "most fields",        "record filled",   "most data blocks", "no records",
            "mismatched records", "replaced values", "cut short"};
        rfxhost::ReadCounts counts;
        counts.records = rowsRead_;
        if (document_) {
            counts.mismatchedRecords =
                document_->mismatchedRecords() + parallelCounts_.mismatchedRecords;
            counts.dataBlocksSeen =
                std::max(document_->dataBlocksSeen(), parallelCounts_.dataBlocksSeen);
        }
        py::list out;
        for (const rfxhost::LeftOut &met :
             rfxhost::whatMayBeLeftOut(table_, tableOnly ? nullptr : &counts))
            out.append(py::make_tuple(kNames[static_cast<int>(met.kind)], met.count, met.limit));
        return out;
    }

    // Gives the filter's instance back and closes the file; a Reader closed
    // reads no more records. Closing twice is harmless.
    void close() {
        BusyGuard busy(busy_);
        texts_.clear();
        batch_.clear();
        cursor_ = 0;
        document_.reset();
        file_.reset();
        stream_.reset();
        pythonStream_.reset();
        buffer_.reset();
    }

    bool closed() const { return !document_; }

    // The path the filter library was loaded from.
    const std::string &filterPath() const { return filter_.path(); }

  private:
    static long long stepFor(long long left) { return left < 0 ? kStep : std::min(left, kStep); }

    // Moves past the first `offset` records without decoding them, and
    // counts the records the read will give where the file's block table
    // tells them.
    void skipAndCount(long long offset) {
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

    bool limitReached() const { return limit_ >= 0 && rowsRead_ >= limit_; }

    bool sourceFailed() const {
        return (file_ && fileBlockFailed(*file_)) || (stream_ && stream_->failed());
    }

    // The block handle over `source` (see the constructor).
    VwBlockHandle openSource(const std::string &kind, const py::object &source) {
        if (kind == "path") {
            file_.reset(openDatabaseFile(source.cast<std::string>(), filename_));
            return reinterpret_cast<VwBlockHandle>(file_.get());
        }
        if (kind == "fd") {
            file_.reset(rfxhost::openFileBlock(source.cast<int>(), std::string()));
            if (!file_) raiseOSError(errno, filename_);
            return reinterpret_cast<VwBlockHandle>(file_.get());
        }
        if (kind == "buffer") {
            buffer_ = std::make_unique<HeldBuffer>(source);
            return buffer_->block().handle();
        }
        const py::tuple parts = source.cast<py::tuple>();
        pythonStream_ = std::make_unique<PythonStream>(parts[0], parts[1].cast<std::uint64_t>());
        stream_ =
            std::make_unique<rfxhost::StreamBlock>(*pythonStream_, parts[2].cast<std::uint64_t>());
        return stream_->handle();
    }

    // Raises when reading the file went wrong: a failed read or map, or a
    // file that shrank under the reader, whose lost pages read as zero
    // bytes rather than as its content.
    void raiseIfFileFailed() const {
        if (pythonStream_) pythonStream_->raiseIfFailed();
        if (stream_ && stream_->failed())
            raiseOSError(EIO, "the file object ended before its size", filename_);
        if (!file_) return;
        if (file_->readError != 0) raiseOSError(file_->readError, filename_);
        if (file_->shrank.load(std::memory_order_relaxed))
            raiseOSError(EIO, "the file shrank while it was read", filename_);
    }

    // Reads the next batch of at most `wanted` records (within the limit)
    // with the GIL released; for when every record of the last one has been
    // handed out. Returns the records read: 0 at the end of the data. A
    // Ctrl-C is raised after the batch.
    long long refill(long long wanted) {
        if (!startBatch()) return 0;
        if (parallel()) wanted = std::max(wanted, kParallelStep);
        if (limit_ >= 0) wanted = std::min(wanted, limit_ - rowsRead_);
        long long got;
        std::string error;
        int systemError = 0;
        {
            py::gil_scoped_release release;
            got = parallel() ? readInParallel(wanted, error, systemError)
                             : document_->readBatch(wanted);
        }
        checkBatchRead(got >= 0, error, systemError);
        rowsRead_ += got;
        texts_.resize(batch_.columns().size());
        for (std::size_t c = 0; c < texts_.size(); ++c)
            texts_[c].start(batch_.columns()[c], makeText_);
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        return got;
    }

    // Begins the read of a batch: raises ValueError for a closed reader;
    // false at the end of the data or at the limit; otherwise true, with the
    // batch, its cursor and the texts known in it emptied.
    bool startBatch() {
        if (!document_) raise(PyExc_ValueError, "I/O operation on a closed database");
        if (dataEnded() || limitReached()) return false;
        for (ColumnTexts &texts : texts_) texts.clear();
        batch_.clear();
        cursor_ = 0;
        return true;
    }

    // After the read of a batch (`read` false when it failed): the batch of
    // a failed read or source is dropped, and the file's OSError is raised,
    // else the read's own failure.
    void checkBatchRead(bool read, const std::string &error, int systemError) {
        if (!read || sourceFailed()) batch_.clear();
        raiseIfFileFailed();
        if (!read) raiseReadFailure(error, systemError);
    }

    // Raises what a failed read of a batch gives: the OSError of a worker's
    // system call that failed (each reopens the file and opens a conversion
    // of its own, as the reader did once at its open), FilterError for the
    // filter's own failures, MemoryError when nothing says why (the batch
    // could not grow).
    [[noreturn]] void raiseReadFailure(const std::string &error, int systemError) {
        if (systemError != 0) raiseOSError(systemError, error.c_str(), filename_);
        if (!error.empty()) raise(exceptions.filter, error);
        throw std::bad_alloc();
    }

    // True when the records are read with several threads: asked for, and
    // the source is a file whose records the filter finds through positions.
    bool parallel() const { return jobs_ > 1 && file_ && !blockCounts_.empty(); }

    bool dataEnded() const { return parallel() ? parallelEnded_ : document_->atEnd(); }

    // Reads the next `wanted` records into the batch with jobs_ threads,
    // each with a filter instance of its own, in record order (the GIL
    // released). Returns the records read, or -1 with `error` set (or the
    // batch's failure) and `systemError` as runInParallel() sets it.
    long long readInParallel(long long wanted, std::string &error, int &systemError) {
        const auto append = [this](const rfxhost::Chunk &chunk, std::uint32_t records) {
            return batch_.appendChunk(chunk, records);
        };
        if (!runInParallel(wanted, append, error, systemError)) return -1;
        const auto got = static_cast<long long>(batch_.rows());
        if (got < wanted) parallelEnded_ = true;
        return got;
    }

    // Reads the next `wanted` records (-1 for all) with jobs_ threads, the
    // GIL released: the first record into the batch, and the chunks of the
    // others, in record order, to `writeChunk` on this thread, as the
    // workers hand them over. A document of its own sets each run up, so
    // the instance that reads on one thread stays where it is. Returns
    // false with `error` set (or the batch's failure), and `systemError` the
    // errno of a worker's system call that failed, or 0.
    bool runInParallel(long long wanted,
                       const std::function<bool(const rfxhost::Chunk &, std::uint32_t)> &writeChunk,
                       std::string &error, int &systemError) {
        systemError = 0;
        rfxhost::Document run(filter_, reinterpret_cast<VwBlockHandle>(file_.get()));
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
        output.makeWriter = [this] { return std::make_unique<ColumnChunkWriter>(table_, chosen_); };
        output.writeChunk = writeChunk;
        rfxhost::ParallelCounts counts;
        const bool read = rfxhost::streamParallel(filter_, *file_, run, table, batch_, options,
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

    // Reads the next `left` records (all when left < 0), within the limit,
    // with jobs_ threads straight into `pieces`, whose arrays are made for
    // `expected` records in all (see fetchColumns): the workers read and
    // decode, and this thread, taking the GIL for each chunk they hand over,
    // makes its strs and fills the arrays while they read on. Adds the
    // records read to `count`. For an empty batch; raises as refill() does.
    void fetchInParallel(long long left, long long expected, std::size_t &count,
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
                texts_[c].start(batch_.columns()[c], makeText_);
                fillPieces(c, n, size, pieces[c]);
            }
            got += n;
            batch_.clear();
            sinceShared += n;
            if (sinceShared >= static_cast<std::size_t>(kStep)) {
                for (ColumnTexts &texts : texts_) texts.clear();
                sinceShared = 0;
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        };
        std::exception_ptr failure;  // what taking a chunk raised, to raise after the run
        const auto writeChunk = [&](const rfxhost::Chunk &chunk, std::uint32_t records) {
            if (!batch_.appendChunk(chunk, records)) return false;
            py::gil_scoped_acquire acquire;
            try {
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
            read = runInParallel(wanted, writeChunk, error, systemError);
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

    // The record at the cursor as a tuple; moves the cursor on.
    py::tuple rowTuple() {
        const std::vector<ColumnCells> &columns = batch_.columns();
        const std::size_t r = cursor_++;
        py::tuple row(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            PyTuple_SET_ITEM(row.ptr(), c, cellObject(columns[c], r, texts_[c]).release().ptr());
        return row;
    }

    // Fills the next `n` rows of the batch's column `c` (from the cursor)
    // into `pieces`, making arrays of `size` rows (at least n) where the
    // last has no room left.
    void fillPieces(std::size_t c, std::size_t n, std::size_t size, ColumnPieces &pieces) {
        for (std::size_t done = 0; done < n;) {
            if (pieces.filled == pieces.size) {
                if (pieces.size != 0) pieces.full.append(finished(pieces));
                makeArrays(batch_.columns()[c].kind, size - done, pieces);
            }
            const std::size_t take = std::min(n - done, pieces.size - pieces.filled);
            fillArrays(c, cursor_ + done, take, pieces);
            pieces.filled += take;
            done += take;
        }
    }

    static void makeArrays(CellKind kind, std::size_t size, ColumnPieces &pieces) {
        const auto n = static_cast<py::ssize_t>(size);
        pieces.mask = py::none();
        switch (kind) {
            case CellKind::Number:
                pieces.values = py::array_t<double>(n);
                break;
            case CellKind::Integer:
                pieces.values = py::array_t<std::int32_t>(n);
                pieces.mask = py::array_t<bool>(n);
                break;
            case CellKind::Date:
                pieces.values = py::array_t<std::int64_t>(n);
                break;
            case CellKind::Text:
                pieces.values = py::array(py::dtype("object"), std::vector<py::ssize_t>{n});
                break;
            case CellKind::Empty:
                pieces.values = py::none();
                break;
        }
        pieces.size = size;
        pieces.filled = 0;
    }

    // The last arrays of `pieces` as fetchColumns() gives a column's: cut to
    // the rows filled (a copy, so that no unfilled rows stay behind), and
    // an integer column's values and mask as a tuple.
    static py::object finished(const ColumnPieces &pieces) {
        if (pieces.values.is_none()) return py::none();
        const auto cut = [&pieces](const py::object &array) -> py::object {
            if (pieces.filled == pieces.size) return array;
            return array[py::slice(0, static_cast<py::ssize_t>(pieces.filled), 1)].attr("copy")();
        };
        if (pieces.mask.is_none()) return cut(pieces.values);
        return py::make_tuple(cut(pieces.values), cut(pieces.mask));
    }

    // One array (or pair of arrays) of a column from the arrays of its steps.
    py::object joined(CellKind kind, ColumnPieces &pieces) {
        if (kind == CellKind::Empty) return py::none();
        if (pieces.size == 0) makeArrays(kind, 0, pieces);  // no record read: no rows
        const py::object last = finished(pieces);
        if (pieces.full.empty()) return last;
        pieces.full.append(last);
        const py::object concatenate = py::module_::import("numpy").attr("concatenate");
        if (kind != CellKind::Integer) return concatenate(pieces.full);
        py::list values, masks;
        for (const py::handle piece : pieces.full) {
            values.append(piece.cast<py::tuple>()[0]);
            masks.append(piece.cast<py::tuple>()[1]);
        }
        return py::make_tuple(concatenate(values), concatenate(masks));
    }

    // The Python value of row `r` of `column`, whose texts, if any, `texts`
    // gives in row order.
    py::object cellObject(const ColumnCells &column, std::size_t r, ColumnTexts &texts) {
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
                return texts.next();
            case CellKind::Empty:
                break;
        }
        return py::none();
    }

    // The datetime.date of a date cell's day count, read against the date
    // base the document announced.
    py::object dateObject(std::int64_t days) {
        const bool cached = days >= 0 && days < kCachedDays;
        if (cached && static_cast<std::size_t>(days) < dates_.size() && dates_[days])
            return dates_[days];
        if (!fromOrdinal_)
            fromOrdinal_ = py::module_::import("datetime").attr("date").attr("fromordinal");
        py::object date = fromOrdinal_(table_.dateBase + days - kJulianDayOfOrdinalZero);
        if (cached) {
            if (dates_.size() <= static_cast<std::size_t>(days)) dates_.resize(kCachedDays);
            dates_[days] = date;
        }
        return date;
    }

    // Writes `count` rows of the batch's column `c`, from row `from` (the
    // cursor, for a text column), into the arrays of `pieces` from row
    // `pieces.filled` on.
    void fillArrays(std::size_t c, std::size_t from, std::size_t count, ColumnPieces &pieces) {
        const ColumnCells &column = batch_.columns()[c];
        const std::size_t at = pieces.filled;
        switch (column.kind) {
            case CellKind::Number: {
                auto *values = static_cast<double *>(array(pieces.values).mutable_data()) + at;
                std::copy_n(column.numbers.begin() + static_cast<std::ptrdiff_t>(from), count,
                            values);
                break;
            }
            case CellKind::Integer: {
                auto *values =
                    static_cast<std::int32_t *>(array(pieces.values).mutable_data()) + at;
                auto *mask = static_cast<bool *>(array(pieces.mask).mutable_data()) + at;
                for (std::size_t r = 0; r < count; ++r) {
                    values[r] = static_cast<std::int32_t>(column.wholes[from + r]);
                    mask[r] = column.present[from + r] == 0;
                }
                break;
            }
            case CellKind::Date:
                fillDates(column, from, count,
                          static_cast<std::int64_t *>(array(pieces.values).mutable_data()) + at);
                break;
            case CellKind::Text: {
                auto **slots = static_cast<PyObject **>(array(pieces.values).mutable_data()) + at;
                // An object array numpy makes without data holds nulls, and
                // each slot is written once: not reading it first spares a
                // page fault for each of its pages (a read maps the zero
                // page, which the write must then replace).
                for (std::size_t r = 0; r < count; ++r) slots[r] = texts_[c].next().release().ptr();
                break;
            }
            case CellKind::Empty:
                break;
        }
    }

    static py::array array(const py::object &values) {
        return py::reinterpret_borrow<py::array>(values);
    }

    // Writes the nanoseconds since the epoch of `count` date cells of
    // `column` from row `from` to `out`.
    void fillDates(const ColumnCells &column, std::size_t from, std::size_t count,
                   std::int64_t *out) const {
        // datetime64[ns] spans about 292 years either side of 1970.
        constexpr std::int64_t kMaxDays =
            std::numeric_limits<std::int64_t>::max() / kNanosecondsPerDay;
        for (std::size_t r = 0; r < count; ++r) {
            if (!column.present[from + r]) {
                out[r] = std::numeric_limits<std::int64_t>::min();  // NaT
                continue;
            }
            const std::int64_t days = table_.dateBase + column.wholes[from + r] - kJulianDayOfEpoch;
            if (days > kMaxDays || days < -kMaxDays)
                raise(PyExc_OverflowError, "a date in '" + name_ + "' lies outside datetime64[ns]");
            out[r] = days * kNanosecondsPerDay;
        }
    }

    py::object filename_;
    std::string name_;
    rfxhost::TextDecoder decoder_;
    TextMaker makeText_;
    rfxhost::FilterLibrary filter_;
    // The source: a file, a buffer or a Python stream, each given back after
    // the document.
    FileBlockPtr file_;
    std::unique_ptr<HeldBuffer> buffer_;
    std::unique_ptr<PythonStream> pythonStream_;
    std::unique_ptr<rfxhost::StreamBlock> stream_;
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

// True when iconv converts from `encoding` to UTF-8.
bool iconvKnows(const std::string &encoding) {
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

PYBIND11_MODULE(_reflexdb, m) {
    m.doc() = "The compiled reader behind the reflexdb package; use reflexdb instead.";
    m.attr("__version__") = RFX_VERSION;
    // The installed library directory relative to the package's own, and
    // as configured: where libvs_rfx.so is looked for after the package.
    m.attr("LIBDIR_FROM_PACKAGE") = RFX_LIBDIR_FROM_PACKAGE;
    m.attr("INSTALLED_LIBDIR") = rfxhost::FilterLibrary::installedDirectory();

    exceptions.error =
        newException(m, "Error", PyExc_Exception, "Base class of reflexdb's errors.");
    exceptions.notADatabase =
        newException(m, "NotADatabaseError", exceptions.error,
                     "The file holds no field descriptions: it is not a Reflex database. "
                     "Its filename attribute names the file.");
    exceptions.filter = newException(m, "FilterError", exceptions.error,
                                     "The filter library libvs_rfx.so cannot be loaded or used.");

    m.def("iconv_knows", &iconvKnows, py::arg("encoding"),
          "True when iconv converts from `encoding` to UTF-8.");

    py::class_<Reader>(m, "Reader", "One open database; see reflexdb.Database.")
        .def(py::init<const std::string &, const py::object &, py::object, const std::string &,
                      const std::string &, const std::string &, const std::string &,
                      const std::vector<std::string> &, long long, long long, int>(),
             py::arg("kind"), py::arg("source"), py::arg("filename"), py::arg("name"),
             py::arg("encoding"), py::arg("codec"), py::arg("filter"), py::arg("directories"),
             py::arg("offset"), py::arg("limit"), py::arg("jobs"))
        .def("columns", &Reader::columns)
        .def_property_readonly("chosen", &Reader::chosen)
        .def("choose", &Reader::choose, py::arg("columns"))
        .def("next_row", &Reader::nextRow)
        .def("fetch_rows", &Reader::fetchRows, py::arg("limit"))
        .def("fetch_columns", &Reader::fetchColumns, py::arg("limit"))
        .def("left_out", &Reader::leftOut, py::arg("table_only"))
        .def("close", &Reader::close)
        .def_property_readonly("closed", &Reader::closed)
        .def_property_readonly("filter_path",
                               [](const Reader &reader) { return py::bytes(reader.filterPath()); })
        .def_property_readonly("at_end", &Reader::atEnd)
        .def_property_readonly("rows_read", &Reader::rowsRead)
        .def_property_readonly("record_count", &Reader::recordCount);
}
