// Opening a database: the field table and record length, definition entries
// across page limits and in blocks of more than 1 KB, the column widths, the
// data block chain, and the bounded ends of files beyond the data model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::FieldSpec;
using rfxtest::Record;
using rfxtest::TableSpec;
using rfxtest::Value;

// Passed as the record list by tests that check only what the open takes from the definition,
// width and header data.
const std::vector<Record> kNoRecords;

// Name and type are enough for most tests. The padding lengthens the entry, which lets a test
// choose the offset at which the next entry starts.
FieldSpec field(std::string name, uint8_t type, uint8_t width = 10, uint8_t formatCode = 0,
                uint8_t formatOption = 0, uint8_t alignCode = 0, uint16_t padding = 0) {
    return FieldSpec{std::move(name), type, width, formatCode, formatOption, alignCode, padding};
}

// Each record holds its own index in all of its columns, so a row that was read tells which record
// it came from: integer_records(6, 1) gives one-column records 0 to 5.
std::vector<Record> integer_records(int count, size_t fields) {
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        // The two arguments reach the count-and-value constructor of Record, which makes `fields`
        // copies of one value.
        records.emplace_back(fields, Value::integer(static_cast<int16_t>(i)));
    }
    return records;
}

void expect_field(const RfxFieldEntry &entry, const FieldSpec &spec, int width) {
    EXPECT_EQ(entry.type, spec.type);
    EXPECT_EQ(entry.width, width);
    EXPECT_EQ(entry.formatCode, spec.formatCode);
    EXPECT_EQ(entry.formatOption, spec.formatOption);
    EXPECT_EQ(entry.alignCode, spec.alignCode);
}

// The count is asserted before the loop, so a short table ends the helper instead of comparing
// entries that were not filled. An ASSERT returns from this function only; the calling test goes
// on to its next line.
void expect_field_table(RfxProc *proc, const TableSpec &table) {
    ASSERT_EQ(proc->fieldCount, static_cast<int>(table.fields.size()));
    for (size_t i = 0; i < table.fields.size(); ++i) {
        SCOPED_TRACE("field " + std::to_string(i));
        expect_field(proc->fields[i], table.fields[i], table.fields[i].width);
    }
}

TEST(Open, FillsOpenInfoAndKeepsTheHostsBindings) {
    TableSpec table;
    table.fields = {field("A", rfxtest::kTypeText)};
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    // Taken before the open so that the later comparison shows whether the open replaced the
    // host's routine. Routine ids count from 1 and the array from 0, hence the minus one.
    const VwRoutine breakBefore = doc.proc()->soRoutines.routines[SO_BREAK - 1];

    EXPECT_EQ(doc.open(), 0);

    EXPECT_EQ(doc.openInfo().fileFormat, 122);
    EXPECT_EQ(doc.openInfo().count, 1);
    EXPECT_STREQ(doc.openInfo().formatName, "Reflex 2.0 Database");
    EXPECT_EQ(doc.proc()->soRoutines.routines[SO_BREAK - 1], breakBefore);
    EXPECT_EQ(doc.proc()->user1, doc.recorder().user1());
    EXPECT_EQ(doc.proc()->user2, doc.recorder().user2());
}

// The expected 38 is 8 bytes that every record has, then text 2, numeric 8, date 2, integer 2 and
// memo 14, which makes 36. Types 0 and 7 together add the last 2. Display bytes differ from field
// to field, so a value taken from the wrong entry shows.
TEST(Open, FieldTableAndRecordLengthCoverEveryTypeCode) {
    TableSpec table;
    table.fields = {field("e", 0, 1, 1, 2, 3),   field("t", 1, 30, 0, 0, 2),
                    field("n", 2, 12, 35, 2, 1), field("d", 3, 10, 50, 7, 0),
                    field("i", 18, 6, 0, 0, 3),  field("m", 33, 40, 0, 0, 4),
                    field("x", 7, 5, 9, 9, 9)};
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    expect_field_table(doc.proc(), table);
    EXPECT_EQ(doc.proc()->recordLength, 38);
}

