// The cells of a record as the host receives them: numbers, dates and
// integers with their empty patterns, texts and memos in pieces, and the
// fields around them decoding from the right bytes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "case_name.h"
#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::FieldSpec;
using rfxtest::OutputCall;
using rfxtest::RawDatabase;
using rfxtest::Record;
using rfxtest::TableSpec;
using rfxtest::Value;

// Reads one record of `fields` holding `values` and returns every cell call
// (data and text) the host received for it.
std::vector<OutputCall> cell_calls(const std::vector<uint8_t> &types, const Record &values,
                                   const rfxtest::Layout &layout = {}) {
    TableSpec table;
    for (uint8_t t : types) table.fields.push_back(FieldSpec{"f", t, 10, 0, 0, 0, 0});
    rfxtest::Document doc(rfxtest::build_database(table, {values}, layout));
    doc.run();
    std::vector<OutputCall> out;
    for (const OutputCall &call : doc.recorder().calls()) {
        if (call.id == SO_DATA_CELL || call.id == SO_TEXT_CELL || call.id == SO_TEXT_CELL_MORE) {
            out.push_back(call);
        }
    }
    return out;
}

// A text piece as (routine, count, more, characters).
struct Piece {
    int id;
    VwWord count, more;
    std::string chars;
    bool operator==(const Piece &o) const {
        return id == o.id && count == o.count && more == o.more && chars == o.chars;
    }
};

std::ostream &operator<<(std::ostream &os, const Piece &p) {
    return os << "{" << p.id << ", " << p.count << ", " << p.more << ", \"" << p.chars << "\"}";
}

std::vector<Piece> pieces(const std::vector<OutputCall> &calls) {
    std::vector<Piece> out;
    for (const OutputCall &c : calls) out.push_back({c.id, c.count, c.more, c.chars});
    return out;
}

std::string chars(size_t n, char first = 'a') {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

struct NumberCase {
    std::array<uint8_t, 8> bits;
    bool empty;
};

class NumericCell : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumericCell, EmptyOnlyForTheSignAndExponentPattern) {
    const NumberCase c = GetParam();
    // A date after the number reads the two bytes right after its eight.
    const auto calls =
        cell_calls({rfxtest::kTypeNumeric, rfxtest::kTypeDate},
                   {Value::raw(std::string(c.bits.begin(), c.bits.end())), Value::date(4242)});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].null, c.empty);
    if (!c.empty) {
        EXPECT_EQ(calls[0].valueSize, 8);
        EXPECT_EQ(std::vector<uint8_t>(calls[0].value.begin(), calls[0].value.end()),
                  std::vector<uint8_t>(c.bits.begin(), c.bits.end()));
    }
    EXPECT_EQ(calls[1].uint32(), 4242u);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, NumericCell,
    ::testing::Values(NumberCase{{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, false},
                      NumberCase{{0, 0, 0, 0, 0, 0, 0xF0, 0x7F}, true},
                      NumberCase{{0, 0, 0, 0, 0, 0, 0xF8, 0x7F}, true},
                      NumberCase{{1, 0, 0, 0, 0, 0, 0xF0, 0x7F}, true},
                      NumberCase{{0, 0, 0, 0, 0, 0, 0xF0, 0xFF}, false},
                      NumberCase{{0, 0, 0, 0, 0, 0, 0xE0, 0x7F}, false},
                      NumberCase{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}, false}),
    [](const auto &info) {
        return std::string(info.param.empty ? "Empty" : "Present") + "_" +
               rfxtest::hex_name(info.param.bits.data(), info.param.bits.size());
    });

struct ShortCase {
    uint8_t type;
    uint8_t lo, hi;
    bool empty;
    int64_t value;
};

class ShortCell : public ::testing::TestWithParam<ShortCase> {};

std::string short_case_name(const ShortCase &c) {
    const uint8_t bytes[] = {c.lo, c.hi};
    return std::string(c.type == rfxtest::kTypeDate ? "Date_" : "Integer_") +
           rfxtest::hex_name(bytes, sizeof bytes);
}

