// File layout and block lookup: finding a block by id by walking block
// headers, and reading the header of a data block.
#include <cstdint>

#include "reflex/reflex.h"

namespace rfx {

bool lookup_block(RfxProc *proc, uint16_t blockId, uint32_t maxHeaders) {
    uint32_t position = proc->scanStart;
    for (uint32_t headers = 0;; ++headers) {
        seek_to(proc, position);
        const int unused = get_byte(proc);
        const int exponent = get_byte(proc);
        const int idLow = get_byte(proc);
        const int idHigh = get_byte(proc);
        const uint32_t step =
            static_cast<uint32_t>(static_cast<uint16_t>(block_size_kb(exponent))) * kKilobyte;
        const bool pastEnd = (unused | exponent | idLow | idHigh) < 0;
        if (pastEnd || exponent > kMaxSizeExponent || position > UINT32_MAX - step ||
            headers == maxHeaders) {
            proc->blockStart = position;
            proc->blockEnd = position;
            return false;
        }
        proc->blockStart = position;
        position += step;
        if (static_cast<uint16_t>(idLow | (idHigh << 8)) == blockId) {
            proc->blockEnd = position;
            return true;
        }
    }
}

int find_block_within(int blockId, RfxProc *proc, uint32_t maxHeaders) {
    const auto wanted = static_cast<uint16_t>(blockId);
    if (!lookup_block(proc, wanted, maxHeaders) || wanted == kNotFoundBlockId) {
        return -1;
    }
    return 0;
}

}  // namespace rfx

extern "C" {

// Finds the block with id `blockId` (compared in 16 bits), walking block
// headers from the instance's `scanStart`, which the caller sets. Leaves
// `blockStart` and `blockEnd` around the block found and the reader 4 bytes
// into it. Returns -1 when the block found carries id 0xFFFF, and -1 as well
// when the walk stopped without finding it (at the end of the file, or at a
// size exponent above 14); otherwise 0.
VW_EXPORT int find_block(int blockId, RfxProc *proc) {
    return rfx::find_block_within(blockId, proc, UINT32_MAX);
}

// Reads the header of the data block at which the reader stands into the
// entry of `blocks` at `blockIndex`, whose `start` the caller has set: its
// size in kilobytes and its record count, and the next block's id into
// `nextBlockId`. Leaves the reader at the block's offset + 16.
VW_EXPORT void get_data_header(RfxProc *proc) {
    RfxBlockEntry &entry = proc->blocks[proc->save.blockIndex];
    rfx::get_byte(proc);
    entry.sizeKb = rfx::block_size_kb(rfx::get_byte(proc));
    rfx::get_byte(proc);
    rfx::get_byte(proc);
    entry.recordCount = static_cast<int16_t>(fget_short(proc));
    rfx::seek_to(proc, entry.start + rfx::kDataNextIdOffset);
    proc->nextBlockId = static_cast<int16_t>(fget_short(proc));
}

}  // extern "C"
