// The seed corpus of the fuzz targets, made by the test writer: ordinary
// databases with every field type, page crossings, memo blocks and chained
// data blocks, and the odd files the reader must survive (missing blocks,
// oversized exponents, more than 250 fields, records over 1024 bytes, width
// searches that stand still, chains that loop or run past 99 blocks, blocks
// without records, large text offsets and memo ids, unknown type codes,
// truncated files). Each database goes out with a few trailers of choices
// and failure schedules, so the fuzzers start deep inside the format.
//
// Header-only: make_seeds writes the corpus to folders, and the ordinary test
// suite runs the same seeds through the drivers.
#ifndef RFXFUZZ_SEED_CORPUS_H
#define RFXFUZZ_SEED_CORPUS_H

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_host.h"
#include "reader_driver.h"
#include "rfx_writer.h"

namespace rfxfuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

namespace seeds {

using rfxtest::FieldSpec;
using rfxtest::Layout;
using rfxtest::MemoForm;
using rfxtest::RawDatabase;
using rfxtest::Record;
using rfxtest::TableSpec;
using rfxtest::Value;

using Database = std::pair<std::string, std::vector<uint8_t>>;

inline FieldSpec field(std::string name, uint8_t type, uint8_t formatCode = 0,
                       uint8_t formatOption = 0, uint8_t alignCode = 0) {
    return rfxtest::make_field(std::move(name), type, FieldSpec{}.width, formatCode, formatOption,
                               alignCode);
}

// A table of every field type, with texts and memos of the lengths where
// the pieces change, in three chained blocks out of file order.
inline Database every_type() {
    TableSpec table;
    table.fields = {field("Name", rfxtest::kTypeText, 0, 0, 2),
                    field("Price", rfxtest::kTypeNumeric, 35, 2),
                    field("Born", rfxtest::kTypeDate, 50, 7),
                    field("Count", rfxtest::kTypeInteger, 0, 0, 3),
                    field("Notes", rfxtest::kTypeMemo),
                    field("Nothing", rfxtest::kTypeEmpty),
                    field("Odd", 7)};
    table.columnWidths = {{0, 20}, {3, 6}};
    table.tagsBeforeWidths = {{5, 6}, {9, 8}};
    const std::string crlf = "line\r\n";
    std::vector<Record> records;
    const std::vector<std::string> texts = {"", "short", std::string(128, 'a'),
                                            std::string(129, 'b'), std::string(255, 'c')};
    const std::vector<Value> memos = {
        Value::memo("inline"), Value::memo(crlf, MemoForm::Block),
        Value::memo(std::string(127, 'm') + "\n" + "xy", MemoForm::Block),
        Value::memo(std::string(300, 'n'), MemoForm::Block), Value::memo("")};
    for (size_t i = 0; i < texts.size(); ++i) {
        records.push_back({Value::text(texts[i]),
                           i % 2 ? Value::empty() : Value::number(1.5 * static_cast<double>(i)),
                           Value::date(static_cast<uint16_t>(i * 9000)),
                           Value::integer(static_cast<int16_t>(i % 2 ? -32767 : 32767)), memos[i],
                           Value::empty(), Value::raw("\x01\x02")});
    }
    Layout layout;
    layout.recordsPerBlock = 2;
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    return {"every_type", rfxtest::build_database(table, records, layout)};
}

// Many fields with long names: a field-definition block of more than 1 KB
// whose entries and names cross page limits; column widths across the
// page-jump rule.
inline Database page_crossings() {
    TableSpec table;
    for (int i = 0; i < 70; ++i) {
        const uint8_t type = i % 3 == 0 ? rfxtest::kTypeInteger : rfxtest::kTypeDate;
        table.fields.push_back(field("Field number " + std::to_string(i) + " with a long name",
                                     type, static_cast<uint8_t>(49 + i % 3),
                                     static_cast<uint8_t>(i % 8)));
    }
    for (int i = 0; i < 120; ++i) {
        table.columnWidths.push_back({static_cast<uint8_t>(i % 70), static_cast<uint8_t>(i)});
    }
    std::vector<Record> records(3);
    for (auto &record : records) {
        for (size_t i = 0; i < table.fields.size(); ++i) {
            record.push_back(i % 3 == 0 ? Value::integer(static_cast<int16_t>(i))
                                        : Value::date(static_cast<uint16_t>(i)));
        }
    }
    return {"page_crossings", rfxtest::build_database(table, records)};
}

// Block memos in a bigger data block with many records.
inline Database memo_blocks() {
    TableSpec table;
    table.fields = {field("Id", rfxtest::kTypeInteger), field("Memo", rfxtest::kTypeMemo),
                    field("Text", rfxtest::kTypeText)};
    std::vector<Record> records;
    for (int i = 0; i < 40; ++i) {
        records.push_back(
            {Value::integer(static_cast<int16_t>(i)),
             Value::memo(std::string(static_cast<size_t>(i * 7), 'q') + "\t", MemoForm::Block),
             Value::text(std::string(static_cast<size_t>(i), 't'))});
    }
    Layout layout;
    layout.dataBlockExponent = 1;
    layout.shareMemoBlocks = false;
    return {"memo_blocks", rfxtest::build_database(table, records, layout)};
}

// The structure blocks of a small table, for the odd files to build on:
// field block id 3 and width block id 5 after the header.
inline RawDatabase small_structure(const std::vector<FieldSpec> &fields, uint16_t firstDataId) {
    RawDatabase raw;
    raw.setHeaderIds(firstDataId, 3, 5);
    raw.addFieldBlock(3, fields);
    raw.addWidthBlock(5, {{0, 12}});
    return raw;
}

inline std::vector<FieldSpec> two_fields() {
    return {field("A", rfxtest::kTypeText), field("B", rfxtest::kTypeInteger)};
}

// Files beyond the data model and the lookups' reach.
inline std::vector<Database> odd_files() {
    std::vector<Database> odd;
    {  // every id missing: scans run to the end of the file
        RawDatabase raw;
        raw.setHeaderIds(40, 41, 42);
        raw.addBlock(0, 1);
        odd.push_back({"missing_blocks", raw.bytes()});
    }
    {  // an exponent above 14 stops the scan
        RawDatabase raw = small_structure(two_fields(), 9);
        raw.addBlock(0, 7, 15);
        raw.addDataBlock(0, 9, 1, 0);
        odd.push_back({"exponent_15", raw.bytes()});
    }
    {  // more than 250 fields, and records over 1024 bytes
        std::vector<FieldSpec> many;
        for (int i = 0; i < 260; ++i) {
            many.push_back(field("n" + std::to_string(i), rfxtest::kTypeNumeric));
        }
        RawDatabase raw = small_structure(many, 7);
        raw.addDataBlock(1, 7, 1, 0);
        odd.push_back({"too_many_fields", raw.bytes()});
    }
    {  // width entries naming fields 250 and beyond, after a tag that stands still
        RawDatabase raw;
        raw.setHeaderIds(7, 3, 5);
        raw.addFieldBlock(3, two_fields());
        raw.addWidthBlock(5, {{250, 9}, {255, 9}, {1, 4}});
        raw.addDataBlock(0, 7, 2, 0);
        odd.push_back({"wide_indexes", raw.bytes()});
        RawDatabase still;
        still.setHeaderIds(7, 3, 5);
        still.addFieldBlock(3, two_fields());
        still.addWidthBlock(5, {{0, 3}}, {{9, 0}});
        still.addDataBlock(0, 7, 1, 0);
        odd.push_back({"width_search_stands_still", still.bytes()});
    }
    {  // chains that loop, name a missing id, and hold empty blocks
        RawDatabase raw = small_structure(two_fields(), 7);
        raw.addDataBlock(0, 7, 2, 9);
        raw.addDataBlock(0, 9, 0, 11);
        raw.addDataBlock(0, 11, -3, 13);
        raw.addDataBlock(0, 13, 1, 7);
        odd.push_back({"chain_loops", raw.bytes()});
        RawDatabase missing = small_structure(two_fields(), 7);
        missing.addDataBlock(0, 7, 1, 99);
        odd.push_back({"chain_missing_id", missing.bytes()});
    }
    {  // a chain longer than the table
        RawDatabase raw = small_structure({field("I", rfxtest::kTypeInteger)}, 7);
        for (uint16_t i = 0; i < 104; ++i) {
            raw.addDataBlock(0, static_cast<uint16_t>(7 + 2 * i), 1,
                             static_cast<uint16_t>(9 + 2 * i));
        }
        odd.push_back({"chain_of_104", raw.bytes()});
    }
    {  // large text offsets and memo ids, unknown type codes
        TableSpec table;
        table.fields = {field("T", rfxtest::kTypeText), field("M", rfxtest::kTypeMemo),
                        field("U", 77), field("I", rfxtest::kTypeInteger)};
        const std::vector<Record> records = {
            {Value::raw("\xff\x80"), Value::raw(std::string("\x01\x80") + std::string(12, 'z')),
             Value::raw("\x05\x05"), Value::integer(5)},
            {Value::raw(std::string("\x02\x00", 2)),
             Value::raw(std::string("\x00\x00", 2) + std::string(12, '\0')),
             Value::raw(std::string("\x00\x01", 2)), Value::integer(-5)}};
        odd.push_back({"large_offsets", rfxtest::build_database(table, records)});
    }
    {  // a field-definition block of 2 KB with entries on its second page
        TableSpec table;
        for (int i = 0; i < 40; ++i) {
            table.fields.push_back(
                field(std::string(30, static_cast<char>('A' + i % 26)), rfxtest::kTypeText));
        }
        Layout layout;
        layout.fieldBlockExponent = 1;
        std::vector<Record> records(2, Record(40, Value::text("x")));
        odd.push_back({"field_block_2k", rfxtest::build_database(table, records, layout)});
    }
    return odd;
}

// What the host's formats must quote, escape or rename: field names that
// repeat (also by case), are empty, look generated or hold delimiters and
// markup; texts and memos with every character a format treats specially
// and bytes above 0x7F; numbers without a plain decimal form; the first and
// last dates and integers.
inline Database host_edges() {
    TableSpec table;
    table.fields = {
        field("Name", rfxtest::kTypeText),         field("name", rfxtest::kTypeText),
        field("", rfxtest::kTypeNumeric),          field("field3", rfxtest::kTypeDate),
        field("a,b\"c'd", rfxtest::kTypeInteger),  field("<b>&amp;\t;", rfxtest::kTypeMemo),
        field("\x80\xE9\xFF", rfxtest::kTypeText), field("Name", rfxtest::kTypeText)};
    const std::string specials = "a,b;\"c\"\t'd'\r\ne\\n<i>&amp;</i>";
    const std::string high = "\x80\x81\x9F\xA0\xE9\xFE\xFF\x82\xA0\x83";
    const std::vector<double> numbers = {std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN(),
                                         -0.0,
                                         5e-324,
                                         1.7976931348623157e308};
    std::vector<Record> records;
    for (size_t i = 0; i < numbers.size(); ++i) {
        records.push_back(
            {Value::text(i % 2 ? specials : high), Value::text(i == 0 ? "" : "\r"),
             Value::number(numbers[i]), Value::date(i % 2 ? 1 : 65535),
             Value::integer(static_cast<int16_t>(i % 2 ? -32767 : 32767)),
             Value::memo(i % 3 == 0 ? specials + "\r\n" + high + std::string(300, '<') : "<&>",
                         i % 3 == 0 ? MemoForm::Block : MemoForm::Auto),
             Value::text(high + specials), Value::text(std::string(255, '"'))});
    }
    return {"host_edges", rfxtest::build_database(table, records)};
}

// A database cut short at a few places.
inline std::vector<Database> truncated(const Database &whole) {
    std::vector<Database> cuts;
    for (size_t keep :
         {size_t{20}, size_t{2050}, whole.second.size() / 2, whole.second.size() - 1}) {
        if (keep < whole.second.size()) {
            cuts.push_back({whole.first + "_cut_" + std::to_string(keep),
                            std::vector<uint8_t>(whole.second.begin(),
                                                 whole.second.begin() + static_cast<long>(keep))});
        }
    }
    return cuts;
}

inline std::vector<Database> all_databases() {
    std::vector<Database> all = {every_type(), page_crossings(), memo_blocks()};
    for (auto &odd : odd_files()) {
        all.push_back(std::move(odd));
    }
    for (auto &cut : truncated(all.front())) {
        all.push_back(std::move(cut));
    }
    return all;
}

// Choices for the document driver: read straight; stop at every record with
// saves, restores and direct reads; stop every third record with section
// starts and made-up restores; look up a block and read on unbound.
inline const std::vector<std::pair<std::string, std::vector<uint8_t>>> &document_trailers() {
    static const std::vector<std::pair<std::string, std::vector<uint8_t>>> trailers = {
        {"straight", {}},
        {"resume", {0x00, 1, 0x01, 0x00, 0x02, 0x03, 0x01, 0x02}},
        {"direct", {0x0E, 3, 0x05, 0x01, 0x06, 0x2C, 0x04, 0x17}},
        // After the end: the exported lookup of block 5 from offset 2048, then
        // a host that binds nothing.
        {"unbound", {0x30, 0, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00}},
    };
    return trailers;
}

// Failure schedules for the failing host: every read failing now and then,
// seeks and tells failing, everything failing from some call on, short reads.
inline const std::vector<std::pair<std::string, std::vector<uint8_t>>> &host_schedules() {
    static const std::vector<std::pair<std::string, std::vector<uint8_t>>> schedules = {
        {"reads_fail", {0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
        {"seeks_tells_fail", {0x0E, 0x24, 0x81, 0x00, 0x10, 0x42, 0x00, 0x08}},
        {"all_fail_later", {0x27, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"short_reads", {0x19, 0x07, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}},
    };
    return schedules;
}

// Reader programs: seeks of every whence with byte runs and shorts between
// them, opens of names with separators, and block calls.
inline std::vector<std::vector<uint8_t>> reader_programs() {
    const std::vector<uint8_t> none(kScheduleBytes, 0);
    std::vector<uint8_t> walk = none;
    const std::vector<uint8_t> steps = {
        0, 0,  0, 0x10, 1, 200, 2,    3, 0, 1,    1,    2, 0x00, 1, 255,  3, 0, 2,  0, 0xF0,
        1, 40, 2, 2,    3, 0,   0xFF, 1, 2, 0x00, 0x08, 1, 9,    6, 0x33, 3, 7, 50, 1, 30};
    walk.insert(walk.end(), steps.begin(), steps.end());
    std::vector<uint8_t> opens = none;
    const std::string path = "dir\\sub/name:file.rfx";
    const std::string plain = "abcdefghijklmnopqrstu";
    const auto addOpen = [&opens](const std::string &name, uint8_t op, uint8_t answers,
                                  uint8_t repeats) {
        opens.push_back(op);
        opens.push_back(static_cast<uint8_t>(name.size()));
        opens.insert(opens.end(), name.begin(), name.end());
        opens.push_back(repeats);
        opens.push_back(answers);
        opens.push_back(0);   // mode
        opens.push_back(20);  // bytes to use the opened file with
    };
    addOpen(path, 4, 1, 0);
    addOpen(path, 4, 2, 0);
    addOpen(path, 5, 2, 0);
    addOpen(path, 5, 0, 0);
    addOpen("/" + plain, 4, 2, 0);
    addOpen(plain, 4, 2, 13);  // a last component longer than 255 characters
    std::vector<uint8_t> failing = walk;
    failing[0] = 0x07;
    failing[1] = 0x21;
    failing[2] = 0x84;
    return {walk, opens, failing};
}

}  // namespace seeds

// The seeds of the document and failing-host targets.
inline std::vector<Seed> document_seeds() {
    std::vector<Seed> out;
    for (const auto &[name, file] : seeds::all_databases()) {
        for (const auto &[choiceName, choices] : seeds::document_trailers()) {
            out.push_back({name + "-" + choiceName, with_trailer(file, choices, {})});
        }
    }
    return out;
}

inline std::vector<Seed> failing_host_seeds() {
    std::vector<Seed> out;
    const auto &trailers = seeds::document_trailers();
    size_t next = 0;
    for (const auto &[name, file] : seeds::all_databases()) {
        for (const auto &[scheduleName, schedule] : seeds::host_schedules()) {
            const auto &choices = trailers[next++ % trailers.size()].second;
            out.push_back({name + "-" + scheduleName, with_trailer(file, choices, schedule)});
        }
    }
    return out;
}

inline std::vector<Seed> reader_seeds() {
    std::vector<Seed> out;
    const auto programs = seeds::reader_programs();
    const auto files = {seeds::every_type(), seeds::odd_files().front()};
    for (const auto &[name, file] : files) {
        for (size_t i = 0; i < programs.size(); ++i) {
            out.push_back({name + "-program" + std::to_string(i), reader_input(programs[i], file)});
        }
    }
    return out;
}

// Seeds of every database and of the host's own (host_edges): `make(file,
// k)` gives the seed of a database with the k-th of `choices` choices, its
// name's end and its bytes. The host's own database, whose records the
// offsets reach, gets every choice; each other one two, taken in turn.
template <typename Make>
inline std::vector<Seed> seeds_of_databases(size_t choices, Make make) {
    std::vector<seeds::Database> databases = seeds::all_databases();
    databases.push_back(seeds::host_edges());
    std::vector<Seed> out;
    size_t next = 0;
    for (const auto &[name, file] : databases) {
        const bool every = name == "host_edges";
        const size_t count = every ? choices : 2;
        for (size_t i = 0; i < count; ++i, ++next) {
            Seed seed = make(file, every ? i : next);
            seed.name = name + seed.name;
            out.push_back(std::move(seed));
        }
    }
    return out;
}

// The seeds of the host-side target: two choice bytes before each database,
// so that the seeds between them try every encoding and every option, and
// every reading again (-c, --offset, -j, --append).
inline std::vector<Seed> rfxdump_seeds() {
    static const uint8_t kChoices[] = {0x80, 0x06, 0x87, 0x19, 0xE2, 0x23, 0xC4, 0x45, 0x7D};
    static const uint8_t kAgain[] = {0x61, 0x25, 0x36, 0x3B, 0x08, 0x47,
                                     0x2E, 0x19, 0x32, 0x40, 0x1D, 0x49};
    return seeds_of_databases(std::size(kAgain), [](const std::vector<uint8_t> &file, size_t k) {
        const uint8_t choice = kChoices[k % std::size(kChoices)];
        const uint8_t again = kAgain[k % std::size(kAgain)];
        std::vector<uint8_t> bytes = {choice, again};
        bytes.insert(bytes.end(), file.begin(), file.end());
        return Seed{"-" + std::to_string(choice) + "-" + std::to_string(again), std::move(bytes)};
    });
}

// The seeds of the block-handle target: each database with a program of
// seeks of every whence and reads across its ends, and each way of failing.
inline std::vector<Seed> blocks_seeds() {
    // Four bytes an operation (whence, offset low and high, scale and read
    // length): from the start, back from the current position, from the end,
    // an invalid whence, to 2 GiB from the start (past the end: reads
    // nothing), before the start (refused), from the end back to the start.
    const std::vector<uint8_t> ops = {0,    0x10, 0x00, 0x40, 1,    0xF0, 0xFF, 0x20, 2,    0xFC,
                                      0xFF, 0x10, 3,    0x01, 0x00, 0x05, 0,    0x00, 0x80, 0x07,
                                      1,    0x00, 0x80, 0x0A, 2,    0x00, 0x00, 0xFF};
    std::vector<Seed> out;
    int index = 0;
    for (const auto &[name, file] : seeds::all_databases()) {
        const uint8_t failure = static_cast<uint8_t>(index % 4);
        const uint8_t at = static_cast<uint8_t>(index * 3 % 17);
        std::vector<uint8_t> program = {failure, at};
        if (index % 2 == 0) {
            program.insert(program.end(), ops.begin(), ops.end());
        }
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(program.size())};
        bytes.insert(bytes.end(), program.begin(), program.end());
        bytes.insert(bytes.end(), file.begin(), file.end());
        out.push_back({name + "-" + std::to_string(failure), std::move(bytes)});
        ++index;
    }
    return out;
}

// The seeds of the page's target: each database with a trailer of calls
// (viewer_driver.h), so that the seeds between them open it in every kind of
// encoding, count, fetch rows before and after counting, search for pieces
// of its texts and for fixed needles, export in every format whole and in
// shares, check, reopen, and drop a task half read.
inline std::vector<Seed> viewer_seeds() {
    static const std::vector<uint8_t> kCalls[] = {
        {0x00, 0, 0, 10, 0, 1, 0, 1, 3, 0,    2, 0x05, 0x21, 1,
         2,    0, 3, 1,  3, 0, 3, 3, 1, 0x1D, 4, 0,    0x27},
        {0x01, 1,    0, 2, 5, 0,    6, 0, 4, 0,    2, 0x45, 0x10, 0,
         0,    0x0F, 3, 4, 0, 0x3B, 3, 5, 6, 0x2A, 7, 2,    1},
        {0x06, 0,    3, 2, 0, 1,    3, 6, 1, 0x16, 3, 0,   15, 0x07,
         2,    0x81, 0, 0, 3, 0x33, 5, 1, 1, 0,    0, 127, 0},
        {0x07, 1, 3, 2, 2, 0x1F, 3, 7, 1, 0, 4, 2, 0x0B, 5, 4, 0, 0xFF, 3, 0xFF},
        {0x03, 0, 0, 0x80, 0x80, 1, 2, 0x02, 0x30, 1, 7, 0x2E, 3,
         8,    1, 0, 3,    9,    1, 0, 7,    0,    1, 7, 1,    2},
        // The view: sorted by a column, filtered, read, exported in its order.
        {0x00, 1, 8, 2, 1, 0x0A, 0, 20, 9, 1, 1, 1, 3, 8, 0, 0, 3, 2,
         5,    9, 3, 2, 0, 1,    8, 3,  0, 0, 1, 9, 9, 4, 0, 1, 0},
        {0x02, 1, 8, 4, 0, 0, 0, 127, 9, 0, 0, 1, 2, 8, 1, 1, 0x13, 1, 3, 9, 5, 1, 0, 4}};
    return seeds_of_databases(std::size(kCalls), [](const std::vector<uint8_t> &file, size_t k) {
        const std::vector<uint8_t> &calls = kCalls[k % std::size(kCalls)];
        std::vector<uint8_t> bytes = file;
        bytes.insert(bytes.end(), calls.begin(), calls.end());
        bytes.push_back(static_cast<uint8_t>(calls.size()));
        return Seed{"-calls" + std::to_string(k % std::size(kCalls)), std::move(bytes)};
    });
}

// The seeds of the fuzz target `target` (document, failing_host, reader,
// rfxdump, blocks or viewer).
inline std::vector<Seed> seeds_for(const std::string &target) {
    if (target == "viewer") {
        return viewer_seeds();
    }
    if (target == "rfxdump") {
        return rfxdump_seeds();
    }
    if (target == "blocks") {
        return blocks_seeds();
    }
    if (target == "document") {
        return document_seeds();
    }
    if (target == "failing_host") {
        return failing_host_seeds();
    }
    return reader_seeds();
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_SEED_CORPUS_H
