// The host's block handle over a file; see file_block.h.
#include "file_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rfxhost {

namespace {

FileBlock *self(VwBlockHandle handle) {
    return reinterpret_cast<FileBlock *>(handle);
}

// The most bytes one read delivers. A block handle may deliver fewer bytes
// than asked, and the library's reader then refills sooner. Records are read
// from a block's end backwards and every text or memo is a seek away, so
// most refills use only a few hundred bytes of the buffer the library asks
// to have filled; copying the whole of it each time is wasted work.
constexpr std::uint64_t kMaxBytesPerRead = 512;

bool holds(const FileBlock::Window &window, std::uint64_t offset) {
    return window.bytes && offset >= window.start && offset < window.start + window.length;
}

FileBlock::Window *use(FileBlock &block, int index) {
    block.lastWindow = index;
    block.windows[index].lastUse = ++block.clock;
    return &block.windows[index];
}

// The index of the window that holds `offset`, or -1. Reads mostly go on
// where the previous one stopped, so that window is checked first.
int findWindow(const FileBlock &block, std::uint64_t offset) {
    if (holds(block.windows[block.lastWindow], offset)) return block.lastWindow;
    for (int i = 0; i < FileBlock::kWindowCount; ++i)
        if (holds(block.windows[i], offset)) return i;
    return -1;
}

// The index of the window to fill next: one never used, else the least
// recently used.
int windowToReplace(const FileBlock &block) {
    int oldest = 0;
    for (int i = 0; i < FileBlock::kWindowCount; ++i) {
        const FileBlock::Window &window = block.windows[i];
        if (!window.bytes) return i;
        if (window.lastUse < block.windows[oldest].lastUse) oldest = i;
    }
    return oldest;
}

// Fills `window` with the aligned stretch of the file around `offset`.
// Returns false when the file cannot be read there.
bool fillWindow(FileBlock &block, FileBlock::Window &window, std::uint64_t offset) {
    if (!window.bytes) window.bytes.reset(new unsigned char[FileBlock::kWindowSize]);
    window.start = offset - offset % FileBlock::kWindowSize;
    window.length = 0;
    while (true) {
        ssize_t got = ::pread(block.fd, window.bytes.get(), FileBlock::kWindowSize,
                              static_cast<off_t>(window.start));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (block.readError == 0) block.readError = errno;
            return false;
        }
        window.length = static_cast<std::uint32_t>(got);
        return true;
    }
}

// The window that holds `offset`, filled from the file when none does.
// Returns null when the file cannot be read there.
FileBlock::Window *windowAt(FileBlock &block, std::uint64_t offset) {
    const int found = findWindow(block, offset);
    if (found >= 0) return use(block, found);
    const int index = windowToReplace(block);
    FileBlock::Window &window = block.windows[index];
    if (!fillWindow(block, window, offset)) return nullptr;
    use(block, index);
    return holds(window, offset) ? &window : nullptr;
}

VwWord blockRead(VwBlockHandle handle, void *bytes, VwWord wanted, uint32_t *count) {
    FileBlock &block = *self(handle);
    auto *out = static_cast<unsigned char *>(bytes);
    std::uint64_t left =
        wanted > 0 ? std::min(static_cast<std::uint64_t>(wanted), kMaxBytesPerRead) : 0;
    std::uint32_t delivered = 0;
    while (left > 0 && block.position < block.size) {
        FileBlock::Window *window = windowAt(block, block.position);
        if (window == nullptr) break;
        const std::uint64_t inWindow = window->start + window->length - block.position;
        const std::uint64_t n = std::min(left, inWindow);
        std::memcpy(out + delivered, window->bytes.get() + (block.position - window->start), n);
        delivered += static_cast<std::uint32_t>(n);
        block.position += n;
        left -= n;
    }
    *count = delivered;
    return delivered == 0 && block.readError != 0 && block.position < block.size ? -1 : 0;
}

VwWord blockSeek(VwBlockHandle handle, VwWord whence, int32_t offset) {
    FileBlock &block = *self(handle);
    std::int64_t target;
    switch (whence & 0xFFFF) {
        case 0:
            target = static_cast<std::uint32_t>(offset);
            break;
        case 1:
            target = static_cast<std::int64_t>(block.position) + offset;
            break;
        case 2:
            target = static_cast<std::int64_t>(block.size) + offset;
            break;
        default:
            return -1;
    }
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
        path = directoryOf(self(record->baseHandle)->path) + baseName;
    } else {
        return -1;
    }
    FileBlock *opened = openFileBlock(path);
    if (opened == nullptr) return -1;
    *out = reinterpret_cast<VwBlockHandle>(opened);
    return 0;
}

}  // namespace

FileBlock *openFileBlock(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    const bool statFailed = ::fstat(fd, &st) != 0;
    if (statFailed || S_ISDIR(st.st_mode)) {
        const int saved = statFailed ? errno : EISDIR;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    auto *block = new FileBlock;
    block->words = VwBlockRecord{blockClose, blockRead, 0, blockSeek, blockTell, 0, blockOpen};
    block->fd = fd;
    block->size = static_cast<std::uint64_t>(st.st_size);
    block->path = path;
    return block;
}

void closeFileBlock(FileBlock *block) {
    if (block == nullptr) return;
    if (block->fd >= 0) ::close(block->fd);
    delete block;
}

}  // namespace rfxhost