// With no fields only the fixed 8 bytes at the front of a record are left.
TEST(Open, NoFieldsGiveRecordLength8) {
    rfxtest::Document doc(rfxtest::build_database(TableSpec{}, kNoRecords));
    doc.open();
    EXPECT_EQ(doc.proc()->fieldCount, 0);
    EXPECT_EQ(doc.proc()->recordLength, 8);
}

// Where the second definition entry starts, relative to the first page
// limit, and the name length that puts one of the page rules to work there.
struct CrossingCase {
    const char *what;
    int startBeforeLimit;  // the second entry starts this many bytes before the limit
    size_t nameLength;
};

class DefinitionCrossing : public ::testing::TestWithParam<CrossingCase> {};

// A first field padded so that the second entry lands where the case wants
// it, then the entry itself, then three more fields that must all be found.
TEST_P(DefinitionCrossing, EveryFieldAfterTheLimitIsReadWhereTheFileHasIt) {
    const CrossingCase c = GetParam();
    // Both this target and the padding below count from the block start. The first entry begins at
    // byte 19 and takes 16 bytes plus its 5-byte name, so padding of target - 40 puts the second
    // entry on the target. For a start 15 bytes before the limit, target is 1009, padding is 969,
    // and 19 + 21 + 969 is 1009 again.
    const uint32_t target = 1024 - c.startBeforeLimit;  // from the block start
    TableSpec table;
    table.fields = {
        field("first", rfxtest::kTypeNumeric, 11, 34, 5, 2,
              static_cast<uint16_t>(target - 19 - (5 + 16))),
        field(std::string(c.nameLength, 'N'), rfxtest::kTypeDate, 12, 49, 3, 3),
        field("third", rfxtest::kTypeInteger, 13, 1, 2, 1),
        field("fourth", rfxtest::kTypeText, 14, 4, 5, 2),
        field("fifth", rfxtest::kTypeMemo, 15, 6, 7, 3),
    };
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords, {}, &map));
    // Checks the arithmetic above against what the writer really laid out. If the entry landed
    // elsewhere, the case would pass without a crossing ever being tried.
    ASSERT_EQ(map.fieldEntryOffsets[1], map.fieldBlockStart + target) << c.what;

    doc.open();

    expect_field_table(doc.proc(), table);
    // The fixed 8 bytes, then numeric 8, date 2, integer 2, text 2 and memo 14, in table order.
    EXPECT_EQ(doc.proc()->recordLength, 8 + 8 + 2 + 2 + 2 + 14);
}

// The name begins 5 bytes into an entry, which gives the start values. Starting 15 before the
// limit leaves 10 name bytes ahead of it, 6 leaves one, and 25 fits the whole 20-byte name. Larger
// starts move the limit into the bytes behind the name. A change to the entry layout needs new
// numbers here.
INSTANTIATE_TEST_SUITE_P(PageRules, DefinitionCrossing,
                         ::testing::Values(CrossingCase{"name crosses after its 10th byte", 15, 20},
                                           CrossingCase{"name crosses after its 1st byte", 6, 20},
                                           CrossingCase{"name ends exactly at the limit", 25, 20},
                                           CrossingCase{"type code one past the limit", 26, 20},
                                           CrossingCase{"type code at the limit", 27, 20},
                                           CrossingCase{"display bytes across the limit", 30, 20},
                                           CrossingCase{"entry starts exactly at the limit", 0, 20},
                                           CrossingCase{"first entry ends exactly at the limit", 0,
                                                        0}),
                         [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(Open, ManyFieldsInABlockOfSeveralPagesAreAllRead) {
    // 200 fields with names of 1 to 60 bytes fill about 9 KB: every kind of
    // crossing occurs somewhere, and entries lie on pages after the first.
    TableSpec table;
    static const uint8_t types[] = {1, 2, 3, 18, 0};
    for (int i = 0; i < 200; ++i) {
        // The multiplier 7 shares no factor with 60, so the name lengths run through all of 1 to
        // 60 before repeating. Width and format bytes follow the index, so an entry read from a
        // wrong offset is unlikely to match.
        table.fields.push_back(field(std::string(static_cast<size_t>(1 + i * 7 % 60), 'a' + i % 26),
                                     types[i % 5], static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                     static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i % 5)));
    }
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords, {}, &map));
    // Guards the premise of the test: with a smaller block the entries would not spread over
    // enough pages.
    ASSERT_GE(map.fieldBlockExponent, 3);

    doc.open();

    expect_field_table(doc.proc(), table);
}

