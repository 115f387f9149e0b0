// The benchmark databases, made with the test writer from fixed seeds.
//
// A text offset is a 16-bit value, so the texts of a data block must lie in
// its first 64 KB, and a memo block's id is its offset / 512, so memo blocks
// lie in the first 32 MB of the file. Tables of a million records therefore
// draw their texts and long memos from pools of repeated values (customers
// and cities that recur in an order list, standard remarks). The writer
// stores a block memo once per file; a text is stored once per data block by
// the block's first records, and the later records of the block point at it
// (SharedTexts below).
#include "bench_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>

#include "rfx_writer.h"

namespace rfxbench {
namespace {

using rfxtest::FieldSpec;
using rfxtest::Layout;
using rfxtest::MemoForm;
using rfxtest::Record;
using rfxtest::RecordSource;
using rfxtest::TableSpec;
using rfxtest::Value;

// Date codes: a date field shown as day/month/year, a number with two
// decimals, right-aligned.
constexpr uint8_t kDateFormat = 49;
constexpr uint8_t kFixedFormat = 34;
constexpr uint8_t kAlignRight = 2;

// Day counts of 1 January 1990 and 31 December 2024 (day 1 is 1 January 1900).
constexpr int kFirstDay = 32874;
constexpr int kLastDay = 45656;

// A generator that gives the same values for the same record index, as the
// writer's record source requires.
std::mt19937_64 generator_for(uint64_t seed, size_t index) {
    return std::mt19937_64(seed * 0x9E3779B97F4A7C15ULL + index);
}

int uniform(std::mt19937_64 &rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

bool chance(std::mt19937_64 &rng, int percent) {
    return uniform(rng, 1, 100) <= percent;
}

FieldSpec field(std::string name, uint8_t type, uint8_t width, uint8_t formatCode = 0,
                uint8_t alignCode = 0) {
    return rfxtest::make_field(std::move(name), type, width, formatCode, 0, alignCode);
}

// Words that make up names, places and remarks of plain ASCII text.
const char *const kSyllables[] = {"an", "ber", "cal", "do", "el",  "fa",  "gor", "han",
                                  "is", "jo",  "ka",  "li", "mon", "nor", "os",  "pe",
                                  "qu", "ri",  "san", "te", "ul",  "ver", "wa",  "zen"};

std::string word(std::mt19937_64 &rng, int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) {
        w += kSyllables[uniform(rng, 0, std::size(kSyllables) - 1)];
    }
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// Text of about `length` characters: words and spaces, with a full stop now
// and then.
std::string prose(std::mt19937_64 &rng, int length) {
    std::string text;
    while (static_cast<int>(text.size()) < length) {
        if (!text.empty()) {
            text += chance(rng, 10) ? ". " : " ";
        }
        text += word(rng, uniform(rng, 1, 3));
    }
    text.resize(static_cast<size_t>(length));
    return text;
}

// A fixed pool of `count` values made by `make`, from its own seed.
template <typename Make>
std::vector<std::string> pool(uint64_t seed, int count, Make make) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> values;
    values.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        values.push_back(make(rng));
    }
    return values;
}

const std::string &pick(std::mt19937_64 &rng, const std::vector<std::string> &values) {
    return values[static_cast<size_t>(uniform(rng, 0, static_cast<int>(values.size()) - 1))];
}

// Texts that the records of every data block share. Each text field has a
// pool of texts; the first records of a block (the carriers) store each
// text of each pool once, in the order the writer lays texts out (record by
// record, field by field, from offset 16 of the block on), and every later
// record of the block names one of them by its offset, as a raw cell.
class SharedTexts {
  public:
    explicit SharedTexts(std::vector<std::vector<std::string>> pools)
        : pools_(std::move(pools)), offsets_(pools_.size()) {
        for (const auto &pool : pools_) {
            carriers_ = std::max(carriers_, pool.size());
        }
        uint32_t position = rfxtest::kDataHeaderSize;
        for (size_t k = 0; k < carriers_; ++k) {
            for (size_t f = 0; f < pools_.size(); ++f) {
                if (k < pools_[f].size()) {
                    offsets_[f].push_back(position);
                    position += 1 + static_cast<uint32_t>(pools_[f][k].size());
                }
            }
        }
        bytes_ = position - rfxtest::kDataHeaderSize;
        if (position > UINT16_MAX) {
            throw std::invalid_argument("the shared texts do not fit the first 64 KB of a block");
        }
    }

    // The text bytes each data block holds.
    uint32_t bytes() const { return bytes_; }

