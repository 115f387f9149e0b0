// The block-handle driver of the fuzz target fuzz_blocks and of its replay
// test: the host core's handles over what is no file of its own, a buffer
// read in place (MemoryBlock, reflexdb's bytes and buffers) and a host's
// read-and-seek routines (StreamBlock, reflexdb's file objects), against
// the handle over a file (FileBlock) on the same bytes.
//
// Input layout: byte 0 = P, then P program bytes, then the file.
//   program byte 0  how the stream's source fails: 0 never; 1 a read fails;
//                   2 a read delivers part of what it was asked and then the
//                   stream ends (a file object cut short); 3 the size given
//                   is larger than the stream
//   program byte 1  the source's read (from 1) at which that happens
//   then 4 bytes an operation, on every handle at once: whence (0 to 3,
//   3 being invalid) and a 16-bit offset scaled by the low bits of the
//   fourth byte (so seeks reach past the end, before the start and across
//   2 GiB), then a read of up to 4 * the fourth byte bytes.
//
// Every handle must give what a model of the bytes gives: a seek's answer
// and the position after it, tell, and for a read only bytes of the file at
// that position, at least one while any is left. Then the whole document is
// read through the filter over each handle: the rows over the buffer and
// over a stream that does not fail must be those over the file; a stream
// whose source failed must say so (failed()) and end.
//
// Header-only, for the fuzz target (filter linked statically) and the test
// suite (the shared library); both pass their VwGetRtns.
#ifndef RFXFUZZ_BLOCK_DRIVER_H
#define RFXFUZZ_BLOCK_DRIVER_H

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "file_block.h"
#include "filter_library.h"
#include "memory_block.h"
#include "text_decoder.h"

namespace rfxfuzz {

namespace blocks {

using rfxhost::FileBlock;

// The host's source of a stream: the file's bytes, failing as the program
// says. Counts its reads.
class Source : public rfxhost::BlockSource {
  public:
    Source(const uint8_t *bytes, size_t size, int failure, int at)
        : bytes_(bytes), size_(size), failure_(failure), at_(at) {}

    long long readAt(std::uint64_t offset, void *out, std::size_t n) override {
        ++reads_;
        const bool now = failure_ != 0 && reads_ >= at_;
        if (now && failure_ == 1) {
            failed_ = true;
            return -1;
        }
        if (ended_ || offset >= size_) return 0;
        std::size_t give = std::min<std::uint64_t>(n, size_ - offset);
        if (now && failure_ == 2) {
            give /= 2;
            ended_ = failed_ = true;
        }
        std::memcpy(out, bytes_ + offset, give);
        return static_cast<long long>(give);
    }
    // True once the source did what the stream must notice.
    bool failed() const { return failed_; }

  private:
    const uint8_t *bytes_;
    size_t size_;
    int failure_;
    long at_;
    long reads_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// The file's bytes in a memory file, which FileBlock maps and reads as a
// file on disk; reused from input to input.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("blocks-fuzz", MFD_CLOEXEC)) {}
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    bool assign(const uint8_t *bytes, size_t size) {
        return fd_ >= 0 && ::ftruncate(fd_, 0) == 0 &&
               (size == 0 || ::pwrite(fd_, bytes, size, 0) == static_cast<ssize_t>(size));
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  private:
    int fd_;
};

// The rows of a document, cell by cell, as bytes to compare.
class RowBytes : public rfxhost::RowSink {
  public:
    bool begin(const rfxhost::Table &) override { return true; }
    bool row(const rfxhost::Table &, const rfxhost::Row &row) override {
        for (const rfxhost::Cell &cell : row.cells) {
            bytes.push_back(static_cast<char>(cell.kind));
            bytes.append(reinterpret_cast<const char *>(&cell.number), sizeof cell.number);
            bytes.append(reinterpret_cast<const char *>(&cell.integer), sizeof cell.integer);
            if (cell.kind == rfxhost::CellKind::Text)
                bytes.append(row.textOf(cell), cell.textLength);
        }
        bytes.push_back('\n');
        return true;
    }
    bool end(const rfxhost::Table &) override { return true; }
    std::string failure() const override { return {}; }
    std::string bytes;
};

// The cells a reading of one document writes at most (as the rfxdump
// driver's budget: a few KB can declare thousands of records of 250 fields).
constexpr long long kCellBudget = 8192;

// Reads the document behind `handle`: the columns' names and every row
// (up to the budget) as bytes; "" when the filter could not set it up.
inline std::string read_document(const rfxhost::FilterLibrary &filter, VwBlockHandle handle,
                                 rfxhost::TextDecoder &decoder) {
    rfxhost::Table table;
    table.decoder = &decoder;
    rfxhost::Document document(filter, handle);
    if (!document.describe(table)) return "";
    std::string out = std::to_string(table.columns.size()) + ":";
    for (const rfxhost::Column &column : table.columns) out += column.name + "\t";
    if (table.columns.empty()) return out;
    RowBytes rows;
    const long long limit =
        std::max(1LL, kCellBudget / static_cast<long long>(table.columns.size()));
    document.stream(table, rows, limit);
    return out + rows.bytes;
}

// One handle under test and the model's position beside it.
struct Handle {
    const char *name;
    VwBlockHandle handle;
    std::uint64_t position = 0;
};

// The model's seek: the target of `whence` and `offset` from `position` in a
// file of `size` bytes, or -1 when refused (an unknown whence, a target
// before the start). A seek from the start takes the offset's 32 bits as an
// unsigned position.
inline long long model_seek(std::uint64_t position, std::uint64_t size, int whence,
                            std::int32_t offset) {
    long long target;
    switch (whence) {
        case 0:
            target = static_cast<std::uint32_t>(offset);
            break;
        case 1:
            target = static_cast<long long>(position) + offset;
            break;
        case 2:
            target = static_cast<long long>(size) + offset;
            break;
        default:
            return -1;
    }
    return target < 0 ? -1 : target;
}

// Runs the program's operations on every handle; returns what broke, or "".
inline std::string run_operations(std::vector<Handle> &handles, const uint8_t *ops, size_t n,
                                  const uint8_t *file, std::uint64_t size) {
    std::vector<unsigned char> out(4 * 255);
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const int whence = ops[i] & 3;
        const int shift = (ops[i + 3] & 3) * 8;  // 0, 8, 16, 24
        const auto offset = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::int16_t>(ops[i + 1] | ops[i + 2] << 8))
            << shift);
        const std::uint32_t wanted = 4u * ops[i + 3];
        for (Handle &h : handles) {
            VwBlockRecord &words = *reinterpret_cast<VwBlockRecord *>(h.handle);
            const long long target = model_seek(h.position, size, whence, offset);
            const VwWord answer = words.seek(h.handle, whence, offset);
            if ((answer == 0) != (target >= 0)) {
                return std::string(h.name) + ": seek(" + std::to_string(whence) + ", " +
                       std::to_string(offset) + ") answered " + std::to_string(answer);
            }
            if (target >= 0) h.position = static_cast<std::uint64_t>(target);
            std::uint32_t told = 0;
            if (words.tell(h.handle, &told) != 0 || told != static_cast<std::uint32_t>(h.position))
                return std::string(h.name) + ": tell gave another position";
            std::uint32_t count = 0;
            words.read(h.handle, out.data(), static_cast<VwWord>(wanted), &count);
            const std::uint64_t left = h.position < size ? size - h.position : 0;
            if (count > std::min<std::uint64_t>(wanted, left))
                return std::string(h.name) + ": a read delivered more than was there";
            if (wanted > 0 && left > 0 && count == 0)
                return std::string(h.name) + ": a read delivered nothing where bytes were left";
            if (count > 0 && std::memcmp(out.data(), file + h.position, count) != 0)
                return std::string(h.name) + ": a read delivered other bytes than the file's";
            h.position += count;
        }
    }
    return "";
}