TEST(ColumnWidths, EntriesAfterOtherTagsSetTheWidthsTheyName) {
    TableSpec table;
    for (int i = 0; i < 5; ++i) table.fields.push_back(field("f" + std::to_string(i), 1, 10));
    // Each pair is a tag and its entry length. The search has to step over both entries by their
    // lengths to reach the widths.
    table.tagsBeforeWidths = {{5, 12}, {9, 30}};
    // Field 1 is named twice and ends at 8, not 7; field 3 gets 20. Fields 0, 2 and 4 are not
    // named and keep the 10 of their definition.
    table.columnWidths = {{3, 20}, {1, 7}, {1, 8}};  // the last entry for a field wins
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    const int expected[] = {10, 8, 10, 20, 10};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(doc.proc()->fields[i].width, expected[i]) << i;
}

// Every definition width is 1 and every entry sets at least 3, so a single entry lost or misread
// at a page change leaves a wrong width. The largest value, 242, still fits in its byte.
TEST(ColumnWidths, EntriesOnSeveralPagesFollowThePageJump) {
    TableSpec table;
    for (int i = 0; i < 240; ++i) {
        table.fields.push_back(field("f", 18, 1));
        table.columnWidths.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i + 3)});
    }
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    for (int i = 0; i < 240; ++i) EXPECT_EQ(doc.proc()->fields[i].width, i + 3) << i;
}

// Column-width blocks that change no width: the search ends first, or the
// lookup reports -1.
struct NoWidthCase {
    const char *what;
    std::vector<rfxtest::WidthTag> tagsBefore;
    bool blockIdFFFF;
};

class ColumnWidthsUnchanged : public ::testing::TestWithParam<NoWidthCase> {};

