// The buffered file access chief header: the reader over the host's block
// handle (VwCharHandle and VwBlockHandle come from the public header) and its
// get-byte step, which every format routine uses and which is expanded in
// place so that reading a buffered byte costs no call.
#ifndef RFX_IO_IO_H
#define RFX_IO_IO_H

#include "vs_rfx.h"

namespace rfx {

// The floor of the reader's count-down: past the data, bytesLeft stops here,
// so that a long run of failed get-byte steps never wraps it back into the
// buffer. From there on the reported position no longer grows.
constexpr int16_t kBytesLeftFloor = -32768;

// The get-byte step once the buffer is used up: counts the step down (to the
// floor at most) and refills through vxfilbuf. Returns what vxfilbuf returns.
int count_down_and_refill(VwCharHandle *reader);

// Returns the next byte of the document, 0 to 255, refilling the buffer from
// the host when it is used up; -1 at the end of the file or after a failed
// read, and the reported position still moves on by one (until the count-down
// reaches its floor).
inline int vxgetc(VwCharHandle *reader) {
    if (reader->bytesLeft > 0) {
        --reader->bytesLeft;
        return *reader->readPtr++;
    }
    return count_down_and_refill(reader);
}

// Moves the reader to `offset` inside its buffer. Returns false, changing
// nothing, when that byte is not buffered.
inline bool seek_within_buffer(VwCharHandle *reader, uint32_t offset) {
    const uint32_t into = offset - reader->bufferOffset;
    if (offset < reader->bufferOffset || into >= reader->bytesInBuffer) {
        return false;
    }
    reader->bytesLeft = static_cast<int16_t>(reader->bytesInBuffer - into);
    reader->readPtr = reader->buffer + into;
    return true;
}

// VwCharSeek(reader, offset, 0) for a target the buffer does not hold:
// empties the buffer and seeks the host there. Returns 0, or -1 when the
// host's seek failed.
VwWord seek_host(VwCharHandle *reader, uint32_t offset);

// VwCharSeek(reader, offset, 0), the only seek the format routines make,
// expanded in place: a target inside the buffer costs no call.
inline VwWord seek_absolute(VwCharHandle *reader, uint32_t offset) {
    return seek_within_buffer(reader, offset) ? 0 : seek_host(reader, offset);
}

// Reads `count` bytes into `out` as `count` get-byte steps would, copying
// whole runs out of the buffer; a byte past the end of the file is stored as
// 0xFF. Once a refill finds no data, the rest of the run is past the data
// too: it reads as 0xFF without a host call per byte, and the position moves
// on as those steps would move it.
void read_bytes(VwCharHandle *reader, unsigned char *out, int count);

}  // namespace rfx

#endif  // RFX_IO_IO_H