TEST_P(ShortCell, DatesWidenWithZerosIntegersWithTheirSign) {
    const ShortCase c = GetParam();
    const auto calls =
        cell_calls({c.type, rfxtest::kTypeInteger},
                   {Value::raw(std::string{static_cast<char>(c.lo), static_cast<char>(c.hi)}),
                    Value::integer(-7)});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].null, c.empty);
    if (!c.empty) {
        EXPECT_EQ(calls[0].valueSize, 4);
        EXPECT_EQ(
            c.type == rfxtest::kTypeDate ? int64_t{calls[0].uint32()} : int64_t{calls[0].int32()},
            c.value);
    }
    EXPECT_EQ(calls[1].int32(), -7);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ShortCell,
    ::testing::Values(ShortCase{3, 0x00, 0x00, true, 0}, ShortCase{3, 0x01, 0x00, false, 1},
                      ShortCase{3, 0xFF, 0xFF, false, 65535}, ShortCase{18, 0x00, 0x80, true, 0},
                      ShortCase{18, 0x01, 0x80, false, -32767},
                      ShortCase{18, 0xFF, 0xFF, false, -1}, ShortCase{18, 0xFF, 0x7F, false, 32767},
                      ShortCase{18, 0x00, 0x00, false, 0}),
    [](const auto &info) { return short_case_name(info.param); });

TEST(TextCell, LengthsUpTo128AreOnePieceLongerOnesTwo) {
    const std::string t255 = chars(255);
    const auto calls = cell_calls(
        {1, 1, 1, 1, 1}, {Value::text(""), Value::text(chars(128)), Value::text(chars(129)),
                          Value::text(t255), Value::text("ends\x1f")});
    const std::vector<Piece> expected = {
        {SO_TEXT_CELL, 0, 0, ""},
        {SO_TEXT_CELL, 128, 0, chars(128)},
        {SO_TEXT_CELL, 128, 1, chars(128)},
        {SO_TEXT_CELL_MORE, 1, 0, chars(129).substr(128)},
        {SO_TEXT_CELL, 128, 1, t255.substr(0, 128)},
        {SO_TEXT_CELL_MORE, 127, 0, t255.substr(128)},
        {SO_TEXT_CELL, 5, 0, "ends\x1f"},  // a last byte below 32 is sent
    };
    EXPECT_EQ(pieces(calls), expected);
}

// Offsets 0 and 1 mean an empty text and are not read as offsets into the
// block. The block's bytes there would read as a text: byte 0, which the
// reader does not use, is 0x47, and byte 1 is the size exponent 3 of an 8 KB
// block, so a decoder that read a length at either offset would send
// characters, and would leave the reader elsewhere than after the record.
TEST(TextCell, OffsetsZeroAndOneAreEmptyTextsWithoutAFileRead) {
    TableSpec table;
    table.fields = {{"a", 1, 10, 0, 0, 0, 0}, {"b", 1, 10, 0, 0, 0, 0}, {"i", 18, 10, 0, 0, 0, 0}};
    const std::vector<Record> records = {
        {Value::raw(std::string("\0\0", 2)), Value::raw(std::string("\1\0", 2)), Value::integer(5)},
        {Value::text("x"), Value::text("y"), Value::integer(6)}};
    rfxtest::Layout layout;
    layout.dataBlockExponent = 3;
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, records, layout, &map);
    rfxtest::put_u8(file, map.dataBlocks.at(0).offset, 0x47);
    ASSERT_EQ(file[map.dataBlocks.at(0).offset + 1], 3);

    rfxtest::Document doc(file);
    doc.recorder().stopAfterRecord(1);
    doc.open();
    doc.read();
    const std::vector<OutputCall> texts = doc.recorder().calls(SO_TEXT_CELL);
    ASSERT_EQ(texts.size(), 2u);
    for (const OutputCall &text : texts) {
        EXPECT_EQ(text.count, 0);
        EXPECT_EQ(text.more, 0);
        EXPECT_FALSE(text.charsNull);
    }
    EXPECT_EQ(doc.recorder().textRows(), (std::vector<std::vector<std::string>>{{"", "", "5"}}));
    // The record's bytes were the last the reader took.
    EXPECT_EQ(VwCharTell(doc.charHandle()),
              map.slotOffset(0, 1) + rfxtest::kRecordHeaderSize + map.recordLength);
}

// Every piece of a text read from the file, and every inline memo, has a NUL
// right after its characters. Longer texts come first, so that a piece sent
// without its NUL would show what an earlier piece left in the buffer.
TEST(TextPieces, ThoseReadFromTheFileAndInlineMemosEndInANul) {
    const auto calls = cell_calls(
        {1, 1, 1, 1, 33, 33, 33},
        {Value::text(chars(255, 'A')), Value::text(chars(200)), Value::text("five5"),
         Value::text(""), Value::memo("elevenchars"), Value::memo("ab"), Value::memo("")});
    ASSERT_EQ(calls.size(), 9u);  // the texts of 255 and 200 come in two pieces each
    for (const OutputCall &call : calls) {
        EXPECT_EQ(call.after, 0) << call.describe();
    }
}

