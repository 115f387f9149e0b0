// No allocation while a document is read: from VwStreamOpen to the
// end-of-data break, the library calls neither malloc, calloc nor realloc.
// The test binary interposes the three and counts the calls made while a
// flag is set. The host side here allocates nothing either: a plain block
// handle over bytes and output routines that only count.
//
// Under AddressSanitizer the sanitizer owns malloc, so the interposers are
// left out and the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rfx_writer.h"
#include "vs_rfx.h"

#if defined(__SANITIZE_ADDRESS__)
#define RFX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RFX_ASAN 1
#endif
#endif

#ifndef RFX_ASAN

namespace {

bool g_counting = false;
long g_allocations = 0;

}  // namespace

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *p, size_t size) {
    if (g_counting) ++g_allocations;
    return __libc_realloc(p, size);
}
}

namespace {

// A block handle over bytes in memory that allocates nothing.
struct PlainFile {
    VwBlockRecord record;
    const std::vector<uint8_t> *bytes;
    uint32_t position;

    static PlainFile &of(VwBlockHandle h) { return *reinterpret_cast<PlainFile *>(h); }
    static VwWord close(VwBlockHandle) { return 0; }
    static VwWord read(VwBlockHandle h, void *out, VwWord wanted, uint32_t *count) {
        PlainFile &f = of(h);
        const size_t size = f.bytes->size();
        const size_t n = f.position >= size ? 0 : std::min<size_t>(wanted, size - f.position);
        if (n > 0) std::memcpy(out, f.bytes->data() + f.position, n);
        f.position += static_cast<uint32_t>(n);
        *count = static_cast<uint32_t>(n);
        return 0;
    }
    static VwWord seek(VwBlockHandle h, VwWord whence, int32_t offset) {
        PlainFile &f = of(h);
        const int64_t base = whence == 0 ? 0 : whence == 1 ? f.position : f.bytes->size();
        const int64_t to =
            whence == 0 ? static_cast<int64_t>(static_cast<uint32_t>(offset)) : base + offset;
        if (to < 0) return -1;
        f.position = static_cast<uint32_t>(to);
        return 0;
    }
    static VwWord tell(VwBlockHandle h, uint32_t *position) {
        *position = of(h).position;
        return 0;
    }
};

struct Counts {
    long records = 0, cells = 0, pieces = 0, endOfData = 0;
};
Counts g_counts;

VwWord on_break(VwWord kind, VwWord, VwWord, VwWord) {
    if (kind == SO_BREAK_END_OF_RECORD) ++g_counts.records;
    if (kind == SO_BREAK_END_OF_DATA) ++g_counts.endOfData;
    return 0;
}
VwWord on_data(const void *, VwWord, VwWord) {
    ++g_counts.cells;
    return 0;
}
VwWord on_text(const char *, VwWord, VwWord, VwWord, VwWord) {
    ++g_counts.pieces;
    return 0;
}

std::vector<uint8_t> busy_database(size_t *recordCount) {
    rfxtest::TableSpec table;
    table.fields = {{"t", 1, 10, 0, 0, 0, 0},  {"n", 2, 10, 35, 2, 0, 0}, {"d", 3, 10, 50, 7, 0, 0},
                    {"i", 18, 10, 0, 0, 0, 0}, {"m", 33, 10, 0, 0, 0, 0}, {"x", 7, 10, 0, 0, 0, 0}};
    std::vector<rfxtest::Record> records;
    for (int i = 0; i < 400; ++i) {
        records.push_back({rfxtest::Value::text(std::string(static_cast<size_t>(i % 200), 'q')),
                           rfxtest::Value::number(i), rfxtest::Value::date(uint16_t(i)),
                           rfxtest::Value::integer(int16_t(i)),
                           rfxtest::Value::memo(std::string(static_cast<size_t>(i % 300), 'm')),
                           rfxtest::Value::empty()});
    }
    *recordCount = records.size();
    rfxtest::Layout layout;
    layout.dataBlockExponent = 3;
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    return rfxtest::build_database(table, records, layout);
}

TEST(NoAllocation, FromOpenToTheEndOfData) {
    size_t recordCount = 0;
    const std::vector<uint8_t> bytes = busy_database(&recordCount);
    PlainFile file{
        {&PlainFile::close, &PlainFile::read, 0, &PlainFile::seek, &PlainFile::tell, 0, nullptr},
        &bytes,
        0};
    RfxProc *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwCharHandle *handle = nullptr;
    VwLocalUp(&file.record, &handle, proc);
    ASSERT_NE(handle, nullptr);
    VwSetSoRtn(SO_BREAK, reinterpret_cast<VwRoutine>(&on_break), proc);
    VwSetSoRtn(SO_DATA_CELL, reinterpret_cast<VwRoutine>(&on_data), proc);
    VwSetSoRtn(SO_TEXT_CELL, reinterpret_cast<VwRoutine>(&on_text), proc);
    VwSetSoRtn(SO_TEXT_CELL_MORE, reinterpret_cast<VwRoutine>(&on_text), proc);
    StreamOpenInfo info[4]{};
    RfxSaveData saved{};

    g_allocations = 0;
    g_counting = true;
    VwStreamOpen(handle, 0, 0, info, proc);
    VwStreamSection(handle, proc);
    VwStreamTell(handle, proc);
    VwGetData(&saved, proc);
    for (int i = 0; i < 100 && g_counts.endOfData == 0; ++i) VwStreamRead(handle, proc);
    VwSetData(&saved, proc);
    VwStreamSeek(handle, proc);
    VwStreamReadRecord(handle, 0, proc);
    g_counting = false;

    EXPECT_EQ(g_allocations, 0);
    EXPECT_EQ(g_counts.endOfData, 1);
    EXPECT_EQ(g_counts.records, static_cast<long>(recordCount) + 1);
    EXPECT_GT(g_counts.pieces, static_cast<long>(recordCount));

    VwBlockHandle back = nullptr;
    VwLocalDown(handle, &back, proc);
    VwFreeProc(proc);
    // The counter itself works: an allocation while counting is seen.
    // (Kept in a volatile, so that an optimiser cannot drop the pair.)
    g_counting = true;
    void *volatile p = std::malloc(16);
    g_counting = false;
    std::free(p);
    EXPECT_EQ(g_allocations, 1);
}

}  // namespace

#else

TEST(NoAllocation, FromOpenToTheEndOfData) {
    GTEST_SKIP() << "the sanitizer owns malloc in this build";
}

#endif
