// rfxdump's block handle over a file; see file_block.h.
#include "file_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rfxdump {

namespace {

// Serves random reads of a file through a table of functions, where a handle is the address of a
// FileBlock. openFileBlock opens the file and fills the table; blockRead then copies bytes out of
// a few cached windows, which windowAt loads on demand. The position lives in the block, so
// seeking does no file access. blockOpen opens further files, by path or beside one already open.
// Closing frees the block, so its handle must not be used again.
FileBlock *self(VwBlockHandle handle) {
    return reinterpret_cast<FileBlock *>(handle);
}

// The window that holds `offset`, filled from the file when none does.
// Returns null when the file cannot be read there.
FileBlock::Window *windowAt(FileBlock &block, std::uint64_t offset) {
    // While looking for a hit, the loop also picks the window to refill: one with no buffer yet,
    // or the one used longest ago.
    FileBlock::Window *oldest = &block.windows[0];
    for (auto &window : block.windows) {
        if (window.bytes && offset >= window.start && offset < window.start + window.length) {
            window.lastUse = ++block.clock;
            return &window;
        }
        if (!window.bytes || window.lastUse < oldest->lastUse) oldest = &window;
    }
    if (!oldest->bytes) oldest->bytes.reset(new unsigned char[FileBlock::kWindowSize]);
    // Windows start at multiples of their size: were it 4096, offset 5000 would load from 4096.
    // The length stays 0 until the read succeeds, so after a failure the old bytes cannot be
    // matched to the new start.
    oldest->start = offset - offset % FileBlock::kWindowSize;
    oldest->length = 0;
    while (true) {
        ssize_t got = ::pread(block.fd, oldest->bytes.get(), FileBlock::kWindowSize,
                              static_cast<off_t>(oldest->start));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The first error is kept; later ones do not replace it.
            if (block.readError == 0) block.readError = errno;
            return nullptr;
        }
        oldest->length = static_cast<std::uint32_t>(got);
        break;
    }
    oldest->lastUse = ++block.clock;
    // A read may come back short, for instance when the file has shrunk since it was opened, and
    // then not reach `offset`.
    return offset < oldest->start + oldest->length ? oldest : nullptr;
}

VwWord blockRead(VwBlockHandle handle, void *bytes, VwWord wanted, uint32_t *count) {
    FileBlock &block = *self(handle);
    auto *out = static_cast<unsigned char *>(bytes);
    // A negative count asks for nothing.
    std::uint64_t left = wanted > 0 ? static_cast<std::uint64_t>(wanted) : 0;
    std::uint32_t delivered = 0;
    while (left > 0 && block.position < block.size) {
        FileBlock::Window *window = windowAt(block, block.position);
        if (window == nullptr) break;
        // Never 0, since windowAt returns only a window that holds the position. With 4096-byte
        // windows, 200 bytes from position 4000 come as 96 and then 104.
        const std::uint64_t inWindow = window->start + window->length - block.position;
        const std::uint64_t n = std::min(left, inWindow);
        std::memcpy(out + delivered, window->bytes.get() + (block.position - window->start), n);
        delivered += static_cast<std::uint32_t>(n);
        block.position += n;
        left -= n;
    }
    *count = delivered;
    // Bytes already delivered count as success with a short count, and so does the end of the file
    // with a count of 0. Only an error that left nothing to deliver gives -1.
    return delivered == 0 && block.readError != 0 && block.position < block.size ? -1 : 0;
}

VwWord blockSeek(VwBlockHandle handle, VwWord whence, int32_t offset) {
    FileBlock &block = *self(handle);
    std::int64_t target;
    // Only the low 16 bits choose the origin.
    switch (whence & 0xFFFF) {
        case 0:
            // From the start the offset is read as unsigned, which reaches positions from 2 to 4
            // GiB; the other two origins take it as signed.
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
    // A target before the start leaves the position as it was. One past the end is accepted, and
    // blockRead then delivers nothing.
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
    // The slash is kept, so a name can be appended directly: "data/a.rfx" gives "data/". Without a
    // slash the result is empty, meaning the current directory.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

VwWord blockOpen(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord) {
    std::string path;
    if (requestType == VW_OPEN_BY_NAME) {
        path = static_cast<const char *>(nameOrRecord);
    } else if (requestType == VW_OPEN_BESIDE) {
        const auto *record = static_cast<const VwBlockOpenRecord *>(nameOrRecord);
        // One zeroed byte more than the field, so that a name filling it completely still ends in
        // NUL.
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
    // Opening a folder read-only succeeds, so folders are turned away here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        // close() may change errno, which tells the caller why the open failed.
        errno = saved;
        return nullptr;
    }
    auto *block = new FileBlock;
    block->words = VwBlockRecord{blockClose, blockRead, 0, blockSeek, blockTell, 0, blockOpen};
    block->fd = fd;
    // Taken once: reads stop at this size, and seeks from the end count from it.
    block->size = static_cast<std::uint64_t>(st.st_size);
    block->path = path;
    return block;
}

void closeFileBlock(FileBlock *block) {
    if (block == nullptr) return;
    if (block->fd >= 0) ::close(block->fd);
    delete block;
}

}  // namespace rfxdump
