// The host's block handle over a file; see file_block.h.
#include "file_block.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "system_seam.h"

namespace rfxhost {

namespace {

FileBlock *self(VwBlockHandle handle) {
    return reinterpret_cast<FileBlock *>(handle);
}

// ---- the process's table of mapped windows, for the SIGBUS handler --------

// One mapped window, as the signal handler sees it. A slot is taken by
// setting its owner, then its range; it is given back in the reverse order,
// before the window is unmapped.
struct MappedSlot {
    std::atomic<FileBlock *> owner{nullptr};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
};

// Enough for 256 handles of kWindowCount mapped windows each; a handle that finds
// no free slot reads without mapping (see readUnmapped).
constexpr int kMappedSlots = 4096;
MappedSlot g_mapped[kMappedSlots];
struct sigaction g_previousBusAction;

// A fault inside one of our windows means the file is now shorter than the
// window: the page is replaced by a page of zero bytes, so the read that
// touched it goes on, and its handle is marked. Any other SIGBUS goes to
// the handler that was there before, or ends the process as it would have.
extern "C" void onBusError(int signo, siginfo_t *info, void *context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MappedSlot &slot : g_mapped) {
        if (address < slot.begin.load(std::memory_order_acquire) ||
            address >= slot.end.load(std::memory_order_acquire))
            continue;
        FileBlock *owner = slot.owner.load(std::memory_order_acquire);
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        void *at = reinterpret_cast<void *>(address - address % page);
        if (owner == nullptr || ::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                                       -1, 0) == MAP_FAILED)
            break;
        owner->shrank.store(true, std::memory_order_relaxed);
        return;
    }
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        if (g_previousBusAction.sa_sigaction != nullptr) {
            g_previousBusAction.sa_sigaction(signo, info, context);
            return;
        }
    } else if (g_previousBusAction.sa_handler != SIG_DFL &&
               g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signo);
        return;
    }
    // Returning re-runs the faulting access, which now ends the process.
    ::signal(SIGBUS, SIG_DFL);
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

int takeSlot(FileBlock &block, const unsigned char *bytes, std::uint64_t length) {
    if (injectedHostFault(HostCall::MapSlot) != 0) return -1;
    for (int i = 0; i < kMappedSlots; ++i) {
        FileBlock *none = nullptr;
        if (!g_mapped[i].owner.compare_exchange_strong(none, &block)) continue;
        g_mapped[i].begin.store(reinterpret_cast<std::uintptr_t>(bytes), std::memory_order_release);
        g_mapped[i].end.store(reinterpret_cast<std::uintptr_t>(bytes) + length,
                              std::memory_order_release);
        return i;
    }
    return -1;
}

void giveBackSlot(int i) {
    g_mapped[i].begin.store(0, std::memory_order_release);
    g_mapped[i].end.store(0, std::memory_order_release);
    g_mapped[i].owner.store(nullptr, std::memory_order_release);
}

// ---- windows -------------------------------------------------------------

// pread(2), through the test seam (which may make it fail or read short).
ssize_t readAt(int fd, void *out, std::uint64_t n, std::uint64_t offset) {
    const int injected = injectedHostFault(HostCall::Pread);
    if (injected > 0) {
        errno = injected;
        return -1;
    }
    return ::pread(fd, out, seamLength(injected, n), static_cast<off_t>(offset));
}

bool holds(const FileBlock::Window &window, std::uint64_t offset) {
    return window.bytes != nullptr && offset >= window.start &&
           offset < window.start + window.length;
}

FileBlock::Window *use(FileBlock &block, int index) {
    if (index != block.lastWindow) block.previousWindow = block.lastWindow;
    block.lastWindow = index;
    block.windows[index].lastUse = ++block.clock;
    return &block.windows[index];
}

std::uint8_t &stretchHint(FileBlock &block, std::uint64_t offset) {
    return block.windowOfStretch[offset / block.windowSize() % FileBlock::kStretchHints];
}

// The index of the window that holds `offset`, or -1. Reads mostly go on
// where the previous one stopped, or go back and forth between a data
// block's window and a memo's, so those two windows are checked first,
// then the one the stretch's hint names (the records, texts and memos of a
// table, read in turn, keep several windows in use: of 64 copied windows a
// search through all would be most of a read's cost).
int findWindow(FileBlock &block, std::uint64_t offset) {
    if (holds(block.windows[block.lastWindow], offset)) return block.lastWindow;
    if (holds(block.windows[block.previousWindow], offset)) return block.previousWindow;
    std::uint8_t &hint = stretchHint(block, offset);
    if (hint != 0 && holds(block.windows[hint - 1], offset)) return hint - 1;
    for (int i = 0; i < block.windowCount(); ++i) {
        if (holds(block.windows[i], offset)) {
            hint = static_cast<std::uint8_t>(i + 1);
            return i;
        }
    }
    return -1;
}

