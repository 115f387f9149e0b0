// The database writer: lays out "Reflex 2.0 Database" files exactly as
// libvs_rfx reads them, for the tests, the bundled sample, fuzz seeds and
// benchmark files.
//
// Two forms:
// - High level: a TableSpec (the fields, column widths) and records of
//   Values, plus Layout knobs (data block size, records per block, chain
//   order, ...). build_database() returns the file's bytes,
//   write_database_file() streams it to a path. Both fill a FileMap that
//   tells where everything went, so a test can check or patch it.
// - Low level: RawDatabase and the put_* helpers, to append blocks with any
//   header and poke raw bytes at any offset (odd files: unknown type codes,
//   zero-record blocks, chains that loop or name missing ids, exponents
//   above 14, truncated files, ...).
//
// File shape written by the high-level form (offsets from the file start):
//   0     the 2048-byte file header (ids at 14, 26 and 30)
//   2048  the field-definition block (id 3), then the column-width block
//         (id 5), then one block per block memo, then the data blocks
// Data blocks get odd ids 7, 9, 11, ... in file order; a memo block's id is
// its file offset / 512 (even, so the memo lookup's scan from id x 512
// starts on it). No two blocks share an id.
//
// Errors (a value that does not suit its field, a record too big for a
// block, more than 99 data blocks, a file that cannot be written) throw
// std::invalid_argument or std::runtime_error with a message saying which.
//
// Free of any test framework, so the fuzz targets and benchmarks use it too.
#ifndef RFXTEST_RFX_WRITER_H
#define RFXTEST_RFX_WRITER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rfxtest {

// ---------------------------------------------------------------------------
// Type codes and sizes
// ---------------------------------------------------------------------------

inline constexpr uint8_t kTypeEmpty = 0;
inline constexpr uint8_t kTypeText = 1;
inline constexpr uint8_t kTypeNumeric = 2;
inline constexpr uint8_t kTypeDate = 3;
inline constexpr uint8_t kTypeInteger = 18;
inline constexpr uint8_t kTypeMemo = 33;

// Bytes a field of `type` takes in a record slot: 0, 2, 8 or 14; 2 for every
// code without a decoder.
int field_size(uint8_t type);

// Fixed layout numbers of the format.
inline constexpr uint32_t kFileHeaderSize = 2048;
inline constexpr uint32_t kPageSize = 1024;
inline constexpr uint32_t kPageHeaderSize = 6;
inline constexpr uint32_t kDataHeaderSize = 16;
inline constexpr uint32_t kRecordHeaderSize = 8;
inline constexpr uint32_t kMemoHeaderSize = 8;
inline constexpr uint32_t kInlineMemoMax = 11;
inline constexpr uint32_t kMaxTextLength = 255;
inline constexpr uint32_t kMaxMemoLength = 32767;
inline constexpr uint32_t kMaxDataBlocks = 99;
inline constexpr uint32_t kMaxExponent = 14;
inline constexpr uint32_t kTagColumnWidth = 770;

// Ids the high-level form gives the structure blocks.
inline constexpr uint16_t kFieldBlockId = 3;
inline constexpr uint16_t kWidthBlockId = 5;
inline constexpr uint16_t kFirstDataBlockId = 7;

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

// One field as its definition entry describes it.
struct FieldSpec {
    std::string name;  // at most 255 bytes, stored as given
    uint8_t type = kTypeText;
    uint8_t width = 10;  // display width of the definition entry
    uint8_t formatCode = 0;
    uint8_t formatOption = 0;
    uint8_t alignCode = 0;
    // Extra bytes added to the entry length (unused bytes after the entry),
    // to put the next entry at a chosen offset. The writer adds more on its
    // own when the next entry would start 1 to 5 bytes before a page limit,
    // where the reader's page rules cannot find it: such an entry is moved to
    // start exactly at the limit.
    uint16_t entryPadding = 0;
};

// A field named `name` of type code `type`, `width` wide, with the display
// codes and the alignment code as given.
FieldSpec make_field(std::string name, uint8_t type, uint8_t width = 10, uint8_t formatCode = 0,
                     uint8_t formatOption = 0, uint8_t alignCode = 0);

// A column-width entry: sets the display width of field `fieldIndex`.
struct ColumnWidth {
    uint8_t fieldIndex = 0;
    uint8_t width = 0;
};