    // The value of text field `field` (its index among the text fields) for
    // the record `inBlock` records into its data block; a record that is not
    // a carrier names pool entry `choice` (taken modulo the pool's size).
    Value value(size_t field, size_t inBlock, size_t choice) const {
        const auto &pool = pools_[field];
        if (inBlock < pool.size()) {
            return Value::text(pool[inBlock]);
        }
        const uint32_t offset = offsets_[field][choice % pool.size()];
        return Value::raw(
            std::string{static_cast<char>(offset & 0xFF), static_cast<char>(offset >> 8)});
    }

  private:
    std::vector<std::vector<std::string>> pools_;
    std::vector<std::vector<uint32_t>> offsets_;  // [field][pool entry]
    size_t carriers_ = 0;
    uint32_t bytes_ = 0;
};

// A layout of full data blocks of `perBlock` records each (the last one
// holds the rest), big enough for the records and `textBytes` of shared
// texts, chained in a shuffled order.
Layout shared_text_layout(size_t records, int perBlock, int recordLength, uint32_t textBytes,
                          uint32_t seed) {
    Layout layout;
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    layout.shuffleSeed = seed;
    for (size_t left = records; left > 0;) {
        const int count = static_cast<int>(std::min<size_t>(left, static_cast<size_t>(perBlock)));
        layout.blockRecordCounts.push_back(count);
        left -= static_cast<size_t>(count);
    }
    const uint64_t need = rfxtest::kDataHeaderSize + textBytes +
                          static_cast<uint64_t>(perBlock) * static_cast<uint64_t>(recordLength);
    layout.dataBlockExponent = 0;
    while ((uint64_t{rfxtest::kPageSize} << layout.dataBlockExponent) < need) {
        ++layout.dataBlockExponent;
    }
    return layout;
}

size_t choose(std::mt19937_64 &rng) {
    return static_cast<size_t>(uniform(rng, 0, 1 << 30));
}

Value amount(std::mt19937_64 &rng) {
    return Value::number(std::round(uniform(rng, 100, 9999999)) / 100.0);
}

Layout spread_layout(int seed) {
    Layout layout;
    layout.dataBlockExponent = -1;
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    layout.shuffleSeed = static_cast<uint32_t>(seed);
    return layout;
}

Bytes build(const TableSpec &table, size_t records, std::function<void(size_t, Record &)> fill,
            const Layout &layout) {
    RecordSource source;
    source.count = records;
    source.fill = std::move(fill);
    return rfxtest::build_database(table, source, layout);
}

// ---------------------------------------------------------------------------
// The record loop tables
// ---------------------------------------------------------------------------

Bytes numeric_table(int records) {
    TableSpec table;
    for (int i = 0; i < 6; ++i) {
        table.fields.push_back(field("value" + std::to_string(i + 1), rfxtest::kTypeNumeric, 12,
                                     kFixedFormat, kAlignRight));
    }
    return build(
        table, static_cast<size_t>(records),
        [](size_t index, Record &out) {
            auto rng = generator_for(11, index);
            out.clear();
            for (int i = 0; i < 6; ++i) {
                out.push_back(chance(rng, 2) ? Value::empty() : amount(rng));
            }
        },
        spread_layout(11));
}

Bytes text_table(int records) {
    constexpr int kTextFields = 4;
    constexpr int kRecordsPerBlock = 4096;
    static const SharedTexts texts = [] {
        std::vector<std::vector<std::string>> pools;
        for (int f = 0; f < kTextFields; ++f) {
            pools.push_back(pool(12 + f, 120, [](std::mt19937_64 &rng) {
                return prose(rng, uniform(rng, 10, 200));
            }));
        }
        return SharedTexts(std::move(pools));
    }();
    TableSpec table;
    for (int i = 0; i < kTextFields; ++i) {
        table.fields.push_back(field("text" + std::to_string(i + 1), rfxtest::kTypeText, 30));
    }
    table.fields.push_back(field("count", rfxtest::kTypeInteger, 6, 0, kAlignRight));
    const int recordLength = rfxtest::kRecordHeaderSize + kTextFields * 2 + 2;
    return build(
        table, static_cast<size_t>(records),
        [](size_t index, Record &out) {
            auto rng = generator_for(12, index);
            const size_t inBlock = index % kRecordsPerBlock;
            out.clear();
            for (size_t f = 0; f < kTextFields; ++f) {
                out.push_back(texts.value(f, inBlock, choose(rng)));
            }
            out.push_back(Value::integer(static_cast<int16_t>(uniform(rng, -1000, 30000))));
        },
        shared_text_layout(static_cast<size_t>(records), kRecordsPerBlock, recordLength,
                           texts.bytes(), 12));
}

Bytes memo_table(int records) {
    static const auto memos =
        pool(13, 300, [](std::mt19937_64 &rng) { return prose(rng, uniform(rng, 129, 1000)); });
    static const auto remarks =
        pool(14, 40, [](std::mt19937_64 &rng) { return prose(rng, uniform(rng, 3, 11)); });
    TableSpec table;
    table.fields.push_back(field("id", rfxtest::kTypeInteger, 6, 0, kAlignRight));
    table.fields.push_back(field("description", rfxtest::kTypeMemo, 40));
    table.fields.push_back(field("remark", rfxtest::kTypeMemo, 12));
    return build(
        table, static_cast<size_t>(records),
        [](size_t index, Record &out) {
            auto rng = generator_for(13, index);
            out.clear();
            out.push_back(Value::integer(static_cast<int16_t>(index % 30000)));
            out.push_back(Value::memo(pick(rng, memos), MemoForm::Block));
            out.push_back(chance(rng, 30) ? Value::memo("") : Value::memo(pick(rng, remarks)));
        },
        spread_layout(13));
}

// ---------------------------------------------------------------------------
// The comparison table
// ---------------------------------------------------------------------------

TableSpec comparison_spec() {
    TableSpec table;
    table.fields.push_back(field("customer", rfxtest::kTypeText, 24));
    table.fields.push_back(field("amount", rfxtest::kTypeNumeric, 10, kFixedFormat, kAlignRight));
    table.fields.push_back(field("date", rfxtest::kTypeDate, 10, kDateFormat));
    table.fields.push_back(field("quantity", rfxtest::kTypeInteger, 6, 0, kAlignRight));
    table.fields.push_back(field("city", rfxtest::kTypeText, 16));
    table.fields.push_back(field("notes", rfxtest::kTypeMemo, 30));
    return table;
}

const SharedTexts &comparison_texts() {
    static const SharedTexts texts({
        pool(21, 1500,
             [](std::mt19937_64 &rng) {
                 return word(rng, uniform(rng, 2, 4)) + ", " + word(rng, uniform(rng, 1, 3));
             }),
        pool(22, 300, [](std::mt19937_64 &rng) { return word(rng, uniform(rng, 2, 5)); }),
    });
    return texts;
}

// Record `index` of the comparison table, `inBlock` records into its data
// block (which decides whether it carries its texts or names them).
void comparison_record_in_block(size_t index, size_t inBlock, Record &out) {
    static const auto remarks =
        pool(23, 60, [](std::mt19937_64 &rng) { return prose(rng, uniform(rng, 4, 11)); });
    static const auto notes =
        pool(24, 400, [](std::mt19937_64 &rng) { return prose(rng, uniform(rng, 40, 600)); });
    const SharedTexts &texts = comparison_texts();
    auto rng = generator_for(20, index);
    out.clear();
    out.push_back(texts.value(0, inBlock, choose(rng)));
    out.push_back(chance(rng, 5) ? Value::empty() : amount(rng));
    out.push_back(chance(rng, 3)
                      ? Value::empty()
                      : Value::date(static_cast<uint16_t>(uniform(rng, kFirstDay, kLastDay))));
    out.push_back(chance(rng, 3) ? Value::empty()
                                 : Value::integer(static_cast<int16_t>(uniform(rng, 1, 500))));
    // A city left empty now and then, except where the record stores it.
    out.push_back(inBlock >= 300 && chance(rng, 2) ? Value::empty()
                                                   : texts.value(1, inBlock, choose(rng)));
    const int kind = uniform(rng, 1, 100);
    if (kind <= 50) {
        out.push_back(Value::memo(""));
    } else if (kind <= 90) {
        out.push_back(Value::memo(pick(rng, remarks)));
    } else {
        out.push_back(Value::memo(pick(rng, notes), MemoForm::Block));
    }
}

}  // namespace

