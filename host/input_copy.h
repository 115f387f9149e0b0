// The database a run reads, as a block handle the filter can seek in, also
// when it comes from standard input, a pipe, a FIFO or a device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "file_block.h"

namespace rfxhost {

// Opens the database `path` for reading; "-" is standard input. A regular
// file is read where it is. Anything else that can be read (a pipe, a
// FIFO, a process substitution, a character device) cannot seek, so it is
// first copied, in chunks of a fixed size, into an unlinked temporary file
// in $TMPDIR (default /tmp), which is read instead; such a handle has no
// folder, so opens of files beside it are refused. Returns the handle
// (close it with closeFileBlock), or null with `error` set to one line
// that names the input or the temporary folder and the reason. A failed
// copy leaves nothing behind.
//
// Standard input that is a regular file is read in place when it stands
// at its start, and copied from where it stands otherwise (a caller that
// read part of it: `{ head -c 100 >/dev/null; rfxdump -; } < f`). A copy
// stops with an error once the input is longer than `largestCopy` (a
// database addresses itself with 32-bit positions, so nothing past 4 GiB
// could be read; a test gives a smaller limit).
inline constexpr std::uint64_t kLargestDatabase = std::uint64_t{1} << 32;
FileBlock *openInputBlock(const std::string &path, std::string &error,
                          std::uint64_t largestCopy = kLargestDatabase);

// What a host that must answer signals asks of the copy, and learns of a
// failure.
struct InputCopyControl {
    // Called after each chunk copied and whenever a wait of the open or the
    // copy (for a writer, for data) was interrupted by a signal; false stops
    // the copy, which then fails with "interrupted". Without it, an
    // interrupted wait is taken up again.
    std::function<bool()> keepGoing;
    std::uint64_t largestCopy = kLargestDatabase;
    // Set when null is returned: the errno of the cause (EINTR when
    // keepGoing stopped the copy, EFBIG for an input past largestCopy).
    int errorNumber = 0;
};

// openInputBlock as above, with `control`.
FileBlock *openInputBlock(const std::string &path, std::string &error, InputCopyControl &control);

}  // namespace rfxhost
