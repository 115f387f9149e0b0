// rfx_fixture: writes a named fixture database for the end-to-end tests and,
// as JSON, what it gave the writer, so the tests can compare what rfxdump
// prints with the values that went in.
//
// Usage: rfx_fixture CASE OUT.rfx EXPECTED.json|-
// Cases: mixed (every field type, CP437 accents and box drawing, commas,
// quotes and line breaks, a memo of several pieces, dates, empty cells, two
// chained data blocks, two fields of one name), plain (no tabs or line
// breaks, for the minimal host), many (20,000 records), bulk:N (N records of
// six fields, for timing), narrow:N (N records of an integer and a date,
// for more rows than a workbook's sheet holds); and odd files: lostmemo (a memo whose block is
// missing, before other texts), numbers (infinities, NaN, negative zero,
// the extremes of a double, texts that are not UTF-8 read raw, backslashes
// and tabs), names (empty, repeated and case-differing field names),
// foldednames (names that differ in case at the alphabet's ends, one wider
// than its field, markup in texts), awkward (doubles of 16 and 17 digits,
// the ends of integers and dates, blank records last), wide (260 fields), memos:N (N memo
// fields and a number), blocks (120 data blocks of one record), memoblocks
// (300 records with a memo block each, past 64 KiB), escapedmemos (memos
// near the longest a workbook's cell holds once their _xHHHH_ runs are
// escaped), dupes (one name four times, once in another case), truncated (the mixed file cut after
// its field definitions), uneven (the plain fields in 20 records over data blocks of 1, 5, 2, 9 and
// 3 records, chained out of file order), texts (texts of every length to 40 with a byte above 0x7F
// or a NUL at each place, each twice), sortable (values whose order is not their texts' nor their
// bytes', with ties and empty cells), utf8edges (byte sequences at the edges of UTF-8, for -e raw),
// norecords (the plain fields, no record), layout:SPEC (fields laid out as SPEC says, e.g.
// m72,n1,i4, one record), cp437 and cp866 (three fields of CP437 texts, two of CP866 ones).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "rfx_writer.h"

using rfxtest::FieldSpec;
using rfxtest::Layout;
using rfxtest::MemoForm;
using rfxtest::Record;
using rfxtest::RecordSource;
using rfxtest::TableSpec;
using rfxtest::Value;

namespace {

struct Case {
    TableSpec table;
    std::vector<Record> records;
    Layout layout;
    std::vector<std::string> columns;     // the unique names rfxdump gives the fields
    std::vector<std::string> sqlColumns;  // the same, unique without regard to case
    std::vector<uint8_t> bytes;           // when not empty: the file, written as it is
};

FieldSpec field(std::string name, uint8_t type, uint8_t width, uint8_t alignCode = 0,
                uint8_t formatCode = 0) {
    return rfxtest::make_field(std::move(name), type, width, formatCode, 0, alignCode);
}

// A text of n characters that runs through the alphabet and a few accents.
std::string longText(std::size_t n, const std::string &alphabet) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[i % alphabet.size()];
    return s;
}