// The index of the window to map next: one not mapped, else the least
// recently used.
int windowToReplace(const FileBlock &block) {
    int oldest = 0;
    for (int i = 0; i < block.windowCount(); ++i) {
        const FileBlock::Window &window = block.windows[i];
        if (window.bytes == nullptr) return i;
        if (window.lastUse < block.windows[oldest].lastUse) oldest = i;
    }
    return oldest;
}

// Unmaps a mapped window, or marks a copied one empty (keeping its buffer).
void releaseWindow(FileBlock::Window &window) {
    if (window.bytes == nullptr) return;
    if (window.slot >= 0) {
        giveBackSlot(window.slot);
        ::munmap(const_cast<unsigned char *>(window.bytes), window.length);
    }
    window.bytes = nullptr;
    window.slot = -1;
    window.start = window.length = 0;
}

// Every read asks only for bytes within the size seen at open, which a
// regular file delivers whole: fewer means the file has shrunk since. The
// bytes it no longer has read as zero bytes, as the pages of a mapped
// window do, so that the reader meets the same bytes with or without
// mapping, reads on at once and is not sent back to the same offset again
// and again (a read that delivered nothing is retried by the reader's every
// next byte). Returns the bytes `out` now holds: `wanted` unless the read
// failed.
std::uint64_t fillShortRead(FileBlock &block, unsigned char *out, ssize_t got,
                            std::uint64_t wanted) {
    if (got < 0) return 0;
    if (static_cast<std::uint64_t>(got) < wanted) {
        block.shrank.store(true, std::memory_order_relaxed);
        std::memset(out + got, 0, wanted - static_cast<std::uint64_t>(got));
    }
    return wanted;
}

// Reads the aligned stretch of the file around `offset` into the window's
// own copy. Returns false when nothing could be read there.
bool copyWindow(FileBlock &block, FileBlock::Window &window, std::uint64_t offset) {
    const std::uint64_t start = offset - offset % block.copiedWindowSize;
    const std::uint64_t length = std::min(block.copiedWindowSize, block.size - start);
    if (!window.copy) window.copy.reset(new unsigned char[block.copiedWindowSize]);
    ssize_t got;
    do {
        got = readAt(block.fd, window.copy.get(), length, start);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        if (block.readError == 0) block.readError = errno;
        return false;
    }
    window.bytes = window.copy.get();
    window.start = start;
    window.length = fillShortRead(block, window.copy.get(), got, length);
    return true;
}

// Maps the aligned stretch of the file around `offset` (within the size
// seen at open) into `window`, or copies it for a handle that does not map. Returns false when it
// cannot be mapped: no free slot, or the file does not map (the caller then reads it instead).
bool mapWindow(FileBlock &block, FileBlock::Window &window, std::uint64_t offset) {
    releaseWindow(window);
    if (!block.mapWindows) return copyWindow(block, window, offset);
    const std::uint64_t start = offset - offset % FileBlock::kWindowSize;
    const std::uint64_t length = std::min(FileBlock::kWindowSize, block.size - start);
    void *bytes = unlessHostInjected(HostCall::Mmap, [&] {
        return ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, block.fd, static_cast<off_t>(start));
    });
    if (bytes == MAP_FAILED) return false;
    const int slot = takeSlot(block, static_cast<const unsigned char *>(bytes), length);
    if (slot < 0) {
        ::munmap(bytes, length);
        return false;
    }
    window.bytes = static_cast<const unsigned char *>(bytes);
    window.start = start;
    window.length = length;
    window.slot = slot;
    return true;
}

// The window that holds `offset`, mapped when none does, or null when it
// cannot be mapped.
// A read outside every window gets a window of its own only when the
// stretch it falls in was missed shortly before: a lone read (the open's
// walk over every block header, one in each stretch of a large file, again
// for each block) is read without one, instead of mapping, faulting in and
// unmapping a window for a few bytes.
bool missedLately(FileBlock &block, std::uint64_t offset) {
    const std::uint64_t stretch = offset / FileBlock::kWindowSize + 1;  // 0: none
    for (std::uint64_t missed : block.recentMisses)
        if (missed == stretch) return true;
    block.recentMisses[block.nextMiss] = stretch;
    block.nextMiss = (block.nextMiss + 1) % FileBlock::kRecentMisses;
    return false;
}

