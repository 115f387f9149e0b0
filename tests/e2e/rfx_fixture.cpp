// rfx_fixture: writes a named fixture database for the end-to-end tests and,
// as JSON, what it gave the writer, so the tests can compare what rfxdump
// prints with the values that went in.
//
// Usage: rfx_fixture CASE OUT.rfx EXPECTED.json|-
// Cases: mixed (every field type, CP437 accents and box drawing, commas,
// quotes and line breaks, a memo of several pieces, dates, empty cells, two
// chained data blocks, two fields of one name), plain (no tabs or line
// breaks, for the minimal host), many (20,000 records), bulk:N (N records of
// six fields, for timing).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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
    std::vector<std::string> columns;  // the unique names rfxdump gives the fields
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
    c.columns = {"Name", "name_2", "City", "Price", "Born", "Qty", "Notes", "Unused"};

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
    c.columns = {"Item", "Price", "Added", "Count", "Remark"};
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

// The value as the library sends it: empty texts and memos are empty cells.
std::string expectedCell(const Value &v) {
    char buf[64];
    switch (v.kind) {
        case Value::Kind::Number: {
            if (rfxtest::number_bits_read_empty(v.bits)) return "null";
            double d;
            std::memcpy(&d, v.bits.data(), sizeof d);
            std::snprintf(buf, sizeof buf, "{\"n\": %.17g}", d);
            return buf;
        }
        case Value::Kind::Date:
            return v.whole == 0 ? "null" : "{\"d\": " + std::to_string(v.whole) + "}";
        case Value::Kind::Integer:
            return v.whole == -32768 ? "null" : "{\"i\": " + std::to_string(v.whole) + "}";
        case Value::Kind::Text:
            return v.chars.empty() ? "null" : "{\"t\": \"" + hex(v.chars) + "\"}";
        case Value::Kind::Memo: {
            const std::string read = rfxtest::memo_as_read(v);
            return read.empty() ? "null" : "{\"t\": \"" + hex(read) + "\"}";
        }
        default:
            return "null";
    }
}

int alignmentOf(uint8_t alignCode) {
    return alignCode == 2 ? 2 : alignCode == 3 ? 1 : 0;
}

void writeExpected(const Case &c, const std::string &path) {
    std::ofstream out(path);
    out << "{\"fields\": [\n";
    for (std::size_t i = 0; i < c.table.fields.size(); ++i) {
        const FieldSpec &f = c.table.fields[i];
        int width = f.width;
        for (const auto &w : c.table.columnWidths)
            if (w.fieldIndex == i) width = w.width;
        out << (i ? ",\n" : "") << "  {\"column\": " << jsonString(c.columns[i]) << ", \"kind\": \""
            << kindName(f.type) << "\", \"width\": " << width
            << ", \"align\": " << alignmentOf(f.alignCode)
            << ", \"alignCode\": " << int(f.alignCode) << "}";
    }
    out << "\n], \"rows\": [\n";
    for (std::size_t r = 0; r < c.records.size(); ++r) {
        out << (r ? ",\n" : "") << "  [";
        for (std::size_t i = 0; i < c.records[r].size(); ++i)
            out << (i ? ", " : "") << expectedCell(c.records[r][i]);
        out << "]";
    }
    out << "\n]}\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: rfx_fixture mixed|plain|many|bulk:N OUT.rfx EXPECTED.json|-\n";
        return 2;
    }
    const std::string name = argv[1], path = argv[2], expected = argv[3];
    try {
        if (name.rfind("bulk:", 0) == 0) {
            writeBulk(std::stoull(name.substr(5)), path);
            return 0;
        }
        Case c;
        if (name == "mixed")
            c = mixedCase();
        else if (name == "plain")
            c = plainCase(6);
        else if (name == "many")
            c = plainCase(20000);
        else
            throw std::invalid_argument("unknown case '" + name + "'");
        rfxtest::write_database_file(path, c.table, RecordSource::of(c.records), c.layout);
        if (expected != "-") writeExpected(c, expected);
    } catch (const std::exception &e) {
        std::cerr << "rfx_fixture: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