Case mixedCase() {
    Case c;
    c.table.fields = {field("Name", rfxtest::kTypeText, 20),
                      field("name", rfxtest::kTypeText, 12),
                      field("City", rfxtest::kTypeText, 14, 3),
                      field("Price", rfxtest::kTypeNumeric, 12, 2, 34),
                      field("Born", rfxtest::kTypeDate, 10, 0, 49),
                      field("Qty", rfxtest::kTypeInteger, 6, 2),
                      field("Notes", rfxtest::kTypeMemo, 10, 1),
                      field("Unused", rfxtest::kTypeEmpty, 4)};
    c.table.columnWidths = {{6, 30}};  // Notes is shown 30 wide
    c.columns = {"Name", "name", "City", "Price", "Born", "Qty", "Notes", "Unused"};
    c.sqlColumns = {"Name", "name_2", "City", "Price", "Born", "Qty", "Notes", "Unused"};

    const std::string accents = "abc\x82\x8A\x81\x94 \xC4\xB3xyz";  // é è ü ö ─ │
    const std::vector<std::string> names = {"Zo\x89 M\x81ller",
                                            "Jos\x82 Nu\xA4"
                                            "ez",
                                            "Bj\x94rn",
                                            "Say \"hi\"",
                                            "Smith, John",
                                            "line one\nline two",
                                            "",
                                            "A very long name that will not fit",
                                            "\xDA\xC4\xC4\xBF box \xB3x\xB3 \xC0\xC4\xC4\xD9",
                                            "Tab\there",
                                            longText(200, accents),
                                            "Plain",
                                            "\x8F\x86ngstr\x94m",
                                            "Last, \"quoted\"\r\nend"};
    const std::vector<std::string> others = {"alpha",
                                             "",
                                             "gamma",
                                             "d,e",
                                             "\"q\"",
                                             "x\ny",
                                             "z",
                                             "",
                                             "\xE1"
                                             "eta",
                                             "\xE0"
                                             "lpha",
                                             "mu",
                                             "",
                                             "nu",
                                             "xi"};
    const std::vector<std::string> cities = {
        "Z\x81rich", "K\x94ln", "M\xA0laga", "Gen\x8Ava", "",     "Oslo", "Paris",
        "Rome",      "",        "Wien",      "Lima",      "Nice", "Pisa", "Bonn"};
    const std::vector<double> prices = {0.1,   -2.5,   1e-7, 123456789.125, 1e20, 0,    3,
                                        42.75, -0.001, 7,    1.5,           2.25, 99.5, 1e-300};
    const std::vector<int> days = {1, 36526, 60, 65535, 0, 59, 61, 366, 365, 44000, 0, 2, 3, 40000};
    const std::vector<int> qty = {0, -1, 32767, -32767, -32768, 42, 7, 1, 2, 3, -32768, 5, 6, 100};
    const std::vector<Value> notes = {
        Value::memo("short"),
        Value::memo(""),
        Value::memo(longText(300, accents), MemoForm::Block),
        Value::memo("first\nsecond"),
        Value::memo(longText(129, "0123456789"), MemoForm::Block),
        Value::memo("a, \"b\"", MemoForm::Inline),
        Value::memo(longText(256, "\xC9\xCD\xBB\xBA\xC8\xBC"), MemoForm::Block),  // ╔═╗║╚╝
        Value::memo("tiny", MemoForm::Block),
        Value::memo(""),
        Value::memo("eleven char"),
        Value::memo(longText(1000, "The quick brown fox. "), MemoForm::Block),
        Value::memo("x"),
        Value::memo("\x82t\x82"),
        Value::memo("end of it")};
    for (std::size_t i = 0; i < names.size(); ++i) {
        c.records.push_back({names[i].empty() ? Value::empty() : Value::text(names[i]),
                             others[i].empty() ? Value::empty() : Value::text(others[i]),
                             cities[i].empty() ? Value::empty() : Value::text(cities[i]),
                             i == 11 ? Value::empty() : Value::number(prices[i]),
                             Value::date(static_cast<uint16_t>(days[i])),
                             Value::integer(static_cast<int16_t>(qty[i])), notes[i],
                             Value::empty()});
    }
    // Two data blocks, chained from the last in the file to the first.
    c.layout.recordsPerBlock = 7;
    c.layout.chainOrder = rfxtest::ChainOrder::Reversed;
    return c;
}

Case plainCase(std::size_t count) {
    Case c;
    c.table.fields = {
        field("Item", rfxtest::kTypeText, 16), field("Price", rfxtest::kTypeNumeric, 8),
        field("Added", rfxtest::kTypeDate, 10), field("Count", rfxtest::kTypeInteger, 5),
        field("Remark", rfxtest::kTypeMemo, 20)};
    c.columns = c.sqlColumns = {"Item", "Price", "Added", "Count", "Remark"};
    for (std::size_t i = 0; i < count; ++i) {
        const int n = static_cast<int>(i);
        c.records.push_back({Value::text("item " + std::to_string(n) + (n % 3 ? "" : " \x82t\x82")),
                             n % 5 == 4 ? Value::empty() : Value::number(n * 1.25),
                             Value::date(static_cast<uint16_t>(30000 + n % 20000)),
                             Value::integer(static_cast<int16_t>(n % 1000 - 500)),
                             n % 4 == 0 ? Value::memo(longText(140 + n % 50, "memo text "))
                                        : Value::memo(n % 4 == 1 ? "" : "ok")});
    }
    c.layout.dataBlockExponent = -1;
    return c;
}

// Texts for the readers' handling of a text's bytes: every length up to 40,
// plain, and with an accent (a byte above 0x7F, two bytes of UTF-8), a block
// (three bytes of UTF-8) or a NUL at each place in turn, so that every
// place within and across 8 and 16 bytes is met; the lot twice over, the
// second time backwards, so that each recurs, among others of its length
// that differ from it in one byte. K numbers the records.
Case textsCase() {
    Case c;
    c.table.fields = {field("K", rfxtest::kTypeInteger, 5), field("T", rfxtest::kTypeText, 48)};
    c.columns = c.sqlColumns = {"K", "T"};
    std::vector<std::string> texts;
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::string plain = longText(n, "abcdefghijklmnopqrstuvwxyz0123456789 ,.-");
        texts.push_back(plain);
        for (const char odd : {'\x82', '\xDB', '\0'})
            for (std::size_t at = 0; at < n; ++at) {
                std::string text = plain;
                text[at] = odd;
                texts.push_back(text);
            }
    }
    for (std::size_t i = 0; i < 2 * texts.size(); ++i)
        c.records.push_back(
            {Value::integer(static_cast<int16_t>(i)),
             Value::text(i < texts.size() ? texts[i] : texts[2 * texts.size() - 1 - i])});
    c.layout.dataBlockExponent = -1;
    return c;
}

