// Block handles over bytes in memory and over a host's stream; see
// memory_block.h.
#include "memory_block.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "file_block.h"

namespace rfxhost {

// Gives the filter one set of handle routines over two kinds of bytes: a caller's buffer, copied
// from directly, and a BlockSource, read through a small cache of windows. The constructors put
// the static routines into `words_`, and each routine that needs the object casts the handle back
// to it, which holds only while `words_` is the first member of a standard-layout class. In both
// classes seek sets `position_`, read advances it and tell reports it.
static_assert(std::is_standard_layout_v<MemoryBlock> && std::is_standard_layout_v<StreamBlock>,
              "a handle's record begins with the seven words");

MemoryBlock::MemoryBlock(const void *bytes, std::uint64_t size)
    : words_{close, read, 0, seek, tell, 0, open},
      bytes_(static_cast<const unsigned char *>(bytes)),
      size_(size) {}

VwWord MemoryBlock::read(VwBlockHandle self, void *bytes, VwWord wanted, std::uint32_t *count) {
    MemoryBlock &block = *reinterpret_cast<MemoryBlock *>(self);
    // Compared before subtracting: a position past the end would wrap to a huge unsigned count.
    // With 100 bytes and the position at 90, a read of 20 delivers 10 and the next one 0.
    const std::uint64_t left = block.position_ < block.size_ ? block.size_ - block.position_ : 0;
    // A negative `wanted` must become 0 here, since as an unsigned number it would pass for a very
    // large one.
    const std::uint64_t n = wanted > 0 ? std::min<std::uint64_t>(wanted, left) : 0;
    if (n != 0) std::memcpy(bytes, block.bytes_ + block.position_, n);
    block.position_ += n;
    *count = static_cast<std::uint32_t>(n);
    return 0;
}

VwWord MemoryBlock::seek(VwBlockHandle self, VwWord whence, std::int32_t offset) {
    MemoryBlock &block = *reinterpret_cast<MemoryBlock *>(self);
    const std::int64_t target = blockSeekTarget(block.position_, block.size_, whence, offset);
    // A refused seek leaves the position where it was.
    if (target < 0) return -1;
    block.position_ = static_cast<std::uint64_t>(target);
    return 0;
}

VwWord MemoryBlock::tell(VwBlockHandle self, std::uint32_t *position) {
    *position = static_cast<std::uint32_t>(reinterpret_cast<MemoryBlock *>(self)->position_);
    return 0;
}

// The owner ends the handle's life, not the filter.
VwWord MemoryBlock::close(VwBlockHandle) {
    return 0;
}

// No file beside one in memory.
VwWord MemoryBlock::open(VwBlockHandle *, VwWord, const void *, VwWord) {
    return -1;
}

StreamBlock::StreamBlock(BlockSource &source, std::uint64_t size)
    : words_{close, read, 0, seek, tell, 0, open}, source_(&source), size_(size) {}

StreamBlock::~StreamBlock() {
    for (Window &window : windows_) delete[] window.bytes;
}

const StreamBlock::Window *StreamBlock::windowAt(std::uint64_t offset) {
    // One pass both looks for the window and picks the one to replace. Unused windows have
    // `lastUse` 0 and the clock hands out values from 1, so they are filled before a loaded one is
    // given up.
    Window *oldest = &windows_[0];
    for (Window &window : windows_) {
        if (window.length != 0 && offset >= window.start && offset - window.start < window.length) {
            window.lastUse = ++clock_;
            return &window;
        }
        if (window.lastUse < oldest->lastUse) oldest = &window;
    }
    // After a failure the source is not asked again; windows already loaded are still served.
    if (failed_) return nullptr;
    Window &window = *oldest;
    if (window.bytes == nullptr) window.bytes = new unsigned char[kWindowSize];
    // Starts are multiples of kWindowSize, so windows do not overlap. In a stream of 100000 bytes,
    // offset 70000 loads the window at 65536, with 34464 bytes wanted.
    window.start = offset - offset % kWindowSize;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindowSize, size_ - window.start));
    // A source may deliver a window in several reads.
    std::size_t got = 0;
    while (got < wanted) {
        const long long n = source_->readAt(window.start + got, window.bytes + got, wanted - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < wanted) {
        failed_ = true;
        // The buffer is partly overwritten, so length 0 keeps later lookups from matching it.
        window.length = 0;
        return nullptr;
    }
    window.length = got;
    window.lastUse = ++clock_;
    return &window;
}

VwWord StreamBlock::read(VwBlockHandle self, void *bytes, VwWord wanted, std::uint32_t *count) {
    StreamBlock &block = *reinterpret_cast<StreamBlock *>(self);
    auto *out = static_cast<unsigned char *>(bytes);
    std::uint32_t delivered = 0;
    std::uint64_t left = wanted > 0 && block.position_ < block.size_
                             ? std::min<std::uint64_t>(wanted, block.size_ - block.position_)
                             : 0;
    // A read may cross windows: 100 bytes from position 65500 take 36 from the first and 64 from
    // the second. Each window is copied from before the next lookup, which may refill its buffer.
    while (left > 0) {
        const Window *window = block.windowAt(block.position_);
        if (window == nullptr) break;
        const std::uint64_t at = block.position_ - window->start;
        const std::uint64_t n = std::min<std::uint64_t>(left, window->length - at);
        std::memcpy(out + delivered, window->bytes + at, n);
        delivered += static_cast<std::uint32_t>(n);
        block.position_ += n;
        left -= n;
    }
    *count = delivered;
    // Bytes delivered before a failure count as a success; the next read, delivering none, returns
    // -1.
    return delivered == 0 && block.failed_ ? -1 : 0;
}

VwWord StreamBlock::seek(VwBlockHandle self, VwWord whence, std::int32_t offset) {
    StreamBlock &block = *reinterpret_cast<StreamBlock *>(self);
    const std::int64_t target = blockSeekTarget(block.position_, block.size_, whence, offset);
    if (target < 0) return -1;
    block.position_ = static_cast<std::uint64_t>(target);
    return 0;
}

VwWord StreamBlock::tell(VwBlockHandle self, std::uint32_t *position) {
    *position = static_cast<std::uint32_t>(reinterpret_cast<StreamBlock *>(self)->position_);
    return 0;
}

// Nothing is released here: the destructor frees the windows, and the source stays the host's.
VwWord StreamBlock::close(VwBlockHandle) {
    return 0;
}

// No file beside one in a host's stream.
VwWord StreamBlock::open(VwBlockHandle *, VwWord, const void *, VwWord) {
    return -1;
}

}  // namespace rfxhost
