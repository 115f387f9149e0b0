// The records of a batch as the reflexdb module gathers them while the GIL
// is released: one column of cells per column chosen, in the form each kind
// is kept in until Python gets it (numbers, whole numbers and day counts,
// texts as UTF-8 one after another), and a worker's columns handed over as
// bytes in a parallel read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rfxhost.h"

namespace rfxpy {

using rfxhost::CellKind;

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

// A row of a text column with no cell for the field, in ColumnCells::entries.
constexpr std::uint32_t kNoText = std::numeric_limits<std::uint32_t>::max();

// Finds texts met before, by their bytes: an open-addressed table of at most
// kMaxTexts texts, each with a value of its owner's (an index), holding
// copies of their bytes. The slots are made at the first text, grow with the
// texts and are emptied (not given back) by clear(). Running out of memory
// throws std::bad_alloc.
class TextTable {
  public:
    // Where find() looked: the slot a text not found would go in.
    struct Place {
        std::uint64_t hash = 0;
        std::uint64_t head = 0;  // the text's first 8 bytes, 0 after its end
        std::size_t slot = 0;
    };

    // The value of the text `bytes`, or null when it is not in the table,
    // with `place` set for add().
    const std::uint32_t *find(std::string_view bytes, Place &place);

    // Adds the text `bytes`, which find() did not find at `place` (no other
    // text added since), with `value`. Returns false, keeping it not, when
    // the table holds kMaxTexts texts (or for a text of 4 GiB or more).
    bool add(std::string_view bytes, const Place &place, std::uint32_t value);

    // Forgets every text.
    void clear();

  private:
    static constexpr std::size_t kMaxTexts = 4096;
    // The slots, a power of two, never more than half full (so at most
    // 2 * kMaxTexts): as few as the texts need, so that a column of a few
    // hundred stays in the cache.
    static constexpr std::size_t kFirstSlots = 512;
    // A text's slot, on half a cache line: a text of up to 8 bytes is
    // compared without looking at the bytes kept.
    struct Slot {
        std::uint64_t head = 0;
        std::size_t offset = 0;  // of the text's bytes in bytes_
        std::uint32_t hash = 0;  // the hash's low half
        std::uint32_t size = 0;
        std::uint32_t value = 0;
        bool used = false;
    };
    // True when the n bytes (more than 8) at `kept` and at `text`, whose
    // first 8 are equal, are equal.
    static bool sameAfterHead(const char *kept, const char *text, std::size_t n);

    // The first free slot from the one `hash` points at.
    std::size_t freeSlot(std::uint64_t hash) const;

    // Twice the slots, the texts placed again.
    void grow();

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> used_;  // the slots filled, at most kMaxTexts
    ByteBuffer bytes_;                 // the texts known, one after another
};

// The cells of one column for the records of a batch, in the form each kind
// is kept in until Python gets them. A text column keeps each distinct text
// of the batch once (its entries, decoded), and for each row the entry of
// its text: a text that recurs (a city, a short remark) is decoded once and
// becomes one str. In a chunk of a worker that keeps its entries from chunk
// to chunk (ColumnBatch::keepTexts), `text` holds only the entries new in
// the chunk, from number `firstEntry` on; the rows' entries count from the
// worker's first.
struct ColumnCells {
    CellKind kind = CellKind::Empty;
    std::vector<double> numbers;         // Number: NaN where empty
    std::vector<std::int64_t> wholes;    // Integer: the value; Date: the day count
    std::vector<std::uint8_t> present;   // Number, Integer, Date: 0 where empty
    ByteBuffer text;                     // Text: the UTF-8 of every entry, one after another
    std::vector<std::size_t> textEnds;   // Text: where each entry's UTF-8 ends in `text`
    std::vector<std::uint32_t> entries;  // Text: each row's entry, kNoText where empty
    std::uint32_t firstEntry = 0;        // Text: the number of the first entry in `text`