// An entry of another kind, placed before the first column width and skipped
// by the reader through its length (`length` 0 or less ends the search).
struct WidthTag {
    uint16_t tag = 0;
    int16_t length = 4;
};

struct TableSpec {
    std::vector<FieldSpec> fields;
    std::vector<ColumnWidth> columnWidths;  // written in this order
    std::vector<WidthTag> tagsBeforeWidths;
    // false: no column-width block is written and the header names an id
    // that is in no block.
    bool widthBlock = true;
};

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

// How a memo is stored: in the cell (at most 11 bytes, no NUL inside), or in
// a memo block of its own. Auto picks inline when the memo fits.
enum class MemoForm { Auto, Inline, Block };

// The value of one cell, to be written.
struct Value {
    enum class Kind { Empty, Number, Date, Integer, Text, Memo, Raw };

    Kind kind = Kind::Empty;
    std::array<uint8_t, 8> bits{};  // Number: the 8 bytes, least significant first
    int32_t whole = 0;              // Date: day count; Integer: the value
    std::string chars;              // Text, Memo: the characters; Raw: the cell bytes
    MemoForm memoForm = MemoForm::Auto;

    // The empty cell of the field's type: the numeric empty pattern, date 0,
    // integer 0x8000, text offset 0, an inline memo of no characters, zero
    // bytes for other types.
    static Value empty();
    static Value number(double v);
    static Value numberBits(std::array<uint8_t, 8> bytes);
    static Value date(uint16_t dayCount);  // 0 reads back as empty
    static Value integer(int16_t v);       // -32768 reads back as empty
    static Value text(std::string chars);  // 0 to 255 bytes, stored in the data block
    static Value memo(std::string chars, MemoForm form = MemoForm::Auto);
    // The cell's bytes in the slot, written as given: exactly field_size()
    // bytes of the field's type (any type code, text offsets and memo ids
    // that point anywhere).
    static Value raw(std::string cellBytes);

    bool operator==(const Value &other) const;
    bool operator!=(const Value &other) const { return !(*this == other); }
};

using Record = std::vector<Value>;  // one Value per field, in field order

// Records handed over on demand, so that files of millions of records need
// not be held in memory. fill() is called with indexes 0 to count - 1, in
// any order and more than once per index; it must give the same record each
// time.
struct RecordSource {
    size_t count = 0;
    std::function<void(size_t index, Record &out)> fill;

    // A source over records held by the caller, who keeps them alive.
    static RecordSource of(const std::vector<Record> &records);
};

// True when `memo` is stored inline (Auto: at most 11 bytes and no NUL).
bool memo_is_inline(const Value &memo);
// The characters the library sends for a memo cell written from `memo`: an
// inline memo up to its first NUL, a block memo whole except that a last
// character below 32 is not sent.
std::string memo_as_read(const Value &memo);
// True when 8 numeric cell bytes hold the empty pattern (byte 7 0x7F and the
// high four bits of byte 6 set).
bool number_bits_read_empty(const std::array<uint8_t, 8> &bits);

// What the host sees of a cell written as `value` in a field of `type`, in
// the form of the test host's Cell::str(): "<empty>" for an empty data cell,
// a number with 17 significant digits, a date or integer in decimal, or the
// text's bytes (a text or memo). Block memos are taken as found.
std::string value_as_read(const Value &value, uint8_t type);
// value_as_read() of every cell of every record.
std::vector<std::vector<std::string>> expected_text_rows(const TableSpec &table,
                                                         const std::vector<Record> &records);

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

enum class ChainOrder {
    FileOrder,  // the chain visits the data blocks in the order they stand in the file
    Reversed,   // from the last block in the file to the first
    Shuffled    // a fixed pseudo-random order from `shuffleSeed`
};

struct Layout {
    // Size exponent of every data block (2^e KB), 0 to 14; -1 picks the
    // smallest that keeps the records within 99 blocks.
    int dataBlockExponent = 0;
    // At most this many records per block; 0 fills each block to capacity.
    int recordsPerBlock = 0;
    // When not empty: the record count of each data block in chain order,
    // overriding recordsPerBlock; the counts add up to the number of
    // records, and a 0 makes a block that holds no record.
    std::vector<int> blockRecordCounts;
    ChainOrder chainOrder = ChainOrder::FileOrder;
    uint32_t shuffleSeed = 1;
    // Size exponent of the field-definition block; -1 picks the smallest that
    // holds its entries.
    int fieldBlockExponent = -1;
    // Identical block memos share one memo block.
    bool shareMemoBlocks = true;
};

