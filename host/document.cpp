// One database driven through the filter; see document.h.
#include "document.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "reflex/reflex.h"
#include "system_seam.h"

namespace rfxhost {

namespace {

Document *documentOf(VwWord user1) {
    return reinterpret_cast<Document *>(user1);
}

template <class Fn>
VwRoutine asRoutine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

std::string asciiLower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// What two names must differ in to stay apart: their UTF-8 form as a format
// that must be UTF-8 writes it (a raw decoder passes bytes that are not
// UTF-8, and two such names would become one there), and, for SQL, ASCII
// case too.
std::string nameKey(const std::string &name, bool ignoreCase) {
    std::string key = name;
    repairUtf8(key);
    return ignoreCase ? asciiLower(std::move(key)) : key;
}

// Reads up to `n` bytes at `offset` of the file behind `file` into `out`,
// through the handle's own seek and read. Returns the bytes delivered: fewer
// than n only at the end of the file (or a failed read, which its owner
// notes).
std::size_t readAt(VwBlockHandle file, std::uint32_t offset, unsigned char *out, std::size_t n) {
    if (file->seek(file, 0, static_cast<std::int32_t>(offset)) != 0) return 0;
    std::size_t got = 0;
    while (got < n) {
        std::uint32_t count = 0;
        if (file->read(file, out + got, static_cast<VwWord>(n - got), &count) != 0 || count == 0)
            break;
        got += count;
    }
    return got;
}

// True when the file behind `file` ends inside one of its blocks: walking
// the block headers from the first (each block begins where the one before
// it ends, its size in its header), a header or the last block's bytes run
// past the end of the file. A file cut on a block's edge, or whose headers
// stop making sense (a size exponent the format has not), is not judged.
bool endsInsideBlock(VwBlockHandle file) {
    std::uint32_t position = rfx::kFirstBlockOffset;
    unsigned char header[rfx::kBlockHeaderSize];
    for (;;) {
        const std::size_t got = readAt(file, position, header, sizeof header);
        if (got == 0) {
            // Past the end, or exactly at it: the last byte before tells.
            unsigned char last;
            return position > rfx::kFirstBlockOffset && readAt(file, position - 1, &last, 1) == 0;
        }
        if (got < sizeof header) return true;
        const int exponent = header[1];
        if (exponent > rfx::kMaxSizeExponent) return false;
        const std::uint32_t size =
            static_cast<std::uint32_t>(rfx::block_size_kb(exponent)) * rfx::kKilobyte;
        if (position > UINT32_MAX - size) return false;
        position += size;
    }
}

// The value of a data cell, of the type its column's kind reads it as.
template <class T>
T valueOf(const void *value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

}  // namespace

static_assert(kLargestFieldBytes == rfx::kMemoCellSize, "a memo's cell is the largest");

CellKind cellKindOf(const FieldDescRecord &desc) {
    switch (desc.valueKind) {
        case SO_VALUE_DOUBLE:
            return CellKind::Number;
        case SO_VALUE_TEXT:
            return CellKind::Text;
        case SO_VALUE_INTEGER32:
            return desc.displayKind == 6 ? CellKind::Date : CellKind::Integer;
        default:
            return CellKind::Empty;
    }
}

std::vector<std::string> uniqueNames(const std::vector<std::string> &names, bool ignoreCase) {
    // Every real name is reserved before any name is made up, so that
    // "fieldN" and "_N" stay clear of the names of later fields too.
    std::unordered_set<std::string> real, taken;
    for (const std::string &name : names)
        if (!name.empty()) real.insert(nameKey(name, ignoreCase));
    // The suffix each base name's search goes on from: a name the search
    // passed over stays taken, so a later search for the same base would
    // only try them all again (250 equal names made 31,000 tries).
    std::unordered_map<std::string, int> nextSuffix;
    std::vector<std::string> unique;
    unique.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        if (!name.empty() && taken.insert(nameKey(name, ignoreCase)).second) {
            unique.push_back(name);
            continue;
        }
        const std::string base = name.empty() ? "field" + std::to_string(i + 1) : name;
        const auto isFree = [&](const std::string &candidate) {
            const std::string key = nameKey(candidate, ignoreCase);
            return real.count(key) == 0 && taken.count(key) == 0;
        };
        int &n = nextSuffix.try_emplace(nameKey(base, ignoreCase), 2).first->second;
        std::string candidate = name.empty() && n == 2 ? base : base + "_" + std::to_string(n++);
        while (!isFree(candidate)) candidate = base + "_" + std::to_string(n++);
        taken.insert(nameKey(candidate, ignoreCase));
        unique.push_back(std::move(candidate));
    }
    return unique;
}

Document::Document(const FilterLibrary &filter, VwBlockHandle file)
    : filter_(filter), file_(file) {}

Document::~Document() {
    if (reader_ != nullptr) {
        VwBlockHandle back = nullptr;
        filter_.entry<VwLocalDownFn>(VW_RTN_LOCAL_DOWN)(reader_, &back, proc_);
    }
    if (proc_ != nullptr) filter_.entry<VwFreeProcFn>(VW_RTN_FREE_PROC)(proc_);
}

void Document::bindOutputRoutines() {
    const auto bind = filter_.entry<VwSetSoRtnFn>(VW_RTN_SET_SO_RTN);
    bind(SO_BREAK, asRoutine(&Document::onBreak), proc_);
    bind(SO_DATA_CELL, asRoutine(&Document::onDataCell), proc_);
    bind(SO_TEXT_CELL, asRoutine(&Document::onTextCell), proc_);
    bind(SO_TEXT_CELL_MORE, asRoutine(&Document::onTextCellMore), proc_);
    bind(SO_FIELD_DESC, asRoutine(&Document::onFieldDesc), proc_);
    bind(SO_DATE_BASE, asRoutine(&Document::onDateBase), proc_);
    // The routines whose calls the document ignores get ones of their own
    // type too: left to SODummy, they would be called through a pointer of
    // another type, which a WebAssembly host does not survive.
    bind(SO_START_FIELDS, asRoutine(&Document::onNoArgument), proc_);
    bind(SO_END_FIELDS, asRoutine(&Document::onNoArgument), proc_);
    bind(SO_SECTION_TYPE, asRoutine(&Document::onSectionType), proc_);
    filter_.entry<VwSetUserFn>(VW_RTN_SET_USER)(reinterpret_cast<VwWord>(this), 0, proc_);
}

bool Document::describe(Table &table) {
    if (injectedHostFault(HostCall::AllocProc) == 0)
        proc_ = filter_.entry<VwAllocProcFn>(VW_RTN_ALLOC_PROC)();
    if (proc_ == nullptr) return false;
    if (injectedHostFault(HostCall::LocalUp) == 0)
        filter_.entry<VwLocalUpFn>(VW_RTN_LOCAL_UP)(file_, &reader_, proc_);
    if (reader_ == nullptr) return false;
    bindOutputRoutines();

    struct {
        StreamOpenInfo info;
        char room[64];
    } open = {};
    filter_.entry<VwStreamOpenFn>(VW_RTN_STREAM_OPEN)(reader_, 0, 0, &open.info, proc_);
    filter_.entry<VwStreamSectionFn>(VW_RTN_STREAM_SECTION)(reader_, proc_);

    std::vector<std::string> decoded(descs_.size());
    for (std::size_t i = 0; i < descs_.size(); ++i)
        table.decoder->decode(descs_[i].name, strnlen(descs_[i].name, sizeof descs_[i].name),
                              decoded[i]);
    const std::vector<std::string> names = uniqueNames(decoded, false);
    const std::vector<std::string> sqlNames = uniqueNames(decoded, true);
    table.columns.clear();
    for (std::size_t i = 0; i < descs_.size(); ++i)
        table.columns.push_back(Column{descs_[i], cellKindOf(descs_[i]), names[i], sqlNames[i]});
    table.dateBase = dateBase_;
    measureRecord(table);
    measureBlocks(table);
    return true;
}

bool Document::holdsFieldTable() const {
    // A filter tells the size of its instance's working part; one whose
    // instance is laid out otherwise (a stand-in) says less, or nothing.
    const auto getInfo = filter_.entry<VwGetInfoFn>(VW_RTN_GET_INFO);
    std::uint16_t working = 0;
    return getInfo != nullptr && getInfo(&working, VW_INFO_WORKING_SIZE, proc_) != 0 &&
           working >= offsetof(RfxProc, recordBuf);
}

void Document::measureRecord(Table &table) const {
    table.recordBytes = 0;
    table.declaredRecordBytes = 0;
    if (!holdsFieldTable()) return;
    const std::size_t kept = std::min<std::size_t>(
        descs_.size(), static_cast<std::size_t>(std::max<int>(0, proc_->fieldCount)));
    for (std::size_t i = 0; i < kept && i < RFX_MAX_FIELDS; ++i)
        table.recordBytes += rfx::field_size(proc_->fields[i].type);
    table.declaredRecordBytes =
        static_cast<std::uint16_t>(proc_->recordLength) - rfx::kRecordHeaderSize;
}

void Document::measureBlocks(Table &table) const {
    table.blockRecords = -1;
    table.cutShort = false;
    // The data block table is the instance's (its layout is part of the
    // interface); an instance laid out otherwise is not judged.
    if (!holdsFieldTable()) return;
    std::uint32_t position = 0;
    const bool told = file_->tell(file_, &position) == 0;
    table.blockRecords = 0;
    // The block that ends furthest tells for all: one read of its last byte.
    std::uint64_t furthest = 0;
    const int count = std::clamp<int>(proc_->blockCount, 0, RFX_MAX_DATA_BLOCKS);
    for (int i = 0; i < count; ++i) {
        const RfxBlockEntry &block = proc_->blocks[i];
        table.blockRecords += std::max<int>(0, block.recordCount);
        const std::uint64_t end = std::uint64_t{block.start} +
                                  std::uint64_t(std::max<int>(block.sizeKb, 1)) * rfx::kKilobyte;
        furthest = std::max(furthest, end);
    }
    unsigned char last;
    const bool blockPastEnd =
        furthest > std::uint64_t{UINT32_MAX} + 1 ||
        (furthest > 0 && readAt(file_, static_cast<std::uint32_t>(furthest - 1), &last, 1) == 0);
    // The chain names a block after its last, which the open did not find,
    // and the file ends inside a block: the rest of the chain was past the
    // cut. (A chain that names a block the file never had, in a file that
    // ends on a block's edge, or bytes after the last block that are no
    // block, such as padding, are not taken for a cut.)
    const bool chainGoesOn = proc_->nextBlockId != 0 && count < RFX_MAX_DATA_BLOCKS;
    table.cutShort = blockPastEnd || (chainGoesOn && endsInsideBlock(file_));
    if (told) file_->seek(file_, 0, static_cast<std::int32_t>(position));
}

bool Document::stream(Table &table, RowSink &sink, long long limit) {
    start(table, sink);
    if (!sink.begin(table)) return false;
    if (limit != 0 && readBatch(limit) < 0) return false;
    return sink.end(table);
}

void Document::start(Table &table, RowSink &sink) {
    table_ = &table;
    sink_ = &sink;
    cells_ = sink.cellSink();
    row_.cells.assign(table.columns.size(), Cell{});
    row_.text.reserve(64 * 1024);
    clearRow();
}

long long Document::readBatch(long long maxRows) {
    if (sink_ == nullptr || maxRows == 0 || atEnd()) return sinkFailed_ ? -1 : 0;
    const long long before = recordsSent_;
    limit_ = maxRows;
    stopped_ = false;
    const auto read = filter_.entry<VwStreamReadFn>(VW_RTN_STREAM_READ);
    while (!ended_ && !stopped_) read(reader_, proc_);
    if (sinkFailed_) return -1;
    return recordsSent_ - before;
}

bool Document::recordExists(int block, int recordsBefore) {
    RowSink *const sink = sink_;
    sink_ = nullptr;
    const long long before = breaksSeen_;
    const auto position = static_cast<VwWord>(static_cast<std::uint32_t>(block) +
                                              (static_cast<std::uint32_t>(recordsBefore) << 16));
    filter_.entry<VwStreamReadRecordFn>(VW_RTN_STREAM_READ_RECORD)(reader_, position, proc_);
    sink_ = sink;
    clearRow();
    return breaksSeen_ != before;
}

void Document::seekRecord(int block, int recordsBefore) {
    RfxSaveData save;
    filter_.entry<VwGetDataFn>(VW_RTN_GET_DATA)(&save, proc_);
    save.blockIndex = static_cast<std::int16_t>(block);
    save.recordInBlock = static_cast<std::int16_t>(recordsBefore);
    save.cursor =
        static_cast<std::uint32_t>(block) + (static_cast<std::uint32_t>(recordsBefore) << 16);
    filter_.entry<VwSetDataFn>(VW_RTN_SET_DATA)(&save, proc_);
    ended_ = false;
    clearRow();
}

void Document::clearRow() {
    // A sink that takes cells gets each as it comes: the row's cells then
    // only hold a text in pieces, and need no clearing.
    if (cells_ == nullptr)
        for (Cell &cell : row_.cells) cell.kind = CellKind::Empty;
    row_.text.clear();
    nextColumn_ = 0;
    openText_ = nullptr;
}

// Ends a text whose last piece has not come (the next cell or the record's
// end came first) with what it has, and hands it on as sendCell() does.
void Document::sendOpenText() {
    if (openText_ == nullptr) return;
    Cell *const text = openText_;
    openText_ = nullptr;
    sendCell(*text, row_.textOf(*text));
}

VwWord Document::endRecord(VwWord position) {
    ++recordsSent_;
    if (nextColumn_ != row_.cells.size()) ++mismatchedRecords_;
    const long block = static_cast<long>(static_cast<std::uint16_t>(position)) + 1;
    if (block > dataBlocksSeen_) dataBlocksSeen_ = block;
    bool ok;
    if (cells_ != nullptr) {
        sendOpenText();
        sendMissingCells();
        ok = cells_->endRecord(*table_);
    } else {
        ok = sink_->row(*table_, row_);
    }
    clearRow();
    if (!ok) {
        sinkFailed_ = true;
        stopped_ = true;
        return 1;
    }
    if (limit_ > 0 && --limit_ == 0) {
        stopped_ = true;
        return 1;
    }
    return 0;
}

VwWord Document::onBreak(VwWord kind, VwWord position, VwWord user1, VwWord) {
    Document &doc = *documentOf(user1);
    if (kind == SO_BREAK_END_OF_RECORD) ++doc.breaksSeen_;
    if (kind == SO_BREAK_END_OF_RECORD && doc.sink_ != nullptr) return doc.endRecord(position);
    if (kind == SO_BREAK_END_OF_DATA) doc.ended_ = true;
    return 0;
}

VwWord Document::onDataCell(const void *value, VwWord user1, VwWord) {
    Document &doc = *documentOf(user1);
    if (doc.sink_ == nullptr) return 0;
    Cell *cell = doc.nextCell();
    if (cell == nullptr) return 0;
    // The value is read as its column's kind says; a data cell in a text
    // column (which the filter never sends) stays empty.
    const std::size_t column = doc.nextColumn_ - 1;
    switch (value == nullptr ? CellKind::Empty : doc.table_->columns[column].kind) {
        case CellKind::Number:
            doc.putNumber(column, *cell, valueOf<double>(value));
            break;
        case CellKind::Integer:
            doc.putInteger(column, *cell, valueOf<std::int32_t>(value));
            break;
        case CellKind::Date:
            doc.putDate(column, *cell, valueOf<std::uint32_t>(value));
            break;
        default:
            if (doc.cells_ != nullptr) doc.cells_->emptyCell(*doc.table_, column);
    }
    return 0;
}

// A data cell's value goes to a sink that takes cells at once, or else
// into the row.
void Document::putNumber(std::size_t column, Cell &cell, double value) {
    if (cells_ != nullptr) return cells_->numberCell(*table_, column, value);
    cell.number = value;
    cell.kind = CellKind::Number;
}

void Document::putInteger(std::size_t column, Cell &cell, std::int64_t value) {
    if (cells_ != nullptr) return cells_->integerCell(*table_, column, value);
    cell.integer = value;
    cell.kind = CellKind::Integer;
}

void Document::putDate(std::size_t column, Cell &cell, std::int64_t days) {
    if (cells_ != nullptr) return cells_->dateCell(*table_, column, days);
    cell.integer = days;
    cell.kind = CellKind::Date;
}

VwWord Document::onTextCell(const char *chars, VwWord count, VwWord more, VwWord user1, VwWord) {
    Document &doc = *documentOf(user1);
    if (doc.sink_ == nullptr) return 0;
    Cell *cell = doc.nextCell();
    if (cell == nullptr) return 0;
    if (more == 0 && doc.cells_ != nullptr) {
        // A text of one piece goes to the sink straight from the filter.
        doc.cells_->textCell(*doc.table_, doc.nextColumn_ - 1, chars,
                             count > 0 ? static_cast<std::size_t>(count) : 0);
        return 0;
    }
    cell->kind = CellKind::Text;
    cell->textStart = static_cast<std::uint32_t>(doc.row_.text.size());
    cell->textLength = 0;
    doc.openText_ = cell;
    return onTextCellMore(chars, count, more, user1, 0);
}

VwWord Document::onTextCellMore(const char *chars, VwWord count, VwWord more, VwWord user1,
                                VwWord) {
    Document &doc = *documentOf(user1);
    Cell *cell = doc.openText_;
    if (cell == nullptr) return 0;
    if (count > 0) {
        doc.row_.text.append(chars, static_cast<std::size_t>(count));
        cell->textLength += static_cast<std::uint32_t>(count);
    }
    if (more == 0) doc.sendOpenText();
    return 0;
}

VwWord Document::onFieldDesc(const FieldDescRecord *desc, VwWord user1, VwWord) {
    documentOf(user1)->descs_.push_back(*desc);
    return 0;
}

VwWord Document::onNoArgument(VwWord, VwWord) {
    return 0;
}

VwWord Document::onSectionType(VwWord, VwWord, VwWord) {
    return 0;
}

VwWord Document::onDateBase(VwWord base, VwWord, VwWord user1, VwWord) {
    documentOf(user1)->dateBase_ = static_cast<long>(base);
    return 0;
}

}  // namespace rfxhost
