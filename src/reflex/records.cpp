// Record reading: the loop over the record slots of the data blocks, the
// dispatch of each field to its cell decoder, the end-of-record and
// end-of-data breaks, and the resumable position.
#include "reflex/reflex.h"

namespace {

using namespace rfx;

constexpr uint32_t kRecordHalfShift = 16;

uint32_t pack_cursor(int16_t blockIndex, int16_t recordInBlock) {
    return static_cast<uint16_t>(blockIndex) |
           (static_cast<uint32_t>(static_cast<uint16_t>(recordInBlock)) << kRecordHalfShift);
}

// True while the position names a block of the table with a record left in
// it. Every position the filter itself produces either does or stands on the
// zero entry after the last block; a position the host restored that points
// outside the table also ends the data, so it can never index past it.
bool record_left(const RfxProc *proc) {
    const int16_t index = proc->save.blockIndex;
    if (index < 0 || index >= proc->blockCount) {
        return false;
    }
    const int16_t inBlock = proc->save.recordInBlock;
    return inBlock >= 0 && inBlock < proc->blocks[index].recordCount;
}

// Takes the record named by a position handed to the host (the block index in
// the low 16 bits, the records before it in that block in the high 16 bits)
// as the record to read. Returns false, changing nothing, when it names no
// record.
bool select_record(RfxProc *proc, uint32_t position) {
    const uint16_t index = static_cast<uint16_t>(position);
    const uint32_t number = (position >> kRecordHalfShift) + 1;
    if (proc->blockCount <= 0 || index >= proc->blockCount) {
        return false;
    }
    if (number > static_cast<uint32_t>(proc->blocks[index].recordCount)) {
        return false;
    }
    proc->save.blockIndex = static_cast<int16_t>(index);
    proc->save.recordInBlock = static_cast<int16_t>(number);
    return true;
}

// Copies the current record's slot into the record buffer: at most its 1024
// bytes, and nothing when the record length is not positive.
void load_record(RfxProc *proc) {
    const RfxBlockEntry &block = proc->blocks[proc->save.blockIndex];
    const uint32_t blockEnd = block.start + static_cast<uint32_t>(block.sizeKb) * kKilobyte;
    const uint32_t slot =
        blockEnd -
        static_cast<uint32_t>(static_cast<int32_t>(proc->save.recordInBlock) * proc->recordLength);
    seek_to(proc, slot + kRecordHeaderSize);
    int length = proc->recordLength;
    if (length > RFX_RECORD_BUFFER_SIZE) {
        length = RFX_RECORD_BUFFER_SIZE;
    }
    if (length > 0) {
        read_bytes(proc->charHandle, proc->recordBuf, length);
    }
}

void send_cells(RfxProc *proc) {
    proc->bufPos = 0;
    for (int16_t i = 0; i < proc->fieldCount; ++i) {
        switch (proc->fields[i].type) {
            case kTypeText:
                text_cell(proc);
                break;
            case kTypeNumeric:
                numeric_cell(proc);
                break;
            case kTypeDate:
                date_cell(proc);
                break;
            case kTypeInteger:
                integer_cell(proc);
                break;
            case kTypeMemo:
                memo_cell(proc);
                break;
            case kTypeEmpty:
                send_data_cell(proc, nullptr);
                break;
            default:
                // A type without a decoder still takes its 2 bytes.
                send_data_cell(proc, nullptr);
                proc->bufPos = static_cast<int16_t>(proc->bufPos + kShortCellSize);
                break;
        }
    }
}

// Moves on to the next data block once the current one is used up.
void advance_block(RfxProc *proc) {
    RfxSaveData &save = proc->save;
    if (save.recordInBlock == proc->blocks[save.blockIndex].recordCount &&
        save.blockIndex < proc->blockCount) {
        ++save.blockIndex;
        seek_to(proc, proc->blocks[save.blockIndex].start);
        save.recordInBlock = 0;
    }
}

}  // namespace

extern "C" {

// Reads one record and sends its cells, one per field in field order, then
// SOBreak(5, position), whose answer's low 16 bits become the stop flag. By
// then the position after the record (block advance, cursor, records read)
// is already in place. Called by VwStreamRead, which has set the record; a
// direct call (not inside VwStreamRead) reads the record that `position`
// names in the form the breaks hand out, and does nothing at all for a
// position that names no record. `handle` is not used.
VW_EXPORT void VwStreamReadRecord(VwCharHandle * /*handle*/, VwWord position, RfxProc *proc) {
    const auto packed = static_cast<uint32_t>(position);
    if (proc->inRead == 0 && !select_record(proc, packed)) {
        return;
    }
    load_record(proc);
    send_cells(proc);
    advance_block(proc);
    proc->save.cursor = pack_cursor(proc->save.blockIndex, proc->save.recordInBlock);
    ++proc->save.recordsRead;
    const VwWord answer = send_break(proc, SO_BREAK_END_OF_RECORD, static_cast<VwWord>(packed));
    proc->stopFlag = static_cast<int16_t>(answer);
}

// Reads record after record from the position in the instance until the host
// answers an end-of-record break with nonzero low 16 bits, or until no record
// is left, when it sends SOBreak(2, 0). Reads through `handle`. Returns 0.
VW_EXPORT VwWord VwStreamRead(VwCharHandle *handle, RfxProc *proc) {
    proc->stopFlag = 0;
    proc->charHandle = handle;
    proc->inRead = 1;
    while (proc->stopFlag == 0) {
        if (!record_left(proc)) {
            send_break(proc, SO_BREAK_END_OF_DATA, 0);
            break;
        }
        ++proc->save.recordInBlock;
        VwStreamReadRecord(handle, static_cast<VwWord>(proc->save.cursor), proc);
    }
    proc->inRead = 0;
    return 0;
}

}  // extern "C"
