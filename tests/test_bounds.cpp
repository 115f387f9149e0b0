// The bounds that keep the work of a broken or hostile file in proportion to
// its size: record counts capped at the slots of their block, reads past the
// data that do not ask the host again for every byte, and memo lookups that
// read a bounded number of block headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::BlockOp;
using rfxtest::FieldSpec;
using rfxtest::RawDatabase;

constexpr uint16_t kFieldBlockId = 3;
constexpr uint16_t kMissingWidthBlockId = 5;
constexpr uint16_t kDataBlockId = 7;
constexpr uint32_t kDataNextIdOffset = 14;
constexpr uint32_t kDataCountOffset = 4;

FieldSpec field(const std::string &name, uint8_t type) {
    return rfxtest::make_field(name, type);
}

std::vector<FieldSpec> numeric_fields(int count) {
    std::vector<FieldSpec> fields;
    for (int i = 0; i < count; ++i) {
        fields.push_back(field("n" + std::to_string(i), 2));
    }
    return fields;
}

// A database of `fields` whose one data block of 1 KB claims `claimed`
// records.
std::vector<uint8_t> claiming_block(const std::vector<FieldSpec> &fields, int16_t claimed) {
    RawDatabase raw;
    raw.setHeaderIds(kDataBlockId, kFieldBlockId, kMissingWidthBlockId);
    raw.addFieldBlock(kFieldBlockId, fields);
    raw.addDataBlock(0, kDataBlockId, claimed, 0);
    return raw.bytes();
}

struct CountCase {
    const char *what;
    int numericFields;  // record length 8 + 8 x this
    int16_t claimed;
    int expected;  // records read
};

class RecordCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(RecordCount, IsAtMostTheSlotsThatFitInTheBlock) {
    const CountCase c = GetParam();
    rfxtest::Document doc(claiming_block(numeric_fields(c.numericFields), c.claimed));
    doc.run();
    EXPECT_TRUE(doc.recorder().sawEndOfData()) << c.what;
    EXPECT_EQ(static_cast<int>(doc.recorder().breakPositions().size()), c.expected) << c.what;
    EXPECT_EQ(doc.proc()->blockCount, c.expected > 0 ? 1 : 0) << c.what;
}

// (1024 - 16) / 16 = 63 slots of one number; (1024 - 16) / 1024 = none of 127.
INSTANTIATE_TEST_SUITE_P(
    Bounds, RecordCount,
    ::testing::Values(CountCase{"a count that fits is kept", 1, 40, 40},
                      CountCase{"exactly the slots of the block", 1, 63, 63},
                      CountCase{"a count beyond the block is cut to its slots", 1, 30000, 63},
                      CountCase{"a record longer than the block: not entered", 127, 5, 0}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(ReadPastTheData, EachRecordAsksTheHostOnceAndReadsAsAllOnes) {
    // One block of 1 KB whose header claims 16 MB: every slot of its five
    // records lies far past the end of the file.
    RawDatabase raw;
    raw.setHeaderIds(kDataBlockId, kFieldBlockId, kMissingWidthBlockId);
    raw.addFieldBlock(kFieldBlockId, {field("i", 18), field("j", 18)});
    const uint32_t block = raw.addBlock(0, kDataBlockId, 14);
    rfxtest::put_u16(raw.bytes(), block + kDataCountOffset, 5);
    rfxtest::put_u16(raw.bytes(), block + kDataNextIdOffset, 0);

    rfxtest::Document doc(raw.bytes());
    doc.open();
    doc.section();
    doc.block().clearLog();
    doc.readToEnd();
    const auto rows = doc.recorder().textRows();
    ASSERT_EQ(rows.size(), 5u);
    for (const auto &row : rows) {
        EXPECT_EQ(row, (std::vector<std::string>{"-1", "-1"}));
    }
    EXPECT_EQ(doc.block().count(BlockOp::Read), 5) << doc.block().describeLog();
}

// A memo block standing `fillers` block headers after the offset id x 512
// where its lookup starts.
std::vector<uint8_t> memo_behind_fillers(int fillers) {
    RawDatabase raw;
    raw.setHeaderIds(kDataBlockId, kFieldBlockId, kMissingWidthBlockId);
    raw.addFieldBlock(kFieldBlockId, {field("memo", 33)});
    const uint32_t data = raw.addDataBlock(0, kDataBlockId, 1, 0);
    const auto memoId = static_cast<uint16_t>(raw.size() / 512);
    for (int i = 0; i < fillers; ++i) {
        raw.addBlock(0, static_cast<uint16_t>(1000 + i));
    }
    raw.addMemoBlock(memoId, "found");
    const uint32_t recordLength = 8 + 14;
    rfxtest::put_u16(raw.bytes(), data + 1024 - recordLength + 8, memoId);
    return raw.bytes();
}

struct MemoCase {
    int fillers;
    bool found;
};

class MemoLookup : public ::testing::TestWithParam<MemoCase> {};

TEST_P(MemoLookup, ReadsAtMostSixteenBlockHeaders) {
    const MemoCase c = GetParam();
    rfxtest::Document doc(memo_behind_fillers(c.fillers));
    doc.run();
    EXPECT_TRUE(doc.recorder().sawEndOfData());
    // A memo not found within the bound still sends its one, empty, piece.
    EXPECT_EQ(doc.recorder().textRows(),
              (std::vector<std::vector<std::string>>{{c.found ? "found" : ""}}))
        << c.fillers << " fillers";
}

INSTANTIATE_TEST_SUITE_P(Bounds, MemoLookup,
                         ::testing::Values(MemoCase{0, true}, MemoCase{15, true},
                                           MemoCase{16, false}, MemoCase{200, false}),
                         [](const auto &info) {
                             return std::to_string(info.param.fillers) + "Fillers";
                         });

}  // namespace
