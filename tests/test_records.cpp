// The record loop: records of several chained blocks with their break
// positions, stopping after any record and resuming, saving and restoring
// the position, and reading one record directly by its position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::Record;
using rfxtest::Value;
using Rows = std::vector<std::vector<std::string>>;

// A database of one text and one integer field whose records are numbered
// 0 to n-1, split into blocks of `counts` records, chained in reverse file
// order.
std::vector<uint8_t> numbered_database(const std::vector<int> &counts) {
    rfxtest::TableSpec table;
    table.fields = {{"t", rfxtest::kTypeText, 5, 0, 0, 0, 0},
                    {"i", rfxtest::kTypeInteger, 5, 0, 0, 0, 0}};
    std::vector<Record> records;
    int n = 0;
    for (int c : counts) n += c;
    for (int i = 0; i < n; ++i) {
        records.push_back(
            {Value::text("r" + std::to_string(i)), Value::integer(static_cast<int16_t>(i))});
    }
    rfxtest::Layout layout;
    layout.blockRecordCounts = counts;
    layout.chainOrder = rfxtest::ChainOrder::Reversed;
    return rfxtest::build_database(table, records, layout);
}

Rows numbered_rows(int from, int to) {
    Rows rows;
    for (int i = from; i < to; ++i) rows.push_back({"r" + std::to_string(i), std::to_string(i)});
    return rows;
}

TEST(RecordLoop, BreaksCarryBlockIndexAndRecordsBeforeInBlock) {
    rfxtest::Document doc(numbered_database({3, 2}));
    doc.open();
    doc.section();
    EXPECT_EQ(doc.read(), 0);
    const auto &r = doc.recorder();
    EXPECT_EQ(r.textRows(), numbered_rows(0, 5));
    EXPECT_EQ(r.breakPositions(), (std::vector<VwWord>{0, 65536, 131072, 1, 65537}));
    EXPECT_TRUE(r.sawEndOfData());
    EXPECT_EQ(r.calls().back().id, SO_BREAK);
    EXPECT_EQ(r.calls().back().kind, SO_BREAK_END_OF_DATA);
    EXPECT_EQ(r.calls().back().position, 0);
    EXPECT_EQ(doc.proc()->save.cursor, 2u);
    EXPECT_EQ(doc.proc()->save.recordsRead, 5);
    EXPECT_EQ(doc.proc()->inRead, 0);
}

TEST(RecordLoop, OneBlockOfThree) {
    rfxtest::Document doc(numbered_database({3}));
    doc.run();
    EXPECT_EQ(doc.recorder().breakPositions(), (std::vector<VwWord>{0, 65536, 131072}));
    EXPECT_EQ(doc.proc()->save.cursor, 1u);
    EXPECT_EQ(doc.proc()->save.recordsRead, 3);
}

TEST(RecordLoop, StopAfterAnyRecordAndResumeWithTheNext) {
    for (int k = 1; k <= 6; ++k) {
        rfxtest::Document doc(numbered_database({2, 3, 1}));
        doc.recorder().stopAfterRecord(k);
        doc.open();
        doc.section();
        EXPECT_EQ(doc.read(), 0);
        EXPECT_EQ(doc.recorder().textRows(), numbered_rows(0, k)) << k;
        EXPECT_EQ(doc.recorder().sawEndOfData(), false) << k;
        doc.read();
        EXPECT_EQ(doc.recorder().textRows(), numbered_rows(0, 6)) << k;
        EXPECT_TRUE(doc.recorder().sawEndOfData()) << k;
        EXPECT_EQ(doc.recorder().breakPositions(),
                  (std::vector<VwWord>{0, 65536, 1, 65537, 131073, 2}))
            << k;
    }
}

TEST(RecordLoop, OnlyTheLow16BitsOfTheAnswerStop) {
    rfxtest::Document doc(numbered_database({4}));
    doc.recorder().answerBreaks([](VwWord kind, VwWord) { return kind == 5 ? 65536 : 0; });
    doc.open();
    doc.read();
    EXPECT_EQ(doc.recorder().textRows(), numbered_rows(0, 4));
    EXPECT_TRUE(doc.recorder().sawEndOfData());
}

TEST(RecordLoop, AfterTheEndEveryReadSendsOnlyTheEndOfData) {
    rfxtest::Document doc(numbered_database({2}));
    doc.recorder().stopAfterRecord(2);
    doc.open();
    doc.read();
    doc.recorder().clear();
    doc.read();
    doc.read();
    EXPECT_EQ(doc.recorder().ids(), (std::vector<int>{SO_BREAK, SO_BREAK}));
    EXPECT_EQ(doc.recorder().calls()[1].kind, SO_BREAK_END_OF_DATA);
}

TEST(SavedPosition, RestoreContinuesWithTheRecordAfterTheSavedOne) {
    for (int k = 1; k <= 5; ++k) {
        rfxtest::Document doc(numbered_database({3, 1, 2}));
        const auto &rtns = doc.rtns();
        doc.recorder().stopAfterRecord(k);
        doc.open();
        doc.section();
        doc.read();
        RfxSaveData saved{};
        rtns.streamTell()(doc.charHandle(), doc.proc());
        rtns.getData()(&saved, doc.proc());
        doc.readToEnd();
        doc.recorder().clear();

        rtns.setData()(&saved, doc.proc());
        rtns.streamSeek()(doc.charHandle(), doc.proc());
        doc.readToEnd();
        EXPECT_EQ(doc.recorder().textRows(), numbered_rows(k, 6)) << k;
        EXPECT_TRUE(doc.recorder().sawEndOfData()) << k;
    }
}