TEST_P(ColumnWidthsUnchanged, FieldsKeepTheirDefinitionWidths) {
    const NoWidthCase c = GetParam();
    TableSpec table;
    table.fields = {field("a", 1, 11), field("b", 2, 12)};
    table.tagsBeforeWidths = c.tagsBefore;
    // Far from the 11 and 12 of the definitions, so that even one applied entry fails the test.
    table.columnWidths = {{0, 99}, {1, 98}};
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, kNoRecords, {}, &map);
    if (c.blockIdFFFF) {
        // The id is patched both in the file header and in the block itself. The two still agree,
        // so what stops the lookup is the value 0xFFFF and not a failed match.
        rfxtest::put_u16(file, 30, 0xFFFF);
        rfxtest::put_u16(file, map.widthBlockStart + 2, 0xFFFF);
    }
    rfxtest::Document doc(file);
    doc.open();
    EXPECT_EQ(doc.proc()->fields[0].width, 11) << c.what;
    EXPECT_EQ(doc.proc()->fields[1].width, 12) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Bounded, ColumnWidthsUnchanged,
    ::testing::Values(NoWidthCase{"a tag 0 before any width", {{5, 8}, {0, 8}}, false},
                      NoWidthCase{"an entry length of 0", {{5, 0}}, false},
                      NoWidthCase{"an entry length below 0", {{5, -4}}, false},
                      NoWidthCase{"the block id is 0xFFFF", {}, true}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(ColumnWidths, MissingBlockAndFieldIndexesBeyondTheTableChangeNothing) {
    TableSpec table;
    table.fields = {field("a", 1, 11), field("b", 2, 12)};
    // Fields 250 and 255 do not exist in a table of two. The valid entry comes last to show that
    // such indexes are passed over and do not end the reading of widths.
    table.columnWidths = {{250, 1}, {255, 2}, {1, 40}};
    rfxtest::Document withBlock(rfxtest::build_database(table, kNoRecords));
    withBlock.open();
    EXPECT_EQ(withBlock.proc()->fields[0].width, 11);
    EXPECT_EQ(withBlock.proc()->fields[1].width, 40);

    // The same table without the block: the 40 from above must be gone and field 1 back at its
    // definition width.
    table.widthBlock = false;
    rfxtest::Document withoutBlock(rfxtest::build_database(table, kNoRecords));
    withoutBlock.open();
    EXPECT_EQ(withoutBlock.proc()->fields[1].width, 12);
}

TEST(DataChain, BlocksAreIndexedInChainOrderNotFileOrder) {
    TableSpec table;
    table.fields = {field("i", 18)};
    rfxtest::Layout layout;
    // Three different counts, so that swapped entries in the block table show in the record counts
    // as well as in the offsets.
    layout.blockRecordCounts = {3, 1, 2};
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, integer_records(6, 1), layout, &map));
    // The shuffle must really have put the blocks out of file order; otherwise indexing by file
    // order would pass too.
    ASSERT_FALSE(map.dataBlocks[0].offset < map.dataBlocks[1].offset &&
                 map.dataBlocks[1].offset < map.dataBlocks[2].offset);

    doc.open();

    RfxProc *p = doc.proc();
    ASSERT_EQ(p->blockCount, 3);
    for (int b = 0; b < 3; ++b) {
        EXPECT_EQ(p->blocks[b].start, map.dataBlocks[b].offset) << b;
        EXPECT_EQ(p->blocks[b].recordCount, layout.blockRecordCounts[b]) << b;
        EXPECT_EQ(p->blocks[b].sizeKb, 1) << b;
    }
    // The entry after the last block is zero, in its start and its record count.
    EXPECT_EQ(p->blocks[3].start, 0u);
    EXPECT_EQ(p->blocks[3].recordCount, 0);
    // The open leaves the character stream at the first block of the chain, and the saved position
    // at its first record.
    EXPECT_EQ(VwCharTell(doc.charHandle()), map.dataBlocks[0].offset);
    EXPECT_EQ(p->save.recordInBlock, 0);
    EXPECT_EQ(p->save.blockIndex, 0);
    EXPECT_EQ(p->save.cursor, 0u);
}

// The records read from a file, as integers, from open to end of data.
std::vector<std::vector<std::string>> read_all(rfxtest::Document &doc) {
    doc.run();
    EXPECT_TRUE(doc.recorder().sawEndOfData());
    return doc.recorder().textRows();
}

// Builds one-column rows of decimal strings, the form in which read_all returns an integer column.
std::vector<std::vector<std::string>> numbered(std::vector<int> values) {
    std::vector<std::vector<std::string>> rows;
    for (int v : values) rows.push_back({std::to_string(v)});
    return rows;
}

// Chains that end early: each case patches a three-block chain of records
// 0-1, 2-3 and 4-5.
struct ChainCase {
    const char *what;
    int patchedBlock;  // chain index whose next id is patched
    int nextIdFrom;    // chain index whose id it gets, or -1 for an id in no block
    int blockCount;
    std::vector<int> records;
};

