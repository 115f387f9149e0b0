// The database writer: turns a table description and its records into the
// bytes of a "Reflex 2.0 Database" file, placing every definition entry,
// column width, record slot, text and memo where the library's reader looks
// for them.
#include "rfx_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace rfxtest {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

int field_size(uint8_t type) {
    switch (type) {
        case kTypeEmpty:
            return 0;
        case kTypeNumeric:
            return 8;
        case kTypeMemo:
            return 14;
        // Text, date and integer cells land here, as does an unknown type code. A text cell holds
        // only a 16-bit position, so its length does not depend on its characters.
        default:
            return 2;
    }
}

// Writing past the end grows the buffer, and the gap is filled with zeros. put_u16 and put_bytes
// extend the buffer in the same way.
void put_u8(std::vector<uint8_t> &file, size_t offset, uint8_t value) {
    if (file.size() <= offset) file.resize(offset + 1);
    file[offset] = value;
}

void put_u16(std::vector<uint8_t> &file, size_t offset, uint16_t value) {
    // The high byte goes first because it lies further on: put_u8 then grows the buffer enough for
    // the direct store of the low byte below. The value 0x1234 at offset 4 puts 0x12 at 5 and 0x34
    // at 4.
    put_u8(file, offset + 1, static_cast<uint8_t>(value >> 8));
    file[offset] = static_cast<uint8_t>(value & 0xFF);
}

void put_bytes(std::vector<uint8_t> &file, size_t offset, const std::string &bytes) {
    // Nothing to write means no growth either, whatever the offset. put_field_entry counts on this
    // for a name that has no second part.
    if (bytes.empty()) return;
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
    std::memcpy(file.data() + offset, bytes.data(), bytes.size());
}

uint16_t get_u16(const std::vector<uint8_t> &file, size_t offset) {
    // at() throws std::out_of_range when either byte lies beyond the end.
    return static_cast<uint16_t>(file.at(offset) | (file.at(offset + 1) << 8));
}

namespace {

// number_bits_read_empty looks at the last two bytes only, and this pattern passes its test.
constexpr uint8_t kNumericEmpty[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x7F};
// The writer's mark in byte 0 of each block header; the reader ignores it.
enum : uint8_t { kMarkField = 1, kMarkWidth = 2, kMarkData = 3, kMarkMemo = 4 };

// The smallest size exponent of a block of at least `bytes` bytes.
uint8_t exponent_for(uint64_t bytes, const char *what) {
    // With 1 KB pages, 1024 bytes give exponent 0, 1025 give 1, and 0 bytes still give a block of
    // one page.
    for (uint8_t e = 0; e <= kMaxExponent; ++e) {
        if ((uint64_t{kPageSize} << e) >= bytes) return e;
    }
    throw std::invalid_argument(std::string(what) + " needs more than 16 MB");
}

uint8_t checked_exponent(int exponent, const char *what) {
    // The check works on the int, before the narrowing to a byte, which would turn 256 into 0 and
    // let it through.
    if (exponent < 0 || exponent > static_cast<int>(kMaxExponent)) {
        throw std::invalid_argument(std::string(what) + ": size exponent must be 0 to 14");
    }
    return static_cast<uint8_t>(exponent);
}

// These four bytes are common to all blocks. What follows differs by kind and is put by the
// caller, such as the record count at 4 in a data block or the length at 6 in a memo block.
void put_block_header(std::vector<uint8_t> &block, uint8_t mark, uint8_t exponent, uint16_t id) {
    put_u8(block, 0, mark);
    put_u8(block, 1, exponent);
    put_u16(block, 2, id);
}

// ---------------------------------------------------------------------------
// Field-definition block
// ---------------------------------------------------------------------------

// Where the bytes of one definition entry go, block-relative.
struct EntryPlacement {
    uint32_t start = 0;      // E: entry length, one byte, name length
    uint32_t nameSplit = 0;  // name bytes from this index on stand 6 further
    uint32_t typePos = 0;    // t: type code; display bytes at t + 5 to t + 8
    uint16_t length = 0;     // the entry length stored at E
    uint32_t end = 0;        // one past the last byte the entry uses
};

// The page limit and entry position of the reader's two walks over the
// definitions (the open's and the section start's), kept side by side: the
// writer places each entry so that both find it, and checks that they agree
// on where the next entry starts.
class DefinitionWalk {
  public:
    // Must be called once for each field in file order, because the start of an entry depends on
    // the lengths and page crossings of those before it, carried in pos_ and limit_.
    EntryPlacement place(const FieldSpec &field, size_t index) {
        stepOver(pos_, limit_);
        EntryPlacement entry = measure(field, pos_, limit_, baseLength(field, index));
        // An entry that would start 1 to 5 bytes before a page limit is moved
        // to the limit itself by lengthening this one.
        uint32_t next = 0, nextLimit = 0;
        sectionNext(entry, field, &next, &nextLimit);
        // With a limit of 1024 and the next entry at 1020, both tests hold and this entry grows by
        // 4 bytes. The next one then starts at 1024, and stepOver leaves a position equal to the
        // limit alone, so no page header is skipped.
        if (next < nextLimit && next + 5 >= nextLimit) {
            uint32_t grown = entry.length + (nextLimit - next);
            // The added bytes count towards the 1016-byte cap, so an entry that was just short
            // enough can still be refused here.
            entry = measure(field, pos_, limit_, checkedLength(grown, index));
            sectionNext(entry, field, &next, &nextLimit);
        }
        checkOpenAgrees(entry, field, next, nextLimit, index);
        pos_ = next;
        limit_ = nextLimit;
        return entry;
    }

  private:
    // A position past the page limit moves over the next page's 6-byte
    // header, and the limit moves on by a page.
    static void stepOver(uint32_t &pos, uint32_t &limit) {
        // The comparison is strict: 1024 with a limit of 1024 stays, while 1030 becomes 1036 with
        // a limit of 2048. One step is enough because an entry is shorter than a page.
        if (pos > limit) {
            limit += kPageSize;
            pos += kPageHeaderSize;
        }
    }

    static uint16_t checkedLength(uint32_t length, size_t index) {
        // The cap keeps an entry within the 1018 bytes that a page has after its header, so it
        // passes at most one page limit.
        if (length > 1016) {
            throw std::invalid_argument("field " + std::to_string(index) +
                                        ": definition entry longer than 1016 bytes");
        }
        return static_cast<uint16_t>(length);
    }

