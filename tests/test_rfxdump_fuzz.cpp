// The host-side fuzz target's checks: that each reader of an output format
// catches the faults it is there for (an unclosed quote, a value's markup on
// the page, a record too few), so that a fuzzing run that finds nothing
// means something, and that the driver sees the records of a database. Its
// kept inputs and seeds are replayed with the other targets' in
// test_fuzz_regressions.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../fuzz/rfxdump_checks.h"
#include "../fuzz/rfxdump_driver.h"
#include "../fuzz/seed_corpus.h"
#include "case_name.h"
#include "document.h"
#include "text_decoder.h"

namespace {

using rfxfuzz::Shape;

// Two columns, two records, a header; LF lines; UTF-8.
Shape two_by_two() {
    Shape shape;
    shape.columns = 2;
    shape.records = 2;
    return shape;
}

struct CheckCase {
    const char *what;
    std::string (*check)(std::string_view, const Shape &);
    std::string output;
    Shape shape;
    const char *broken;  // a part of the report, or "" for an output that keeps every rule
};

void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.what;
}

Shape with(Shape shape, bool header, bool crlf, bool utf8) {
    shape.header = header;
    shape.crlf = crlf;
    shape.utf8 = utf8;
    return shape;
}

const std::string kHtmlHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>t &amp; &lt;u&gt;</title>\n"
    "<style>\nth { background: #eee; }\n</style>\n</head>\n<body>\n<table>\n<thead>\n"
    "<tr><th>a</th><th class=\"r\">b</th></tr>\n</thead>\n<tbody>\n";
const std::string kHtmlTail = "</tbody>\n</table>\n</body>\n</html>\n";

std::string html_page(const std::string &rows) {
    return kHtmlHead + rows + kHtmlTail;
}

const std::string kSqlHead =
    "BEGIN TRANSACTION;\nCREATE TABLE \"it's \"\"t\"\"\" (\"a;b\" TEXT, \"c\" REAL);\n";

std::string sql_of(const std::string &inserts) {
    return kSqlHead + inserts + "COMMIT;\n";
}