TEST(TextCell, OffsetsOf32768AndMoreLieThatFarIntoTheBlock) {
    TableSpec table;
    table.fields = {{"t", 1, 10, 0, 0, 0, 0}};
    std::vector<Record> records;
    for (int i = 0; i < 220; ++i) records.push_back({Value::text(chars(250, 'a' + i % 20))});
    rfxtest::Layout layout;
    layout.dataBlockExponent = 6;  // one 64 KB block: the later texts stand past 32768
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, records, layout, &map));
    ASSERT_EQ(map.dataBlocks.size(), 1u);
    doc.run();
    EXPECT_EQ(doc.recorder().textRows(), rfxtest::expected_text_rows(table, records));
}

TEST(MemoCell, InlineMemosUpToElevenCharacters) {
    const auto calls = cell_calls({33, 33, 33, 33},
                                  {Value::memo("ABC"), Value::memo("elevenchars"), Value::memo(""),
                                   Value::raw(std::string("\1\0\x55"
                                                          "AB\0CD\0\0\0\0\0\0\0",
                                                          14))});
    EXPECT_EQ(pieces(calls), (std::vector<Piece>{{SO_TEXT_CELL, 3, 0, "ABC"},
                                                 {SO_TEXT_CELL, 11, 0, "elevenchars"},
                                                 {SO_TEXT_CELL, 0, 0, ""},
                                                 {SO_TEXT_CELL, 2, 0, "AB"}}));
}

struct MemoCase {
    const char *what;
    std::string memo;
    std::vector<Piece> expected;
};

class BlockMemo : public ::testing::TestWithParam<MemoCase> {};

// A block memo between two integers: its pieces, and the integer after it
// reads the 2 bytes right after the memo's 14.
TEST_P(BlockMemo, ComesInPiecesOf128WithOnlyTheLastCharacterRule) {
    const MemoCase c = GetParam();
    const auto calls = cell_calls(
        {18, 33, 18},
        {Value::integer(1), Value::memo(c.memo, rfxtest::MemoForm::Block), Value::integer(2)});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(pieces({calls.begin() + 1, calls.end() - 1}), c.expected) << c.what;
    EXPECT_EQ(calls.back().int32(), 2);
}

const std::string k300 = chars(300);
const std::string k130lf = chars(127) + "\n" + "xy";
const std::string k256 = chars(256);