    static uint16_t baseLength(const FieldSpec &field, size_t index) {
        if (field.name.size() > 255) {
            throw std::invalid_argument("field " + std::to_string(index) +
                                        ": name longer than 255 bytes");
        }
        // The 16 are the 5 bytes before the name, 2 between the name and the type code, and 9 from
        // the type code to the last display byte. A 5-byte name gives 21: type code at start + 12,
        // last byte at start + 20.
        return checkedLength(static_cast<uint32_t>(field.name.size()) + 16 + field.entryPadding,
                             index);
    }

    static bool nameCrossesLimit(uint32_t namePos, uint32_t nameLength, uint32_t limit) {
        // True only when name bytes stand on both sides of the limit. With a limit of 1024, a name
        // at 1020 crosses if it has 10 bytes but not if it has 4, since it then ends exactly at
        // the limit.
        return limit > namePos && limit < namePos + nameLength;
    }

    static EntryPlacement measure(const FieldSpec &field, uint32_t start, uint32_t limit,
                                  uint16_t length) {
        const auto n = static_cast<uint32_t>(field.name.size());
        EntryPlacement entry;
        entry.start = start;
        entry.length = length;
        const uint32_t namePos = start + 5;
        // For a name that does not cross, the split is the whole length, which is how sectionNext
        // tells the two cases apart. A 10-byte name at 1020 splits at 4: four bytes up to 1023,
        // the other six from 1030 on.
        entry.nameSplit = nameCrossesLimit(namePos, n, limit) ? limit - namePos : n;
        entry.typePos = start + n + 7;
        // This shift depends on the position of the type code alone, so it also happens when the
        // name itself ends before the limit. With a start of 1015 and a 10-byte name, 1032 becomes
        // 1038.
        if (entry.typePos > limit) entry.typePos += kPageHeaderSize;
        // The shift can carry the display bytes beyond start + length: in that example 1038 + 9 is
        // 1047 against 1015 + 26 = 1041. With enough padding the length is the larger of the two.
        entry.end = std::max(entry.typePos + 9, start + length);
        return entry;
    }

    // Where the section start's walk finds the next entry.
    void sectionNext(const EntryPlacement &entry, const FieldSpec &field, uint32_t *next,
                     uint32_t *nextLimit) const {
        // This walk counts a page header inside the entry only if the name crossed the limit.
        // Otherwise stepOver adds it afterwards: an entry at 1005 with length 26 leads to 1031,
        // which becomes 1037 with a limit of 2048.
        const bool crossed = entry.nameSplit < field.name.size();
        *next = entry.start + entry.length + (crossed ? kPageHeaderSize : 0);
        *nextLimit = limit_ + (crossed ? kPageSize : 0);
        stepOver(*next, *nextLimit);
    }

    // Where the open's walk finds the next entry, which must be the same.
    void checkOpenAgrees(const EntryPlacement &entry, const FieldSpec &field, uint32_t next,
                         uint32_t nextLimit, size_t index) const {
        uint32_t limit = limit_;
        uint32_t pos = entry.start;
        // The open's walk tests the position of the type code, not the name. An entry reaches at
        // least 9 bytes beyond that position, so whenever this test holds, the section's walk
        // passes the limit too, and both add the 6 bytes once.
        if (entry.start + field.name.size() + 7 > limit) {
            limit += kPageSize;
            pos += kPageHeaderSize;
        }
        pos += entry.length;
        stepOver(pos, limit);
        // Limits are compared as well as positions, because a differing limit would make the walks
        // part only at a later entry.
        if (pos != next || limit != nextLimit) {
            throw std::logic_error("field " + std::to_string(index) +
                                   ": the reader's two definition walks would disagree");
        }
    }

