// The seek of a block handle over bytes in memory, shared by the test host
// and the fuzz targets' lean host so that both move exactly as a file does.
#ifndef RFXTEST_MEMORY_SEEK_H
#define RFXTEST_MEMORY_SEEK_H

#include <cstdint>

#include "vs_rfx.h"

namespace rfxtest {

// Where a seek lands in a file of `size` bytes whose position is `position`:
// with whence 0 at `offset` taken unsigned, with 1 relative to the position,
// with 2 relative to the end. Returns -1 for any other whence and for a
// target before the start or beyond the 32-bit offsets; a target past the
// end of the file is allowed, as a file allows it.
inline int64_t seek_target(uint32_t position, uint64_t size, VwWord whence, int32_t offset) {
    int64_t target = -1;
    switch (whence) {
        case 0:
            target = static_cast<uint32_t>(offset);
            break;
        case 1:
            target = static_cast<int64_t>(position) + offset;
            break;
        case 2:
            target = static_cast<int64_t>(size) + offset;
            break;
        default:
            return -1;
    }
    return target >= 0 && target <= INT64_C(0xFFFFFFFF) ? target : -1;
}

}  // namespace rfxtest

#endif  // RFXTEST_MEMORY_SEEK_H
