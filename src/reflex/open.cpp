// Opening a database: the file header, the field table with the record
// length, the column widths, and the index of the chain of data blocks. The
// open validates nothing and always succeeds; what it keeps stays within the
// instance's tables.
#include <cstring>

#include "reflex/reflex.h"

namespace {

using namespace rfx;

struct FileHeader {
    uint16_t firstDataBlockId;
    uint16_t fieldBlockId;
};

uint16_t read_u16_at(RfxProc *proc, uint32_t offset) {
    seek_to(proc, offset);
    return fget_short(proc);
}

uint8_t read_u8(RfxProc *proc) {
    return static_cast<uint8_t>(get_byte(proc));
}

void fill_open_info(StreamOpenInfo *openInfo) {
    if (openInfo == nullptr) {
        return;
    }
    openInfo->fileFormat = VW_RFX_FORMAT_CODE;
    openInfo->count = 1;
    std::strcpy(openInfo->formatName, VwRfxId[0].name);
}

FileHeader read_file_header(RfxProc *proc) {
    FileHeader header;
    header.firstDataBlockId = read_u16_at(proc, kHeaderFirstDataBlockId);
    header.fieldBlockId = read_u16_at(proc, kHeaderFieldBlockId);
    proc->widthBlockId = static_cast<int16_t>(read_u16_at(proc, kHeaderWidthBlockId));
    return header;
}

bool lookup_from_first_block(RfxProc *proc, uint16_t id) {
    proc->scanStart = kFirstBlockOffset;
    return lookup_block(proc, id);
}

// Reads the field-definition entry at `entry`: its length into `entryLength`,
// its type and display bytes into `field` (when the field is kept). Returns
// the field's type code. Moves `entry` and `limit` on by the step-over rule
// when the type code lies beyond the page limit.
uint8_t read_field_entry(RfxProc *proc, uint32_t &entry, uint32_t &limit, RfxFieldEntry *field,
                         int16_t &entryLength) {
    seek_to(proc, entry);
    entryLength = static_cast<int16_t>(fget_short(proc));
    get_byte(proc);
    const int nameLength = get_byte(proc);
    uint32_t typeAt = entry + static_cast<uint32_t>(nameLength) + kEntryTypeAfterName;
    if (step_over(typeAt, limit)) {
        entry += kPageHeaderSkip;
    }
    seek_to(proc, typeAt);
    const uint8_t type = read_u8(proc);
    for (int i = 0; i < kEntryDisplaySkip; ++i) {
        get_byte(proc);
    }
    RfxFieldEntry scratch{};
    RfxFieldEntry &out = field ? *field : scratch;
    out.type = type;
    out.formatCode = read_u8(proc);
    out.formatOption = read_u8(proc);
    out.width = read_u8(proc);
    out.alignCode = read_u8(proc);
    return type;
}

// Builds the field table from the field-definition block. Keeps at most the
// first 250 fields, and of those only the ones whose bytes end within the
// record buffer; `recordLength` still counts every field the file declares,
// in 16-bit arithmetic, so that record slots are found where the file has
// them. A block that is not found gives a database without fields.
void build_field_table(RfxProc *proc, uint16_t fieldBlockId) {
    proc->recordLength = kRecordHeaderSize;
    const bool found = lookup_from_first_block(proc, fieldBlockId);
    proc->fieldBlockStart = proc->blockStart;
    if (!found) {
        proc->fieldCount = 0;
        return;
    }
    const uint32_t start = proc->blockStart;
    const auto declared = static_cast<int16_t>(read_u16_at(proc, start + kFieldCountOffset));
    uint32_t limit = start + kPageSize;
    uint32_t entry = start + kFirstFieldEntryOffset;
    int16_t kept = 0;
    int fieldBytes = 0;
    bool keeping = true;
    for (int16_t i = 0; i < declared; ++i) {
        RfxFieldEntry *slot = keeping && kept < RFX_MAX_FIELDS ? &proc->fields[kept] : nullptr;
        int16_t entryLength = 0;
        const uint8_t type = read_field_entry(proc, entry, limit, slot, entryLength);
        const int size = field_size(type);
        proc->recordLength = static_cast<int16_t>(proc->recordLength + size);
        fieldBytes += size;
        if (slot != nullptr && fieldBytes <= RFX_RECORD_BUFFER_SIZE) {
            ++kept;
        } else {
            keeping = false;
            if (slot != nullptr) {
                *slot = RfxFieldEntry{};
            }
        }
        entry += static_cast<uint32_t>(static_cast<int32_t>(entryLength));
        step_over(entry, limit);
    }
    proc->fieldCount = kept;
}

struct WidthEntryHead {
    uint16_t tag;
    int16_t length;
    bool pastEnd;
};

WidthEntryHead read_width_entry_head(RfxProc *proc, uint32_t position) {
    seek_to(proc, position);
    const int low = get_byte(proc);
    const int high = get_byte(proc);
    WidthEntryHead head;
    head.tag = static_cast<uint16_t>(low | (high << 8));
    head.pastEnd = (low | high) < 0;
    head.length = static_cast<int16_t>(fget_short(proc));
    return head;
}

// Finds the first column-width entry of the block at `start`, skipping the
// entries of other tags by their lengths. Returns false when the entries end
// first: at a tag 0, at an entry length that would not move forward, or at a
// tag past the end of the file.
bool find_first_width_entry(RfxProc *proc, uint32_t start, uint32_t &position, uint32_t &limit) {
    position = start + kWidthEntriesOffset;
    limit = start + kPageSize;
    int16_t previousLength = 0;
    for (;;) {
        position += static_cast<uint32_t>(static_cast<int32_t>(previousLength));
        step_over(position, limit);
        const WidthEntryHead head = read_width_entry_head(proc, position);
        if (head.pastEnd || head.tag == kEndTag) {
            return false;
        }
        if (head.tag == kWidthTag) {
            return true;
        }
        if (head.length <= 0) {
            return false;
        }
        previousLength = head.length;
    }
}

// Replaces the widths of the fields that the column-width block names. An
// entry whose field index lies beyond the field table is skipped.
void apply_column_widths(RfxProc *proc) {
    proc->scanStart = kFirstBlockOffset;
    if (find_block(proc->widthBlockId, proc) == -1) {
        return;
    }
    uint32_t position = 0;
    uint32_t limit = 0;
    if (!find_first_width_entry(proc, proc->blockStart, position, limit)) {
        return;
    }
    uint16_t tag = kWidthTag;
    while (tag == kWidthTag) {
        seek_to(proc, position + kWidthFieldIndexOffset);
        const uint8_t index = read_u8(proc);
        seek_to(proc, position + kWidthValueOffset);
        const uint8_t width = read_u8(proc);
        if (index < RFX_MAX_FIELDS) {
            proc->fields[index].width = width;
        }
        position += kWidthEntrySize;
        page_jump(position, limit);
        tag = read_width_entry_head(proc, position).tag;
    }
}

// The records a data block can hold: the slots of `recordLength` bytes that
// fit between its 16-byte header and its end. A count above it would put
// slots outside the block, below its start or past the end of the file.
int16_t slots_in_block(const RfxBlockEntry &block, int16_t recordLength) {
    if (recordLength <= 0) {
        return 0;
    }
    const int32_t room = static_cast<int32_t>(block.sizeKb) * static_cast<int32_t>(kKilobyte) -
                         static_cast<int32_t>(kDataHeaderSize);
    const int32_t slots = room > 0 ? room / recordLength : 0;
    return static_cast<int16_t>(slots < INT16_MAX ? slots : INT16_MAX);
}

bool already_met(const uint16_t *met, int count, uint16_t id) {
    for (int i = 0; i < count; ++i) {
        if (met[i] == id) {
            return true;
        }
    }
    return false;
}

// Indexes the chain of data blocks from `firstId` in chain order. The chain
// ends at a next id of 0, at an id that is not found, at a block already met,
// or at the 99th block met. A block's record count is taken at most as the
// slots that fit in it; a block without records is met but not entered.
// The entry after the last block entered stays zero.
void index_data_blocks(RfxProc *proc, uint16_t firstId) {
    uint16_t met[RFX_MAX_DATA_BLOCKS] = {};
    int metCount = 0;
    int16_t &entered = proc->save.blockIndex;
    entered = 0;
    uint16_t id = firstId;
    for (;;) {
        if (already_met(met, metCount, id) || !lookup_from_first_block(proc, id)) {
            break;
        }
        met[metCount++] = id;
        RfxBlockEntry &entry = proc->blocks[entered];
        entry.start = proc->blockStart;
        seek_to(proc, entry.start);
        get_data_header(proc);
        const int16_t slots = slots_in_block(entry, proc->recordLength);
        if (entry.recordCount > slots) {
            entry.recordCount = slots;
        }
        if (entry.recordCount > 0) {
            ++entered;
        } else {
            entry = RfxBlockEntry{};
        }
        id = static_cast<uint16_t>(proc->nextBlockId);
        if (id == 0 || metCount == RFX_MAX_DATA_BLOCKS) {
            break;
        }
    }
    proc->blockCount = entered;
}

}  // namespace

extern "C" {

// Opens the database behind `charHandle`: clears the working part of `proc`
// (the output routines and user words stay), fills `openInfo` with the format
// code 122, a count of 1 and "Reflex 2.0 Database", and reads the field
// table, the record length, the column widths and the data block table. The
// next record read is the first of the first data block, where the reader
// is left. Sends nothing to the host and returns 0 whatever the file holds.
VW_EXPORT VwWord VwStreamOpen(VwCharHandle *charHandle, VwWord /*unused1*/, VwWord /*unused2*/,
                              StreamOpenInfo *openInfo, RfxProc *proc) {
    std::memset(proc, 0, RFX_WORKING_SIZE);
    fill_open_info(openInfo);
    proc->charHandle = charHandle;
    const FileHeader header = read_file_header(proc);
    build_field_table(proc, header.fieldBlockId);
    apply_column_widths(proc);
    index_data_blocks(proc, header.firstDataBlockId);
    proc->save.recordInBlock = 0;
    proc->save.blockIndex = 0;
    proc->save.cursor = 0;
    seek_to(proc, proc->blocks[0].start);
    return 0;
}

}  // extern "C"
