// Block handles over what is no file of their own: bytes in memory (a
// buffer the host holds, read in place), and a host's routines that read
// and seek (an object of its own, such as a file object of a scripting
// language). Files beside them cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vs_rfx.h"

namespace rfxhost {

// A block handle over `size` bytes at `bytes`, read in place. The bytes must
// stay valid and unchanged while the handle is read; the handle copies
// nothing and owns nothing. Reads past the end deliver nothing; a seek before
// the start fails. Safe for any content: the filter reads what the bytes
// say, and the handle never reads outside them.
class MemoryBlock {
  public:
    MemoryBlock(const void *bytes, std::uint64_t size);
    MemoryBlock(const MemoryBlock &) = delete;
    MemoryBlock &operator=(const MemoryBlock &) = delete;

    // The handle to give the filter (VwLocalUp); valid while this lives.
    VwBlockHandle handle() { return reinterpret_cast<VwBlockHandle>(&words_); }
    std::uint64_t size() const { return size_; }

  private:
    static VwWord read(VwBlockHandle self, void *bytes, VwWord wanted, std::uint32_t *count);
    static VwWord seek(VwBlockHandle self, VwWord whence, std::int32_t offset);
    static VwWord tell(VwBlockHandle self, std::uint32_t *position);
    static VwWord close(VwBlockHandle self);
    static VwWord open(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord);

    VwBlockRecord words_;  // must stay first: a pointer to it is the handle
    const unsigned char *bytes_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// What a StreamBlock reads through: the host's own reading and seeking.
class BlockSource {
  public:
    virtual ~BlockSource() = default;
    // Reads up to `n` bytes at `offset` (from the stream's start) into
    // `out`. Returns the bytes read (0 at the end, fewer than n only there),
    // or -1 when the read failed.
    virtual long long readAt(std::uint64_t offset, void *out, std::size_t n) = 0;
};

// A block handle that reads a stream of `size` bytes through `source`, in
// windows of kWindowSize bytes kept for the reads that follow (the filter
// reads a few hundred bytes at a time, most of them near the last), at most
// kWindowCount of them, the least recently used replaced first. A failed
// read, or a stream that ends before `size`, delivers nothing more and is
// noted in failed(); its owner reports the run as failed.
class StreamBlock {
  public:
    static constexpr std::size_t kWindowSize = 64 * 1024;
    static constexpr int kWindowCount = 8;

    StreamBlock(BlockSource &source, std::uint64_t size);
    ~StreamBlock();
    StreamBlock(const StreamBlock &) = delete;
    StreamBlock &operator=(const StreamBlock &) = delete;

    VwBlockHandle handle() { return reinterpret_cast<VwBlockHandle>(&words_); }
    // True once a read through the source failed or came short.
    bool failed() const { return failed_; }

  private:
    struct Window {
        // kWindowSize bytes once used, freed with the handle: a plain
        // pointer, since a unique_ptr would leave the class without a
        // standard layout (libstdc++'s under clang), and the handle's words
        // must be where a pointer to it points.
        unsigned char *bytes = nullptr;
        std::uint64_t start = 0;
        std::size_t length = 0;  // 0: empty
        std::uint64_t lastUse = 0;
    };

    static VwWord read(VwBlockHandle self, void *bytes, VwWord wanted, std::uint32_t *count);
    static VwWord seek(VwBlockHandle self, VwWord whence, std::int32_t offset);
    static VwWord tell(VwBlockHandle self, std::uint32_t *position);
    static VwWord close(VwBlockHandle self);
    static VwWord open(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord);
    // The window that holds `offset` (< size_), read in when none does;
    // null when the read failed.
    const Window *windowAt(std::uint64_t offset);

    VwBlockRecord words_;  // must stay first
    BlockSource *source_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::uint64_t clock_ = 0;
    bool failed_ = false;
    Window windows_[kWindowCount];
};

}  // namespace rfxhost
