// The section start: the calls in their order, one field description per
// field by type, display codes and alignment, and the names read again from
// the definition entries, across page limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::FieldSpec;
using rfxtest::Record;
using rfxtest::TableSpec;

const std::vector<Record> kNoRecords;

// Opens a database of `fields` and runs the section start.
std::vector<FieldDescRecord> descriptions(const std::vector<FieldSpec> &fields,
                                          rfxtest::FileMap *map = nullptr) {
    TableSpec table;
    table.fields = fields;
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords, {}, map));
    doc.open();
    const uint32_t before = VwCharTell(doc.charHandle());
    EXPECT_EQ(doc.section(), 0);
    EXPECT_EQ(VwCharTell(doc.charHandle()), before);
    return doc.recorder().fieldDescs();
}

TEST(Section, CallsComeInOrderWithTheDateBaseLast) {
    TableSpec table;
    table.fields = {{"Alpha", rfxtest::kTypeText, 30, 0, 0, 2, 0}, {"B", 18, 5, 0, 0, 0, 0}};
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    doc.section();
    const auto &r = doc.recorder();
    EXPECT_EQ(r.ids(), (std::vector<int>{SO_SECTION_TYPE, SO_START_FIELDS, SO_FIELD_DESC,
                                         SO_FIELD_DESC, SO_END_FIELDS, SO_DATE_BASE}));
    EXPECT_EQ(r.calls(SO_SECTION_TYPE)[0].type, 2);
    EXPECT_EQ(r.calls(SO_DATE_BASE)[0].base, 2415020);
    EXPECT_EQ(r.calls(SO_DATE_BASE)[0].zero, 0);
    for (const rfxtest::OutputCall &call : r.calls()) {
        EXPECT_EQ(call.user1, r.user1());
        EXPECT_EQ(call.user2, r.user2());
    }
    const FieldDescRecord d = r.fieldDescs()[0];
    EXPECT_EQ(d.descSize, 60);
    EXPECT_EQ(d.width, 30);
    EXPECT_STREQ(d.name, "Alpha");
    EXPECT_EQ(d.valueKind, 12);
    EXPECT_EQ(d.alignment, 2);
}

TEST(Section, NoFieldsSendNoDescription) {
    rfxtest::Document doc(rfxtest::build_database(TableSpec{}, kNoRecords));
    doc.open();
    doc.section();
    EXPECT_EQ(doc.recorder().ids(),
              (std::vector<int>{SO_SECTION_TYPE, SO_START_FIELDS, SO_END_FIELDS, SO_DATE_BASE}));
}

struct DescCase {
    uint8_t type, formatCode, formatOption, alignCode;
    uint16_t valueKind, displayKind;
    uint32_t displayFlags;
    uint16_t displayDetail, alignment;
};

class Description : public ::testing::TestWithParam<DescCase> {};

// Each case follows a field of another type, so nothing of an earlier field
// may show through an unassigned member.
TEST_P(Description, FollowsTypeFormatOptionAndAlignment) {
    const DescCase c = GetParam();
    const std::vector<FieldDescRecord> d =
        descriptions({{"prev", rfxtest::kTypeNumeric, 9, 35, 0xFF, 3, 0},
                      {"field", c.type, 17, c.formatCode, c.formatOption, c.alignCode, 0}});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].descSize, 60);
    EXPECT_EQ(d[1].width, 17);
    EXPECT_EQ(d[1].valueKind, c.valueKind);
    EXPECT_EQ(d[1].displayKind, c.displayKind);
    EXPECT_EQ(d[1].displayFlags, c.displayFlags);
    EXPECT_EQ(d[1].displayDetail, c.displayDetail);
    EXPECT_EQ(d[1].alignment, c.alignment);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Description,
    ::testing::Values(
        // numbers by format code
        DescCase{2, 33, 2, 0, 4, 0, 0, 1, 0}, DescCase{2, 34, 5, 0, 4, 3, 0, 5, 0},
        DescCase{2, 35, 2, 0, 4, 1, 8, 2, 0}, DescCase{2, 36, 7, 0, 4, 0, 0, 7, 0},
        DescCase{2, 37, 3, 0, 4, 0, 8, 3, 0}, DescCase{2, 38, 9, 0, 4, 0, 0, 1, 0},
        DescCase{2, 0, 250, 0, 4, 0, 0, 250, 0},
        // dates by format code and option bits
        DescCase{3, 50, 7, 0, 0, 6, 0x212200, 1616, 0}, DescCase{3, 0, 6, 0, 0, 6, 0x9800, 1672, 0},
        DescCase{3, 49, 8, 0, 0, 6, 0x100, 1672, 0}, DescCase{3, 49, 7, 0, 0, 6, 0x214100, 1672, 0},
        DescCase{3, 50, 0, 0, 0, 6, 0x200, 1616, 0}, DescCase{3, 77, 1, 0, 0, 6, 0x200800, 1672, 0},
        // the other types
        DescCase{18, 35, 9, 0, 0, 0, 0, 0, 0}, DescCase{1, 35, 9, 0, 12, 0, 0, 0, 0},
        DescCase{33, 35, 9, 0, 12, 0, 0, 0, 0}, DescCase{0, 35, 9, 0, 10, 0, 0, 0, 0},
        DescCase{7, 35, 9, 0, 10, 0, 0, 0, 0},
        // alignment codes
        DescCase{1, 0, 0, 1, 12, 0, 0, 0, 0}, DescCase{1, 0, 0, 2, 12, 0, 0, 0, 2},
        DescCase{1, 0, 0, 3, 12, 0, 0, 0, 1}, DescCase{1, 0, 0, 4, 12, 0, 0, 0, 0},
        DescCase{1, 0, 0, 255, 12, 0, 0, 0, 0}),
    [](const auto &info) {
        const DescCase &c = info.param;
        return "Type" + std::to_string(c.type) + "Format" + std::to_string(c.formatCode) +
               "Option" + std::to_string(c.formatOption) + "Align" + std::to_string(c.alignCode);
    });