    // The first entry follows the block's own header, in which the field count stands at 13.
    // encode_field_block uses the same 19 as the end of a block without fields.
    uint32_t pos_ = 19;
    uint32_t limit_ = kPageSize;
};

void put_field_entry(std::vector<uint8_t> &block, const FieldSpec &field,
                     const EntryPlacement &entry) {
    put_u16(block, entry.start, entry.length);
    // This zero matters for an entry that starts on a page limit: the page header put there
    // earlier has its page number at this byte.
    put_u8(block, entry.start + 2, 0);
    put_u16(block, entry.start + 3, static_cast<uint16_t>(field.name.size()));
    const uint32_t namePos = entry.start + 5;
    put_bytes(block, namePos, field.name.substr(0, entry.nameSplit));
    // When the name does not cross the limit, the second part is empty and put_bytes does nothing,
    // so the position past the name is harmless.
    put_bytes(block, namePos + entry.nameSplit + kPageHeaderSize,
              field.name.substr(entry.nameSplit));
    put_u8(block, entry.typePos, field.type);
    put_u8(block, entry.typePos + 5, field.formatCode);
    put_u8(block, entry.typePos + 6, field.formatOption);
    put_u8(block, entry.typePos + 7, field.width);
    put_u8(block, entry.typePos + 8, field.alignCode);
}

// Every 1 KB boundary after the first page gets a 6-byte page header; the
// entries written afterwards overwrite those that the reader's rules read
// straight through.
void put_page_headers(std::vector<uint8_t> &block) {
    for (uint32_t page = 1; page * kPageSize + kPageHeaderSize <= block.size(); ++page) {
        // The length is given because the text contains NULs; without it the string would end
        // after "PG" and the rest of the header would not be written.
        put_bytes(block, page * kPageSize, std::string("PG\0\0\0\0", 6));
        put_u16(block, page * kPageSize + 2, static_cast<uint16_t>(page));
    }
}

// One encoded block, always of full size: its byte count is kPageSize shifted by the exponent, so
// a caller can append it and advance its offset by bytes.size().
struct BlockImage {
    std::vector<uint8_t> bytes;
    uint8_t exponent = 0;
    // Filled by encode_field_block only; callers add the position of the block to get offsets in
    // the file.
    std::vector<uint32_t> entryOffsets;  // block-relative
};

BlockImage encode_field_block(uint16_t id, const std::vector<FieldSpec> &fields, int exponent) {
    if (fields.size() > 32767) throw std::invalid_argument("more than 32767 fields");
    // All entries are placed before a byte is written, since the size of the block follows from
    // where the last of them ends. A negative exponent asks for the smallest block that holds
    // them.
    DefinitionWalk walk;
    std::vector<EntryPlacement> entries;
    uint32_t end = 19;
    for (size_t i = 0; i < fields.size(); ++i) {
        entries.push_back(walk.place(fields[i], i));
        end = std::max(end, entries.back().end);
    }
    BlockImage image;
    image.exponent = exponent < 0 ? exponent_for(end, "the field-definition block")
                                  : checked_exponent(exponent, "the field-definition block");
    // Only an exponent chosen by the caller can fail here. Without the check, the put functions
    // would quietly grow the block beyond the size in its header.
    if ((uint64_t{kPageSize} << image.exponent) < end) {
        throw std::invalid_argument("the field-definition block is too small for its entries");
    }
    image.bytes.assign(kPageSize << image.exponent, 0);
    put_block_header(image.bytes, kMarkField, image.exponent, id);
    put_u16(image.bytes, 13, static_cast<uint16_t>(fields.size()));
    // Must come before the entries. The display bytes of an entry at 1005 with a 10-byte name
    // stand at 1027 to 1030, within the page header at 1024, and would be lost if the headers were
    // put last.
    put_page_headers(image.bytes);
    for (size_t i = 0; i < fields.size(); ++i) {
        put_field_entry(image.bytes, fields[i], entries[i]);
        image.entryOffsets.push_back(entries[i].start);
    }
    return image;
}

// ---------------------------------------------------------------------------
// Column-width block
// ---------------------------------------------------------------------------

BlockImage encode_width_block(uint16_t id, const std::vector<ColumnWidth> &widths,
                              const std::vector<WidthTag> &tagsBefore) {
    // Room for the worst case; cut down to the smallest block once placed.
    uint64_t room = 16 + 4 + 26 * (widths.size() + 1);
    // A tag takes at least the 4 bytes of its code and length, even if that length is zero or
    // negative, plus 6 for a page header stepped over. The 26 for each width are its 10 bytes and
    // the 16 skipped at a page change.
    for (const WidthTag &tag : tagsBefore)
        room += 6 + static_cast<uint64_t>(std::max<int>(tag.length, 4));
    std::vector<uint8_t> bytes(kPageSize << exponent_for(room, "the column-width block"), 0);
    put_page_headers(bytes);
    uint32_t p = 16;
    uint32_t limit = kPageSize;
    int32_t previousLength = 0;
    // Steps by the length of the tag before, which counts from the start of that tag, and is 0 on
    // the first call, so the search begins at 16. A step of 1010 from there gives 1026, past the
    // limit of 1024, and so 1032.
    auto nextSearchPosition = [&] {
        p += static_cast<uint32_t>(previousLength);
        if (p > limit) {
            limit += kPageSize;
            p += kPageHeaderSize;
        }
    };
    bool searchEnded = false;
    for (const WidthTag &tag : tagsBefore) {
        nextSearchPosition();
        put_u16(bytes, p, tag.tag);
        put_u16(bytes, p + 2, static_cast<uint16_t>(tag.length));
        previousLength = tag.length;
        // A tag carrying the code of a width entry also ends the search, as it is itself what is
        // searched for. In each of these cases the widths and the end marker are left out, and p
        // stays on this tag.
        if (tag.length <= 0 || tag.tag == 0 || tag.tag == kTagColumnWidth) {
            searchEnded = true;  // the reader stops here; nothing after it is read
            break;
        }
    }
    if (!searchEnded) {
        nextSearchPosition();
        for (const ColumnWidth &width : widths) {
            put_u16(bytes, p, kTagColumnWidth);
            put_u16(bytes, p + 2, 10);
            put_u8(bytes, p + 4, width.fieldIndex);
            put_u8(bytes, p + 8, width.width);
            p += 10;
            // p + 9 is the last byte of the next entry, which must lie wholly within the page.
            // From 16 on, entries run up to 1006; the next would end at 1025, so it goes to 1024 +
            // 16 = 1040.
            if (p + 9 >= limit) {
                p = limit + 16;
                limit += kPageSize;
            }
        }
        // The zeros are written out because p can stand exactly on a page limit, where the buffer
        // already holds the "PG" of a page header that would be taken for a tag.
        put_u16(bytes, p, 0);  // ends the entries
        put_u16(bytes, p + 2, 0);
    }
    BlockImage image;
    // The 4 bytes from p on are either the end marker or the code and length of the tag that ended
    // the search, so the cut below keeps both cases whole.
    image.exponent = exponent_for(std::max<uint64_t>(p + 4, 16), "the column-width block");
    bytes.resize(kPageSize << image.exponent);
    // The header has to wait until now, as its exponent is that of the shortened block and not of
    // the worst-case buffer.
    put_block_header(bytes, kMarkWidth, image.exponent, id);
    image.bytes = std::move(bytes);
    return image;
}

BlockImage encode_memo_block(uint16_t id, const std::string &chars) {
    if (chars.size() > kMaxMemoLength) throw std::invalid_argument("memo longer than 32767 bytes");
    BlockImage image;
    // MemoTable::place works out the size with the same formula before the block exists. The two
    // must change together, or the offsets and ids that follow no longer match the bytes written.
    image.exponent = exponent_for(kMemoHeaderSize + chars.size(), "a memo block");
    image.bytes.assign(kPageSize << image.exponent, 0);
    put_block_header(image.bytes, kMarkMemo, image.exponent, id);
    put_u16(image.bytes, 6, static_cast<uint16_t>(chars.size()));
    put_bytes(image.bytes, kMemoHeaderSize, chars);
    return image;
}

// ---------------------------------------------------------------------------
// Checking values against their fields
// ---------------------------------------------------------------------------

[[noreturn]] void bad_value(size_t record, size_t field, const std::string &why) {
    throw std::invalid_argument("record " + std::to_string(record) + ", field " +
                                std::to_string(field) + ": " + why);
}

Value::Kind kind_of_type(uint8_t type) {
    switch (type) {
        case kTypeText:
            return Value::Kind::Text;
        case kTypeNumeric:
            return Value::Kind::Number;
        case kTypeDate:
            return Value::Kind::Date;
        case kTypeInteger:
            return Value::Kind::Integer;
        case kTypeMemo:
            return Value::Kind::Memo;
        default:
            // A field of the empty type or of an unknown one takes no typed value: check_value
            // lets only empty and raw values through before it compares kinds.
            return Value::Kind::Empty;
    }
}

void check_value(const Value &v, uint8_t type, size_t record, size_t field) {
    // An empty value suits every type, so it is accepted before the kinds are compared.
    if (v.kind == Value::Kind::Empty) return;
    if (v.kind == Value::Kind::Raw) {
        // The bytes of a raw cell are not looked into, but their number must match the field,
        // since the next cell starts directly after.
        if (v.chars.size() != static_cast<size_t>(field_size(type))) {
            bad_value(record, field, "raw cell of the wrong size for type " + std::to_string(type));
        }
        return;
    }
    if (v.kind != kind_of_type(type)) {
        bad_value(record, field, "value does not suit a field of type " + std::to_string(type));
    }
    if (v.kind == Value::Kind::Text && v.chars.size() > kMaxTextLength) {
        bad_value(record, field, "text longer than 255 bytes");
    }
    if (v.kind == Value::Kind::Memo) {
        if (v.chars.size() > kMaxMemoLength) bad_value(record, field, "memo longer than 32767");
        if (v.memoForm == MemoForm::Inline && !memo_is_inline(v)) {
            bad_value(record, field, "inline memo longer than 11 bytes or holding a NUL");
        }
    }
}

bool is_block_memo(const Value &v) {
    // The kind is tested first because memo_is_inline looks only at the form and the characters,
    // and would give an answer for a text too.
    return v.kind == Value::Kind::Memo && !memo_is_inline(v);
}

uint32_t text_bytes(const Value &v) {
    // One length byte and the characters, so an empty text still takes a byte. The plan adds up
    // these figures and putCell advances by them, which keeps the two in step.
    return v.kind == Value::Kind::Text ? static_cast<uint32_t>(v.chars.size()) + 1 : 0;
}

// ---------------------------------------------------------------------------
// The plan of a file: blocks, ids, offsets
// ---------------------------------------------------------------------------

// The memo blocks of a file, found in a first pass over the records.
class MemoTable {
  public:
    explicit MemoTable(bool share) : share_(share) {}

