// The host's block handle: a database file read through a few windows of it
// mapped into memory, so the library's small reads are short copies, not
// system calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vs_rfx.h"

namespace rfxhost {

// A block handle over one file. The record begins with the seven words of a
// VwBlockRecord, so a pointer to it is a VwBlockHandle.
//
// The file is mapped in aligned windows, least recently used replaced first:
// the records of a data block, read from its end backwards, its texts, and
// the memo blocks elsewhere each keep a window of their own. Memory stays
// bounded whatever the size of the file (kWindowCount windows of
// kWindowSize bytes at most).
//
// A handle whose owner sets mapWindows to false keeps copies instead:
// kCopiedWindowCount windows of kCopiedWindowSize bytes read with pread
// (smaller and more of them, so that a memo lookup copies little and the
// memo blocks a table's records name stay in memory). That is for handles
// of one file read by many threads at once: mapping and unmapping windows
// changes the address space that all threads share, which the kernel does
// one thread at a time (and every unmapping interrupts the processors the
// other threads run on), while reads into a thread's own memory go side by
// side.
//
// Only the size seen at open is ever read or mapped. Should the file shrink
// while it is read, a page of a window that no longer has file behind it is
// replaced by a page of zero bytes when it is first touched, instead of the
// process dying of SIGBUS, and the handle notes it in `shrank` (as it does
// when a read with pread delivers less than the size seen at open); its
// owner reports the run as failed. A file that grows is read as it was at open.
struct FileBlock {
    VwBlockRecord words;  // must stay first

    static constexpr std::uint64_t kWindowSize = 256 * 1024;
    static constexpr std::uint64_t kCopiedWindowSize = 16 * 1024;
    static constexpr int kWindowCount = 16;
    static constexpr int kCopiedWindowCount = 64;

    struct Window {
        const unsigned char *bytes = nullptr;  // the mapping or the copy, null when none
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        std::uint64_t lastUse = 0;
        int slot = -1;  // a mapping's entry in the process's table of mapped windows
        std::unique_ptr<unsigned char[]> copy;  // copiedWindowSize bytes, kept for reuse
    };

    int fd = -1;
    std::uint64_t size = 0;  // the file's size at open
    std::uint64_t position = 0;
    std::uint64_t clock = 0;
    // The most bytes one read delivers: the reads the library makes are
    // watched, and the limit follows what they use (see tuneReadLimit)
    // unless the host sets autoReadLimit to false and a limit of its own.
    std::uint32_t readLimit = 256;
    bool autoReadLimit = true;
    bool mapWindows = true;  // false: windows are copies read with pread
    std::uint32_t readsSinceTuning = 0;
    std::uint32_t continuedReads = 0;  // reads that began where the last one ended
    std::uint64_t lastReadEnd = ~std::uint64_t{0};
    int lastWindow = 0;      // the window the previous read used, checked first
    int previousWindow = 0;  // the one used before it, checked next
    // The stretches of the file (offset / kWindowSize + 1) that reads found
    // in no window lately; see missedLately.
    static constexpr int kRecentMisses = 4;
    std::uint64_t recentMisses[kRecentMisses] = {};
    int nextMiss = 0;
    int readError = 0;                // errno of the first failed read or map, 0 when none failed
    std::atomic<bool> shrank{false};  // the file lost bytes while mapped
    std::string path;
    Window windows[kCopiedWindowCount];
    int windowCount() const { return mapWindows ? kWindowCount : kCopiedWindowCount; }
    // The bytes of a copied window. A host whose reads cost far more than
    // the bytes they bring (a browser's file reader, a few milliseconds a
    // call) sets a larger size before the first read, and never after.
    std::uint64_t copiedWindowSize = kCopiedWindowSize;
    std::uint64_t windowSize() const { return mapWindows ? kWindowSize : copiedWindowSize; }
    // For each stretch of the file (offset / windowSize(), taken modulo
    // kStretchHints), the window last made for it, plus one (0: none): a
    // hint checked before the search through every window.
    static constexpr int kStretchHints = 256;
    std::uint8_t windowOfStretch[kStretchHints] = {};
    static_assert(kCopiedWindowCount < 255 && kWindowCount < 255, "a hint holds a window's index");
};

// Opens `path` for reading as a block handle. A directory is refused with
// EISDIR. Returns the new handle, or null with errno set. Its read routine
// may deliver fewer bytes than asked (at most readLimit a call). The handle's
// close routine closes the file and frees the record; its open routine
// answers request type 1 by opening the name given and type 9 by opening the
// base name in the directory of the file behind the record's base handle.
FileBlock *openFileBlock(const std::string &path);

// The same over a descriptor already open for reading, which the handle then
// owns (closed with it, also when null is returned). `path` names the file
// for the second-file open beside it and may be empty: a handle with no
// path (a copy of standard input or of a pipe) has no folder, and refuses
// that open.
FileBlock *openFileBlock(int fd, const std::string &path);

// The position a block handle's seek asks for (whence 0 from the start, 1
// from `position`, 2 from the end of `size` bytes), or -1 for one before
// the start or a whence of another kind. Shared by every block handle of
// the host core.
std::int64_t blockSeekTarget(std::uint64_t position, std::uint64_t size, VwWord whence,
                             std::int32_t offset);

// Closes a handle made by openFileBlock (its close routine).
void closeFileBlock(FileBlock *block);

// True when reading `block` went wrong: a read or map failed (readError) or
// the file shrank under it (shrank). What the output holds is then not the
// file's content.
inline bool fileBlockFailed(const FileBlock &block) {
    return block.readError != 0 || block.shrank.load(std::memory_order_relaxed);
}

}  // namespace rfxhost
