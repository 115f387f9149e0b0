// The buffer every output format writes into: output bytes collected and
// written to a file descriptor (or kept in memory) in large chunks, with
// nothing of rfxdump's files or signals, so that the text formats built on it
// can serve another host.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rfxdump {

// Collects output bytes and writes them to a file descriptor in large
// chunks. The first write error is kept (error()), and everything after it is
// dropped, so a caller checks ok() now and then instead of after every byte.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, std::size_t capacity = 1 << 20);
    // A buffer whose output stays in memory: what it would write is
    // appended to *memory instead (a worker thread's share of the output).
    explicit OutputBuffer(std::string *memory, std::size_t capacity = 1 << 16);

    void put(char c) {
        if (used_ == capacity_) drain();
        data_[used_++] = c;
    }
    void write(const char *bytes, std::size_t n) {
        if (n > capacity_ - used_) {
            writeSlow(bytes, n);
            return;
        }
        std::memcpy(data_.get() + used_, bytes, n);
        used_ += n;
    }
    void write(std::string_view s) { write(s.data(), s.size()); }
    // The same for bytes made elsewhere in a large piece (a worker's chunk):
    // from a quarter of the capacity up, they are written straight from
    // where they lie, after what is buffered, instead of being copied in.
    void writeLarge(const char *bytes, std::size_t n) {
        if (n < capacity_ / 4) {
            write(bytes, n);
            return;
        }
        drain();
        writeAll(bytes, n);
    }

    // The same for a short piece whose storage may be read kPaddedBytes
    // far (see PaddedPieces): one copy of fixed size, without a call.
    static constexpr std::size_t kPaddedBytes = 32;
    void writePadded(const char *bytes, std::size_t n) {
        if (n > kPaddedBytes || kPaddedBytes > capacity_ - used_) {
            write(bytes, n);
            return;
        }
        std::memcpy(data_.get() + used_, bytes, kPaddedBytes);
        used_ += n;
    }

    // Room for n bytes written in place: returns where they go (valid until
    // the next call on the buffer), or null when n exceeds the capacity.
    // The bytes count as output only once commit() is called for them.
    char *reserve(std::size_t n) {
        if (n > capacity_ - used_) drain();
        return n <= capacity_ ? data_.get() + used_ : nullptr;
    }
    // Adds the first n bytes of the last reserve() to the output.
    void commit(std::size_t n) { used_ += n; }

    // Writes out everything buffered. Returns ok().
    bool flush();

    // The number of bytes output so far, written out or still buffered.
    long long position() const { return drained_ + static_cast<long long>(used_); }

    bool ok() const { return error_ == 0; }
    // The errno of the first failed write, 0 when none failed.
    int error() const { return error_; }

  private:
    void drain();
    void writeSlow(const char *bytes, std::size_t n);
    void writeAll(const char *bytes, std::size_t n);

    int fd_;
    std::string *memory_ = nullptr;
    std::size_t capacity_;
    std::size_t used_ = 0;
    long long drained_ = 0;  // bytes handed to writeAll()
    int error_ = 0;
    std::unique_ptr<char[]> data_;
};

// Short pieces of output that are written again and again (a JSON
// object's keys), kept one after another with room behind the last, so that
// OutputBuffer::writePadded may read kPaddedBytes from the start of any.
class PaddedPieces {
  public:
    void clear() {
        bytes_.clear();
        pieces_.clear();
    }
    void add(std::string_view piece) {
        pieces_.push_back({bytes_.size(), piece.size()});
        bytes_.append(piece);
    }
    // Call once every piece is added, before writing any.
    void seal() { bytes_.append(OutputBuffer::kPaddedBytes, '\0'); }
    void writeTo(OutputBuffer &out, std::size_t i) const {
        out.writePadded(bytes_.data() + pieces_[i].first, pieces_[i].second);
    }

  private:
    std::string bytes_;
    std::vector<std::pair<std::size_t, std::size_t>> pieces_;  // start and length
};

}  // namespace rfxdump
