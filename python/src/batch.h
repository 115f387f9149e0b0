// The records of a batch as the reflexdb module gathers them while the GIL
// is released: one column of cells per column chosen, in the form each kind
// is kept in until Python gets it (numbers, whole numbers and day counts,
// texts as UTF-8 one after another), and a worker's columns handed over as
// bytes in a parallel read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

// Gathers the records of a batch, column by column: the columns chosen,
// in the order chosen. It runs while the GIL is released, so it touches no
// Python object, and it must not throw through the filter: running out of
// memory fails the sink instead.
class ColumnBatch : public rfxhost::RowSink {
  public:
    // `chosen`: the table's columns to gather, by index, in their order.
    void setUp(const rfxhost::Table &table, const std::vector<std::size_t> &chosen);

    // Forgets the records gathered, keeping the memory for the next batch.
    void clear();

    std::size_t rows() const { return rows_; }
    const std::vector<ColumnCells> &columns() const { return columns_; }
    bool outOfMemory() const { return outOfMemory_; }

    // Appends the batch's columns to `chunk` as bytes, for appendChunk() of
    // a batch of the same columns (a worker's to the calling thread's).
    void writeChunk(std::string &chunk) const;

    // Appends the `records` records of a chunk writeChunk() made. Returns
    // false when out of memory.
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

    void add(ColumnCells &column, rfxhost::TextDecoder &decoder, const rfxhost::Row &row,
             const rfxhost::Cell &cell);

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
    bool takeChunk(rfxhost::Chunk &chunk) override;

  private:
    ColumnBatch batch_;
};

}  // namespace rfxpy
