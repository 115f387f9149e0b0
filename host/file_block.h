// The host's block handle: a database file read through a few windows kept in
// memory, so the library's small reads are copies, not system calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vs_rfx.h"

namespace rfxhost {

// A block handle over one file. The record begins with the seven words of a
// VwBlockRecord, so a pointer to it is a VwBlockHandle. Reads are positioned
// (pread) into aligned windows, least recently used replaced first: the
// records of a data block, read from its end backwards, its texts, and the
// memo blocks elsewhere each keep a window of their own. Many small windows
// rather than a few large ones, because memo lookups jump about the file:
// with a few large windows they evict the data block's window, and each
// refill reads far more of the file than is used. The memory used is bounded
// whatever the size of the file.
struct FileBlock {
    VwBlockRecord words;  // must stay first

    static constexpr std::uint32_t kWindowSize = 64 * 1024;
    static constexpr int kWindowCount = 16;

    struct Window {
        std::uint64_t start = 0;
        std::uint32_t length = 0;
        std::uint64_t lastUse = 0;
        std::unique_ptr<unsigned char[]> bytes;
    };

    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::uint64_t clock = 0;
    int lastWindow = 0;  // the window the previous read used, checked first
    int readError = 0;   // errno of the first failed read, 0 when none failed
    std::string path;
    Window windows[kWindowCount];
};

// Opens `path` for reading as a block handle. A directory is refused with
// EISDIR. Returns the new handle, or null with errno set. Its read routine
// may deliver fewer bytes than asked (at most 512 a call). The handle's close
// routine closes the file and frees the record; its open routine answers
// request type 1 by opening the name given and type 9 by opening the base
// name in the directory of the file behind the record's base handle.
FileBlock *openFileBlock(const std::string &path);

// Closes a handle made by openFileBlock (its close routine).
void closeFileBlock(FileBlock *block);

}  // namespace rfxhost