// Two small files of differing code pages and field counts, opened one
// after the other: three fields of CP437 texts (Jürgen, München, Größe) and
// two of CP866 texts (Иван, Москва), under names of the same code pages.
Case cp437Case() {
    Case c;
    c.table.fields = {field("Name", rfxtest::kTypeText, 16), field("Ort", rfxtest::kTypeText, 12),
                      field("Gr\x94\xE1"
                            "e",
                            rfxtest::kTypeInteger, 5)};
    c.columns = c.sqlColumns = {"Name", "Ort",
                                "Gr\xC3\xB6\xC3\x9F"
                                "e"};
    c.records = {{Value::text("J\x81rgen Wei\xE1"), Value::text("M\x81nchen"), Value::integer(3)},
                 {Value::text("Zo\x89 Dupont"), Value::text("K\x94ln"), Value::integer(14)},
                 {Value::text("Ole S\x9Brensen"), Value::text(""), Value::empty()}};
    return c;
}

Case cp866Case() {
    Case c;
    c.table.fields = {field("\x88\xAC\xEF", rfxtest::kTypeText, 10),
                      field("\x83\xAE\xE0\xAE\xA4", rfxtest::kTypeText, 10)};
    c.columns =
        c.sqlColumns = {"\xD0\x98\xD0\xBC\xD1\x8F", "\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4"};
    c.records = {{Value::text("\x88\xA2\xA0\xAD"), Value::text("\x8C\xAE\xE1\xAA\xA2\xA0")},
                 {Value::text("\x8E\xAB\xEC\xA3\xA0"), Value::text("\x8A\xA8\xA5\xA2")}};
    return c;
}

// 300 records, each with a memo block of its own: the memo blocks stand
// at ids 2 x 512 bytes apart and run past 64 KiB (id 128) and 128 KiB.
Case memoBlocksCase() {
    Case c;
    c.table.fields = {field("K", rfxtest::kTypeInteger, 5), field("Memo", rfxtest::kTypeMemo, 20)};
    c.columns = c.sqlColumns = {"K", "Memo"};
    for (int k = 0; k < 300; ++k)
        c.records.push_back(
            {Value::integer(static_cast<int16_t>(k)),
             Value::memo("memo " + std::to_string(k) + " " + longText(20 + k % 7, "\x82t\x82 "),
                         MemoForm::Block)});
    return c;
}

// Two memos of the most characters a workbook's cell holds, 32767, with
// runs that read as _xHHHH_ escapes in a workbook, so that each grows by 6
// characters when its underscore is escaped: the first is 32767 characters
// once escaped, the second 32774, where the 32767th character falls inside
// the escape of its last run.
Case escapedMemosCase() {
    const std::string run = "_x0041_";
    Case c;
    c.table.fields = {field("K", rfxtest::kTypeInteger, 5), field("Memo", rfxtest::kTypeMemo, 20)};
    c.columns = c.sqlColumns = {"K", "Memo"};
    std::string runs;
    for (int i = 0; i < 10; ++i) runs += run;
    c.records = {
        {Value::integer(1), Value::memo(std::string(32767 - 13, 'b') + run, MemoForm::Block)},
        {Value::integer(2), Value::memo(runs + std::string(32632, 'a') + run, MemoForm::Block)}};
    return c;
}

// Data blocks of differing record counts, for positions that cross them.
Case unevenCase() {
    Case c = plainCase(20);
    c.layout.dataBlockExponent = 0;
    c.layout.blockRecordCounts = {1, 5, 2, 9, 3};
    c.layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    return c;
}

// Memo M (whose block is not in the file), text T, number N, memo M2, text
// T2: every value must land in its own column.
Case lostMemoCase() {
    Case c;
    c.table.fields = {field("M", rfxtest::kTypeMemo, 10), field("T", rfxtest::kTypeText, 10),
                      field("N", rfxtest::kTypeNumeric, 8), field("M2", rfxtest::kTypeMemo, 10),
                      field("T2", rfxtest::kTypeText, 10)};
    c.columns = c.sqlColumns = {"M", "T", "N", "M2", "T2"};
    // Memo id 0x7000 starts its block search at 14 MB, past the end of the file.
    const Value lost = Value::raw(std::string("\x00\x70", 2) + std::string(12, '\0'));
    c.records = {{lost, Value::text("text1"), Value::number(1.5), Value::memo("memo two"),
                  Value::text("text2")},
                 {Value::memo("found"), Value::text("t"), Value::number(2), Value::memo(""),
                  Value::text("")}};
    return c;
}