TEST(Section, ColumnWidthsReplaceDefinitionWidths) {
    TableSpec table;
    table.fields = {{"a", 1, 11, 0, 0, 0, 0}, {"b", 1, 12, 0, 0, 0, 0}};
    table.columnWidths = {{1, 200}};
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords));
    doc.open();
    doc.section();
    const auto d = doc.recorder().fieldDescs();
    EXPECT_EQ(d[0].width, 11);
    EXPECT_EQ(d[1].width, 200);
}

// Names of every length around the 39 kept, placed so that they cross or end
// at the page limits of a block of several pages.
TEST(SectionNames, NamesAcrossPageLimitsComeBackAsWritten) {
    std::vector<FieldSpec> fields;
    for (int i = 0; i < 160; ++i) {
        std::string name;
        for (int j = 0; j < 1 + (i * 13) % 70; ++j) name += static_cast<char>('A' + (i + j) % 58);
        fields.push_back({name, static_cast<uint8_t>(i % 2 ? 1 : 18), 5, 0, 0, 0, 0});
    }
    rfxtest::FileMap map;
    const auto d = descriptions(fields, &map);
    ASSERT_GE(map.fieldBlockExponent, 2);
    ASSERT_EQ(d.size(), fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(std::string(d[i].name), fields[i].name.substr(0, 39)) << i;
    }
}

struct NameCase {
    const char *what;
    int startBeforeLimit;  // where the second entry starts
    size_t nameLength;
};

class SectionCrossing : public ::testing::TestWithParam<NameCase> {};

// The host delivers one byte per read, so every seek of the walk outside the
// byte just read reaches the host, and the host's log shows them all: each
// entry, the start of the next page after a name that crosses the limit
// (also when the crossing lies past the 39 bytes kept, where no byte is
// read after it), and the way back to where the open left the reader. A name
// that ends exactly at the limit does not cross it.
TEST_P(SectionCrossing, TheNameAndTheNextEntryAreFound) {
    const NameCase c = GetParam();
    const uint32_t target = 1024 - c.startBeforeLimit;
    std::string name;
    for (size_t j = 0; j < c.nameLength; ++j) name += static_cast<char>('a' + j % 26);
    TableSpec table;
    table.fields = {{"first", 18, 5, 0, 0, 0, static_cast<uint16_t>(target - 19 - 21)},
                    {name, 1, 6, 0, 0, 0, 0},
                    {"after", 2, 7, 0, 0, 0, 0}};
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, kNoRecords, {}, &map));
    ASSERT_EQ(map.fieldEntryOffsets[1], map.fieldBlockStart + target);
    doc.block().setMaxReadChunk(1);
    doc.open();
    const uint32_t resumeAt = VwCharTell(doc.charHandle());
    doc.block().clearLog();
    doc.section();

    const auto d = doc.recorder().fieldDescs();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(std::string(d[1].name), name.substr(0, 39));
    EXPECT_STREQ(d[2].name, "after");
    EXPECT_EQ(d[2].valueKind, 4);

    const uint32_t limit = map.fieldBlockStart + 1024;
    const uint32_t nameAt = map.fieldEntryOffsets[1] + 5;
    const bool crosses = nameAt < limit && nameAt + c.nameLength > limit;
    std::vector<uint32_t> expected = {map.fieldEntryOffsets[0], map.fieldEntryOffsets[1]};
    if (crosses) expected.push_back(limit + 6);
    expected.push_back(map.fieldEntryOffsets[2]);
    expected.push_back(resumeAt);
    std::vector<uint32_t> seeks;
    for (const rfxtest::BlockCall &call : doc.block().calls(rfxtest::BlockOp::Seek)) {
        EXPECT_EQ(call.whence, 0);
        seeks.push_back(static_cast<uint32_t>(call.offset));
    }
    EXPECT_EQ(seeks, expected) << doc.block().describeLog();
    EXPECT_EQ(VwCharTell(doc.charHandle()), resumeAt);
}

INSTANTIATE_TEST_SUITE_P(
    PageRules, SectionCrossing,
    ::testing::Values(NameCase{"crossing after the 10th character", 15, 30},
                      NameCase{"50 characters crossing after the 45th", 50, 50},
                      NameCase{"crossing after the 39th character", 44, 60},
                      NameCase{"ending exactly at the limit", 25, 20},
                      NameCase{"entry at the limit", 0, 12}, NameCase{"39 characters", 100, 39},
                      NameCase{"40 characters", 100, 40}, NameCase{"no name", 15, 0}),
    [](const auto &info) { return rfxtest::case_name(info.param.what); });

TEST(SectionNames, NegativeNameLengthGivesAnEmptyName) {
    TableSpec table;
    table.fields = {{"abc", 1, 5, 0, 0, 0, 0}, {"next", 1, 5, 0, 0, 0, 0}};
    rfxtest::FileMap map;
    std::vector<uint8_t> file = rfxtest::build_database(table, kNoRecords, {}, &map);
    rfxtest::put_u8(file, map.fieldEntryOffsets[0] + 4, 0x80);  // high byte of N
    rfxtest::Document doc(file);
    doc.open();
    doc.section();
    const auto d = doc.recorder().fieldDescs();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_STREQ(d[0].name, "");
    EXPECT_STREQ(d[1].name, "next");
    EXPECT_EQ(doc.proc()->fields[1].type, 1);  // the open reads N from its low byte alone
}

}  // namespace