    void add(size_t record, size_t field, const std::string &chars) {
        if (share_) {
            // The index is that of the next free place and is stored only if the text is new. A
            // repeated text adds nothing and keeps the block of its first appearance.
            if (byText_.emplace(chars, texts_.size()).second) texts_.push_back(chars);
        } else {
            byCell_.emplace(cellKey(record, field), texts_.size());
            texts_.push_back(chars);
        }
    }

    // Gives every memo block its offset from `base` on and the id that the
    // memo lookup needs; returns the offset after the last one.
    uint64_t place(uint64_t base) {
        // Called once, after every memo has been added. blocks_ then runs parallel to texts_, so
        // one index serves both.
        for (const std::string &text : texts_) {
            BlockInfo info;
            info.offset = static_cast<uint32_t>(base);
            info.exponent = exponent_for(kMemoHeaderSize + text.size(), "a memo block");
            // The id is the offset in units of 512 bytes: a memo at 2560 gets 5. It has 16 bits,
            // so every memo must start below 32 MB. Blocks of at least 1 KB keep the ids of
            // different memos apart.
            if (base / 512 > 0xFFFF) {
                throw std::invalid_argument("too many block memos: their ids run past 65535");
            }
            info.id = static_cast<uint16_t>(base / 512);
            blocks_.push_back(info);
            base += info.size();
        }
        return base;
    }

    uint16_t idFor(size_t record, size_t field, const std::string &chars) const {
        // at() throws if the memo was not seen in the first pass, so a block that does not exist
        // is never referred to.
        size_t index = share_ ? byText_.at(chars) : byCell_.at(cellKey(record, field));
        return blocks_.at(index).id;
    }

    const std::vector<std::string> &texts() const { return texts_; }
    const std::vector<BlockInfo> &blocks() const { return blocks_; }

  private:
    static uint64_t cellKey(size_t record, size_t field) {
        // The field takes the low 16 bits and the record the rest, so record 2, field 3 gives
        // 0x20003. This is unique as long as field indices stay below 65536.
        return (static_cast<uint64_t>(record) << 16) | field;
    }

    bool share_;
    // One text for each memo block, in file order; the maps below hold indices into it.
    std::vector<std::string> texts_;
    // Used only when blocks are shared; byCell_ is used only when they are not.
    std::unordered_map<std::string, size_t> byText_;
    std::unordered_map<uint64_t, size_t> byCell_;
    std::vector<BlockInfo> blocks_;
};

// Splits the records into data blocks in chain order: each block takes
// records while they and their texts fit. Returns the record count of each
// block.
std::vector<int> split_records(const std::vector<uint32_t> &recordTexts, size_t count,
                               int recordLength, uint8_t exponent, int perBlockCap) {
    const uint64_t size = uint64_t{kPageSize} << exponent;
    // A text cell holds a 16-bit position within its block, so even in a larger block the texts
    // must lie in the first 64 KB.
    const uint64_t textRoom = std::min<uint64_t>(size, 65536) - kDataHeaderSize;
    std::vector<int> counts;
    int inBlock = 0;
    uint64_t texts = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t t = recordTexts.empty() ? 0 : recordTexts[i];
        // Texts grow up from the header and records down from the end of the block, so their sum
        // has to fit between the two. The count must also fit a signed 16-bit number, and a cap of
        // 0 or less means none.
        auto fits = [&](int n, uint64_t tx) {
            return tx <= textRoom &&
                   kDataHeaderSize + tx + static_cast<uint64_t>(n) * recordLength <= size &&
                   n <= 32767 && (perBlockCap <= 0 || n <= perBlockCap);
        };
        if (!fits(inBlock + 1, texts + t)) {
            if (inBlock == 0) {
                throw std::invalid_argument("record " + std::to_string(i) +
                                            " does not fit in a data block of " +
                                            std::to_string(size / 1024) + " KB");
            }
            // The current record opens the next block. Five small records with a cap of 2 give
            // counts of 2, 2 and 1.
            counts.push_back(inBlock);
            inBlock = 0;
            texts = 0;
        }
        ++inBlock;
        texts += t;
    }
    // A table without records still gets one data block, with a count of 0, because the file
    // header needs the id of a first block.
    if (inBlock > 0 || counts.empty()) counts.push_back(inBlock);
    return counts;
}

std::vector<size_t> chain_to_file_order(size_t n, const Layout &layout) {
    // order[k] is the chain index of the block at file position k. Three blocks reversed give 2,
    // 1, 0.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    if (layout.chainOrder == ChainOrder::Reversed) {
        std::reverse(order.begin(), order.end());
    } else if (layout.chainOrder == ChainOrder::Shuffled && n > 1) {
        std::mt19937 random(layout.shuffleSeed);
        for (size_t i = n - 1; i > 0; --i) {
            // std::mt19937 yields the same numbers for a seed on every platform, and with this
            // plain remainder so does the order. std::shuffle would not promise that.
            std::swap(order[i], order[random() % (i + 1)]);
        }
        // A shuffle may leave the blocks in chain order. Turning them by one, 0, 1, 2 into 1, 2,
        // 0, makes sure that a shuffled layout of two or more blocks differs from it.
        if (std::is_sorted(order.begin(), order.end())) {
            std::rotate(order.begin(), order.begin() + 1, order.end());
        }
    }
    return order;
}