    // The UTF-8 of entry `e` (at least firstEntry).
    std::string_view entryText(std::uint32_t e) const {
        e -= firstEntry;
        const std::size_t start = e == 0 ? 0 : textEnds[e - 1];
        return std::string_view(text.data() + start, textEnds[e] - start);
    }
};

// Gathers the records of a batch, column by column: the columns chosen,
// in the order chosen. It runs while the GIL is released, so it touches no
// Python object, and it must not throw through the filter: running out of
// memory fails the sink instead.
class ColumnBatch : public rfxhost::RowSink {
  public:
    // `chosen`: the table's columns to gather, by index, in their order.
    void setUp(const rfxhost::Table &table, const std::vector<std::size_t> &chosen);

    // Forgets the records gathered, keeping the memory for the next batch.
    // A batch that keeps its texts keeps its entries too, until they grow
    // past kKeptEntries or kKeptTextBytes.
    void clear();

    // Makes this (a worker's) batch keep the entries of its text columns
    // from one chunk to the next, so that a chunk carries only the texts not
    // sent before, and its chunks name it `writer` (not 0) so that the
    // calling thread knows whose entries they count. For fetchColumns,
    // which takes each chunk into an empty batch.
    void keepTexts(std::uint32_t writer) { writer_ = writer; }

    // The writer whose entries the rows count (keepTexts), when the batch
    // holds such a chunk; 0 when its entries are its own.
    std::uint32_t entriesOf() const { return entriesOf_; }

    std::size_t rows() const { return rows_; }
    const std::vector<ColumnCells> &columns() const { return columns_; }
    bool outOfMemory() const { return outOfMemory_; }

    // Appends the batch's columns to `chunk` as bytes, for appendChunk() of
    // a batch of the same columns (a worker's to the calling thread's).
    void writeChunk(std::string &chunk) const;

    // Appends the `records` records of a chunk writeChunk() made: to any
    // batch where the chunk's entries are its own, else to an empty batch.
    // Returns false when out of memory.
    bool appendChunk(const std::string &chunk, std::size_t records);

    bool begin(const rfxhost::Table &) override { return true; }
    bool end(const rfxhost::Table &) override { return true; }
    std::string failure() const override { return outOfMemory_ ? "out of memory" : ""; }

    bool row(const rfxhost::Table &table, const rfxhost::Row &row) override;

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
                    ByteBuffer &out);

    void add(ColumnCells &column, TextTable &known, rfxhost::TextDecoder &decoder,
             const rfxhost::Row &row, const rfxhost::Cell &cell);

    // The entry of the text `bytes` (the file's) in `column`, decoded
    // into it when new.
    std::uint32_t entryOf(ColumnCells &column, TextTable &known, rfxhost::TextDecoder &decoder,
                          const char *bytes, std::size_t n);

    std::vector<std::size_t> chosen_;
    std::vector<ColumnCells> columns_;
    std::vector<TextTable> known_;  // each column's texts of the batch, by the file's bytes
    // A worker that keeps its texts: each column's entries already sent.
    static constexpr std::size_t kKeptEntries = 8192;
    static constexpr std::size_t kKeptTextBytes = 1 << 20;
    std::vector<std::uint32_t> sent_;
    std::uint32_t writer_ = 0;
    std::uint32_t entriesOf_ = 0;
    std::string scratch_;  // a text decoded through iconv
    std::size_t rows_ = 0;
    bool outOfMemory_ = false;
};

// A worker's part of a parallel read: its records gathered into columns as
// the calling thread's batch gathers them (decoded with the worker's own
// decoder), and handed over as those columns' bytes.
class ColumnChunkWriter : public rfxhost::ChunkWriter {
  public:
    // `writer`: not 0 for a worker that keeps its texts (ColumnBatch::keepTexts).
    ColumnChunkWriter(const rfxhost::Table &table, const std::vector<std::size_t> &chosen,
                      std::uint32_t writer) {
        batch_.setUp(table, chosen);
        batch_.keepTexts(writer);
    }
    rfxhost::RowSink &sink() override { return batch_; }
    bool takeChunk(rfxhost::Chunk &chunk) override;

  private:
    ColumnBatch batch_;
};

}  // namespace rfxpy