const CheckCase kCheckCases[] = {
    // CSV
    {"csv quoted values with delimiters and doubled quotes", rfxfuzz::check_csv,
     "a,\"b,\"\"c\"\"\"\n\"x\r\ny\",1\n,\n", two_by_two(), ""},
    {"csv crlf lines", rfxfuzz::check_csv, "a,b\r\n1,2\r\n3,4\r\n",
     with(two_by_two(), true, true, true), ""},
    {"csv a quote never closed", rfxfuzz::check_csv, "a,b\n\"x,1\n2,3\n", two_by_two(),
     "never closed"},
    {"csv a comma left unquoted", rfxfuzz::check_csv, "a,b\nx,y,z\n1,2\n", two_by_two(),
     "values in row 1"},
    {"csv a record too few", rfxfuzz::check_csv, "a,b\n1,2\n", two_by_two(), "csv rows"},
    {"csv text after a closing quote", rfxfuzz::check_csv, "a,b\n\"x\"y,1\n1,2\n", two_by_two(),
     "neither a delimiter"},
    {"csv a bare line feed in crlf lines", rfxfuzz::check_csv, "a,b\r\n1\n,2\r\n3,4\r\n",
     with(two_by_two(), true, true, true), "neither a delimiter"},
    {"csv no header when none is due", rfxfuzz::check_csv, "1,2\n3,4\n",
     with(two_by_two(), false, false, true), ""},
    {"csv bytes that are not utf8", rfxfuzz::check_csv, "a,b\n\xC3,1\n2,3\n", two_by_two(),
     "not valid UTF-8"},
    {"csv raw bytes where raw is allowed", rfxfuzz::check_csv, "a,b\n\xC3,1\n2,3\n",
     with(two_by_two(), true, false, false), ""},
    // TSV, linear
    {"tsv escapes", rfxfuzz::check_tsv, "a\tb\n\\t\\n\\r\\\\\t1\n\t\n", two_by_two(), ""},
    {"tsv a backslash that escapes nothing", rfxfuzz::check_tsv, "a\tb\nx\\y\t1\n1\t2\n",
     two_by_two(), "backslash"},
    {"tsv a tab left in a value", rfxfuzz::check_tsv, "a\tb\nx\ty\t1\n1\t2\n", two_by_two(),
     "values in row 1"},
    {"tsv a bare carriage return", rfxfuzz::check_tsv, "a\tb\nx\ry\t1\n1\t2\n", two_by_two(),
     "bare line break"},
    {"tsv quotes are plain characters", rfxfuzz::check_tsv, "a\tb\n\"x\t\"\n1\t2\n", two_by_two(),
     ""},
    {"tsv the last line without its end", rfxfuzz::check_tsv, "a\tb\n1\t2\n3\t4", two_by_two(),
     "no end"},
    // JSON lines and JSON
    {"jsonl two objects", rfxfuzz::check_jsonl,
     "{\"a\":\"x\\\"\\u0001\xC3\xA9\",\"b\":-0.0}\n{\"a\":null,\"b\":1e-07}\n", two_by_two(), ""},
    {"jsonl a key missing", rfxfuzz::check_jsonl, "{\"a\":1,\"b\":2}\n{\"a\":1}\n", two_by_two(),
     "keys of record 1"},
    {"jsonl keys out of order", rfxfuzz::check_jsonl, "{\"a\":1,\"b\":2}\n{\"b\":1,\"a\":2}\n",
     two_by_two(), "differ"},
    {"jsonl a key twice", rfxfuzz::check_jsonl, "{\"a\":1,\"a\":2}\n{\"a\":1,\"a\":2}\n",
     two_by_two(), "twice"},
    {"jsonl a raw control character", rfxfuzz::check_jsonl,
     "{\"a\":\"x\ty\",\"b\":2}\n{\"a\":1,\"b\":2}\n", two_by_two(), "control character"},
    {"jsonl an infinity", rfxfuzz::check_jsonl, "{\"a\":inf,\"b\":2}\n{\"a\":1,\"b\":2}\n",
     two_by_two(), "not a JSON value"},
    {"jsonl a nan", rfxfuzz::check_jsonl, "{\"a\":nan,\"b\":2}\n{\"a\":1,\"b\":2}\n", two_by_two(),
     "not a JSON value"},
    {"jsonl a string that is not utf8", rfxfuzz::check_jsonl,
     "{\"a\":\"\xED\xA0\x80\",\"b\":2}\n{\"a\":1,\"b\":2}\n", two_by_two(), "not UTF-8"},
    {"jsonl an unknown escape", rfxfuzz::check_jsonl,
     "{\"a\":\"\\x41\",\"b\":2}\n{\"a\":1,\"b\":2}\n", two_by_two(), "unknown escape"},
    {"json an array of two objects", rfxfuzz::check_json,
     "[\n{\"a\":\"1\",\"b\":2.5},\n{\"a\":\"\",\"b\":null}\n]\n", two_by_two(), ""},
    {"json an empty array", rfxfuzz::check_json, "[]\n", with(Shape{2, 0}, true, false, true), ""},
    {"json a comma after the last object", rfxfuzz::check_json,
     "[\n{\"a\":1,\"b\":2},\n{\"a\":1,\"b\":2},\n]\n", two_by_two(), "expected"},
    {"json a number with a bare point", rfxfuzz::check_json,
     "[\n{\"a\":1.,\"b\":2},\n{\"a\":1,\"b\":2}\n]\n", two_by_two(), "fraction"},
    {"json more after the array", rfxfuzz::check_json,
     "[\n{\"a\":1,\"b\":2},\n{\"a\":1,\"b\":2}\n]\n]", two_by_two(), "more after"},
    // HTML
    {"html escaped values", rfxfuzz::check_html,
     html_page("<tr><td>&lt;b&gt; &amp; &quot;&#39;</td><td class=\"r\">1</td></tr>\n"
               "<tr><td></td><td>2</td></tr>\n"),
     two_by_two(), ""},
    {"html a value's tag on the page", rfxfuzz::check_html,
     html_page("<tr><td><script>x</script></td><td>1</td></tr>\n<tr><td></td><td>2</td></tr>\n"),
     two_by_two(), "not the page's own"},
    {"html a value's cell tag on the page", rfxfuzz::check_html,
     html_page("<tr><td>a</td><td>b</td><td>c</td></tr>\n<tr><td></td><td>2</td></tr>\n"),
     two_by_two(), "cells in row 0"},
    {"html an ampersand left as it was", rfxfuzz::check_html,
     html_page("<tr><td>a &lt b</td><td>1</td></tr>\n<tr><td></td><td>2</td></tr>\n"), two_by_two(),
     "starts no entity"},
    {"html a lone less than sign", rfxfuzz::check_html,
     html_page("<tr><td>a < b</td><td>1</td></tr>\n<tr><td></td><td>2</td></tr>\n"), two_by_two(),
     "opens no tag"},
    {"html a greater than sign outside a tag", rfxfuzz::check_html,
     html_page("<tr><td>a > b</td><td>1</td></tr>\n<tr><td></td><td>2</td></tr>\n"), two_by_two(),
     "outside a tag"},
    {"html a record too few", rfxfuzz::check_html, html_page("<tr><td>a</td><td>1</td></tr>\n"),
     two_by_two(), "html rows"},
    {"html a page that is not utf8", rfxfuzz::check_html,
     html_page("<tr><td>\xFF</td><td>1</td></tr>\n<tr><td></td><td>2</td></tr>\n"),
     with(two_by_two(), true, false, true), "not valid UTF-8"},
    // SQL
    {"sql literals with quotes, semicolons and carriage returns", rfxfuzz::check_sql,
     sql_of("INSERT INTO \"it's \"\"t\"\"\" VALUES('a;''b'''||char(13)||'',1.5);\n"
            "INSERT INTO \"it's \"\"t\"\"\" VALUES(NULL,-9e999);\n"),
     two_by_two(), ""},
    {"sql a literal never closed", rfxfuzz::check_sql,
     sql_of("INSERT INTO \"t\" VALUES('a'',1);\nINSERT INTO \"t\" VALUES('b',2);\n"), two_by_two(),
     "never closed"},
    {"sql an insert too few", rfxfuzz::check_sql, sql_of("INSERT INTO \"t\" VALUES('a',1);\n"),
     two_by_two(), "INSERT statements"},
    {"sql a value too many", rfxfuzz::check_sql,
     sql_of("INSERT INTO \"t\" VALUES('a',1,2);\nINSERT INTO \"t\" VALUES('b',2);\n"), two_by_two(),
     "values of an INSERT"},
    {"sql a statement cut short", rfxfuzz::check_sql,
     kSqlHead + "INSERT INTO \"t\" VALUES('a',1);\nINSERT INTO \"t\" VALUES('b',2)", two_by_two(),
     "after the last statement"},
    // the aligned table
    {"table names, rule and records", rfxfuzz::check_table, "a | b\n--+--\nx | 1\ny | 2\n",
     two_by_two(), ""},
    {"table a line broken by a value", rfxfuzz::check_table, "a | b\n--+--\nx\n | 1\ny | 2\n",
     two_by_two(), "table lines"},
};

class OutputChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(OutputChecks, SeeWhatTheyAreFor) {
    const CheckCase &c = GetParam();
    const std::string report = c.check(c.output, c.shape);
    if (std::string(c.broken).empty()) {
        EXPECT_EQ("", report);
    } else {
        EXPECT_NE(std::string::npos, report.find(c.broken)) << "report: " << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, OutputChecks, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase> &info) {
                             return rfxtest::case_name(info.param.what);
                         });

// The driver sees the records of a whole database, once per encoding it
// runs, so that its checks are made on rows and not only on empty tables.
TEST(RfxdumpFuzzSeeds, TheDriverSeesEveryRecord) {
    const auto [name, file] = rfxfuzz::seeds::host_edges();
    for (const uint8_t choice : {0x80, 0x86}) {  // CP437 and --sqlite; CP437, then raw
        // Nothing read again; then -c of every column reversed, --offset 1,
        // -j 2 and --append.
        for (const uint8_t again : {0x00, 0x35}) {
            std::vector<uint8_t> input = {choice, again};
            input.insert(input.end(), file.begin(), file.end());
            size_t records = 0;
            EXPECT_EQ("", rfxfuzz::run_rfxdump(input.data(), input.size(), &VwGetRtns, &records))
                << name;
            EXPECT_EQ(choice == 0x80 ? 6u : 12u, records) << int{choice};
        }
    }
}