// What stays from input to input: the filter, the decoder, the memory file.
struct Workspace {
    explicit Workspace(VwGetRtnsFn getRtns) {
        filter.useLinked(getRtns, "linked filter");
        std::string error;
        if (!decoder.open("CP437", error)) std::abort();
    }
    rfxhost::FilterLibrary filter;
    rfxhost::TextDecoder decoder;
    MemoryFile file;
};

}  // namespace blocks

// Runs one input (see the layout above); returns the first broken rule, or "".
inline std::string run_blocks(const uint8_t *data, size_t size, VwGetRtnsFn getRtns) {
    static blocks::Workspace space(getRtns);
    const size_t programLength = size > 0 ? std::min<size_t>(data[0], size - 1) : 0;
    const uint8_t *program = data + (size > 0 ? 1 : 0);
    const uint8_t *file = program + programLength;
    const size_t fileSize = size - (size > 0 ? 1 : 0) - programLength;
    const int failure = programLength > 0 ? program[0] % 4 : 0;
    const int at = programLength > 1 ? program[1] + 1 : 1;
    if (!space.file.assign(file, fileSize)) return "cannot fill the memory file";

    // The handles' operations, with a stream that does not fail.
    std::unique_ptr<rfxhost::FileBlock, void (*)(rfxhost::FileBlock *)> onFile(
        rfxhost::openFileBlock(space.file.path()), rfxhost::closeFileBlock);
    if (!onFile) return "cannot open the memory file";
    rfxhost::MemoryBlock inMemory(file, fileSize);
    blocks::Source whole(file, fileSize, 0, 0);
    rfxhost::StreamBlock streamed(whole, fileSize);
    std::vector<blocks::Handle> handles = {{"file", reinterpret_cast<VwBlockHandle>(onFile.get())},
                                           {"buffer", inMemory.handle()},
                                           {"stream", streamed.handle()}};
    if (programLength > 2) {
        std::string broken =
            blocks::run_operations(handles, program + 2, programLength - 2, file, fileSize);
        if (!broken.empty()) return broken;
    }

    // The document over each.
    const std::string want = blocks::read_document(
        space.filter, reinterpret_cast<VwBlockHandle>(onFile.get()), space.decoder);
    if (rfxhost::fileBlockFailed(*onFile)) return "the memory file could not be read";
    rfxhost::MemoryBlock buffer(file, fileSize);
    if (blocks::read_document(space.filter, buffer.handle(), space.decoder) != want)
        return "buffer: other rows than the file's";
    blocks::Source clean(file, fileSize, 0, 0);
    rfxhost::StreamBlock stream(clean, fileSize);
    if (blocks::read_document(space.filter, stream.handle(), space.decoder) != want ||
        stream.failed())
        return "stream: other rows than the file's";
    if (failure == 0) return "";

    // A stream whose source fails, comes short, or is smaller than said.
    const std::uint64_t said = failure == 3 ? fileSize + 1 + at : fileSize;
    blocks::Source failing(file, fileSize, failure == 3 ? 0 : failure, at);
    rfxhost::StreamBlock broken(failing, said);
    const std::string got = blocks::read_document(space.filter, broken.handle(), space.decoder);
    if (failing.failed() && !broken.failed()) return "stream: a failed source went unnoticed";
    if (!broken.failed() && failure != 3 && got != want)
        return "stream: other rows than the file's, with a source that did not fail";
    return "";
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_BLOCK_DRIVER_H
