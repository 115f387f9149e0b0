// The buffered character reader: a 2048-byte buffer over the host's block
// handle, through which every byte of a document is read.
#include <cstdlib>

#include "io/io.h"

namespace {

VwWord host_seek(VwBlockHandle handle, VwWord whence, uint32_t offset) {
    return handle->seek(handle, whence, static_cast<int32_t>(offset));
}

}  // namespace

namespace rfx {

VwWord seek_host(VwCharHandle *reader, uint32_t offset) {
    reader->bytesInBuffer = 0;
    reader->bytesLeft = 0;
    const VwWord result = host_seek(reader->blockHandle, 0, offset);
    reader->bufferOffset = offset;
    return result != 0 ? -1 : 0;
}

int count_down_and_refill(VwCharHandle *reader) {
    if (reader->bytesLeft > kBytesLeftFloor) {
        --reader->bytesLeft;
    }
    return vxfilbuf(reader);
}

// Past the data within one run of bytes: the rest of the run reads as 0xFF,
// and the position moves on as the failed get-byte steps would move it,
// without asking the host again for each byte.
static void skip_past_data(VwCharHandle *reader, unsigned char *out, int count) {
    __builtin_memset(out, 0xFF, static_cast<size_t>(count));
    const int left = reader->bytesLeft - count;
    reader->bytesLeft = static_cast<int16_t>(left > kBytesLeftFloor ? left : kBytesLeftFloor);
}

void read_bytes(VwCharHandle *reader, unsigned char *out, int count) {
    while (count > 0) {
        if (reader->bytesLeft > 0) {
            const int run = reader->bytesLeft < count ? reader->bytesLeft : count;
            __builtin_memcpy(out, reader->readPtr, static_cast<size_t>(run));
            reader->readPtr += run;
            reader->bytesLeft = static_cast<int16_t>(reader->bytesLeft - run);
            out += run;
            count -= run;
        } else {
            const int byte = count_down_and_refill(reader);
            *out++ = static_cast<unsigned char>(byte);
            --count;
            if (byte < 0) {
                skip_past_data(reader, out, count);
                return;
            }
        }
    }
}

}  // namespace rfx

extern "C" {

// Returns a new, empty reader around `blockHandle`, or null when memory is
// exhausted. Its first get-byte step refills from file offset 0.
VW_EXPORT VwCharHandle *VwBlockToChar(VwBlockHandle blockHandle) {
    auto *reader = static_cast<VwCharHandle *>(std::malloc(sizeof(VwCharHandle)));
    if (reader == nullptr) {
        return nullptr;
    }
    reader->bytesLeft = 0;
    reader->bytesInBuffer = 0;
    reader->bufferOffset = 0;
    reader->readPtr = reader->buffer;
    reader->blockHandle = blockHandle;
    return reader;
}

// Frees the reader and returns the block handle it wrapped, neither closed
// nor moved.
VW_EXPORT VwBlockHandle VwCharToBlock(VwCharHandle *charHandle) {
    VwBlockHandle handle = charHandle->blockHandle;
    std::free(charHandle);
    return handle;
}

// Returns the file offset of the next byte the reader yields. Past the data,
// each failed get-byte step has moved it on by one.
VW_EXPORT uint32_t VwCharTell(VwCharHandle *charHandle) {
    return charHandle->bufferOffset + charHandle->bytesInBuffer -
           static_cast<uint32_t>(static_cast<int32_t>(charHandle->bytesLeft));
}

// Moves the reader to `offset`: from the start of the file for whence 0 (and
// any whence other than 1 and 2, taken as a signed 16-bit value), from the
// reader's position for 1, from the end of the file for 2. A target inside
// the buffer costs no host call; any other empties the buffer and seeks the
// host there. Returns 0, or -1 when a host routine failed; after a failed
// seek the reader is empty and its next refill seeks to `offset` again.
VW_EXPORT VwWord VwCharSeek(VwCharHandle *charHandle, int32_t offset, VwWord whence) {
    VwBlockHandle handle = charHandle->blockHandle;
    uint32_t target = static_cast<uint32_t>(offset);
    switch (static_cast<int16_t>(whence)) {
        case 1:
            target += VwCharTell(charHandle);
            break;
        case 2:
            if (handle->seek(handle, 2, offset) != 0 || handle->tell(handle, &target) != 0) {
                return -1;
            }
            break;
        default:
            break;
    }
    return rfx::seek_absolute(charHandle, target);
}

// Refills the buffer with the 2048 bytes that follow it and returns the first
// of them, 0 to 255; -1, with the buffer empty and bytesLeft left as it was,
// when the host delivered nothing (the end of the file or a failed read). The
// host's position is checked first and put right when it stands elsewhere.
VW_EXPORT int vxfilbuf(VwCharHandle *charHandle) {
    VwBlockHandle handle = charHandle->blockHandle;
    charHandle->bufferOffset += charHandle->bytesInBuffer;
    uint32_t position = 0;
    if (handle->tell(handle, &position) != 0 || position != charHandle->bufferOffset) {
        host_seek(handle, 0, charHandle->bufferOffset);
    }
    uint32_t count = 0;
    if (handle->read(handle, charHandle->buffer, VW_CHAR_BUFFER_SIZE, &count) != 0) {
        count = 0;
    }
    // A host that claims more than it was asked for delivered no more than
    // the buffer holds.
    const uint32_t capacity = VW_CHAR_BUFFER_SIZE;
    charHandle->bytesInBuffer = count < capacity ? count : capacity;
    if (charHandle->bytesInBuffer == 0) {
        return -1;
    }
    charHandle->bytesLeft = static_cast<int16_t>(charHandle->bytesInBuffer - 1);
    charHandle->readPtr = charHandle->buffer + 1;
    return charHandle->buffer[0];
}

// Reads a little-endian 16-bit value through the instance's reader. A byte
// past the end of the file counts as -1, so the end of the file gives 0xFEFF
// and a single last byte b gives 0xFF00 + b.
VW_EXPORT uint16_t fget_short(RfxProc *proc) {
    const auto low = static_cast<uint16_t>(rfx::vxgetc(proc->charHandle));
    const int high = rfx::vxgetc(proc->charHandle);
    return static_cast<uint16_t>(low + high * 256);
}

}  // extern "C"