FileBlock::Window *windowAt(FileBlock &block, std::uint64_t offset) {
    const int found = findWindow(block, offset);
    if (found >= 0) return use(block, found);
    if (!missedLately(block, offset)) return nullptr;
    const int index = windowToReplace(block);
    if (!mapWindow(block, block.windows[index], offset)) return nullptr;
    stretchHint(block, offset) = static_cast<std::uint8_t>(index + 1);
    return use(block, index);
}

// Reads up to n bytes at the handle's position with pread, for a lone read
// or a file that does not map. Returns the bytes read, 0 at a failure (noted in readError).
std::uint64_t readUnmapped(FileBlock &block, unsigned char *out, std::uint64_t n) {
    while (true) {
        const ssize_t got = readAt(block.fd, out, n, block.position);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && block.readError == 0) block.readError = errno;
        return fillShortRead(block, out, got, n);
    }
}

// Tunes readLimit to the reads the library makes. A read that starts where
// the previous one ended means the reader used every byte it was given and
// came back for more: when that is common the limit doubles, when it is rare
// the limit halves, between kMinReadLimit and the reader's 2048 bytes.
void tuneReadLimit(FileBlock &block) {
    constexpr std::uint32_t kMinReadLimit = 64, kMaxReadLimit = 2048, kReadsPerTuning = 4096;
    // A branch, not an addition of the comparison: that would have the two
    // counts updated together in a vector register, a long chain of
    // dependent steps on every read.
    if (block.position == block.lastReadEnd) ++block.continuedReads;
    if (++block.readsSinceTuning < kReadsPerTuning) return;
    if (block.continuedReads * 8 > kReadsPerTuning)
        block.readLimit = std::min(block.readLimit * 2, kMaxReadLimit);
    else if (block.continuedReads * 64 < kReadsPerTuning)
        block.readLimit = std::max(block.readLimit / 2, kMinReadLimit);
    block.readsSinceTuning = 0;
    block.continuedReads = 0;
}

// Delivers up to n bytes at the handle's position into `out`, from as many
// windows as they span, mapping one where a stretch was missed lately and
// reading with pread where none serves. Returns the bytes delivered, fewer
// than n only at a failure (noted in readError). Out of line: blockRead's
// common case, the last window read again, then keeps few registers to save.
__attribute__((noinline)) std::uint32_t readThroughWindows(FileBlock &block, unsigned char *out,
                                                           std::uint64_t n) {
    std::uint32_t delivered = 0;
    while (n > 0) {
        std::uint64_t step = n;
        if (const FileBlock::Window *window = windowAt(block, block.position)) {
            step = std::min(step, window->start + window->length - block.position);
            std::memcpy(out + delivered, window->bytes + (block.position - window->start), step);
        } else if ((step = readUnmapped(block, out + delivered, step)) == 0) {
            break;
        }
        delivered += static_cast<std::uint32_t>(step);
        block.position += step;
        n -= step;
    }
    return delivered;
}

// True when the n bytes (n > 0) at `offset` all lie in `window`. A window
// that holds nothing has no length (releaseWindow), so it holds no byte.
bool holdsWhole(const FileBlock::Window &window, std::uint64_t offset, std::uint64_t n) {
    // Unsigned: an offset below the window gives a huge distance into it.
    const std::uint64_t into = offset - window.start;
    return into < window.length && n <= window.length - into;
}

// The window of the last two reads, or the one the stretch's hint names,
// that holds the n bytes at the handle's position whole, or null. The
// records of a data block and the texts they name, read in turn, are mostly
// in the first two; with small copied windows, the texts of one record often
// lie in several, which the hints find.
const FileBlock::Window *recentWindowHolding(FileBlock &block, std::uint64_t n) {
    if (holdsWhole(block.windows[block.lastWindow], block.position, n))
        return &block.windows[block.lastWindow];
    if (holdsWhole(block.windows[block.previousWindow], block.position, n))
        return use(block, block.previousWindow);
    const std::uint8_t hint = stretchHint(block, block.position);
    if (hint == 0 || !holdsWhole(block.windows[hint - 1], block.position, n)) return nullptr;
    return use(block, hint - 1);
}

