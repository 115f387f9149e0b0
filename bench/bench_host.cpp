// The benchmarks' lean host: the counting memory block handle, the null
// output routines and the document driven through the entry table.
#include "bench_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rfxbench {
namespace {

// Whence values that block_seek tells apart; every other value, 1 among them, moves from the
// current position.
constexpr int kSeekFromStart = 0;
constexpr int kSeekFromEnd = 2;

// Undoes MemoryBlock::handle(), so only a handle made there may be passed in.
MemoryBlock &block_of(VwBlockHandle self) {
    return *reinterpret_cast<MemoryBlock *>(self);
}

VwWord block_close(VwBlockHandle /*self*/) {
    return 0;
}

// Delivers the smallest of what is left, what is wanted and a nonzero readLimit: at position 4096
// of 5000 bytes, a request for 2048 gives 904, or 256 with a limit of 256. At the end of the file
// the count is 0 and the answer is still 0.
VwWord block_read(VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count) {
    MemoryBlock &block = block_of(self);
    ++block.calls.reads;
    const size_t size = block.file.size();
    // block_seek accepts positions past the end, where the unsigned subtraction would wrap round
    // to a huge size.
    const size_t left = block.position < size ? size - block.position : 0;
    size_t n = std::min(left, static_cast<size_t>(wanted > 0 ? wanted : 0));
    if (block.readLimit != 0) {
        n = std::min(n, static_cast<size_t>(block.readLimit));
    }
    if (n > 0) {
        std::memcpy(bytes, block.file.data() + block.position, n);
    }
    block.position += static_cast<uint32_t>(n);
    *count = static_cast<uint32_t>(n);
    return 0;
}

VwWord block_seek(VwBlockHandle self, VwWord whence, int32_t offset) {
    MemoryBlock &block = block_of(self);
    ++block.calls.seeks;
    int64_t target = 0;
    switch (static_cast<int16_t>(whence)) {
        case kSeekFromStart:
            // The offset is taken as unsigned here, so positions from 2 GB up, which arrive as
            // negative numbers, still work: -2147483648 means 2147483648.
            target = static_cast<uint32_t>(offset);
            break;
        case kSeekFromEnd:
            // Here the offset keeps its sign: -10 in a file of 1000 bytes leads to 990.
            target = static_cast<int64_t>(block.file.size()) + offset;
            break;
        default:
            target = static_cast<int64_t>(block.position) + offset;
            break;
    }
    // A refused seek leaves the position as it was, though it has already been counted.
    if (target < 0 || target > UINT32_MAX) {
        return -1;
    }
    block.position = static_cast<uint32_t>(target);
    return 0;
}

VwWord block_tell(VwBlockHandle self, uint32_t *position) {
    MemoryBlock &block = block_of(self);
    ++block.calls.tells;
    *position = block.position;
    return 0;
}

VwWord block_open(VwBlockHandle * /*out*/, VwWord /*requestType*/, const void * /*name*/,
                  VwWord /*one*/) {
    return -1;  // a benchmark database never asks for a second file
}

VwWord null_break(VwWord, VwWord, VwWord, VwWord) {
    return 0;
}
VwWord null_data_cell(const void *, VwWord, VwWord) {
    return 0;
}
VwWord null_text_cell(const char *, VwWord, VwWord, VwWord, VwWord) {
    return 0;
}
VwWord null_no_argument(VwWord, VwWord) {
    return 0;
}
VwWord null_field_desc(const FieldDescRecord *, VwWord, VwWord) {
    return 0;
}
VwWord null_section_type(VwWord, VwWord, VwWord) {
    return 0;
}
VwWord null_date_base(VwWord, VwWord, VwWord, VwWord) {
    return 0;
}

// The cast drops the signature, so the compiler cannot check that a routine suits the ID it is
// bound to; each pairing in bind_null_routines must be right by hand.
template <typename Fn>
VwRoutine as_routine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "bench host: %s\n", what);
    std::abort();
}

}  // namespace

MemoryBlock::MemoryBlock(std::span<const unsigned char> bytes) : record{}, file(bytes) {
    record.close = block_close;
    record.read = block_read;
    record.seek = block_seek;
    record.tell = block_tell;
    record.open = block_open;
}

const rfxtest::EntryTable &entry_table() {
    static const rfxtest::EntryTable table;
    return table;
}

// The baseline in copy_and_send_records fetches its routines from the slots of `proc` filled here,
// so it pays for the same calls as the library.
void bind_null_routines(RfxProc *proc) {
    const rfxtest::EntryTable &vw = entry_table();
    vw.setSoRtn()(SO_BREAK, as_routine(null_break), proc);
    vw.setSoRtn()(SO_DATA_CELL, as_routine(null_data_cell), proc);
    vw.setSoRtn()(SO_TEXT_CELL, as_routine(null_text_cell), proc);
    vw.setSoRtn()(SO_TEXT_CELL_MORE, as_routine(null_text_cell), proc);
    vw.setSoRtn()(SO_START_FIELDS, as_routine(null_no_argument), proc);
    vw.setSoRtn()(SO_FIELD_DESC, as_routine(null_field_desc), proc);
    vw.setSoRtn()(SO_END_FIELDS, as_routine(null_no_argument), proc);
    vw.setSoRtn()(SO_SECTION_TYPE, as_routine(null_section_type), proc);
    vw.setSoRtn()(SO_DATE_BASE, as_routine(null_date_base), proc);
}

// The instance comes first because the reader is made with it. Either failure aborts, so a
// finished document has both pointers set. The reader gets a handle into block_, which must
// therefore stay at its address.
NullHostDocument::NullHostDocument(std::span<const unsigned char> file) : block_(file) {
    const rfxtest::EntryTable &vw = entry_table();
    proc_ = vw.allocProc()();
    if (proc_ == nullptr) {
        fail("no memory for the instance");
    }
    vw.localUp()(block_.handle(), &reader_, proc_);
    if (reader_ == nullptr) {
        fail("no memory for the reader");
    }
    bind_null_routines(proc_);
    vw.setUser()(0, 0, proc_);
}

NullHostDocument::~NullHostDocument() {
    const rfxtest::EntryTable &vw = entry_table();
    VwBlockHandle handle = nullptr;
    // The reader goes before the instance, which this call still needs. The returned handle is
    // dropped because block_ is a member and ends with the document.
    vw.localDown()(reader_, &handle, proc_);
    vw.freeProc()(proc_);
}

// The open info is discarded; benchmarks check the block, record or field counts in proc()
// instead.
void NullHostDocument::open() {
    StreamOpenInfo info{};
    entry_table().streamOpen()(reader_, 0, 0, &info, proc_);
}

void NullHostDocument::section() {
    entry_table().streamSection()(reader_, proc_);
}

// Reading moves the position on, so BM_Stream calls open() before each pass to start from the top
// again.
void NullHostDocument::read_all() {
    entry_table().streamRead()(reader_, proc_);
}

void NullHostDocument::renew_reader() {
    const rfxtest::EntryTable &vw = entry_table();
    VwBlockHandle handle = nullptr;
    vw.localDown()(reader_, &handle, proc_);
    // The handle that the old reader gave back goes into the new one, so both work on the same
    // MemoryBlock, while the instance stays the same.
    vw.localUp()(handle, &reader_, proc_);
    if (reader_ == nullptr) {
        fail("no memory for the reader");
    }
    bind_null_routines(proc_);
}

}  // namespace rfxbench
