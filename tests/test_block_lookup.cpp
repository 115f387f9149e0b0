// Block lookup and the data block header: finding a block by id from a start
// offset, block sizes by exponent, the id 0xFFFF, the end of the file and
// exponents too large for the size count; and the two page rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reflex/reflex.h"
#include "test_host.h"

namespace {

// One block of a test file: its header bytes and, when nonzero, a size in
// bytes other than the one its exponent gives (for headers that lie).
struct Block {
    uint8_t byte0;
    uint8_t exponent;
    uint16_t id;
    uint32_t bytes = 0;
};

uint32_t size_of(const Block &block) {
    if (block.bytes != 0) {
        return block.bytes;
    }
    return block.exponent <= 14 ? (1024u << block.exponent) : 1024u;
}

// A file with a zero header of 2048 bytes and then `blocks` back to back.
// The block headers are written as the format has them; the rest is zero
// except for `fill`.
std::vector<unsigned char> file_of(const std::vector<Block> &blocks, unsigned char fill = 0) {
    std::vector<unsigned char> file(2048, 0);
    for (const Block &block : blocks) {
        const size_t start = file.size();
        file.resize(start + size_of(block), fill);
        file[start] = block.byte0;
        file[start + 1] = block.exponent;
        file[start + 2] = static_cast<unsigned char>(block.id & 0xFF);
        file[start + 3] = static_cast<unsigned char>(block.id >> 8);
    }
    return file;
}

// A document whose instance can look blocks up in `file`.
class Lookup {
  public:
    explicit Lookup(std::vector<unsigned char> file) : doc_(std::move(file)) {
        proc()->charHandle = doc_.charHandle();
        proc()->scanStart = rfx::kFirstBlockOffset;
    }
    RfxProc *proc() { return doc_.proc(); }
    uint32_t tell() { return VwCharTell(doc_.charHandle()); }
    int find(int id, uint32_t from = rfx::kFirstBlockOffset) {
        proc()->scanStart = from;
        return find_block(id, proc());
    }