// The handle's read routine. The library's reader asks for its whole
// 2048-byte buffer, but records are read from a block's end backwards and
// every text or memo is a seek away, so most refills use only a few dozen
// bytes: the handle delivers at most readLimit bytes, and the reader comes
// back for more when it needs them.
//
// Most reads lie wholly in the window one of the last two reads used, and
// are one copy out of it. The last window is not stamped again for the
// replacement order: it was stamped when it became the last, and no other
// window has been used since.
VwWord blockRead(VwBlockHandle handle, void *bytes, VwWord wanted, uint32_t *count) {
    FileBlock &block = *self(handle);
    if (block.autoReadLimit) tuneReadLimit(block);
    auto *out = static_cast<unsigned char *>(bytes);
    const std::uint64_t left = block.position < block.size ? block.size - block.position : 0;
    const std::uint64_t limit = std::max(block.readLimit, 1u);
    const std::uint64_t n =
        wanted > 0 ? std::min({static_cast<std::uint64_t>(wanted), limit, left}) : 0;
    std::uint32_t delivered;
    const FileBlock::Window *window = n != 0 ? recentWindowHolding(block, n) : nullptr;
    if (window != nullptr) {
        std::memcpy(out, window->bytes + (block.position - window->start), n);
        block.position += n;
        delivered = static_cast<std::uint32_t>(n);
    } else {
        delivered = readThroughWindows(block, out, n);
    }
    *count = delivered;
    block.lastReadEnd = block.position;
    return delivered == 0 && block.readError != 0 && block.position < block.size ? -1 : 0;
}

VwWord blockSeek(VwBlockHandle handle, VwWord whence, int32_t offset) {
    FileBlock &block = *self(handle);
    // The library's reader seeks from the start alone, three times a record
    // or so: that case costs no call.
    if ((whence & 0xFFFF) == 0) {
        block.position = static_cast<std::uint32_t>(offset);
        return 0;
    }
    const std::int64_t target = blockSeekTarget(block.position, block.size, whence, offset);
    if (target < 0) return -1;
    block.position = static_cast<std::uint64_t>(target);
    return 0;
}

VwWord blockTell(VwBlockHandle handle, uint32_t *position) {
    *position = static_cast<uint32_t>(self(handle)->position);
    return 0;
}

VwWord blockClose(VwBlockHandle handle) {
    closeFileBlock(self(handle));
    return 0;
}

// A base name that stays inside the first file's directory.
bool isPlainBaseName(const char *name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

VwWord blockOpen(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord) {
    std::string path;
    if (requestType == VW_OPEN_BY_NAME) {
        path = static_cast<const char *>(nameOrRecord);
    } else if (requestType == VW_OPEN_BESIDE) {
        const auto *record = static_cast<const VwBlockOpenRecord *>(nameOrRecord);
        char baseName[sizeof record->baseName + 1] = {};
        std::memcpy(baseName, record->baseName, sizeof record->baseName);
        if (!isPlainBaseName(baseName) || record->baseHandle == nullptr) return -1;
        // A copy of standard input or of a pipe has no folder.
        if (self(record->baseHandle)->path.empty()) return -1;
        path = directoryOf(self(record->baseHandle)->path) + baseName;
    } else {
        return -1;
    }
    FileBlock *opened = openFileBlock(path);
    if (opened == nullptr) return -1;
    // A file beside another is read as that one is (a host whose files do
    // not map keeps copies for both).
    if (requestType == VW_OPEN_BESIDE) {
        const FileBlock &base =
            *self(static_cast<const VwBlockOpenRecord *>(nameOrRecord)->baseHandle);
        opened->mapWindows = base.mapWindows;
        opened->copiedWindowSize = base.copiedWindowSize;
    }
    *out = reinterpret_cast<VwBlockHandle>(opened);
    return 0;
}

}  // namespace

std::int64_t blockSeekTarget(std::uint64_t position, std::uint64_t size, VwWord whence,
                             std::int32_t offset) {
    std::int64_t target;
    switch (whence & 0xFFFF) {
        case 0:
            target = static_cast<std::uint32_t>(offset);
            break;
        case 1:
            target = static_cast<std::int64_t>(position) + offset;
            break;
        case 2:
            target = static_cast<std::int64_t>(size) + offset;
            break;
        default:
            return -1;
    }
    return target < 0 ? -1 : target;
}

FileBlock *openFileBlock(const std::string &path) {
    const int fd = unlessHostInjected(HostCall::Open,
                                      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return nullptr;
    return openFileBlock(fd, path);
}

FileBlock *openFileBlock(int fd, const std::string &path) {
    struct stat st;
    const bool statFailed =
        unlessHostInjected(HostCall::Fstat, [&] { return ::fstat(fd, &st); }) != 0;
    if (statFailed || S_ISDIR(st.st_mode)) {
        const int saved = statFailed ? errno : EISDIR;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    installBusHandler();
    auto *block = new FileBlock;
    block->words = VwBlockRecord{blockClose, blockRead, 0, blockSeek, blockTell, 0, blockOpen};
    block->fd = fd;
    block->size = static_cast<std::uint64_t>(st.st_size);
    block->path = path;
    return block;
}

void closeFileBlock(FileBlock *block) {
    if (block == nullptr) return;
    for (FileBlock::Window &window : block->windows) releaseWindow(window);
    if (block->fd >= 0) ::close(block->fd);
    delete block;
}

}  // namespace rfxhost
