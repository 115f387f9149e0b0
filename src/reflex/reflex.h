// The database reader's chief header: the constants of the "Reflex 2.0
// Database" file layout (header offsets, block and page geometry, type codes,
// cell encodings, display codes) and the two page rules by which definition
// entries are walked across the 1 KB pages of a block.
#ifndef RFX_REFLEX_REFLEX_H
#define RFX_REFLEX_REFLEX_H

#include <cstdint>

#include "filter/filter.h"
#include "io/io.h"

namespace rfx {

// File header: offsets of the block ids the reader uses.
constexpr uint32_t kHeaderFirstDataBlockId = 14;
constexpr uint32_t kHeaderFieldBlockId = 26;
constexpr uint32_t kHeaderWidthBlockId = 30;

// Blocks follow one another from this offset on.
constexpr uint32_t kFirstBlockOffset = 2048;
constexpr uint32_t kBlockHeaderSize = 4;
constexpr uint32_t kKilobyte = 1024;
// Size exponents above this do not fit the 16-bit count of kilobytes.
constexpr int kMaxSizeExponent = 14;
// The id a block lookup reports as -1.
constexpr uint16_t kNotFoundBlockId = 0xFFFF;

// Data block header.
constexpr uint32_t kDataRecordCountOffset = 4;
constexpr uint32_t kDataNextIdOffset = 14;
constexpr uint32_t kDataHeaderSize = 16;

// Field-definition block and its entries.
constexpr uint32_t kFieldCountOffset = 13;
constexpr uint32_t kFirstFieldEntryOffset = 19;
constexpr uint32_t kEntryNameOffset = 5;     // E + 5: the name
constexpr uint32_t kEntryTypeAfterName = 7;  // E + N + 7: the type code
constexpr int kEntryDisplaySkip = 4;         // bytes between the type and the display bytes
constexpr int kMaxNameBytes = 39;            // name bytes a field description keeps

// Pages of definition blocks.
constexpr uint32_t kPageSize = 1024;
constexpr uint32_t kPageHeaderSkip = 6;  // step-over rule: bytes at the start of a page
constexpr uint32_t kPageJumpSkip = 16;   // page-jump rule: where the next width entry stands
constexpr uint32_t kPageJumpReach = 9;   // a width entry's last byte, from its start

// Column-width block.
constexpr uint32_t kWidthEntriesOffset = 16;
constexpr uint16_t kWidthTag = 770;  // 0x0302
constexpr uint16_t kEndTag = 0;
constexpr uint32_t kWidthEntrySize = 10;
constexpr uint32_t kWidthFieldIndexOffset = 4;
constexpr uint32_t kWidthValueOffset = 8;

// Type codes and the bytes each takes in a record.
enum TypeCode : uint8_t {
    kTypeEmpty = 0,
    kTypeText = 1,
    kTypeNumeric = 2,
    kTypeDate = 3,
    kTypeInteger = 18,
    kTypeMemo = 33,
};
constexpr int kRecordHeaderSize = 8;
constexpr int kNumericSize = 8;
constexpr int kShortCellSize = 2;  // text, date, integer and every unknown code
constexpr int kMemoCellSize = 14;

// Returns the bytes a field of type code `type` takes in a record slot.
constexpr int field_size(uint8_t type) {
    switch (type) {
        case kTypeEmpty:
            return 0;
        case kTypeNumeric:
            return kNumericSize;
        case kTypeMemo:
            return kMemoCellSize;
        default:
            return kShortCellSize;
    }
}

// Cell encodings.
constexpr uint16_t kIntegerEmpty = 0x8000;
constexpr uint16_t kInlineMemoMark = 1;
constexpr int kInlineMemoMax = 11;
constexpr int kInlineMemoFirstChar = 3;  // byte of the cell where its characters start
constexpr uint32_t kMemoScanUnit = 512;  // a memo's block lookup starts at id x 512
constexpr int kMemoLengthSkip = 2;       // bytes between the block header and the length
constexpr int kPieceSize = 128;          // characters in one text piece at most
constexpr unsigned char kFirstPrintable = 32;

// Constants sent with the section.
constexpr VwWord kSectionType = SO_SECTION_TABLE;
constexpr VwWord kDateBase = SO_DATE_BASE_JULIAN;
constexpr uint16_t kDescSize = 60;

// Display codes of numeric fields (formatCode) and what they select.
constexpr uint8_t kNumFormatGeneral = 33;
constexpr uint8_t kNumFormatFixed = 34;
constexpr uint8_t kNumFormatCurrency = 35;
constexpr uint8_t kNumFormatNoKind = 36;
constexpr uint8_t kNumFormatComma = 37;
constexpr uint8_t kNumFormatInteger = 38;
constexpr uint32_t kNumFlagThousands = 8;

// Display codes of date fields.
constexpr uint8_t kDateFormat49 = 49;
constexpr uint8_t kDateFormat50 = 50;
constexpr uint16_t kDisplayKindDate = 6;
constexpr uint16_t kDateDetail1672 = 1672;
constexpr uint16_t kDateDetail1616 = 1616;

// The step-over rule: a position about to be read that lies beyond the page
// limit moves past the first 6 bytes of the next page, and the limit moves on
// one page. A position equal to the limit stays. Returns true when it moved.
constexpr bool step_over(uint32_t &position, uint32_t &limit) {
    if (position > limit) {
        limit += kPageSize;
        position += kPageHeaderSkip;
        return true;
    }
    return false;
}

// The page-jump rule, after each 10-byte column-width entry: when the next
// entry at `position` would reach the page limit, it stands 16 bytes into the
// next page instead, and the limit moves on one page.
constexpr void page_jump(uint32_t &position, uint32_t &limit) {
    if (position + kPageJumpReach >= limit) {
        position = limit + kPageJumpSkip;
        limit += kPageSize;
    }
}

// Block size in kilobytes for size exponent e, formed as the file's 16-bit
// count: 1 doubled e times.
constexpr int16_t block_size_kb(int exponent) {
    uint16_t size = 1;
    for (int i = 0; i < exponent; ++i) {
        size = static_cast<uint16_t>(size * 2);
    }
    return static_cast<int16_t>(size);
}

// The 32-bit positions the format works with, wrapping as the file's 32-bit
// arithmetic does.
inline VwWord seek_to(RfxProc *proc, uint32_t offset) {
    return seek_absolute(proc->charHandle, offset);  // VwCharSeek(handle, offset, 0)
}

inline int get_byte(RfxProc *proc) {
    return vxgetc(proc->charHandle);
}

// Walks block headers from `scanStart` until it meets the block with id
// `blockId`. Returns true with `blockStart` and `blockEnd` describing that
// block and the reader just past its header; false when the walk reached a
// header past the end of the file or one whose size exponent is above 14 (or
// would step past the last 32-bit offset), or had read `maxHeaders` headers
// without meeting the id, with `blockStart` and `blockEnd` both at the
// offset where it stopped.
bool lookup_block(RfxProc *proc, uint16_t blockId, uint32_t maxHeaders = UINT32_MAX);

// find_block with a bound on the block headers the walk reads: -1 when the
// block is not met within `maxHeaders` headers (or the walk stops earlier) and
// when the block found carries id 0xFFFF; otherwise 0.
int find_block_within(int blockId, RfxProc *proc, uint32_t maxHeaders);

// The most block headers a memo's lookup reads. A memo block stands at its id
// x 512, so the first header is the one; the bound keeps a file whose memo
// cells name missing blocks from walking the whole file once per cell.
constexpr uint32_t kMemoMaxHeaders = 16;

}  // namespace rfx

#endif  // RFX_REFLEX_REFLEX_H