class ChainEnds : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainEnds, OpenEndsTheChainAndReadingStopsThere) {
    const ChainCase c = GetParam();
    TableSpec table;
    table.fields = {field("i", 18)};
    rfxtest::Layout layout;
    layout.blockRecordCounts = {2, 2, 2};
    layout.chainOrder = rfxtest::ChainOrder::Reversed;
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, integer_records(6, 1), layout, &map);
    // The writer gave none of the blocks the id 0x1235, so the lookup for it has to fail.
    const uint16_t id = c.nextIdFrom < 0 ? 0x1235 : map.dataBlocks[c.nextIdFrom].id;
    // The id of the next block is stored 14 bytes into a data block. Only this link changes; ids
    // and records stay as written.
    rfxtest::put_u16(file, map.dataBlocks[c.patchedBlock].offset + 14, id);
    rfxtest::Document doc(file);
    doc.open();
    EXPECT_EQ(doc.proc()->blockCount, c.blockCount) << c.what;
    EXPECT_EQ(doc.proc()->blocks[c.blockCount].recordCount, 0) << c.what;
    EXPECT_EQ(read_all(doc), numbered(c.records)) << c.what;
}

// Each block holds two records, so the expected rows follow from the block count: a chain that
// ends after two blocks gives 0 to 3. The two looping cases check that a block already in the
// chain is not entered again.
INSTANTIATE_TEST_SUITE_P(
    Limits, ChainEnds,
    ::testing::Values(ChainCase{"the last block names the first", 2, 0, 3, {0, 1, 2, 3, 4, 5}},
                      ChainCase{"a block names itself", 1, 1, 2, {0, 1, 2, 3}},
                      ChainCase{"the second names a missing id", 1, -1, 2, {0, 1, 2, 3}},
                      ChainCase{"the first names a missing id", 0, -1, 1, {0, 1}}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(DataChain, ZeroRecordBlocksAreFollowedButNotEntered) {
    TableSpec table;
    table.fields = {field("i", 18)};
    rfxtest::Layout layout;
    // Only the second and the fifth block hold records, so the block table gets two entries, and
    // the empty blocks between them must still be followed to reach the fifth.
    layout.blockRecordCounts = {0, 2, 0, 0, 1, 0};
    rfxtest::Document doc(rfxtest::build_database(table, integer_records(3, 1), layout));
    doc.open();
    EXPECT_EQ(doc.proc()->blockCount, 2);
    EXPECT_EQ(read_all(doc), numbered({0, 1, 2}));
    // A position carries the block index in its low 16 bits and the record within the block above
    // them. The two records of the first block give 0 and 65536, and the only record of the next
    // gives 1. The index counts table entries, so empty blocks leave no gap.
    EXPECT_EQ(doc.recorder().breakPositions(), (std::vector<VwWord>{0, 65536, 1}));
}

TEST(DataChain, NoRecordsGiveOnlyTheEndOfData) {
    TableSpec table;
    table.fields = {field("i", 18)};
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    EXPECT_EQ(doc.proc()->blockCount, 0);
    EXPECT_TRUE(read_all(doc).empty());
    EXPECT_EQ(doc.recorder().count(SO_BREAK), 1);
}

// The 120 blocks have ids 100 to 219, each naming the next and the last naming 0. The chain itself
// is sound, so only the table limit can cut it at 99.
TEST(DataChain, AChainOfMoreThan99BlocksStopsAtThe99th) {
    rfxtest::RawDatabase raw;
    raw.setHeaderIds(100, 3, 5);
    raw.addFieldBlock(3, {field("i", 18)});
    for (int b = 0; b < 120; ++b) {
        const uint32_t at = raw.addDataBlock(0, static_cast<uint16_t>(100 + b), 1,
                                             static_cast<uint16_t>(b + 1 < 120 ? 101 + b : 0));
        // A record here is 10 bytes, the fixed 8 plus one integer, and lies at the end of its 1 KB
        // block. The integer is thus the last two bytes of the block and gets the block's number,
        // which later shows which blocks were read.
        rfxtest::put_u16(raw.bytes(), at + 1024 - 10 + 8, static_cast<uint16_t>(b));
    }
    rfxtest::Document doc(raw.bytes());
    doc.open();
    ASSERT_EQ(doc.proc()->blockCount, 99);
    EXPECT_EQ(doc.proc()->blocks[99].start, 0u);
    EXPECT_EQ(doc.proc()->blocks[99].recordCount, 0);
    std::vector<int> expected;
    for (int b = 0; b < 99; ++b) expected.push_back(b);
    EXPECT_EQ(read_all(doc), numbered(expected));
}

// Files whose lookups run off the end of the file or meet an exponent above
// 14: the open ends and reports what it found.
TEST(Bounded, MissingFieldBlockGivesNoFields) {
    TableSpec table;
    table.fields = {field("a", 18), field("b", 2)};
    std::vector<uint8_t> file = rfxtest::build_database(table, integer_records(0, 2));
    // The header keeps the id of the field block at offset 26. No block has the new id, so the
    // search runs to the end of the file.
    rfxtest::put_u16(file, 26, 0x4321);
    rfxtest::Document doc(file);
    doc.open();
    EXPECT_EQ(doc.proc()->fieldCount, 0);
    EXPECT_EQ(doc.proc()->recordLength, 8);
}

TEST(Bounded, AnExponentAbove14EndsTheScan) {
    for (int exponent : {15, 16, 200, 255}) {
        rfxtest::RawDatabase raw;
        raw.setHeaderIds(9, 3, 5);
        raw.addFieldBlock(3, {field("i", 18)});
        // The bad block lies between the field block and the data block. The field is therefore
        // still found, while the search for data block 9 ends before reaching it.
        raw.addBlock(0, 77, exponent);
        raw.addDataBlock(0, 9, 1, 0);
        rfxtest::Document doc(raw.bytes());
        doc.open();
        EXPECT_EQ(doc.proc()->fieldCount, 1) << exponent;
        EXPECT_EQ(doc.proc()->blockCount, 0) << exponent;
    }
}

TEST(Bounded, ATruncatedFileKeepsTheBlocksBeforeTheCut) {
    TableSpec table;
    table.fields = {field("i", 18)};
    rfxtest::Layout layout;
    layout.blockRecordCounts = {2, 2, 2};
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, integer_records(6, 1), layout, &map);
    // The first two blocks stay whole and the second still names the third, so the open meets the
    // cut while following the chain.
    file.resize(map.dataBlocks[2].offset + 2);  // the third block's header is cut
    rfxtest::Document doc(file);
    doc.open();
    EXPECT_EQ(doc.proc()->blockCount, 2);
    EXPECT_EQ(read_all(doc), numbered({0, 1, 2, 3}));
}

// An instance inside guard bytes: whatever the file, the open writes only
// within the instance, and its tables stay within their sizes.
struct GuardedProc {
    unsigned char before[512];
    RfxProc proc;
    unsigned char after[512];
};

// Returns void because the ASSERT macros can be used only in such functions. The first changed
// byte ends the check.
void expect_guards_intact(const GuardedProc &g) {
    for (unsigned char b : g.before) ASSERT_EQ(b, 0xCC);
    for (unsigned char b : g.after) ASSERT_EQ(b, 0xCC);
}

// Opens `file` in a guarded copy of a document's instance and reads it to
// the end; returns the records read.
std::vector<std::vector<std::string>> open_guarded(std::vector<uint8_t> file, GuardedProc &g) {
    rfxtest::Document doc(std::move(file));
    // The fill covers the instance as well as the guards, so the copy has to come after it. From
    // here on the recorder must be bound to the copy, since the calls below are made on that and
    // not on the document's own instance.
    std::memset(&g, 0xCC, sizeof g);
    std::memcpy(&g.proc, doc.proc(), sizeof(RfxProc));
    doc.recorder().bind(doc.rtns(), &g.proc);
    // Taken after the bind, so that a difference at the end comes from the open or the reads and
    // not from the binding.
    const SoRoutineTable routines = g.proc.soRoutines;
    StreamOpenInfo &info = doc.openInfo();
    doc.rtns().streamOpen()(doc.charHandle(), 0, 0, &info, &g.proc);
    doc.rtns().streamSection()(doc.charHandle(), &g.proc);
    // The bound turns a read loop that makes no progress into a failed expectation instead of a
    // test that hangs.
    for (int i = 0; i < 1000 && !doc.recorder().sawEndOfData(); ++i) {
        doc.rtns().streamRead()(doc.charHandle(), &g.proc);
    }
    EXPECT_TRUE(doc.recorder().sawEndOfData());
    EXPECT_EQ(std::memcmp(&routines, &g.proc.soRoutines, sizeof routines), 0);
    EXPECT_EQ(g.proc.user1, doc.recorder().user1());
    return doc.recorder().textRows();
}

TEST(Bounded, MoreThan250FieldsKeepTheFirst250) {
    TableSpec table;
    for (int i = 0; i < 300; ++i) table.fields.push_back(field("f" + std::to_string(i), 18));
    std::vector<Record> records;
    Record r;
    for (int i = 0; i < 300; ++i) r.push_back(Value::integer(static_cast<int16_t>(i)));
    records = {r, r};
    GuardedProc g;
    auto rows = open_guarded(rfxtest::build_database(table, records), g);
    expect_guards_intact(g);
    EXPECT_EQ(g.proc.fieldCount, 250);
    // The length counts all 300 integers, although only 250 fields are kept. It is the distance
    // between records: with 8 + 500 the second record would be looked for in the wrong place,
    // which the check of rows[1] would show.
    EXPECT_EQ(g.proc.recordLength, 8 + 600);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[1].size(), 250u);
    EXPECT_EQ(rows[1][249], "249");
}