// Numbers no format reads the same way, and texts to test escapes and raw
// bytes: `Text` is read as CP437 or raw.
Case numbersCase() {
    Case c;
    c.table.fields = {field("Value", rfxtest::kTypeNumeric, 8, 2),
                      field("Text", rfxtest::kTypeText, 6)};
    c.columns = c.sqlColumns = {"Value", "Text"};
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Value> numbers = {
        Value::number(inf), Value::number(-inf),
        // A positive NaN has the bits of the empty pattern; a negative one
        // is a NaN the file holds.
        Value::numberBits({0, 0, 0, 0, 0, 0, 0xF8, 0xFF}), Value::number(-0.0),
        Value::number(5e-324), Value::number(-2.2250738585072014e-308),
        Value::number(1.7976931348623157e308), Value::number(0.1), Value::empty()};
    const std::vector<std::string> texts = {"\xFF bad",         "caf\xC3\xA9",   "\xC3(",
                                            "\xE2\x82",         "\xED\xA0\x80x", "a\tb\\c\r\nd",
                                            "abcdefghijklmnop", "plain",         ""};
    for (std::size_t i = 0; i < numbers.size(); ++i)
        c.records.push_back({numbers[i], Value::text(texts[i])});
    return c;
}

// Doubles whose shortest text has 16 or 17 digits, the extremes and the
// smallest of a double, integers and dates at the ends of their ranges and
// around 1900-03-01, and two records of blank cells last.
Case awkwardCase() {
    Case c;
    c.table.fields = {field("Value", rfxtest::kTypeNumeric, 12, 2),
                      field("Count", rfxtest::kTypeInteger, 6, 2),
                      field("Day", rfxtest::kTypeDate, 10)};
    c.columns = c.sqlColumns = {"Value", "Count", "Day"};
    const double numbers[] = {0.1 + 0.2,
                              9007199254740994.0,  // 2^53 + 2
                              5e-324,
                              -0.0,
                              1e308,
                              13878263339272312.0,
                              171967.97456421657,
                              1.0 / 3,
                              -1.7976931348623157e308,
                              2.2250738585072014e-308,
                              123456789.12345679,
                              1e21,
                              -1e-7};
    const int16_t counts[] = {32767, -32767, 0, 1, -1, 12345};
    const uint16_t days[] = {1, 59, 60, 61, 65535, 36526};
    std::size_t i = 0;
    for (double number : numbers) {
        c.records.push_back(
            {Value::number(number), Value::integer(counts[i % 6]), Value::date(days[i % 6])});
        ++i;
    }
    c.records.push_back({Value::empty(), Value::empty(), Value::empty()});
    c.records.push_back({Value::empty(), Value::empty(), Value::empty()});
    return c;
}

// Field names that are empty, repeat, or differ only in case.
Case namesCase() {
    Case c;
    for (const char *name : {"", "", "field3", "a", "a", "a_2", "Name", "NAME", ""})
        c.table.fields.push_back(field(name, rfxtest::kTypeInteger, 6));
    c.columns = {"field1", "field2", "field3", "a", "a_3", "a_2", "Name", "NAME", "field9"};
    c.sqlColumns = {"field1", "field2", "field3", "a", "a_3", "a_2", "Name", "NAME_2", "field9"};
    Record record;
    for (std::size_t i = 0; i < c.columns.size(); ++i)
        record.push_back(Value::integer(static_cast<int16_t>(i + 1)));
    c.records = {record};
    return c;
}

// One name four times, once in another case: the SQL names (unique without
// regard to case) and the others' differ from the second copy on, so that
// a name of one kind is another column's of the other.
Case dupesCase() {
    Case c;
    for (const char *name : {"Dup", "Dup", "dup", "Dup"})
        c.table.fields.push_back(field(name, rfxtest::kTypeInteger, 6));
    c.columns = {"Dup", "Dup_2", "dup", "Dup_3"};
    c.sqlColumns = {"Dup", "Dup_2", "dup_3", "Dup_4"};
    c.records = {{Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4)}};
    return c;
}

// Names that differ only in the case of the alphabet's first and last
// letters, a name (CP437 "Größenangabe") wider than its field and with
// letters of two bytes in UTF-8, and texts of markup and entities.
Case foldedNamesCase() {
    Case c;
    c.table.fields = {field("Zip", rfxtest::kTypeText, 8),
                      field("zip", rfxtest::kTypeText, 8),
                      field("Aa", rfxtest::kTypeInteger, 4),
                      field("aA", rfxtest::kTypeInteger, 4),
                      field("Gr\x94\xE1"
                            "enangabe",
                            rfxtest::kTypeText, 3),
                      field("Markup", rfxtest::kTypeText, 20)};
    c.columns = {"Zip",
                 "zip",
                 "Aa",
                 "aA",
                 "Gr\xC3\xB6\xC3\x9F"
                 "enangabe",
                 "Markup"};
    c.sqlColumns = {"Zip",
                    "zip_2",
                    "Aa",
                    "aA_2",
                    "Gr\xC3\xB6\xC3\x9F"
                    "enangabe",
                    "Markup"};
    c.records = {{Value::text("Z1"), Value::text("z1"), Value::integer(1), Value::integer(2),
                  Value::text("abcdef"), Value::text("a & b &amp; <i> \"q\" 'a'")},
                 {Value::text(""), Value::text("z2"), Value::integer(3), Value::integer(4),
                  Value::text("\x81"), Value::text("</td><td>x&lt;")}};
    return c;
}

