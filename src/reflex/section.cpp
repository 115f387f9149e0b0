// Section start: the section type, one field description per field with its
// name read again from the field-definition block, and the date base.
#include <cstring>

#include "reflex/reflex.h"

namespace {

using namespace rfx;

constexpr uint16_t kAlignLeft = 0;
constexpr uint16_t kAlignCentre = 1;
constexpr uint16_t kAlignRight = 2;
constexpr uint8_t kAlignCodeRight = 2;
constexpr uint8_t kAlignCodeCentre = 3;

uint16_t alignment_of(uint8_t alignCode) {
    switch (alignCode) {
        case kAlignCodeRight:
            return kAlignRight;
        case kAlignCodeCentre:
            return kAlignCentre;
        default:
            return kAlignLeft;
    }
}

void describe_numeric(FieldDescRecord &desc, const RfxFieldEntry &field) {
    desc.valueKind = SO_VALUE_DOUBLE;
    desc.displayFlags = 0;
    desc.displayDetail = field.formatOption;
    switch (field.formatCode) {
        case kNumFormatGeneral:
        case kNumFormatInteger:
            desc.displayKind = 0;
            desc.displayDetail = 1;
            break;
        case kNumFormatFixed:
            desc.displayKind = 3;
            break;
        case kNumFormatCurrency:
            desc.displayKind = 1;
            desc.displayFlags = kNumFlagThousands;
            break;
        case kNumFormatComma:
            desc.displayKind = 0;
            desc.displayFlags = kNumFlagThousands;
            break;
        default:
            break;
    }
}

// The display detail and flags of a date format: a base flag, and one flag for
// each of the three low bits of the format option.
struct DateFormat {
    uint16_t detail;
    uint32_t baseFlag;
    uint32_t optionFlags[3];
};

constexpr DateFormat kDateFormat49Flags = {kDateDetail1672, 0x100, {0x200000, 0x4000, 0x10000}};
constexpr DateFormat kDateFormat50Flags = {kDateDetail1616, 0x200, {0x200000, 0x2000, 0x10000}};
constexpr DateFormat kDateFormatOtherFlags = {kDateDetail1672, 0x800, {0x200000, 0x1000, 0x8000}};

void describe_date(FieldDescRecord &desc, const RfxFieldEntry &field) {
    const DateFormat &format = field.formatCode == kDateFormat49   ? kDateFormat49Flags
                               : field.formatCode == kDateFormat50 ? kDateFormat50Flags
                                                                   : kDateFormatOtherFlags;
    desc.valueKind = SO_VALUE_INTEGER32;
    desc.displayKind = kDisplayKindDate;
    desc.displayDetail = format.detail;
    desc.displayFlags = format.baseFlag;
    for (int bit = 0; bit < 3; ++bit) {
        if (field.formatOption & (1u << bit)) {
            desc.displayFlags |= format.optionFlags[bit];
        }
    }
}

// Fills every part of `desc` that the field table decides: width, alignment,
// value kind and display. The record is cleared first, so nothing of an
// earlier field shows through.
void describe_field(FieldDescRecord &desc, const RfxFieldEntry &field) {
    std::memset(&desc, 0, sizeof desc);
    desc.descSize = kDescSize;
    desc.width = field.width;
    desc.alignment = alignment_of(field.alignCode);
    switch (field.type) {
        case kTypeText:
        case kTypeMemo:
            desc.valueKind = SO_VALUE_TEXT;
            break;
        case kTypeNumeric:
            describe_numeric(desc, field);
            break;
        case kTypeDate:
            describe_date(desc, field);
            break;
        case kTypeInteger:
            desc.valueKind = SO_VALUE_INTEGER32;
            break;
        default:
            desc.valueKind = SO_VALUE_EMPTY;
            break;
    }
}

// The walk over the field-definition entries: the page limit and the
// position of the next entry.
struct EntryWalk {
    uint32_t limit;
    uint32_t entry;
};

// Reads the name of the entry whose name bytes begin at `nameAt`, where the
// reader stands, into `desc.name` (39 bytes at most, then a zero byte). A
// name that runs over the page limit skips the first 6 bytes of each page it
// enters; every such crossing adds 6 to `entryLength`, also past the 39th
// byte, so that the next entry is found where it stands.
void read_name(RfxProc *proc, EntryWalk &walk, uint32_t nameAt, int16_t nameLength,
               int16_t &entryLength, FieldDescRecord &desc) {
    const int stored =
        nameLength <= 0 ? 0 : (nameLength < kMaxNameBytes ? nameLength : kMaxNameBytes);
    if (nameAt + static_cast<uint32_t>(static_cast<int32_t>(nameLength)) <= walk.limit) {
        read_bytes(proc->charHandle, reinterpret_cast<unsigned char *>(desc.name), stored);
    } else {
        for (int j = 0; j < nameLength; ++j) {
            if (j < kMaxNameBytes) {
                desc.name[j] = static_cast<char>(get_byte(proc));
            }
            if (nameAt + static_cast<uint32_t>(j) + 1 == walk.limit) {
                walk.limit += kPageSize;
                entryLength = static_cast<int16_t>(entryLength + kPageHeaderSkip);
                nameAt += kPageHeaderSkip;
                seek_to(proc, nameAt + static_cast<uint32_t>(j) + 1);
            }
        }
    }
    desc.name[stored] = '\0';
}

// Reads the next entry's name into `desc` and moves the walk on to the entry
// after it.
void read_next_name(RfxProc *proc, EntryWalk &walk, FieldDescRecord &desc) {
    step_over(walk.entry, walk.limit);
    seek_to(proc, walk.entry);
    auto entryLength = static_cast<int16_t>(fget_short(proc));
    get_byte(proc);
    const auto nameLength = static_cast<int16_t>(fget_short(proc));
    read_name(proc, walk, walk.entry + kEntryNameOffset, nameLength, entryLength, desc);
    walk.entry += static_cast<uint32_t>(static_cast<int32_t>(entryLength));
}

}  // namespace

extern "C" {

// Sends SOStartFields, one SOFieldDesc per field of the field table with its
// name read from the field-definition block, and SOEndFields; then puts the
// reader back where it stood, so the records are read from where the open
// left off. The description is valid only during the SOFieldDesc call.
VW_EXPORT void SetUpCellWidths(RfxProc *proc) {
    const uint32_t resumeAt = VwCharTell(proc->charHandle);
    EntryWalk walk = {proc->fieldBlockStart + kPageSize,
                      proc->fieldBlockStart + kFirstFieldEntryOffset};
    send_no_argument(proc, SO_START_FIELDS);
    FieldDescRecord desc;
    for (int16_t i = 0; i < proc->fieldCount; ++i) {
        describe_field(desc, proc->fields[i]);
        read_next_name(proc, walk, desc);
        send_field_desc(proc, &desc);
    }
    send_no_argument(proc, SO_END_FIELDS);
    seek_to(proc, resumeAt);
}

// Describes the table to come: the section type, the field descriptions and
// the date base, in that order. `handle` is not used: the walk reads through
// the reader the open stored. Returns 0.
VW_EXPORT VwWord VwStreamSection(VwCharHandle * /*handle*/, RfxProc *proc) {
    send_section_type(proc, kSectionType);
    SetUpCellWidths(proc);
    send_date_base(proc, kDateBase);
    return 0;
}

}  // extern "C"