Bytes chained_blocks_database(int dataBlocks) {
    static const auto names =
        pool(31, 20, [](std::mt19937_64 &rng) { return word(rng, uniform(rng, 2, 4)); });
    TableSpec table;
    table.fields.push_back(field("name", rfxtest::kTypeText, 12));
    table.fields.push_back(field("price", rfxtest::kTypeNumeric, 10, kFixedFormat, kAlignRight));
    table.fields.push_back(field("stock", rfxtest::kTypeInteger, 6, 0, kAlignRight));
    constexpr int kRecordsPerBlock = 20;
    Layout layout;
    layout.dataBlockExponent = 0;
    layout.blockRecordCounts.assign(static_cast<size_t>(dataBlocks), kRecordsPerBlock);
    layout.chainOrder = rfxtest::ChainOrder::Shuffled;
    layout.shuffleSeed = 31;
    return build(
        table, static_cast<size_t>(dataBlocks) * kRecordsPerBlock,
        [](size_t index, Record &out) {
            auto rng = generator_for(31, index);
            out = {Value::text(pick(rng, names)), amount(rng),
                   Value::integer(static_cast<int16_t>(uniform(rng, 0, 999)))};
        },
        layout);
}

constexpr int kWideFields = 250;

Bytes wide_fields_database() {
    // Texts, numbers, dates and integers in turn: 3.5 bytes a field on
    // average, so all 250 fit the 1024-byte record.
    const uint8_t types[] = {rfxtest::kTypeText, rfxtest::kTypeNumeric, rfxtest::kTypeDate,
                             rfxtest::kTypeInteger};
    std::mt19937_64 rng(41);
    TableSpec table;
    for (int i = 0; i < kWideFields; ++i) {
        std::string name = "field " + std::to_string(i + 1) + " " + prose(rng, 50);
        name.resize(static_cast<size_t>(uniform(rng, 40, 60)));
        table.fields.push_back(field(std::move(name), types[i % 4], 12));
    }
    return build(
        table, 10,
        [&table](size_t index, Record &out) {
            auto values = generator_for(41, index);
            out.clear();
            for (const FieldSpec &spec : table.fields) {
                switch (spec.type) {
                    case rfxtest::kTypeText:
                        out.push_back(Value::text("row " + std::to_string(index)));
                        break;
                    case rfxtest::kTypeNumeric:
                        out.push_back(amount(values));
                        break;
                    case rfxtest::kTypeDate:
                        out.push_back(Value::date(static_cast<uint16_t>(kFirstDay + index)));
                        break;
                    default:
                        out.push_back(Value::integer(static_cast<int16_t>(index)));
                        break;
                }
            }
        },
        spread_layout(41));
}