// More fields than the filter keeps.
Case wideCase() {
    Case c;
    for (int i = 1; i <= 260; ++i) {
        c.table.fields.push_back(field("f" + std::to_string(i), rfxtest::kTypeInteger, 4));
        c.columns.push_back("f" + std::to_string(i));
    }
    c.sqlColumns = c.columns;
    Record record;
    for (int i = 1; i <= 260; ++i) record.push_back(Value::integer(static_cast<int16_t>(i)));
    c.records = {record};
    return c;
}

// n memo fields (14 bytes each in a record) and then one number, in one
// record: the filter keeps the fields that end within its 1,024-byte
// record.
Case memosCase(int n) {
    Case c;
    Record record;
    for (int i = 1; i <= n; ++i) {
        c.table.fields.push_back(field("m" + std::to_string(i), rfxtest::kTypeMemo, 8));
        c.columns.push_back("m" + std::to_string(i));
        record.push_back(Value::memo("memo " + std::to_string(i)));
    }
    c.table.fields.push_back(field("last", rfxtest::kTypeNumeric, 8));
    c.columns.push_back("last");
    record.push_back(Value::number(0.5));
    c.layout.dataBlockExponent = 1;  // a record of up to 2 KB
    c.sqlColumns = c.columns;
    c.records = {record};
    return c;
}

// Fields laid out by SPEC, groups of a kind letter and a count in order,
// comma-separated: m memo (14 bytes of the record), n number (8), i integer
// (2), d date (2), t text (2); "m72,n1,i4" fills the 1,024-byte record of
// the filter exactly. One record, each value distinct and each integer's
// two bytes unlike each other, so a byte read short or from the wrong place
// shows.
Case layoutCase(const std::string &spec) {
    Case c;
    Record record;
    std::size_t at = 0;
    int index = 0;
    while (at < spec.size()) {
        const char kind = spec[at];
        std::size_t used = 0;
        const int count = std::stoi(spec.substr(at + 1), &used);
        at += 1 + used + (at + 1 + used < spec.size() ? 1 : 0);
        for (int k = 0; k < count; ++k) {
            ++index;
            const std::string name = std::string(1, kind) + std::to_string(index);
            switch (kind) {
                case 'm':
                    c.table.fields.push_back(field(name, rfxtest::kTypeMemo, 8));
                    record.push_back(Value::memo("memo " + std::to_string(index)));
                    break;
                case 'n':
                    c.table.fields.push_back(field(name, rfxtest::kTypeNumeric, 8));
                    record.push_back(Value::number(index + 0.25));
                    break;
                case 'i':
                    c.table.fields.push_back(field(name, rfxtest::kTypeInteger, 6));
                    record.push_back(Value::integer(static_cast<int16_t>(0x1200 + index)));
                    break;
                case 'd':
                    c.table.fields.push_back(field(name, rfxtest::kTypeDate, 10));
                    record.push_back(Value::date(static_cast<uint16_t>(0x7100 + index)));
                    break;
                case 't':
                    c.table.fields.push_back(field(name, rfxtest::kTypeText, 8));
                    record.push_back(Value::text("text " + std::to_string(index)));
                    break;
                default:
                    throw std::invalid_argument("unknown field kind in '" + spec + "'");
            }
            c.columns.push_back(name);
        }
    }
    c.layout.dataBlockExponent = 1;  // a record of up to 2 KB
    c.sqlColumns = c.columns;
    c.records = {record};
    return c;
}