  private:
    rfxtest::Document doc_;
};

TEST(FindBlock, FindsBlocksByIdAndSteppingByTheirSizes) {
    struct Case {
        const char *what;
        std::vector<Block> blocks;
        int wanted;
        uint32_t start;
        uint32_t end;
    };
    const Case cases[] = {
        {"the first block", {{0, 0, 7}, {0, 0, 8}}, 7, 2048, 3072},
        {"after a 1 KB block", {{0, 0, 7}, {0, 0, 8}}, 8, 3072, 4096},
        {"after an 8 KB block", {{0, 3, 7}, {0, 1, 8}}, 8, 10240, 12288},
        {"an 8 KB block", {{0, 0, 7}, {0, 3, 8}}, 8, 3072, 11264},
        {"byte 0 has no influence", {{0xFF, 0, 7}, {0x83, 2, 9}, {0x01, 0, 8}}, 8, 7168, 8192},
        {"id compared in 16 bits", {{0, 0, 7}, {0, 0, 0x1234}}, 0x51234, 3072, 4096},
        {"a 16 MB block", {{0, 14, 3}}, 3, 2048, 2048 + (16u << 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lookup lookup(file_of(c.blocks));
        EXPECT_EQ(lookup.find(c.wanted), 0);
        EXPECT_EQ(lookup.proc()->blockStart, c.start);
        EXPECT_EQ(lookup.proc()->blockEnd, c.end);
        EXPECT_EQ(lookup.tell(), c.start + 4) << "the reader stands just past the header";
    }
}

TEST(FindBlock, StartsWhereTheCallerSaysAndReadsOneHeaderWhenItIsThere) {
    Lookup lookup(file_of({{0, 0, 1}, {0, 1, 2}, {0, 0, 3}}));
    EXPECT_EQ(lookup.find(2, 3072), 0);
    EXPECT_EQ(lookup.proc()->blockStart, 3072u);
    EXPECT_EQ(lookup.proc()->blockEnd, 5120u);
    // Started past block 1, the scan never meets it.
    EXPECT_EQ(lookup.find(1, 3072), -1);
    EXPECT_EQ(lookup.proc()->blockStart, lookup.proc()->blockEnd);
}

TEST(FindBlock, BlockWithIdFFFFIsFoundAndReportedAsMinusOne) {
    Lookup lookup(file_of({{0, 0, 1}, {0, 1, 0xFFFF}, {0, 0, 3}}));
    EXPECT_EQ(lookup.find(0xFFFF), -1);
    EXPECT_EQ(lookup.proc()->blockStart, 3072u);
    EXPECT_EQ(lookup.proc()->blockEnd, 5120u);
    EXPECT_EQ(lookup.tell(), 3076u);
}

// A scan that does not find its block stops at the end of the file or at a
// header whose size exponent is above 14, reports -1, and leaves blockStart
// and blockEnd both at the offset where it stopped.
TEST(FindBlock, ScanStopsWithoutFindingAtTheEndOfTheFileOrAnOversizedExponent) {
    struct Case {
        const char *what;
        std::vector<unsigned char> file;
        uint32_t stop;
    };
    std::vector<unsigned char> truncated = file_of({{0, 0, 1}, {0, 0, 2}});
    truncated.resize(truncated.size() - 1024 + 3);  // block 2's header lacks a byte
    std::vector<unsigned char> headerOnly = file_of({{0, 0, 1}});
    headerOnly.resize(2048 + 4);  // the block is shorter than its header says
    const Case cases[] = {
        {"the id is not in the file", file_of({{0, 0, 1}, {0, 3, 2}}), 2048 + 1024 + 8192},
        {"an empty block area", file_of({}), 2048},
        {"a truncated header", truncated, 3072},
        {"a block shorter than its size", headerOnly, 3072},
        {"exponent 15", file_of({{0, 0, 1}, {0, 15, 5}, {0, 0, 9}}), 3072},
        {"exponent 16", file_of({{0, 0, 1}, {0, 16, 5}, {0, 0, 9}}), 3072},
        {"exponent 255", file_of({{0, 255, 5}, {0, 0, 9}}), 2048},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lookup lookup(c.file);
        EXPECT_EQ(lookup.find(9), -1);
        EXPECT_EQ(lookup.proc()->blockStart, c.stop);
        EXPECT_EQ(lookup.proc()->blockEnd, c.stop);
    }
}

TEST(FindBlock, OversizedExponentStopsTheScanEvenForTheWantedId) {
    Lookup lookup(file_of({{0, 0, 1}, {0, 15, 5}}));
    EXPECT_EQ(lookup.find(5), -1);
    EXPECT_EQ(lookup.proc()->blockStart, 3072u);
    EXPECT_EQ(lookup.proc()->blockEnd, 3072u);
}

TEST(FindBlock, ScanThatRunsOffTheFileWithoutBlocksEnds) {
    // A start past the end of the file: the first header already reads -1.
    Lookup lookup(file_of({{0, 0, 1}}));
    EXPECT_EQ(lookup.find(1, 1u << 20), -1);
    EXPECT_EQ(lookup.proc()->blockStart, 1u << 20);
    EXPECT_EQ(lookup.proc()->blockEnd, 1u << 20);
}

// ---------------------------------------------------------------------------
// The data block header
// ---------------------------------------------------------------------------

TEST(GetDataHeader, FillsTheEntryFromExponentCountAndNextIdOnly) {
    std::vector<unsigned char> file = file_of({{0, 0, 1}, {0, 3, 2}}, 0xEE);
    const uint32_t start = 3072;
    file[start + 4] = 0x2C;  // 300 records
    file[start + 5] = 0x01;
    file[start + 14] = 0x09;  // next id 0x0809
    file[start + 15] = 0x08;
    Lookup lookup(file);
    ASSERT_EQ(lookup.find(2), 0);
    RfxProc *proc = lookup.proc();
    proc->save.blockIndex = 4;
    for (RfxBlockEntry &entry : proc->blocks) {
        entry = RfxBlockEntry{0, 0, 0};
    }
    proc->blocks[4] = RfxBlockEntry{start, 0, 0};
    ASSERT_EQ(VwCharSeek(proc->charHandle, static_cast<int32_t>(start), 0), 0);
    get_data_header(proc);
    EXPECT_EQ(proc->blocks[4].sizeKb, 8);
    EXPECT_EQ(proc->blocks[4].recordCount, 300);
    EXPECT_EQ(proc->blocks[4].start, start);
    EXPECT_EQ(proc->nextBlockId, 0x0809);
    EXPECT_EQ(lookup.tell(), start + 16);
    EXPECT_EQ(proc->blocks[3].sizeKb, 0) << "only the current entry changes";
    EXPECT_EQ(proc->blocks[5].sizeKb, 0);
}

// ---------------------------------------------------------------------------
// The page rules
// ---------------------------------------------------------------------------

TEST(PageRules, StepOverMovesOnlyPositionsBeyondTheLimit) {
    struct Case {
        uint32_t position;
        uint32_t limit;
        bool moved;
        uint32_t newPosition;
        uint32_t newLimit;
    };
    const Case cases[] = {
        {4000, 4096, false, 4000, 4096},  // before the limit
        {4096, 4096, false, 4096, 4096},  // equal to the limit: read where it is
        {4097, 4096, true, 4103, 5120},   // one past: limit + 7
        {5000, 4096, true, 5006, 5120},   // one page at most per test
        {6000, 4096, true, 6006, 5120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        uint32_t position = c.position;
        uint32_t limit = c.limit;
        EXPECT_EQ(rfx::step_over(position, limit), c.moved);
        EXPECT_EQ(position, c.newPosition);
        EXPECT_EQ(limit, c.newLimit);
    }
}

TEST(PageRules, PageJumpMovesEntriesThatWouldReachTheLimit) {
    struct Case {
        uint32_t position;
        uint32_t limit;
        uint32_t newPosition;
        uint32_t newLimit;
    };
    const Case cases[] = {
        {4096 - 10, 4096, 4086, 4096},  // its last byte is the limit's predecessor
        {4096 - 9, 4096, 4112, 5120},   // would end on the limit: 16 into the next page
        {4096, 4096, 4112, 5120},
        {5000, 4096, 4112, 5120},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        uint32_t position = c.position;
        uint32_t limit = c.limit;
        rfx::page_jump(position, limit);
        EXPECT_EQ(position, c.newPosition);
        EXPECT_EQ(limit, c.newLimit);
    }
}

}  // namespace
