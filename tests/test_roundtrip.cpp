// Round trip: a database written by the test writer, with every field type,
// several chained data blocks and memos of both forms, read back through the
// entry table gives exactly the records the writer was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::FieldSpec;
using rfxtest::Record;
using rfxtest::Value;

// Each record must hold one value per field here, in this order, so a field added or moved needs
// the same change in every_type_record.
rfxtest::TableSpec every_type_table() {
    rfxtest::TableSpec table;
    table.fields = {
        {"Name", rfxtest::kTypeText, 20, 0, 0, 0, 0},
        {"Amount", rfxtest::kTypeNumeric, 12, 35, 2, 2, 0},
        {"Born", rfxtest::kTypeDate, 10, 50, 1, 0, 0},
        {"Count", rfxtest::kTypeInteger, 6, 0, 0, 3, 0},
        {"Notes", rfxtest::kTypeMemo, 40, 0, 0, 0, 0},
        {"Nothing", rfxtest::kTypeEmpty, 5, 0, 0, 0, 0},
        {"Odd", 7, 5, 0, 0, 0, 0},
    };
    return table;
}

// Letters repeat every 26 characters, so a piece lost or misplaced at a block limit shifts the
// text and shows up in the comparison. A length of 0 gives an empty string.
std::string long_text(size_t n, char first) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
    return s;
}

// Record i exercises a different mix of lengths and empty cells.
Record every_type_record(int i) {
    Record r;
    static const size_t textLengths[] = {0, 1, 11, 128, 129, 255};
    // The columns use different moduli, so missing cells fall in changing combinations. Record 0
    // has a text of length 0, while record 6 has no text value at all.
    r.push_back(i % 7 == 6 ? Value::empty()
                           : Value::text(long_text(textLengths[i % 6], static_cast<char>('a'))));
    // Multiples of 1.25 are exact in binary, so no rounding blurs the comparison. The values run
    // from -40 at record 0 through 0 at record 32 to 145 at record 148.
    r.push_back(i % 5 == 4 ? Value::empty() : Value::number(i * 1.25 - 40));
    r.push_back(i % 4 == 3 ? Value::empty() : Value::date(static_cast<uint16_t>(30000 + i)));
    // Record 13 gives -19 and record 14 gives 18, so both signs occur, and below 150 records the
    // cast loses nothing.
    r.push_back(i % 6 == 5 ? Value::empty() : Value::integer(static_cast<int16_t>(i * 37 - 500)));
    switch (i % 5) {
        case 0:
            r.push_back(Value::memo("short"));
            break;
        case 1:
            r.push_back(Value::memo(long_text(300, 'A') + "\r\n"));  // block, line feed dropped
            break;
        case 2:
            // Lengths differ from record to record, from 132 at record 2 to 277 at record 147.
            r.push_back(Value::memo(long_text(130 + i % 200, 'K')));
            break;
        case 3:
            r.push_back(Value::empty());
            break;
        default:
            r.push_back(Value::memo("eleven char"));  // exactly 11: inline, no NUL
    }
    r.push_back(Value::empty());
    r.push_back(Value::empty());
    return r;
}

TEST(RoundTrip, EveryFieldTypeAcrossShuffledBlocksComesBackExactly) {
    const rfxtest::TableSpec table = every_type_table();
    std::vector<Record> records;
    for (int i = 0; i < 150; ++i) records.push_back(every_type_record(i));
    rfxtest::Layout layout;
    layout.dataBlockExponent = 1;
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    rfxtest::FileMap map;
    rfxtest::Document doc(rfxtest::build_database(table, records, layout, &map));
    // These check the premise: with too few data blocks the shuffled chain would prove little, and
    // without memo blocks only inline memos would be read.
    ASSERT_GE(map.dataBlocks.size(), 4u);
    ASSERT_FALSE(map.memoBlocks.empty());

    doc.run();

    EXPECT_EQ(doc.recorder().textRows(), rfxtest::expected_text_rows(table, records));
    EXPECT_TRUE(doc.recorder().sawEndOfData());
    EXPECT_EQ(doc.proc()->blockCount, static_cast<int>(map.dataBlocks.size()));
    EXPECT_EQ(doc.proc()->recordLength, map.recordLength);
    EXPECT_EQ(doc.proc()->save.recordsRead, records.size());
}

// Each record carries its own number as integer and as text, so a lost, repeated or misplaced
// record changes the rows. The largest, 4999, fits in int16_t.
TEST(RoundTrip, BigBlocksWithManyRecordsComeBackInOrder) {
    rfxtest::TableSpec table;
    table.fields = {{"N", rfxtest::kTypeInteger, 6, 0, 0, 0, 0},
                    {"T", rfxtest::kTypeText, 8, 0, 0, 0, 0}};
    std::vector<Record> records;
    for (int i = 0; i < 5000; ++i) {
        records.push_back(
            {Value::integer(static_cast<int16_t>(i)), Value::text(std::to_string(i))});
    }
    rfxtest::Layout layout;
    layout.dataBlockExponent = 5;  // 32 KB blocks: several hundred records each
    layout.chainOrder = rfxtest::ChainOrder::Reversed;
    rfxtest::Document doc(rfxtest::build_database(table, records, layout));
    doc.recorder().setKeepCalls(true);

    doc.run();

    EXPECT_EQ(doc.recorder().textRows(), rfxtest::expected_text_rows(table, records));
}

}  // namespace