// Byte sequences at the edges of UTF-8, each in a text between two letters
// and at the end of a memo: overlong forms, code points above U+10FFFF,
// surrogates, sequences cut short, a lone continuation byte, and beside
// them the valid sequences nearest to each (U+0080, U+07FF, U+0800, U+D7FF,
// U+E000, U+FFFD itself, U+10000, U+10FFFF). K numbers the records.
Case utf8EdgesCase() {
    Case c;
    c.table.fields = {field("K", rfxtest::kTypeInteger, 4), field("T", rfxtest::kTypeText, 12),
                      field("M", rfxtest::kTypeMemo, 12)};
    c.columns = c.sqlColumns = {"K", "T", "M"};
    const std::vector<std::string> sequences = {"\xE0\x80\x80",
                                                "\xC0\xAF",
                                                "\xC1\xBF",
                                                "\xF0\x80\x80\x80",
                                                "\xF4\x90\x80\x80",
                                                "\xF5\x80\x80\x80",
                                                "\xED\xA0\x80",
                                                "\xED\xBF\xBF",
                                                "\xE2\x82",
                                                "\xF0\x9F\x98",
                                                "\xC3",
                                                "\x80",
                                                "\xC2\x80",
                                                "\xDF\xBF",
                                                "\xE0\xA0\x80",
                                                "\xED\x9F\xBF",
                                                "\xEE\x80\x80",
                                                "\xEF\xBF\xBD",
                                                "\xF0\x90\x80\x80",
                                                "\xF4\x8F\xBF\xBF"};
    int k = 0;
    for (const std::string &bytes : sequences)
        c.records.push_back({Value::integer(static_cast<int16_t>(++k)),
                             Value::text("<" + bytes + ">"), Value::memo("m:" + bytes)});
    return c;
}

// 120 data blocks of one record each, more than the filter reads: record k
// (from 0) holds k. The writer keeps to 99 blocks, so the file is laid out
// block by block.
Case blocksCase() {
    constexpr int kBlocks = 120;
    Case c;
    c.table.fields = {field("k", rfxtest::kTypeInteger, 5)};
    c.columns = c.sqlColumns = {"k"};
    rfxtest::RawDatabase db;
    const uint16_t firstId = 101;
    db.setHeaderIds(firstId, rfxtest::kFieldBlockId, rfxtest::kWidthBlockId);
    db.addFieldBlock(rfxtest::kFieldBlockId, c.table.fields);
    const uint32_t recordLength = rfxtest::kRecordHeaderSize + 2;
    for (int k = 0; k < kBlocks; ++k) {
        const uint16_t id = static_cast<uint16_t>(firstId + 2 * k);
        const uint16_t next = k + 1 < kBlocks ? static_cast<uint16_t>(id + 2) : 0;
        const uint32_t start = db.addDataBlock(0, id, 1, next);
        const uint32_t slot = start + rfxtest::kPageSize - recordLength;
        rfxtest::put_u16(db.bytes(), slot + rfxtest::kRecordHeaderSize, static_cast<uint16_t>(k));
        if (k < 99) c.records.push_back({Value::integer(static_cast<int16_t>(k))});
    }
    c.bytes = db.bytes();
    return c;
}

// The mixed file cut short after its field definitions: the fields are
// described, but no data block is left.
Case truncatedCase() {
    Case c = mixedCase();
    rfxtest::FileMap map;
    c.bytes = rfxtest::build_database(c.table, c.records, c.layout, &map);
    c.bytes.resize(map.fieldBlockStart + (rfxtest::kPageSize << map.fieldBlockExponent));
    c.records.clear();
    return c;
}

// Six fields as a real table has them: text, number, date, integer, text,
// memo, with a record made on demand.
void fillBulk(std::size_t i, Record &out) {
    static const char *const kNames[] = {"Anna Berg", "J\x81rgen Wei\xE1", "Chlo\x82 Martin",
                                         "Ole S\x9Brensen", "Maria Garc\241a"};
    static const char *const kStreets[] = {"12 High Street", "Hauptstra\341e 7", "Rue de la Paix 3",
                                           "Via Roma 21, int. 4"};
    const int n = static_cast<int>(i);
    out.clear();
    out.push_back(Value::text(std::string(kNames[i % 5]) + " " + std::to_string(n)));
    out.push_back(Value::number(n * 0.37 + 12.5));
    out.push_back(Value::date(static_cast<uint16_t>(25000 + n % 20000)));
    out.push_back(Value::integer(static_cast<int16_t>(n % 30000)));
    out.push_back(Value::text(kStreets[i % 4]));
    out.push_back(n % 3 == 0
                      ? Value::memo(longText(60 + n % 200, "Customer since 1989; prefers post. "))
                      : Value::memo(n % 3 == 1 ? "none" : ""));
}

void writeBulk(std::size_t count, const std::string &path) {
    TableSpec table;
    table.fields = {
        field("Name", rfxtest::kTypeText, 24),   field("Balance", rfxtest::kTypeNumeric, 10, 2),
        field("Joined", rfxtest::kTypeDate, 10), field("Visits", rfxtest::kTypeInteger, 6, 2),
        field("Street", rfxtest::kTypeText, 24), field("Notes", rfxtest::kTypeMemo, 30)};
    RecordSource source;
    source.count = count;
    source.fill = fillBulk;
    Layout layout;
    layout.dataBlockExponent = -1;
    rfxtest::write_database_file(path, table, source, layout);
}