// ---------------------------------------------------------------------------
// Where things went
// ---------------------------------------------------------------------------

struct BlockInfo {
    uint32_t offset = 0;
    uint16_t id = 0;
    uint8_t exponent = 0;
    int recordCount = 0;     // data blocks
    uint16_t nextId = 0;     // data blocks
    size_t firstRecord = 0;  // data blocks: index of the record read first from it

    uint32_t size() const { return kPageSize << exponent; }
};

struct FileMap {
    uint32_t fieldBlockStart = 0;
    uint8_t fieldBlockExponent = 0;
    // Offset of each definition entry as both walks of the reader find it.
    std::vector<uint32_t> fieldEntryOffsets;
    uint32_t widthBlockStart = 0;       // 0 when no column-width block
    std::vector<BlockInfo> dataBlocks;  // in chain order
    std::vector<BlockInfo> memoBlocks;  // in file order
    int recordLength = 0;               // 8 plus every field's bytes
    uint64_t fileSize = 0;

    // File offset of record `number` (from 1) of the chain's data block
    // `chainIndex`: the slot that the reader copies from, 8-byte header first.
    uint32_t slotOffset(size_t chainIndex, int number) const;
};

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

// The bytes of a database of `table` holding `records`.
std::vector<uint8_t> build_database(const TableSpec &table, const std::vector<Record> &records,
                                    const Layout &layout = {}, FileMap *map = nullptr);
std::vector<uint8_t> build_database(const TableSpec &table, const RecordSource &records,
                                    const Layout &layout = {}, FileMap *map = nullptr);

// Writes the database to `path` through a temporary file beside it that is
// renamed over `path` once complete, so no half-written file is left behind.
// Throws std::runtime_error when the file cannot be written.
FileMap write_database_file(const std::string &path, const TableSpec &table,
                            const RecordSource &records, const Layout &layout = {});

// ---------------------------------------------------------------------------
// Low level
// ---------------------------------------------------------------------------

// Little-endian stores into a file image; the image grows (with zero bytes)
// to hold what is written.
void put_u8(std::vector<uint8_t> &file, size_t offset, uint8_t value);
void put_u16(std::vector<uint8_t> &file, size_t offset, uint16_t value);
void put_bytes(std::vector<uint8_t> &file, size_t offset, const std::string &bytes);
uint16_t get_u16(const std::vector<uint8_t> &file, size_t offset);

// Builds a file block by block. Starts as a 2048-byte header of zero bytes;
// every add_* appends at the end of the file and returns the block's offset.
class RawDatabase {
  public:
    RawDatabase();

    void setHeaderIds(uint16_t firstDataId, uint16_t fieldBlockId, uint16_t widthBlockId);

    // A block of 2^exponent KB whose header holds `headerExponent` and `id`,
    // the rest zero. `headerExponent` may differ from the real size (e.g.
    // exponents above 14); by default it is `exponent`.
    uint32_t addBlock(uint8_t exponent, uint16_t id, int headerExponent = -1);
    // A data block header: record count at +4, next id at +14.
    uint32_t addDataBlock(uint8_t exponent, uint16_t id, int16_t recordCount, uint16_t nextId);
    // A field-definition block with the entries the high-level form writes
    // for `fields` (exponent -1: the smallest that holds them). Fills
    // `entryOffsets` when given.
    uint32_t addFieldBlock(uint16_t id, const std::vector<FieldSpec> &fields, int exponent = -1,
                           std::vector<uint32_t> *entryOffsets = nullptr);
    // A column-width block as the high-level form writes it.
    uint32_t addWidthBlock(uint16_t id, const std::vector<ColumnWidth> &widths,
                           const std::vector<WidthTag> &tagsBefore = {});
    // A memo block holding `chars` (the smallest size that holds them).
    uint32_t addMemoBlock(uint16_t id, const std::string &chars);
    // Any bytes at the end of the file.
    uint32_t addBytes(const std::string &bytes);

    std::vector<uint8_t> &bytes() { return bytes_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  private:
    uint32_t append(const std::vector<uint8_t> &block);

    std::vector<uint8_t> bytes_;
};

}  // namespace rfxtest

#endif  // RFXTEST_RFX_WRITER_H