Bytes stream_database(TableKind kind, int records) {
    switch (kind) {
        case TableKind::Numeric:
            return numeric_table(records);
        case TableKind::Text:
            return text_table(records);
        case TableKind::Memo:
            break;
    }
    return memo_table(records);
}

namespace {

// Writes the comparison table's rows to `path` in blocks of the counts
// `layout` gives (its records: their sum).
bool write_comparison_rows(const std::string &path, const Layout &layout, std::string &error) {
    const TableSpec table = comparison_spec();
    // Where each block's records start, to find a record's place in its block.
    std::vector<size_t> starts;
    RecordSource source;
    for (int count : layout.blockRecordCounts) {
        starts.push_back(source.count);
        source.count += static_cast<size_t>(count);
    }
    source.fill = [starts](size_t index, Record &out) {
        const auto block = std::upper_bound(starts.begin(), starts.end(), index) - 1;
        comparison_record_in_block(index, index - *block, out);
    };
    try {
        rfxtest::write_database_file(path, table, source, layout);
    } catch (const std::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

int comparison_record_length() {
    int recordLength = rfxtest::kRecordHeaderSize;
    for (const FieldSpec &spec : comparison_spec().fields) {
        recordLength += rfxtest::field_size(spec.type);
    }
    return recordLength;
}

}  // namespace

bool write_unequal_blocks_database(const std::string &path, std::string &error) {
    // Full-size blocks for the largest count; then every block gets its own.
    Layout layout = shared_text_layout(kMaxRecordsPerBlock, kMaxRecordsPerBlock,
                                       comparison_record_length(), comparison_texts().bytes(), 21);
    layout.blockRecordCounts.clear();
    constexpr int kBlocks = 99, kFewest = 300;
    for (int k = 0; k < kBlocks; ++k) {
        const int step = (k * 37) % kBlocks;  // 37 and 99 are coprime: each step once
        layout.blockRecordCounts.push_back(kFewest +
                                           (kMaxRecordsPerBlock - kFewest) * step / (kBlocks - 1));
    }
    return write_comparison_rows(path, layout, error);
}

bool write_comparison_database(const std::string &path, int64_t records, std::string &error) {
    if (records < 1 || records > kMaxRecords) {
        error = "the record count must be 1 to " + std::to_string(kMaxRecords) +
                " (99 data blocks of 32767 records)";
        return false;
    }
    // Full blocks of the most records a block holds, so that the one-million
    // and the largest file have data blocks of the same shape.
    return write_comparison_rows(
        path,
        shared_text_layout(static_cast<size_t>(records), kMaxRecordsPerBlock,
                           comparison_record_length(), comparison_texts().bytes(), 20),
        error);
}

}  // namespace rfxbench