// Save data made by hand, as a host that kept a position badly would give
// back, in blocks of 3 and 2 records.
struct RestoreCase {
    const char *what;
    int16_t blockIndex;
    int16_t recordInBlock;  // records read so far in that block
    Rows rows;              // what the reads from there send before the end of data
};

class HandMadeRestore : public ::testing::TestWithParam<RestoreCase> {};

// VwSetData of a position, then VwStreamRead to the end: a position within
// the table reads on from the record after it; one that names no record of
// the table ends the data at once, with nothing read and no host call.
TEST_P(HandMadeRestore, ReadsOnFromARecordOfTheTableOrEndsTheData) {
    const RestoreCase c = GetParam();
    rfxtest::Document doc(numbered_database({3, 2}));
    doc.open();
    doc.section();
    RfxSaveData save{};
    save.blockIndex = c.blockIndex;
    save.recordInBlock = c.recordInBlock;
    doc.rtns().setData()(&save, doc.proc());
    doc.recorder().clear();
    doc.block().clearLog();
    doc.readToEnd(8);
    EXPECT_EQ(doc.recorder().textRows(), c.rows);
    ASSERT_FALSE(doc.recorder().calls().empty());
    EXPECT_EQ(doc.recorder().calls().back().kind, SO_BREAK_END_OF_DATA);
    EXPECT_EQ(doc.recorder().count(SO_BREAK), static_cast<long long>(c.rows.size()) + 1);
    if (c.rows.empty()) {
        EXPECT_TRUE(doc.block().log().empty()) << doc.block().describeLog();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, HandMadeRestore,
    ::testing::Values(RestoreCase{"the start of block 0", 0, 0, numbered_rows(0, 5)},
                      RestoreCase{"one record left in block 0", 0, 2, numbered_rows(2, 5)},
                      RestoreCase{"one record left in the last block", 1, 1, numbered_rows(4, 5)},
                      RestoreCase{"records read equal to the block's count", 0, 3, {}},
                      RestoreCase{"records read beyond the block's count", 1, 9, {}},
                      RestoreCase{"a negative count of records read", 0, -1, {}},
                      RestoreCase{"the most negative count of records read", 1, -32768, {}},
                      RestoreCase{"a block index equal to the block count", 2, 0, {}},
                      RestoreCase{"a block index beyond the block count", 98, 0, {}},
                      RestoreCase{"a negative block index", -1, 0, {}},
                      RestoreCase{"the most negative block index", -32768, 1, {}}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

// Direct reads of one record by position, outside the record loop.
struct DirectCase {
    const char *what;
    VwWord position;
    Rows rows;                   // what the read sends
    std::vector<VwWord> handed;  // the break position it hands on
    uint32_t cursorAfter;
};

class DirectRead : public ::testing::TestWithParam<DirectCase> {};

// A position that names no record reads nothing, sends nothing and changes
// nothing: neither the save data nor the reader, and the host hears no call.
TEST_P(DirectRead, ReadsTheRecordItsPositionNames) {
    const DirectCase c = GetParam();
    rfxtest::Document doc(numbered_database({3, 2}));
    doc.open();
    const RfxSaveData before = doc.proc()->save;
    const uint32_t tellBefore = VwCharTell(doc.charHandle());
    doc.block().clearLog();
    doc.rtns().streamReadRecord()(doc.charHandle(), c.position, doc.proc());
    EXPECT_EQ(doc.recorder().textRows(), c.rows);
    EXPECT_EQ(doc.recorder().breakPositions(), c.handed);
    if (c.rows.empty()) {
        EXPECT_TRUE(doc.recorder().calls().empty());
        EXPECT_EQ(std::memcmp(&doc.proc()->save, &before, sizeof before), 0);
        EXPECT_EQ(VwCharTell(doc.charHandle()), tellBefore);
        EXPECT_TRUE(doc.block().log().empty()) << doc.block().describeLog();
    } else {
        EXPECT_EQ(doc.proc()->save.cursor, c.cursorAfter);
        EXPECT_EQ(doc.proc()->save.recordsRead, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DirectRead,
    ::testing::Values(
        DirectCase{"the first record", 0, numbered_rows(0, 1), {0}, 65536},
        DirectCase{"the third record of block 0", 131072, numbered_rows(2, 3), {131072}, 1},
        DirectCase{"the last record of the last block", 65537, numbered_rows(4, 5), {65537}, 2},
        DirectCase{"past the records of block 0", 3 * 65536, {}, {}, 0},
        DirectCase{"far past the records of block 1", 200 * 65536 + 1, {}, {}, 0},
        DirectCase{"a negative record number", static_cast<VwWord>(0xFFFF0000u), {}, {}, 0},
        DirectCase{"a block index equal to the block count", 2, {}, {}, 0},
        DirectCase{"a block index past the chain", 7, {}, {}, 0},
        DirectCase{"a negative block index", 0xFFFF, {}, {}, 0},
        DirectCase{"a whole position of -1", -1, {}, {}, 0}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(DirectRead, ABreakPositionReadsThatRecordAgainASavedCursorTheNext) {
    rfxtest::Document doc(numbered_database({3, 2}));
    doc.recorder().stopAfterRecord(2);
    doc.open();
    doc.read();  // records 0 and 1; the second break handed on 65536
    const VwWord handed = doc.recorder().breakPositions().back();
    const uint32_t cursor = doc.proc()->save.cursor;
    doc.recorder().clear();
    doc.rtns().streamReadRecord()(doc.charHandle(), handed, doc.proc());
    doc.rtns().streamReadRecord()(doc.charHandle(), cursor, doc.proc());
    Rows expected = numbered_rows(1, 3);
    EXPECT_EQ(doc.recorder().textRows(), expected);
}

}  // namespace