// N records of an integer and a date (no texts, which a block holds 64 KB
// of), 32,000 a block: more rows than a workbook's sheet holds, at little
// cost.
void writeNarrow(std::size_t count, const std::string &path) {
    TableSpec table;
    table.fields = {field("N", rfxtest::kTypeInteger, 6), field("Day", rfxtest::kTypeDate, 10)};
    RecordSource source;
    source.count = count;
    source.fill = [](std::size_t i, Record &out) {
        out.clear();
        out.push_back(Value::integer(static_cast<int16_t>(i % 30000)));
        out.push_back(Value::date(static_cast<uint16_t>(30000 + i % 20000)));
    };
    Layout layout;
    layout.dataBlockExponent = 10;  // 1 MB
    layout.recordsPerBlock = 32000;
    rfxtest::write_database_file(path, table, source, layout);
}

// ---- the expected values, as JSON ----------------------------------------

std::string hex(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string jsonString(const std::string &s) {
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + '"';
}

const char *kindName(uint8_t type) {
    switch (type) {
        case rfxtest::kTypeText:
            return "text";
        case rfxtest::kTypeNumeric:
            return "number";
        case rfxtest::kTypeDate:
            return "date";
        case rfxtest::kTypeInteger:
            return "integer";
        case rfxtest::kTypeMemo:
            return "memo";
        default:
            return "empty";
    }
}

// The value as the library sends it, for a field of `type`: an empty
// number, date or integer is null; a text or memo is always a text, maybe
// of no characters ({"t": ""}); a memo whose block is missing reads as no
// characters. A finite number is {"n": N}; an infinity, a NaN or negative
// zero, which JSON numbers cannot carry, is {"f": "inf"} and the like, for
// Python's float().
std::string expectedCell(const Value &v, uint8_t type) {
    char buf[64];
    switch (v.kind) {
        case Value::Kind::Number: {
            if (rfxtest::number_bits_read_empty(v.bits)) return "null";
            double d;
            std::memcpy(&d, v.bits.data(), sizeof d);
            const bool plain = std::isfinite(d) && !(d == 0 && std::signbit(d));
            std::snprintf(buf, sizeof buf, plain ? "{\"n\": %.17g}" : "{\"f\": \"%.17g\"}", d);
            return buf;
        }
        case Value::Kind::Date:
            return v.whole == 0 ? "null" : "{\"d\": " + std::to_string(v.whole) + "}";
        case Value::Kind::Integer:
            return v.whole == -32768 ? "null" : "{\"i\": " + std::to_string(v.whole) + "}";
        case Value::Kind::Text:
            return "{\"t\": \"" + hex(v.chars) + "\"}";
        case Value::Kind::Memo:
            return "{\"t\": \"" + hex(rfxtest::memo_as_read(v)) + "\"}";
        default:
            return type == rfxtest::kTypeText || type == rfxtest::kTypeMemo ? "{\"t\": \"\"}"
                                                                            : "null";
    }
}

int alignmentOf(uint8_t alignCode) {
    return alignCode == 2 ? 2 : alignCode == 3 ? 1 : 0;
}

void writeBytes(const std::vector<uint8_t> &bytes, const std::string &path) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeExpected(const Case &c, const std::string &path) {
    std::ofstream out(path);
    out << "{\"fields\": [\n";
    for (std::size_t i = 0; i < c.table.fields.size(); ++i) {
        const FieldSpec &f = c.table.fields[i];
        int width = f.width;
        for (const auto &w : c.table.columnWidths)
            if (w.fieldIndex == i) width = w.width;
        out << (i ? ",\n" : "") << "  {\"column\": " << jsonString(c.columns[i])
            << ", \"sqlColumn\": " << jsonString(c.sqlColumns[i]) << ", \"kind\": \""
            << kindName(f.type) << "\", \"width\": " << width
            << ", \"align\": " << alignmentOf(f.alignCode)
            << ", \"alignCode\": " << int(f.alignCode) << "}";
    }
    out << "\n], \"rows\": [\n";
    for (std::size_t r = 0; r < c.records.size(); ++r) {
        out << (r ? ",\n" : "") << "  [";
        for (std::size_t i = 0; i < c.records[r].size(); ++i)
            out << (i ? ", " : "") << expectedCell(c.records[r][i], c.table.fields[i].type);
        out << "]";
    }
    out << "\n]}\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

// N records of an integer and a number, every 1,000th number an infinity
// (+ and - in turn: values JSON cannot hold), 32,000 a block: values
// replaced all over a file large enough to be read in shares.
void writeInfinities(std::size_t count, const std::string &path) {
    TableSpec table;
    table.fields = {field("N", rfxtest::kTypeInteger, 6),
                    field("Value", rfxtest::kTypeNumeric, 10, 2)};
    RecordSource source;
    source.count = count;
    source.fill = [](std::size_t i, Record &out) {
        out.clear();
        out.push_back(Value::integer(static_cast<int16_t>(i % 30000)));
        const double sign = i % 2000 == 0 ? 1 : -1;
        out.push_back(i % 1000 == 0 ? Value::number(sign * std::numeric_limits<double>::infinity())
                                    : Value::number(static_cast<double>(i) / 4));
    };
    Layout layout;
    layout.dataBlockExponent = 10;  // 1 MB
    layout.recordsPerBlock = 32000;
    rfxtest::write_database_file(path, table, source, layout);
}

// Values whose order differs from their texts' and their bytes': numbers
// that sort otherwise as text, texts in either case, CP437 letters whose
// bytes stand in another order than their characters (0x81 u-umlaut,
// 0x82 e-acute, 0x9A capital U-umlaut), texts alike over their first
// eight characters, ties, and empty cells.
Case sortableCase() {
    Case c;
    c.table.fields = {
        field("Name", rfxtest::kTypeText, 16), field("Amount", rfxtest::kTypeNumeric, 9, 2),
        field("Day", rfxtest::kTypeDate, 10), field("Count", rfxtest::kTypeInteger, 6, 2)};
    c.columns = c.sqlColumns = {"Name", "Amount", "Day", "Count"};
    const struct {
        const char *name;  // null: no value
        double amount;     // NaN: no value
        uint16_t day;      // 0: no value
        int16_t count;     // -32768: no value
    } kRows[] = {{"apple", 10, 30000, 100},
                 {"Banana", 9, 20000, 20},
                 {"\x82"
                  "clair",
                  -3.5, 0, -5},
                 {"APPLE", 1e6, 25000, 3},
                 {"\x81"
                  "ber",
                  0, 20000, -32768},
                 {"zebra", NAN, 10, 20},
                 {"", 2.25, 35000, 50},
                 {"\x9A"
                  "bel",
                  9, 40000, 7},
                 {"strawberry jam", -100, 15000, 0},
                 {"strawberry ice", 0.5, 45000, 1000},
                 {"app", 9.75, 5000, -20},
                 {nullptr, 100, 25000, 3},
                 {"cherry", -3.5, 1, 8}};
    for (const auto &row : kRows)
        c.records.push_back({row.name ? Value::text(row.name) : Value::empty(),
                             std::isnan(row.amount) ? Value::empty() : Value::number(row.amount),
                             Value::date(row.day), Value::integer(row.count)});
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr
            << "usage: rfx_fixture CASE|bulk:N|narrow:N|infinities:N OUT.rfx EXPECTED.json|-\n";
        return 2;
    }
    const std::string name = argv[1], path = argv[2], expected = argv[3];
    try {
        if (name.rfind("bulk:", 0) == 0) {
            writeBulk(std::stoull(name.substr(5)), path);
            return 0;
        }
        if (name.rfind("narrow:", 0) == 0) {
            writeNarrow(std::stoull(name.substr(7)), path);
            return 0;
        }
        if (name.rfind("infinities:", 0) == 0) {
            writeInfinities(std::stoull(name.substr(11)), path);
            return 0;
        }
        if (name.rfind("memos:", 0) == 0 || name.rfind("layout:", 0) == 0) {
            const Case c =
                name[0] == 'm' ? memosCase(std::stoi(name.substr(6))) : layoutCase(name.substr(7));
            rfxtest::write_database_file(path, c.table, RecordSource::of(c.records), c.layout);
            if (expected != "-") writeExpected(c, expected);
            return 0;
        }
        static const struct {
            const char *name;
            Case (*make)();
        } kCases[] = {{"mixed", mixedCase},
                      {"plain", [] { return plainCase(6); }},
                      {"many", [] { return plainCase(20000); }},
                      {"lostmemo", lostMemoCase},
                      {"numbers", numbersCase},
                      {"awkward", awkwardCase},
                      {"names", namesCase},
                      {"dupes", dupesCase},
                      {"foldednames", foldedNamesCase},
                      {"wide", wideCase},
                      {"blocks", blocksCase},
                      {"truncated", truncatedCase},
                      {"uneven", unevenCase},
                      {"memoblocks", memoBlocksCase},
                      {"escapedmemos", escapedMemosCase},
                      {"texts", textsCase},
                      {"sortable", sortableCase},
                      {"utf8edges", utf8EdgesCase},
                      {"norecords", [] { return plainCase(0); }},
                      {"cp437", cp437Case},
                      {"cp866", cp866Case}};
        const auto found = std::find_if(std::begin(kCases), std::end(kCases),
                                        [&](const auto &entry) { return name == entry.name; });
        if (found == std::end(kCases)) throw std::invalid_argument("unknown case '" + name + "'");
        const Case c = found->make();
        if (c.bytes.empty())
            rfxtest::write_database_file(path, c.table, RecordSource::of(c.records), c.layout);
        else
            writeBytes(c.bytes, path);
        if (expected != "-") writeExpected(c, expected);
    } catch (const std::exception &e) {
        std::cerr << "rfx_fixture: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
