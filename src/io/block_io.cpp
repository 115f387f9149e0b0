// The block I/O adapter: thin wrappers over the host's block routines that
// turn its status into 0 or -1, and the opening of a second file through the
// host, by its full name or by its last name component.
#include <cstring>

#include "io/io.h"

namespace {

constexpr size_t kMaxBaseName = sizeof(VwBlockOpenRecord{}.baseName) - 1;

bool is_separator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The last component of `name`: what follows its last separator, when that
// separator stands after the first character; otherwise the whole name.
const char *last_component(const char *name) {
    for (size_t i = std::strlen(name); i > 1; --i) {
        if (is_separator(name[i - 1])) {
            return name + i;
        }
    }
    return name;
}

}  // namespace

extern "C" {

// Reads up to `size` bytes (low 16 bits) into `buffer` and stores the low 16
// bits of the count the host reported where `countOut` points, also after a
// failed read. Returns 0, or -1 when the host's read failed.
VW_EXPORT VwWord VwBlockRead(VwBlockHandle blockHandle, void *buffer, VwWord size,
                             uint16_t *countOut) {
    uint32_t count = 0;
    const VwWord result =
        blockHandle->read(blockHandle, buffer, static_cast<uint16_t>(size), &count);
    *countOut = static_cast<uint16_t>(count);
    return result != 0 ? -1 : 0;
}

// Seeks the host's handle: whence (low 16 bits, unsigned) goes before the
// offset, in the host's order. Returns 0 or -1.
VW_EXPORT VwWord VwBlockSeek(VwBlockHandle blockHandle, int32_t offset, VwWord whence) {
    return blockHandle->seek(blockHandle, static_cast<uint16_t>(whence), offset) != 0 ? -1 : 0;
}

// Returns the host's position, or -1 when its tell failed.
VW_EXPORT VwWord VwBlockTell(VwBlockHandle blockHandle) {
    uint32_t position = 0;
    if (blockHandle->tell(blockHandle, &position) != 0) {
        return -1;
    }
    return static_cast<VwWord>(position);
}

// Closes the host's handle. Always returns 0.
VW_EXPORT VwWord VwBlockClose(VwBlockHandle blockHandle) {
    blockHandle->close(blockHandle);
    return 0;
}

// Opens another file through the open routine of `blockHandle`: first by
// `name` (request type 1), then by its last component relative to
// `blockHandle` (request type 9). Returns the new handle, or
// VW_BLOCK_OPEN_FAILED when the name is empty, when both requests fail, or
// when the last component is longer than 255 characters (a cut name could
// open another file). `mode` is ignored.
VW_EXPORT VwBlockHandle VwBlockOpen(VwBlockHandle blockHandle, const char *name, VwWord /*mode*/) {
    if (name == nullptr || name[0] == '\0') {
        return VW_BLOCK_OPEN_FAILED;
    }
    VwBlockHandle opened = nullptr;
    if (blockHandle->open(&opened, VW_OPEN_BY_NAME, name, 1) == 0) {
        return opened;
    }
    const char *component = last_component(name);
    const size_t length = std::strlen(component);
    if (length > kMaxBaseName) {
        return VW_BLOCK_OPEN_FAILED;
    }
    VwBlockOpenRecord record;
    record.baseHandle = blockHandle;
    std::memcpy(record.baseName, component, length + 1);
    if (blockHandle->open(&opened, VW_OPEN_BESIDE, &record, 1) == 0) {
        return opened;
    }
    return VW_BLOCK_OPEN_FAILED;
}

// Opens `name` as VwBlockOpen does, through the block handle under the reader
// `charHandle`, and wraps the new handle into a new reader. Returns the
// reader, or VW_CHAR_OPEN_FAILED; when the reader cannot be allocated the new
// block handle is closed again, so nothing stays open.
VW_EXPORT VwCharHandle *VwCharBlockOpen(VwCharHandle *charHandle, const char *name, VwWord mode) {
    VwBlockHandle opened = VwBlockOpen(charHandle->blockHandle, name, mode);
    if (opened == VW_BLOCK_OPEN_FAILED) {
        return VW_CHAR_OPEN_FAILED;
    }
    VwCharHandle *reader = VwBlockToChar(opened);
    if (reader == nullptr) {
        VwBlockClose(opened);
        return VW_CHAR_OPEN_FAILED;
    }
    return reader;
}

// Frees the reader and closes the block handle under it. Returns 0.
VW_EXPORT VwWord VwCharBlockClose(VwCharHandle *charHandle) {
    VwBlockClose(VwCharToBlock(charHandle));
    return 0;
}

}  // extern "C"