// Where a sink writes: bytes in memory or a file.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const std::vector<uint8_t> &bytes) = 0;
};

class VectorSink : public Sink {
  public:
    // Appends to the caller's vector and keeps a reference to it, so the vector must outlive the
    // sink.
    explicit VectorSink(std::vector<uint8_t> &out) : out_(out) {}
    void write(const std::vector<uint8_t> &bytes) override {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

  private:
    std::vector<uint8_t> &out_;
};

class FileSink : public Sink {
  public:
    // The sink neither opens nor closes the file; that stays with the caller. The path serves only
    // for the error message.
    FileSink(std::FILE *file, std::string path) : file_(file), path_(std::move(path)) {}
    void write(const std::vector<uint8_t> &bytes) override {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
        }
    }

  private:
    std::FILE *file_;
    std::string path_;
};

// Lays out one whole file: a first pass over the records finds the block
// memos and the text bytes of each record; the plan then fixes every block;
// a second pass writes the data blocks in file order.
class DatabaseLayout {
  public:
    // Keeps references to the table, the source and the layout, so all three must outlive this
    // object. Once the constructor returns, the whole plan is fixed and map() is complete.
    DatabaseLayout(const TableSpec &table, const RecordSource &records, const Layout &layout)
        : table_(table), records_(records), layout_(layout), memos_(layout.shareMemoBlocks) {
        recordLength_ = kRecordHeaderSize;
        for (const FieldSpec &f : table.fields) recordLength_ += field_size(f.type);
        // The order matters: the plan needs the text sizes and the memos found by the scan, and
        // both passes rely on the record length added up above.
        scanRecords();
        plan();
    }

    void write(Sink &sink) {
        // The blocks must go out in exactly the order in which plan() counted their offsets, since
        // neither sink seeks.
        sink.write(header());
        sink.write(fieldBlock_.bytes);
        if (table_.widthBlock) sink.write(widthBlock_.bytes);
        for (size_t i = 0; i < memos_.texts().size(); ++i) {
            sink.write(encode_memo_block(memos_.blocks()[i].id, memos_.texts()[i]).bytes);
        }
        // One buffer is reused for all data blocks, so a large table needs the memory of only one
        // at a time.
        std::vector<uint8_t> block;
        for (size_t chainIndex : fileOrder_) writeDataBlock(sink, chainIndex, block);
    }

    const FileMap &map() const { return map_; }

  private:
    void scanRecords() {
        bool hasText = false;
        for (const FieldSpec &f : table_.fields) hasText = hasText || f.type == kTypeText;
        // Without a text field the vector stays empty, and its readers take that as 0 bytes for
        // each record.
        if (hasText) recordTexts_.assign(records_.count, 0);
        Record record;
        for (size_t i = 0; i < records_.count; ++i) {
            fetch(i, record);
            for (size_t f = 0; f < record.size(); ++f) {
                if (hasText) recordTexts_[i] += text_bytes(record[f]);
                if (is_block_memo(record[f])) memos_.add(i, f, record[f].chars);
            }
        }
    }

    void fetch(size_t index, Record &record) const {
        record.clear();
        // Runs for each record twice, in the scan and again while writing. The source must give
        // the same record both times, because sizes and memo blocks are settled by the first pass.
        records_.fill(index, record);
        if (record.size() != table_.fields.size()) {
            throw std::invalid_argument("record " + std::to_string(index) + " has " +
                                        std::to_string(record.size()) + " values for " +
                                        std::to_string(table_.fields.size()) + " fields");
        }
        for (size_t f = 0; f < record.size(); ++f) {
            check_value(record[f], table_.fields[f].type, index, f);
        }
    }

    std::vector<int> blockCounts() {
        // Explicit counts win over a fixed block size, which wins over the search for one.
        if (!layout_.blockRecordCounts.empty()) return explicitCounts();
        if (layout_.dataBlockExponent >= 0) {
            dataExponent_ = checked_exponent(layout_.dataBlockExponent, "data blocks");
            return split_records(recordTexts_, records_.count, recordLength_, dataExponent_,
                                 layout_.recordsPerBlock);
        }
        // Tries sizes from 1 KB up, moving on when split_records refuses a record or the chain
        // gets too long. The exponent is stored before each try, so it belongs to the counts
        // returned.
        for (uint8_t e = 0;; ++e) {
            dataExponent_ = e;
            try {
                std::vector<int> counts = split_records(recordTexts_, records_.count, recordLength_,
                                                        e, layout_.recordsPerBlock);
                // At the largest size the counts are returned even if there are too many; plan()
                // then reports that with its own message.
                if (counts.size() <= kMaxDataBlocks || e == kMaxExponent) return counts;
            } catch (const std::invalid_argument &) {
                if (e == kMaxExponent) throw;
            }
        }
    }

    std::vector<int> explicitCounts() {
        // With explicit counts no size is searched for: a negative exponent becomes 0, meaning
        // blocks of 1 KB. Whether the records fit is left to checkBlockFits. A count of 0 is
        // allowed and gives an empty block.
        dataExponent_ = checked_exponent(std::max(layout_.dataBlockExponent, 0), "data blocks");
        size_t total = 0;
        for (int c : layout_.blockRecordCounts) {
            if (c < 0 || c > 32767) throw std::invalid_argument("block record count out of range");
            total += static_cast<size_t>(c);
        }
        if (total != records_.count) {
            throw std::invalid_argument("blockRecordCounts add up to " + std::to_string(total) +
                                        ", not to the " + std::to_string(records_.count) +
                                        " records");
        }
        return layout_.blockRecordCounts;
    }

    void checkBlockFits(const BlockInfo &info) const {
        uint64_t texts = 0;
        for (int r = 0; r < info.recordCount; ++r) {
            texts += recordTexts_.empty() ? 0 : recordTexts_[info.firstRecord + r];
        }
        const uint64_t room = info.size();
        // The same two limits as in split_records, applied to the finished plan. Explicit counts
        // have not been checked against sizes before this point.
        if (texts > std::min<uint64_t>(room, 65536) - kDataHeaderSize ||
            kDataHeaderSize + texts + uint64_t(info.recordCount) * recordLength_ > room) {
            throw std::invalid_argument("the records of data block " +
                                        std::to_string(info.firstRecord) + "... do not fit");
        }
    }