// What the driver expects of -c and --offset, from the TSV of every column:
// the chosen fields of each line, empty ones too, in the order chosen, with
// the line's end; no rows when the offset lies past a cut it cannot see.
TEST(RfxdumpFuzzSelection, TheExpectedRowsAreTheChosenFieldsOfTheLinesAfterTheOffset) {
    using rfxfuzz::rfxdump_run::expected_selection;
    const std::string full = "a\tb\tc\r\n\t\t3\r\nx\t\tz\r\n\t2\t\r\n";
    long long limit = 100;
    bool known = false;
    EXPECT_EQ("c\ta\r\nz\tx\r\n\t\r\n",
              expected_selection(full, true, 3, 1, {2, 0}, 3, limit, known));
    EXPECT_TRUE(known);
    EXPECT_EQ(-1, limit);  // every record was seen: the run reads them all
    limit = 3;             // three records, cut by --limit 3
    EXPECT_EQ("a\tb\tc\r\n\t2\t\r\n", expected_selection(full, true, 3, 2, {}, 3, limit, known));
    EXPECT_EQ(1, limit);
    limit = 3;
    EXPECT_EQ("b\r\n", expected_selection(full, true, 3, 3, {1}, 3, limit, known));
    EXPECT_FALSE(known);
    EXPECT_EQ(0, limit);
    // One column: an empty value is the empty line, and "" the text of two
    // quotes (TSV has no quoting), read and written so.
    limit = 100;
    EXPECT_EQ("b\n\n3\n",
              expected_selection("a\tb\n1\t\n2\t3\n", true, 2, 0, {1}, 2, limit, known));
    limit = 100;
    EXPECT_EQ("a\ta\n\t\n\"\"\t\"\"\n",
              expected_selection("a\n\n\"\"\n", true, 2, 0, {0, 0}, 1, limit, known));
}

// The workbook check: a workbook rfxdump's sink wrote passes with its rows
// and sheets, and fails when a row, a sheet or the archive's end is missing.
TEST(RfxdumpFuzzWorkbook, TheCheckSeesRowsSheetsAndAWholeArchive) {
    rfxhost::TextDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open("CP437", error)) << error;
    rfxhost::Table table;
    table.decoder = &decoder;
    table.name = "t";
    rfxhost::Column column{};
    column.kind = rfxhost::CellKind::Integer;
    column.name = column.sqlName = "k";
    table.columns = {column};
    rfxhost::Row row;
    row.cells.resize(1);
    row.cells[0].kind = rfxhost::CellKind::Integer;
    std::string zip;
    rfxdump::OutputBuffer out(&zip);
    auto sink = rfxdump::makeXlsxSink(out, 1);
    ASSERT_TRUE(sink->begin(table));
    for (int k = 0; k < 3; ++k) {
        row.cells[0].integer = k;
        ASSERT_TRUE(sink->row(table, row));
    }
    ASSERT_TRUE(sink->end(table));
    const int sheets = sink->sheets();
    namespace workbook = rfxfuzz::rfxdump_run::workbook;
    EXPECT_EQ(workbook::check(zip, sheets, 4), "");
    EXPECT_EQ(workbook::check(zip, sheets, 5), "xlsx: 4 rows where 5 were due");
    EXPECT_EQ(workbook::check(zip, sheets + 1, 4), "xlsx: 1 sheets where 2 were said");
    // A byte of the sheet's deflated data changed (its first member, right
    // after the local header and name).
    std::string damaged = zip;
    damaged[30 + std::string("xl/worksheets/sheet1.xml").size() + 40] ^= 0x10;
    EXPECT_EQ(workbook::check(damaged, sheets, 4),
              "xlsx: xl/worksheets/sheet1.xml does not inflate");
    EXPECT_EQ(workbook::check(zip.substr(0, 100), sheets, 4), "xlsx: not a whole zip archive");
}