INSTANTIATE_TEST_SUITE_P(
    Lengths, BlockMemo,
    ::testing::Values(
        MemoCase{"300 characters",
                 k300,
                 {{SO_TEXT_CELL, 128, 1, k300.substr(0, 128)},
                  {SO_TEXT_CELL_MORE, 128, 1, k300.substr(128, 128)},
                  {SO_TEXT_CELL_MORE, 44, 0, k300.substr(256)}}},
        MemoCase{"256 characters",
                 k256,
                 {{SO_TEXT_CELL, 128, 1, k256.substr(0, 128)},
                  {SO_TEXT_CELL_MORE, 128, 0, k256.substr(128)}}},
        MemoCase{"128 characters", chars(128), {{SO_TEXT_CELL, 128, 0, chars(128)}}},
        MemoCase{"no characters", "", {{SO_TEXT_CELL, 0, 0, ""}}},
        MemoCase{"CR LF at the end", "abc\r\n", {{SO_TEXT_CELL, 4, 0, "abc\r"}}},
        MemoCase{"a line feed ending the first piece of 130",
                 k130lf,
                 {{SO_TEXT_CELL, 128, 1, k130lf.substr(0, 128)}, {SO_TEXT_CELL_MORE, 2, 0, "xy"}}},
        MemoCase{"a last byte of 0xE9", "caf\xE9", {{SO_TEXT_CELL, 4, 0, "caf\xE9"}}},
        MemoCase{"a short memo stored in a block", "tab\t", {{SO_TEXT_CELL, 3, 0, "tab"}}}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

// How the memo block of the first field goes missing.
enum class MissingMemo {
    PastTheEndOfTheFile,  // the lookup starts beyond the last byte
    BrokenHeader,         // the block is there, but its size exponent is above 14
};

class MissingMemoBlock : public ::testing::TestWithParam<MissingMemo> {};

// A record of memo, text, number, memo, text whose first memo's block is not
// found: the host still gets one cell per field, in field order, so a host
// that maps cells to columns in call order puts every text where it belongs.
TEST_P(MissingMemoBlock, SendsOneEmptyPieceAndEveryLaterCellKeepsItsColumn) {
    TableSpec table;
    table.fields = {{"m", 33, 10, 0, 0, 0, 0},
                    {"t", 1, 10, 0, 0, 0, 0},
                    {"n", 2, 10, 0, 0, 0, 0},
                    {"m2", 33, 10, 0, 0, 0, 0},
                    {"t2", 1, 10, 0, 0, 0, 0}};
    const Record record = {
        Value::raw(std::string(14, '\x5A')), Value::text("first text"), Value::number(2.5),
        Value::memo("the second memo", rfxtest::MemoForm::Block), Value::text("second text")};
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, {record}, {}, &map);
    uint16_t missingId = 60000;  // x 512 lies 30 MB in, far past the end
    if (GetParam() == MissingMemo::BrokenHeader) {
        const auto offset = static_cast<uint32_t>(file.size());
        missingId = static_cast<uint16_t>(offset / 512);
        file.resize(offset + 1024);
        rfxtest::put_u8(file, offset + 1, 15);
        rfxtest::put_u16(file, offset + 2, missingId);
        rfxtest::put_u16(file, offset + 6, 5);  // a length that must not be read
    }
    rfxtest::put_u16(file, map.slotOffset(0, 1) + rfxtest::kRecordHeaderSize, missingId);

    rfxtest::Document doc(file);
    doc.run();
    const std::vector<int> expectedIds = {SO_TEXT_CELL, SO_TEXT_CELL, SO_DATA_CELL, SO_TEXT_CELL,
                                          SO_TEXT_CELL, SO_BREAK,     SO_BREAK};
    std::vector<int> ids;
    for (int id : doc.recorder().ids()) {
        if (id == SO_TEXT_CELL || id == SO_TEXT_CELL_MORE || id == SO_DATA_CELL || id == SO_BREAK) {
            ids.push_back(id);
        }
    }
    ASSERT_EQ(ids, expectedIds);
    const std::vector<OutputCall> texts = doc.recorder().calls(SO_TEXT_CELL);
    ASSERT_EQ(texts.size(), 4u);
    // The empty piece of the missing memo: count 0, last piece, a real buffer.
    EXPECT_EQ(texts[0].count, 0);
    EXPECT_EQ(texts[0].more, 0);
    EXPECT_FALSE(texts[0].charsNull);
    EXPECT_EQ(texts[0].user2, doc.recorder().user2());
    EXPECT_EQ(doc.recorder().textRows(),
              (std::vector<std::vector<std::string>>{
                  {"", "first text", "2.5", "the second memo", "second text"}}));
}

INSTANTIATE_TEST_SUITE_P(Routes, MissingMemoBlock,
                         ::testing::Values(MissingMemo::PastTheEndOfTheFile,
                                           MissingMemo::BrokenHeader),
                         [](const auto &info) {
                             return info.param == MissingMemo::PastTheEndOfTheFile
                                        ? std::string("PastTheEndOfTheFile")
                                        : std::string("BrokenHeader");
                         });

class NegativeMemoLength : public ::testing::TestWithParam<uint16_t> {};

// A memo length of 32768 or more is negative as a signed 16-bit number: the
// memo is one empty piece, although its block holds 300 characters that an
// unsigned length would send, and the integer after it still reads right.
TEST_P(NegativeMemoLength, SendsOneEmptyPiece) {
    TableSpec table;
    table.fields = {
        {"i", 18, 10, 0, 0, 0, 0}, {"m", 33, 10, 0, 0, 0, 0}, {"j", 18, 10, 0, 0, 0, 0}};
    const Record record = {Value::integer(1), Value::memo(chars(300), rfxtest::MemoForm::Block),
                           Value::integer(2)};
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, {record}, {}, &map);
    ASSERT_EQ(map.memoBlocks.size(), 1u);
    rfxtest::put_u16(file, map.memoBlocks[0].offset + 6, GetParam());
    rfxtest::Document doc(file);
    doc.run();
    const std::vector<OutputCall> texts = doc.recorder().calls(SO_TEXT_CELL);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].count, 0);
    EXPECT_EQ(texts[0].more, 0);
    EXPECT_FALSE(texts[0].charsNull);
    EXPECT_EQ(doc.recorder().count(SO_TEXT_CELL_MORE), 0);
    EXPECT_EQ(doc.recorder().textRows(), (std::vector<std::vector<std::string>>{{"1", "", "2"}}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, NegativeMemoLength,
                         ::testing::Values(uint16_t{0x8000}, uint16_t{0x8001}, uint16_t{0xC000},
                                           uint16_t{0xFFFF}),
                         [](const auto &info) { return "Length" + std::to_string(info.param); });

struct PastTheEndCase {
    const char *what;
    int length;  // the memo's length
    int kept;    // its characters that the file still holds
};

class MemoPastTheEnd : public ::testing::TestWithParam<PastTheEndCase> {};

// A memo block at the very end of a file cut short: the characters past the
// end read as 0xFF, and the reader reports the position after the whole
// memo, as one get-byte step per character would have moved it.
TEST_P(MemoPastTheEnd, ReadsAs0xFFAndThePositionMovesOnByEveryCharacter) {
    const PastTheEndCase c = GetParam();
    RawDatabase raw;
    raw.setHeaderIds(7, 3, 5);
    raw.addFieldBlock(3, {FieldSpec{"m", 33, 10, 0, 0, 0, 0}, FieldSpec{"i", 18, 10, 0, 0, 0, 0}});
    const uint32_t data = raw.addDataBlock(0, 7, 2, 0);
    const std::string memo = chars(static_cast<size_t>(c.length), 'A');
    const auto memoId = static_cast<uint16_t>(raw.size() / 512);
    const uint32_t memoAt = raw.addMemoBlock(memoId, memo);
    const uint32_t recordLength = 8 + 14 + 2;
    for (uint32_t number = 1; number <= 2; ++number) {
        const uint32_t cell = data + 1024 - number * recordLength + 8;
        rfxtest::put_u16(raw.bytes(), cell, number == 1 ? memoId : 1);  // the second: inline
        rfxtest::put_u16(raw.bytes(), cell + 14, static_cast<uint16_t>(40 + number));
    }
    std::vector<uint8_t> file = raw.bytes();
    const uint32_t charsAt = memoAt + rfxtest::kMemoHeaderSize;
    file.resize(charsAt + static_cast<uint32_t>(c.kept));

    rfxtest::Document doc(file);
    doc.recorder().stopAfterRecord(1);
    doc.open();
    doc.read();
    std::string expected = memo.substr(0, static_cast<size_t>(c.kept));
    expected.append(static_cast<size_t>(c.length - c.kept), '\xFF');
    EXPECT_EQ(doc.recorder().textRows(), (std::vector<std::vector<std::string>>{{expected, "41"}}));
    EXPECT_EQ(VwCharTell(doc.charHandle()), charsAt + static_cast<uint32_t>(c.length));
    doc.rtns().streamTell()(doc.charHandle(), doc.proc());
    EXPECT_EQ(doc.proc()->save.streamPosition, charsAt + static_cast<uint32_t>(c.length));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoPastTheEnd,
    ::testing::Values(PastTheEndCase{"the file ends right after the memo", 300, 300},
                      PastTheEndCase{"the file ends within the first piece", 300, 20},
                      PastTheEndCase{"the file ends where the characters begin", 128, 0},
                      PastTheEndCase{"the file ends one before the second piece", 129, 127},
                      PastTheEndCase{"the whole longest memo past the end", 32767, 0}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(MemoCell, MemoIdsOf32768AndMoreStartTheirScanThatFarIn) {
    // After a 16 MB filler block, the memo block's offset / 512 is above 32767.
    rfxtest::RawDatabase raw;
    raw.setHeaderIds(9, 3, 5);
    raw.addFieldBlock(3, {FieldSpec{"m", 33, 10, 0, 0, 0, 0}});
    const uint32_t data = raw.addDataBlock(0, 9, 1, 0);
    raw.addBlock(14, 11);
    const auto id = static_cast<uint16_t>(raw.size() / 512);
    ASSERT_GE(id, 32768);
    raw.addMemoBlock(id, "far away\n");
    rfxtest::put_u16(raw.bytes(), data + 1024 - 22 + 8, id);
    rfxtest::Document doc(raw.bytes());
    doc.run();
    EXPECT_EQ(doc.recorder().textRows(), (std::vector<std::vector<std::string>>{{"far away"}}));
}

TEST(Cells, EmptyAndUnknownTypesSendEmptyCellsAndKeepTheirBytes) {
    // Type 0 takes no bytes; type 7 takes 2 that the next field must skip.
    const auto calls =
        cell_calls({1, 0, 1, 7, 18, 0x55, 2},
                   {Value::text("one"), Value::empty(), Value::text("two"), Value::raw("\x34\x12"),
                    Value::integer(-2), Value::raw("zz"), Value::number(2.5)});
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].chars, "one");
    EXPECT_TRUE(calls[1].null);
    EXPECT_EQ(calls[2].chars, "two");
    EXPECT_TRUE(calls[3].null);
    EXPECT_EQ(calls[4].int32(), -2);
    EXPECT_TRUE(calls[5].null);
    EXPECT_EQ(calls[6].number(), 2.5);
}

}  // namespace