    void plan() {
        std::vector<int> counts = blockCounts();
        if (counts.size() > kMaxDataBlocks) {
            throw std::invalid_argument(std::to_string(counts.size()) +
                                        " data blocks; at most 99 (use bigger blocks)");
        }
        fieldBlock_ = encode_field_block(kFieldBlockId, table_.fields, layout_.fieldBlockExponent);
        uint64_t offset = kFileHeaderSize;
        map_.fieldBlockStart = static_cast<uint32_t>(offset);
        map_.fieldBlockExponent = fieldBlock_.exponent;
        // The definition block comes directly after the file header, so adding the header size
        // turns its entry positions into file offsets.
        for (uint32_t e : fieldBlock_.entryOffsets)
            map_.fieldEntryOffsets.push_back(e + kFileHeaderSize);
        offset += fieldBlock_.bytes.size();
        if (table_.widthBlock) {
            widthBlock_ =
                encode_width_block(kWidthBlockId, table_.columnWidths, table_.tagsBeforeWidths);
            map_.widthBlockStart = static_cast<uint32_t>(offset);
            offset += widthBlock_.bytes.size();
        }
        // Memos go before the data blocks, so the amount of data does not push up their offsets,
        // from which their ids are made.
        offset = memos_.place(offset);
        map_.memoBlocks = memos_.blocks();
        fileOrder_ = chain_to_file_order(counts.size(), layout_);
        planDataBlocks(counts, offset);
        map_.recordLength = recordLength_;
    }

    void planDataBlocks(const std::vector<int> &counts, uint64_t offset) {
        const size_t n = counts.size();
        map_.dataBlocks.resize(n);
        size_t first = 0;
        // Chain order decides which records a block holds, so record ranges are dealt out here,
        // and ids and offsets only in the next loop, by file position.
        for (size_t c = 0; c < n; ++c) {
            BlockInfo &info = map_.dataBlocks[c];
            info.exponent = dataExponent_;
            info.recordCount = counts[c];
            info.firstRecord = first;
            first += static_cast<size_t>(counts[c]);
            checkBlockFits(info);
        }
        for (size_t k = 0; k < n; ++k) {  // k: position in the file
            BlockInfo &info = map_.dataBlocks[fileOrder_[k]];
            // Ids rise by 2 along the file, not along the chain. With three blocks reversed, the
            // last in the chain gets the first id and the first in the chain gets that id plus 4.
            info.id = static_cast<uint16_t>(kFirstDataBlockId + 2 * k);
            if (offset + info.size() > 0xFFFFFFFFull) {
                throw std::invalid_argument("the file would be larger than 4 GB");
            }
            info.offset = static_cast<uint32_t>(offset);
            offset += info.size();
        }
        // The links need the ids of all blocks, so they come after the loop above. The last block
        // in the chain keeps the nextId it started with.
        for (size_t c = 0; c + 1 < n; ++c) map_.dataBlocks[c].nextId = map_.dataBlocks[c + 1].id;
        map_.fileSize = offset;
    }

    std::vector<uint8_t> header() const {
        std::vector<uint8_t> bytes(kFileHeaderSize, 0);
        // The title is 34 bytes long and covers the positions of all three ids, so it has to be
        // written before them.
        put_bytes(bytes, 0, "Reflex database written by rfxtest");
        put_u16(bytes, 14, map_.dataBlocks.front().id);
        put_u16(bytes, 26, kFieldBlockId);
        put_u16(bytes, 30, table_.widthBlock ? uint16_t{kWidthBlockId} : uint16_t{0x7FFF});
        return bytes;
    }

    void writeDataBlock(Sink &sink, size_t chainIndex, std::vector<uint8_t> &block) {
        const BlockInfo &info = map_.dataBlocks[chainIndex];
        // Clearing the whole reused buffer matters beyond tidiness: cells that putCell leaves
        // untouched must read as zero, not as data of the block before.
        block.assign(info.size(), 0);
        put_block_header(block, kMarkData, info.exponent, info.id);
        put_u16(block, 4, static_cast<uint16_t>(info.recordCount));
        put_u16(block, 14, info.nextId);
        uint32_t textPos = kDataHeaderSize;
        Record record;
        for (int r = 1; r <= info.recordCount; ++r) {
            const size_t index = info.firstRecord + static_cast<size_t>(r - 1);
            fetch(index, record);
            // Records fill the block from its end backwards. In a 1024-byte block with records of
            // 20 bytes, record 1 stands at 1004 and record 2 at 984, while the texts grow upwards
            // from the header.
            uint32_t slot = info.size() - static_cast<uint32_t>(r * recordLength_);
            // The record's index in the whole table is split into two words: 0x12345 gives 0x2345
            // here and 1 in the next.
            put_u16(block, slot, static_cast<uint16_t>(index & 0xFFFF));  // record header
            put_u16(block, slot + 2, static_cast<uint16_t>(index >> 16));
            put_bytes(block, slot + 4, "\xEE\xEE\xEE\xEE");
            uint32_t pos = slot + kRecordHeaderSize;
            for (size_t f = 0; f < record.size(); ++f) {
                pos = putCell(block, pos, textPos, record[f], table_.fields[f].type, index, f);
            }
        }
        sink.write(block);
    }

    // Writes one cell at `pos` (and a text at `textPos`); returns the
    // position of the next cell.
    uint32_t putCell(std::vector<uint8_t> &block, uint32_t pos, uint32_t &textPos, const Value &v,
                     uint8_t type, size_t record, size_t field) const {
        if (v.kind == Value::Kind::Raw) {
            put_bytes(block, pos, v.chars);
        } else if (v.kind == Value::Kind::Empty) {
            putEmptyCell(block, pos, type);
        } else if (v.kind == Value::Kind::Number) {
            // A plain memcpy does not grow the buffer as the put functions do; it relies on the
            // plan having made room for every slot.
            std::memcpy(block.data() + pos, v.bits.data(), 8);
        } else if (v.kind == Value::Kind::Date || v.kind == Value::Kind::Integer) {
            put_u16(block, pos, static_cast<uint16_t>(v.whole));
        } else if (v.kind == Value::Kind::Text) {
            // The cell gets the position within the block, and the text there starts with its
            // length in one byte, which is why texts are held to 255 bytes.
            put_u16(block, pos, static_cast<uint16_t>(textPos));
            put_u8(block, textPos, static_cast<uint8_t>(v.chars.size()));
            put_bytes(block, textPos + 1, v.chars);
            textPos += text_bytes(v);
        } else if (memo_is_inline(v)) {
            // The word 1 marks an inline memo, with characters from the fourth byte on, so 11 of
            // them fill the 14-byte cell. No block memo can have the id 1, as the definition block
            // before the memos takes at least 1 KB.
            put_u16(block, pos, 1);
            put_bytes(block, pos + 3, v.chars);
        } else {
            put_u16(block, pos, memos_.idFor(record, field, v.chars));
        }
        // The step depends on the field's type alone, so every record keeps its cells at the same
        // places whatever its values.
        return pos + static_cast<uint32_t>(field_size(type));
    }