// Column names, which the fuzzer found slow for many equal names (each
// search for a free suffix tried every suffix taken before it): the names
// stay what they were. Real names are kept where they are unique, made-up
// ones never take a real name, and SQL's names ignore ASCII case.
struct NamesCase {
    const char *what;
    std::vector<std::string> names;
    bool ignoreCase;
    std::vector<std::string> unique;
};

void PrintTo(const NamesCase &c, std::ostream *os) {
    *os << c.what;
}

std::vector<std::string> numbered(const std::string &base, int count) {
    std::vector<std::string> names = {base};
    for (int n = 2; n <= count; ++n) {
        names.push_back(base + "_" + std::to_string(n));
    }
    return names;
}

const NamesCase kNamesCases[] = {
    {"three equal names", {"X", "X", "X"}, false, {"X", "X_2", "X_3"}},
    {"250 equal names", std::vector<std::string>(250, "X"), false, numbered("X", 250)},
    {"a suffix a real name holds", {"a", "a_2", "a", "a"}, false, {"a", "a_2", "a_3", "a_4"}},
    {"empty names beside a real generated one",
     {"", "", "field3"},
     false,
     {"field1", "field2", "field3"}},
    {"an empty name whose own name is taken",
     {"field2", "", "field2"},
     false,
     {"field2", "field2_2", "field2_3"}},
    {"names differing in case kept apart", {"X", "x", "X"}, false, {"X", "x", "X_2"}},
    {"names differing in case for SQL", {"X", "x", "X"}, true, {"X", "x_2", "X_3"}},
    // A raw decoder passes bytes that are not UTF-8; JSON keys and SQLite
    // columns show both of these as U+FFFD, so they must not stay equal there.
    {"raw names equal once repaired",
     {"\xFF", "\xFE",
      "a\xFF"
      "b"},
     false,
     {"\xFF", "\xFE_2",
      "a\xFF"
      "b"}},
    {"raw names equal once repaired, for SQL", {"A\xFF", "a\xFE"}, true, {"A\xFF", "a\xFE_2"}},
};

class ColumnNames : public testing::TestWithParam<NamesCase> {};

TEST_P(ColumnNames, AreUniqueAndKeepRealNames) {
    EXPECT_EQ(GetParam().unique, rfxhost::uniqueNames(GetParam().names, GetParam().ignoreCase));
}

INSTANTIATE_TEST_SUITE_P(Host, ColumnNames, testing::ValuesIn(kNamesCases),
                         [](const testing::TestParamInfo<NamesCase> &info) {
                             return rfxtest::case_name(info.param.what);
                         });

// Every text is decoded on its own: the fuzzer found that with -e UTF-16 a
// value that starts with a byte order mark changed the byte order of every
// later value without one (iconv keeps it across a reset), so that -j 2 and
// -j 1 wrote different names and texts.
TEST(TextDecoder, AByteOrderMarkInOneValueLeavesTheNextAsItWas) {
    const std::string plain("\x00\x41\x42\x00", 4);
    for (const char *encoding : {"UTF-16", "UTF-32", "UTF-16LE", "UCS-2"}) {
        for (const std::string &mark :
             {std::string("\xFE\xFF", 2), std::string("\xFF\xFE", 2),
              std::string("\x00\x00\xFE\xFF", 4), std::string("\xFF\xFE\x00\x00", 4)}) {
            rfxhost::TextDecoder fresh, used;
            std::string error, expected, first, second;
            ASSERT_TRUE(fresh.open(encoding, error)) << error;
            ASSERT_TRUE(used.open(encoding, error)) << error;
            fresh.decode(plain.data(), plain.size(), expected);
            const std::string marked = mark + plain;
            used.decode(marked.data(), marked.size(), first);
            used.decode(plain.data(), plain.size(), second);
            EXPECT_EQ(expected, second) << encoding << " after a mark of " << mark.size();
        }
    }
}

}  // namespace
