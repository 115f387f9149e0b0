// The cell decoders: numbers, dates and integers whose value lies in the
// record, texts stored elsewhere in the data block, and memos held inline or
// in a memo block of their own. Each takes its bytes from the record buffer
// at `bufPos` and moves `bufPos` past them.
#include <cstring>

#include "reflex/reflex.h"

namespace {

using namespace rfx;

constexpr int kNumericExponentByte = 6;
constexpr int kNumericSignByte = 7;
constexpr unsigned char kEmptyExponentBits = 0xF0;
constexpr unsigned char kEmptySignByte = 0x7F;

// A piece of text: room for 128 characters and a NUL.
struct PieceBuffer {
    char chars[kPieceSize + 1];
};

void read_chars(RfxProc *proc, PieceBuffer &piece, int count) {
    read_bytes(proc->charHandle, reinterpret_cast<unsigned char *>(piece.chars), count);
}

void send_empty_text(RfxProc *proc, PieceBuffer &piece) {
    piece.chars[0] = '\0';
    send_text_piece(proc, true, piece.chars, 0, false);
}

// Sends a memo of `length` characters read straight on from the reader, in
// pieces of 128 characters at most. A control character at the very end of
// the memo (below 32, such as the line feed after its last line) is not sent;
// anywhere else it is part of the text.
void send_block_memo(RfxProc *proc, int length) {
    PieceBuffer piece;
    int remaining = length > 0 ? length : 0;
    bool first = true;
    do {
        const int size = remaining > kPieceSize ? kPieceSize : remaining;
        remaining -= size;
        proc->memoRemaining = static_cast<int16_t>(remaining);
        const bool more = remaining > 0;
        read_chars(proc, piece, size);
        int count = size;
        if (!more && count > 0 &&
            static_cast<unsigned char>(piece.chars[count - 1]) < kFirstPrintable) {
            --count;
        }
        send_text_piece(proc, first, piece.chars, count, more);
        first = false;
    } while (remaining > 0);
}

void send_inline_memo(RfxProc *proc) {
    PieceBuffer piece;
    const unsigned char *chars = proc->recordBuf + proc->bufPos + 1;
    int count = 0;
    while (count < kInlineMemoMax && chars[count] != 0) {
        piece.chars[count] = static_cast<char>(chars[count]);
        ++count;
    }
    piece.chars[count] = '\0';
    send_text_piece(proc, true, piece.chars, count, false);
}

}  // namespace

extern "C" {

// Returns the little-endian 16-bit value at `bufPos` in the record buffer and
// moves `bufPos` on by 2.
VW_EXPORT uint16_t fget_buff_short(RfxProc *proc) {
    proc->bufPos = static_cast<int16_t>(proc->bufPos + 2);
    const unsigned char *bytes = proc->recordBuf + proc->bufPos - 2;
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Sends the 8 bytes of a number as they stand in the record, or an empty cell
// when its sign and exponent are those of positive infinity or a NaN with a
// clear sign bit. Returns 0.
VW_EXPORT int numeric_cell(RfxProc *proc) {
    unsigned char value[kNumericSize];
    std::memcpy(value, proc->recordBuf + proc->bufPos, sizeof value);
    proc->bufPos = static_cast<int16_t>(proc->bufPos + kNumericSize);
    const bool empty = (value[kNumericExponentByte] & kEmptyExponentBits) == kEmptyExponentBits &&
                       value[kNumericSignByte] == kEmptySignByte;
    send_data_cell(proc, empty ? nullptr : value);
    return 0;
}

// Sends a date's day count as a 32-bit unsigned value, or an empty cell for
// day 0. Returns 0.
VW_EXPORT int date_cell(RfxProc *proc) {
    const uint32_t day = fget_buff_short(proc);
    send_data_cell(proc, day == 0 ? nullptr : &day);
    return 0;
}

// Sends a signed 16-bit integer widened to 32 bits, or an empty cell for
// -32768.
VW_EXPORT void integer_cell(RfxProc *proc) {
    const uint16_t raw = fget_buff_short(proc);
    const int32_t value = static_cast<int16_t>(raw);
    send_data_cell(proc, raw == kIntegerEmpty ? nullptr : &value);
}

// Sends a text cell: the counted string at the cell's offset (unsigned) into
// the current data block, in one piece of up to 128 characters or two. Offsets
// 0 and 1, and a length byte past the end of the file, give an empty text.
VW_EXPORT void text_cell(RfxProc *proc) {
    PieceBuffer piece;
    const uint16_t offset = fget_buff_short(proc);
    if (offset <= 1) {
        send_empty_text(proc, piece);
        return;
    }
    seek_to(proc, proc->blocks[proc->save.blockIndex].start + offset);
    const int length = get_byte(proc);
    if (length < 0) {
        send_empty_text(proc, piece);
        return;
    }
    const int firstSize = length > kPieceSize ? kPieceSize : length;
    read_chars(proc, piece, firstSize);
    piece.chars[firstSize] = '\0';
    send_text_piece(proc, true, piece.chars, firstSize, length > kPieceSize);
    if (length > kPieceSize) {
        const int rest = length - kPieceSize;
        read_chars(proc, piece, rest);
        piece.chars[rest] = '\0';
        send_text_piece(proc, false, piece.chars, rest, false);
    }
}

// Sends a memo cell: up to 11 characters held in the cell itself, or the memo
// block whose id the cell holds, looked up from offset id x 512 (unsigned)
// within 16 block headers. A memo whose lookup reports -1 (no block of that
// id within those headers, or the block met carries id 0xFFFF) sends one
// empty piece, as a memo of negative length does, so that every record sends
// one cell per field and a host that maps cells to fields in call order keeps
// every later text in its column. `bufPos` moves past the cell's 14 bytes on
// every path. Returns 0.
VW_EXPORT int memo_cell(RfxProc *proc) {
    const int cellEnd = proc->bufPos + kMemoCellSize;
    const uint16_t word = fget_buff_short(proc);
    if (word == kInlineMemoMark) {
        send_inline_memo(proc);
    } else {
        proc->scanStart = static_cast<uint32_t>(word) * kMemoScanUnit;
        int length = 0;
        if (find_block_within(word, proc, kMemoMaxHeaders) != -1) {
            for (int i = 0; i < kMemoLengthSkip; ++i) {
                get_byte(proc);
            }
            length = static_cast<int16_t>(fget_short(proc));
        }
        send_block_memo(proc, length);
    }
    proc->bufPos = static_cast<int16_t>(cellEnd);
    return 0;
}

}  // extern "C"