    // Text and date cells are not touched: the zeros of the cleared block already stand for an
    // empty value. The integer pattern 0x8000 is the -32768 that value_as_read reports as empty.
    static void putEmptyCell(std::vector<uint8_t> &block, uint32_t pos, uint8_t type) {
        if (type == kTypeNumeric) {
            std::memcpy(block.data() + pos, kNumericEmpty, 8);
        } else if (type == kTypeInteger) {
            put_u16(block, pos, 0x8000);
        } else if (type == kTypeMemo) {
            put_u16(block, pos, 1);  // an inline memo of no characters
        }
    }

    const TableSpec &table_;
    const RecordSource &records_;
    const Layout &layout_;
    MemoTable memos_;
    int recordLength_ = 0;
    // One size for all data blocks, set by blockCounts together with the counts.
    uint8_t dataExponent_ = 0;
    std::vector<uint32_t> recordTexts_;  // text bytes of each record; empty without text fields
    BlockImage fieldBlock_;
    BlockImage widthBlock_;
    std::vector<size_t> fileOrder_;  // chain index of each data block, in file order
    FileMap map_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

Value Value::empty() {
    return Value{};
}

Value Value::number(double v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    std::array<uint8_t, 8> bytes{};
    // Shifting puts the lowest byte first whatever the byte order of the host. The value 1.0 ends
    // in 0xF0, 0x3F.
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(u >> (8 * i));
    return numberBits(bytes);
}

Value Value::numberBits(std::array<uint8_t, 8> bytes) {
    Value v;
    v.kind = Kind::Number;
    // Any bit pattern is taken as it is, including those that number_bits_read_empty counts as
    // empty.
    v.bits = bytes;
    return v;
}

Value Value::date(uint16_t dayCount) {
    Value v;
    v.kind = Kind::Date;
    v.whole = dayCount;
    return v;
}

Value Value::integer(int16_t value) {
    Value v;
    v.kind = Kind::Integer;
    // Shares the member with dates, which run up to 65535, while integers may be negative. Writing
    // cuts it to 16 bits, so -2 is stored as 0xFFFE.
    v.whole = value;
    return v;
}

namespace {

Value chars_value(Value::Kind kind, std::string chars) {
    Value v;
    v.kind = kind;
    v.chars = std::move(chars);
    return v;
}

}  // namespace

Value Value::text(std::string chars) {
    return chars_value(Kind::Text, std::move(chars));
}

Value Value::memo(std::string chars, MemoForm form) {
    Value v = chars_value(Kind::Memo, std::move(chars));
    v.memoForm = form;
    return v;
}

Value Value::raw(std::string cellBytes) {
    return chars_value(Kind::Raw, std::move(cellBytes));
}

bool Value::operator==(const Value &other) const {
    // Numbers compare by their bits, so 0.0 and -0.0 differ and a NaN equals itself. Two memos
    // with the same characters but different forms are not equal.
    return kind == other.kind && bits == other.bits && whole == other.whole &&
           chars == other.chars && memoForm == other.memoForm;
}

RecordSource RecordSource::of(const std::vector<Record> &records) {
    RecordSource source;
    source.count = records.size();
    // Only a pointer is kept, so the records must outlive the source and stay unchanged while it
    // is in use. Each call copies one out, which makes repeated passes give the same result.
    const std::vector<Record> *held = &records;
    source.fill = [held](size_t index, Record &out) { out = (*held)[index]; };
    return source;
}

bool memo_is_inline(const Value &memo) {
    const bool fits =
        memo.chars.size() <= kInlineMemoMax && memo.chars.find('\0') == std::string::npos;
    // A forced form decides by itself. Otherwise the characters do: an inline cell stores no
    // length and is read up to its first NUL, so a memo containing one goes to a block.
    switch (memo.memoForm) {
        case MemoForm::Inline:
            return true;
        case MemoForm::Block:
            return false;
        default:
            return fits;
    }
}

std::string memo_as_read(const Value &memo) {
    if (memo.kind == Value::Kind::Empty) return {};
    if (memo_is_inline(memo)) return memo.chars.substr(0, memo.chars.find('\0'));
    std::string chars = memo.chars;
    // A block memo loses one last character if its code is below 32, and no more than one:
    // "note\n" reads as "note", but "note\r\n" as "note\r". Inline memos are not cut this way.
    if (!chars.empty() && static_cast<unsigned char>(chars.back()) < 32) chars.pop_back();
    return chars;
}

bool number_bits_read_empty(const std::array<uint8_t, 8> &bits) {
    // In a little-endian double this is an exponent of all ones with the sign bit clear: positive
    // infinity and NaNs without a sign. Negative infinity ends in 0xFF and is not empty.
    return (bits[6] & 0xF0) == 0xF0 && bits[7] == 0x7F;
}

std::string value_as_read(const Value &value, uint8_t type) {
    const std::string empty = "<empty>";
    char text[64];
    switch (value.kind) {
        case Value::Kind::Empty:
            // An empty text or memo reads the same as one of no characters, while other types give
            // the marker.
            return type == kTypeText || type == kTypeMemo ? std::string() : empty;
        case Value::Kind::Number: {
            if (number_bits_read_empty(value.bits)) return empty;
            uint64_t u = 0;
            for (size_t i = 0; i < 8; ++i) u |= uint64_t{value.bits[i]} << (8 * i);
            double d = 0;
            std::memcpy(&d, &u, 8);
            // 17 significant digits tell any two doubles apart, so 0.1 gives 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", d);
            return text;
        }
        case Value::Kind::Date:
            // Day 0 cannot be told from an empty date, whose cell is zero as well.
            return value.whole == 0 ? empty : std::to_string(value.whole);
        case Value::Kind::Integer:
            return value.whole == -32768 ? empty : std::to_string(value.whole);
        case Value::Kind::Text:
            return value.chars;
        case Value::Kind::Memo:
            return memo_as_read(value);
        case Value::Kind::Raw:
            break;
    }
    throw std::invalid_argument("value_as_read: a raw cell has no single reading");
}

std::vector<std::vector<std::string>> expected_text_rows(const TableSpec &table,
                                                         const std::vector<Record> &records) {
    std::vector<std::vector<std::string>> rows;
    for (const Record &record : records) {
        std::vector<std::string> row;
        // Stops at the shorter of the record and the field list, so a mismatch gives a short row
        // and no error.
        for (size_t f = 0; f < record.size() && f < table.fields.size(); ++f) {
            row.push_back(value_as_read(record[f], table.fields[f].type));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

uint32_t FileMap::slotOffset(size_t chainIndex, int number) const {
    const BlockInfo &block = dataBlocks.at(chainIndex);
    // Slots are numbered from 1 and counted back from the end of the block, as in writeDataBlock.
    // With a 1024-byte block at 2048 and records of 20 bytes, slot 1 is at 3052.
    return block.offset + block.size() - static_cast<uint32_t>(number * recordLength);
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

std::vector<uint8_t> build_database(const TableSpec &table, const std::vector<Record> &records,
                                    const Layout &layout, FileMap *map) {
    // The source points into `records`, which lives through this call, and nothing keeps the
    // source afterwards.
    return build_database(table, RecordSource::of(records), layout, map);
}

std::vector<uint8_t> build_database(const TableSpec &table, const RecordSource &records,
                                    const Layout &layout, FileMap *map) {
    DatabaseLayout plan(table, records, layout);
    std::vector<uint8_t> bytes;
    bytes.reserve(plan.map().fileSize);
    VectorSink sink(bytes);
    plan.write(sink);
    // The caller's map is set only after everything has been written; an exception before that
    // leaves it as it was.
    if (map) *map = plan.map();
    return bytes;
}

FileMap write_database_file(const std::string &path, const TableSpec &table,
                            const RecordSource &records, const Layout &layout) {
    // Planning comes before the file is created, so a table or layout that the plan refuses leaves
    // nothing on disk.
    DatabaseLayout plan(table, records, layout);
    // The bytes go to a neighbouring name first, and `path` gets the file only once it is
    // complete.
    const std::string partial = path + ".partial";
    std::FILE *file = std::fopen(partial.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot create " + partial + ": " + std::strerror(errno));
    try {
        FileSink sink(file, partial);
        plan.write(sink);
        // Closing flushes what is still buffered, so a full disk may show up only here, after
        // every fwrite has succeeded.
        if (std::fclose(file) != 0) {
            // The stream is gone even if fclose fails. Clearing the pointer keeps the handler
            // below from closing it a second time.
            file = nullptr;
            throw std::runtime_error("cannot write " + partial + ": " + std::strerror(errno));
        }
        file = nullptr;
        if (std::rename(partial.c_str(), path.c_str()) != 0) {
            throw std::runtime_error("cannot rename " + partial + " to " + path + ": " +
                                     std::strerror(errno));
        }
    } catch (...) {
        if (file) std::fclose(file);
        std::remove(partial.c_str());
        throw;
    }
    return plan.map();
}

// ---------------------------------------------------------------------------
// Low level
// ---------------------------------------------------------------------------

RawDatabase::RawDatabase() : bytes_(kFileHeaderSize, 0) {}

// Uses the same three positions as the header of a planned file, but compares the ids with no
// block, so they may name blocks that do not exist.
void RawDatabase::setHeaderIds(uint16_t firstDataId, uint16_t fieldBlockId, uint16_t widthBlockId) {
    put_u16(bytes_, 14, firstDataId);
    put_u16(bytes_, 26, fieldBlockId);
    put_u16(bytes_, 30, widthBlockId);
}

uint32_t RawDatabase::append(const std::vector<uint8_t> &block) {
    // Taken before the insertion, so it is the file offset at which the new block starts.
    const auto offset = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), block.begin(), block.end());
    return offset;
}

uint32_t RawDatabase::addBlock(uint8_t exponent, uint16_t id, int headerExponent) {
    std::vector<uint8_t> block(kPageSize << checked_exponent(exponent, "a block"), 0);
    // The exponent in the header may differ from the real size of the block; a negative
    // headerExponent stores the real one.
    put_block_header(block, 0, static_cast<uint8_t>(headerExponent < 0 ? exponent : headerExponent),
                     id);
    return append(block);
}

uint32_t RawDatabase::addDataBlock(uint8_t exponent, uint16_t id, int16_t recordCount,
                                   uint16_t nextId) {
    const uint32_t offset = addBlock(exponent, id);
    bytes_[offset] = kMarkData;
    // A negative count is stored as its 16-bit pattern, so -1 becomes 0xFFFF. The block has no
    // records: its slots stay zero until the caller fills them.
    put_u16(bytes_, offset + 4, static_cast<uint16_t>(recordCount));
    put_u16(bytes_, offset + 14, nextId);
    return offset;
}

uint32_t RawDatabase::addFieldBlock(uint16_t id, const std::vector<FieldSpec> &fields, int exponent,
                                    std::vector<uint32_t> *entryOffsets) {
    BlockImage image = encode_field_block(id, fields, exponent);
    const uint32_t offset = append(image.bytes);
    if (entryOffsets) {
        // Offsets from an earlier call are dropped, and the new ones count from the start of the
        // file, not of the block.
        entryOffsets->clear();
        for (uint32_t e : image.entryOffsets) entryOffsets->push_back(offset + e);
    }
    return offset;
}

uint32_t RawDatabase::addWidthBlock(uint16_t id, const std::vector<ColumnWidth> &widths,
                                    const std::vector<WidthTag> &tagsBefore) {
    return append(encode_width_block(id, widths, tagsBefore).bytes);
}

uint32_t RawDatabase::addMemoBlock(uint16_t id, const std::string &chars) {
    return append(encode_memo_block(id, chars).bytes);
}

uint32_t RawDatabase::addBytes(const std::string &bytes) {
    // Appended without padding or header, so whatever is added next starts directly after these
    // bytes, on a page boundary or not.
    return append(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

FieldSpec make_field(std::string name, uint8_t type, uint8_t width, uint8_t formatCode,
                     uint8_t formatOption, uint8_t alignCode) {
    // The padding of the entry is no parameter here and keeps its default; a caller who wants some
    // sets it on the result.
    FieldSpec spec;
    spec.name = std::move(name);
    spec.type = type;
    spec.width = width;
    spec.formatCode = formatCode;
    spec.formatOption = formatOption;
    spec.alignCode = alignCode;
    return spec;
}

}  // namespace rfxtest