TEST(Bounded, RecordsOver1024BytesKeepTheFieldsThatFitTheBuffer) {
    // 100 numbers (800 bytes) then 40 memos: the first 16 memos end within
    // the 1024 bytes of the record buffer, the 17th does not.
    TableSpec table;
    Record r;
    for (int i = 0; i < 100; ++i) {
        table.fields.push_back(field("n", 2));
        r.push_back(Value::number(i));
    }
    for (int i = 0; i < 40; ++i) {
        table.fields.push_back(field("m", 33));
        r.push_back(Value::memo("m" + std::to_string(i)));
    }
    rfxtest::Layout layout;
    // One record takes 1368 bytes and would not fit a 1 KB block. Three take 4104, more than a 4
    // KB block holds, so the reading also crosses into a second block.
    layout.dataBlockExponent = 2;
    GuardedProc g;
    auto rows = open_guarded(rfxtest::build_database(table, {r, r, r}, layout), g);
    expect_guards_intact(g);
    // The 100 numbers fill 800 bytes and 16 memos of 14 add 224, exactly 1024; a 17th would end at
    // 1038. The fixed 8 bytes of the record are not part of this sum. The record length still
    // counts all 40 memos.
    EXPECT_EQ(g.proc.fieldCount, 116);
    EXPECT_EQ(g.proc.recordLength, 8 + 800 + 560);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_EQ(rows[2].size(), 116u);
    EXPECT_EQ(rows[2][99], "99");
    EXPECT_EQ(rows[2][115], "m15");
}

// The last of the 150 blocks names the first, so no link ends the chain. The ring is longer than
// the table, so the limit of 99 is reached before any block comes round again. With one record in
// each block, 99 rows are expected.
TEST(Bounded, ALoopingChainOf99BlocksStaysInsideTheBlockTable) {
    rfxtest::RawDatabase raw;
    raw.setHeaderIds(100, 3, 5);
    raw.addFieldBlock(3, {field("i", 18)});
    for (int b = 0; b < 150; ++b) {
        raw.addDataBlock(0, static_cast<uint16_t>(100 + b), 1,
                         static_cast<uint16_t>(100 + (b + 1) % 150));
    }
    GuardedProc g;
    auto rows = open_guarded(raw.bytes(), g);
    expect_guards_intact(g);
    EXPECT_EQ(g.proc.blockCount, 99);
    EXPECT_EQ(rows.size(), 99u);
}

}  // namespace
