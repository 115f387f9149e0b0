// rfx_blocks: writes a database whose records lie in many data blocks of
// very unequal sizes (1 record to a few thousand, and one block that holds
// none), with every kind of cell, for the tests that read one file with
// several threads and compare the output with one thread's.
//
// Usage: rfx_blocks OUT.rfx; prints the number of records written.
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "rfx_writer.h"

namespace {

using rfxtest::MemoForm;
using rfxtest::Record;
using rfxtest::Value;

// The record counts of the blocks in chain order: single records, runs of
// small blocks that one work item spans, and blocks larger than a work item.
std::vector<int> blockCounts() {
    std::vector<int> counts = {1, 2500, 1, 1, 3, 0, 2047, 2048, 2049, 7, 1,    1999, 2,
                               4, 5,    6, 1, 1, 1, 1,    1,    1,    1, 1500, 3,    2501};
    for (int i = 0; i < 14; ++i) counts.push_back(1 + (i * 397) % 1300);
    return counts;
}

std::string spelled(std::size_t n, const std::string &alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[(i * 5) % alphabet.size()];
    return s;
}

// Record i: texts with delimiters, quotes, line breaks, tabs and CP437
// letters; numbers with the special values; dates, integers and memos of
// every form, each sometimes empty.
void fillRecord(std::size_t i, Record &out) {
    static const char *const kTexts[] = {
        "plain",     "with, comma",      "say \"hi\"", "two\nlines",  "cr\r\nlf", "tab\there",
        "Z\x81rich", "\xC9\xCD\xBB box", "<a & b>",    "back\\slash", "'quoted'", ""};
    static const double kNumbers[] = {0.5,
                                      -0.0,
                                      1e300,
                                      -2.25,
                                      123456.789,
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(),
                                      3};
    const std::size_t t = i % (sizeof kTexts / sizeof *kTexts);
    out.clear();
    out.push_back(kTexts[t][0] ? Value::text(kTexts[t] + std::string(" ") + std::to_string(i))
                               : Value::empty());
    out.push_back(i % 11 == 0 ? Value::empty()
                              : Value::number(i % 5 == 0 ? kNumbers[(i / 5) % 8] : i * 0.37));
    out.push_back(Value::date(static_cast<uint16_t>(i % 13 == 0 ? 0 : (i * 37) % 65535 + 1)));
    out.push_back(Value::integer(static_cast<int16_t>(i % 17 == 0 ? -32768 : i % 30000 - 15000)));
    out.push_back(i % 3 == 0 ? Value::empty() : Value::text(spelled(i % 12, "ab\x82 ,\"x")));
    switch (i % 4) {
        case 0:
            out.push_back(Value::memo(spelled(130 + i % 300, "memo \x94 text\n"), MemoForm::Block));
            break;
        case 1:
            out.push_back(Value::memo("short", MemoForm::Inline));
            break;
        case 2:
            out.push_back(Value::memo(""));
            break;
        default:
            out.push_back(Value::memo("m, \"" + std::to_string(i % 9) + "\""));
    }
    out.push_back(Value::empty());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: rfx_blocks OUT.rfx\n";
        return 2;
    }
    try {
        rfxtest::TableSpec table;
        table.fields = {rfxtest::make_field("Name", rfxtest::kTypeText, 20),
                        rfxtest::make_field("Amount", rfxtest::kTypeNumeric, 10, 34, 0, 2),
                        rfxtest::make_field("Day", rfxtest::kTypeDate, 10, 49),
                        rfxtest::make_field("Count", rfxtest::kTypeInteger, 6, 0, 0, 3),
                        // CP437 "Öther": a name that is not UTF-8 read raw,
                        // which JSON and HTML replace in every thread's header.
                        rfxtest::make_field("\x99ther", rfxtest::kTypeText, 12),
                        rfxtest::make_field("Notes", rfxtest::kTypeMemo, 16),
                        rfxtest::make_field("Unused", rfxtest::kTypeEmpty, 4)};
        rfxtest::Layout layout;
        layout.dataBlockExponent = 8;  // 256 KB blocks hold the largest
        layout.blockRecordCounts = blockCounts();
        layout.chainOrder = rfxtest::ChainOrder::Shuffled;
        rfxtest::RecordSource source;
        for (int count : layout.blockRecordCounts) source.count += static_cast<std::size_t>(count);
        source.fill = fillRecord;
        rfxtest::write_database_file(argv[1], table, source, layout);
        std::cout << source.count << "\n";
    } catch (const std::exception &e) {
        std::cerr << "rfx_blocks: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
