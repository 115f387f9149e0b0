// Two properties of the record loop, checked over many writer-made databases
// with fixed seeds so that every run repeats:
// - reading with stops, resumes, saves and restores gives the host exactly
//   the calls of one straight read, once the calls a restore takes back are
//   taken back;
// - under any schedule of failing host reads, seeks and tells, the document
//   still ends with the end-of-data break, every text piece keeps to 0 to 128
//   characters, and a further read sends only the end-of-data break.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rfx_writer.h"
#include "test_host.h"

namespace {

using rfxtest::BlockOp;
using rfxtest::Document;
using rfxtest::EntryTable;
using rfxtest::FieldSpec;
using rfxtest::Layout;
using rfxtest::MemoForm;
using rfxtest::OutputCall;
using rfxtest::Record;
using rfxtest::TableSpec;
using rfxtest::Value;

constexpr int kDatabases = 200;
// Every record read at most once per restore, and then some.
constexpr int kMaxReads = 100000;

const uint8_t kTypes[] = {rfxtest::kTypeText,
                          rfxtest::kTypeNumeric,
                          rfxtest::kTypeDate,
                          rfxtest::kTypeInteger,
                          rfxtest::kTypeMemo,
                          rfxtest::kTypeEmpty,
                          7};

int pick(std::mt19937 &rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

std::string random_chars(std::mt19937 &rng, int length) {
    std::string chars;
    for (int i = 0; i < length; ++i) {
        // Control characters too, so a block memo's last-character rule shows.
        chars.push_back(static_cast<char>(pick(rng, 1, 255)));
    }
    return chars;
}

Value random_value(std::mt19937 &rng, uint8_t type) {
    const bool empty = pick(rng, 0, 7) == 0;
    switch (type) {
        case rfxtest::kTypeText:
            return Value::text(random_chars(rng, empty ? 0 : pick(rng, 0, 255)));
        case rfxtest::kTypeNumeric:
            return empty ? Value::empty() : Value::number(pick(rng, -100000, 100000) / 7.0);
        case rfxtest::kTypeDate:
            return Value::date(static_cast<uint16_t>(empty ? 0 : pick(rng, 1, 65535)));
        case rfxtest::kTypeInteger:
            return Value::integer(static_cast<int16_t>(pick(rng, -32768, 32767)));
        case rfxtest::kTypeMemo: {
            const int length = empty ? 0 : pick(rng, 0, 400);
            return Value::memo(random_chars(rng, length),
                               length > 11 || pick(rng, 0, 1) ? MemoForm::Block : MemoForm::Auto);
        }
        default:
            return Value::empty();
    }
}

// A database of one to ten fields of every type, up to 40 records, in data
// blocks of 1 or 2 KB filled partly or whole, chained in any order.
std::vector<uint8_t> random_database(std::mt19937 &rng) {
    TableSpec table;
    const int fields = pick(rng, 1, 10);
    for (int i = 0; i < fields; ++i) {
        FieldSpec field;
        field.name = "f" + std::to_string(i);
        field.type = kTypes[pick(rng, 0, static_cast<int>(std::size(kTypes)) - 1)];
        table.fields.push_back(field);
    }
    std::vector<Record> records(static_cast<size_t>(pick(rng, 1, 40)));
    for (Record &record : records) {
        for (const FieldSpec &field : table.fields) {
            record.push_back(random_value(rng, field.type));
        }
    }
    Layout layout;
    layout.dataBlockExponent = pick(rng, 0, 1);
    layout.recordsPerBlock = pick(rng, 0, 4);
    layout.chainOrder = static_cast<rfxtest::ChainOrder>(pick(rng, 0, 2));
    layout.shuffleSeed = static_cast<uint32_t>(rng());
    return rfxtest::build_database(table, records, layout);
}

// One call as a line that holds everything the host saw of it.
std::string signature(const OutputCall &call) {
    std::string line = std::to_string(call.id) + ":" + call.describe();
    if (call.id == SO_TEXT_CELL || call.id == SO_TEXT_CELL_MORE) {
        line += "[" + call.chars + "]";
    }
    if (call.id == SO_DATA_CELL && !call.null) {
        line.append(reinterpret_cast<const char *>(call.value.data()),
                    static_cast<size_t>(call.valueSize));
    }
    return line;
}

// The calls the recorder has seen since `from`, as signatures.
void append_calls(Document &doc, size_t &from, std::vector<std::string> &out) {
    const auto &calls = doc.recorder().calls();
    for (; from < calls.size(); ++from) {
        out.push_back(signature(calls[from]));
    }
}

std::vector<std::string> straight_read(const std::vector<uint8_t> &file) {
    Document doc(file);
    doc.run();
    std::vector<std::string> calls;
    size_t from = 0;
    append_calls(doc, from, calls);
    return calls;
}

// Reads with a stop after random records; at some stops saves the position,
// at others restores the last one saved (which takes back the calls since).
std::vector<std::string> read_with_stops(const std::vector<uint8_t> &file, std::mt19937 &rng) {
    Document doc(file);
    const int stopChance = pick(rng, 1, 4);
    std::mt19937 answers(rng());
    doc.recorder().answerBreaks([&answers, stopChance](VwWord kind, VwWord) -> VwWord {
        return kind == SO_BREAK_END_OF_RECORD && pick(answers, 1, stopChance) == 1 ? 1 : 0;
    });
    doc.open();
    doc.section();
    const EntryTable &t = doc.rtns();
    std::vector<std::string> effective;
    size_t seen = 0;
    size_t savedAt = 0;
    RfxSaveData saved{};
    bool haveSaved = false;
    int restores = 0;
    for (int reads = 0; !doc.recorder().sawEndOfData() && reads < kMaxReads; ++reads) {
        doc.read();
        append_calls(doc, seen, effective);
        if (doc.recorder().sawEndOfData()) {
            break;
        }
        const int action = pick(rng, 0, 5);
        if (action == 0) {
            t.streamTell()(doc.charHandle(), doc.proc());
            t.getData()(&saved, doc.proc());
            savedAt = effective.size();
            haveSaved = true;
        } else if (action == 1 && haveSaved && restores < 5) {
            t.setData()(&saved, doc.proc());
            EXPECT_EQ(0, t.streamSeek()(doc.charHandle(), doc.proc()));
            EXPECT_EQ(saved.streamPosition, VwCharTell(doc.charHandle()));
            effective.resize(savedAt);
            ++restores;
        }
    }
    return effective;
}

TEST(StopsAndResumes, GiveTheCallsOfOneStraightRead) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < kDatabases; ++i) {
        const std::vector<uint8_t> file = random_database(rng);
        const std::vector<std::string> straight = straight_read(file);
        for (int run = 0; run < 3; ++run) {
            const std::vector<std::string> stopped = read_with_stops(file, rng);
            ASSERT_EQ(straight, stopped) << "database " << i << ", run " << run;
        }
    }
}

// A random schedule for one host routine: never, always, from a call on, on
// chosen calls, or at random with a fixed chance.
void random_plan(rfxtest::FailPlan &plan, std::mt19937 &rng) {
    switch (pick(rng, 0, 4)) {
        case 0:
            plan.never();
            break;
        case 1:
            plan.always();
            break;
        case 2:
            plan.fromCall(pick(rng, 1, 60));
            break;
        case 3:
            for (int i = pick(rng, 1, 8); i > 0; --i) {
                plan.onCall(pick(rng, 1, 100));
            }
            break;
        default: {
            auto chance = std::make_shared<std::mt19937>(rng());
            const int oneIn = pick(rng, 2, 6);
            plan.when([chance, oneIn](const rfxtest::BlockCall &) {
                return pick(*chance, 1, oneIn) == 1;
            });
            break;
        }
    }
}

// Text pieces keep to their limits whatever the host does.
void expect_pieces_in_bounds(Document &doc, int database) {
    for (const OutputCall &call : doc.recorder().calls()) {
        if (call.id == SO_TEXT_CELL || call.id == SO_TEXT_CELL_MORE) {
            ASSERT_GE(call.count, 0) << "database " << database;
            ASSERT_LE(call.count, 128) << "database " << database;
            ASSERT_TRUE(call.more == 0 || call.more == 1) << "database " << database;
        }
    }
}

TEST(FailingHost, EveryScheduleEndsWithTheEndOfDataBreak) {
    std::mt19937 rng(19951012);
    for (int i = 0; i < kDatabases; ++i) {
        const std::vector<uint8_t> file = random_database(rng);
        for (int run = 0; run < 4; ++run) {
            Document doc(file);
            ASSERT_TRUE(doc.ready());
            for (BlockOp op : {BlockOp::Read, BlockOp::Seek, BlockOp::Tell}) {
                random_plan(doc.block().fail(op), rng);
            }
            if (pick(rng, 0, 1) == 1) {
                doc.block().setCountOnFailedRead(2048);
            }
            doc.recorder().stopEvery(pick(rng, 0, 3));
            // Values are not compared here, and with memos that a failing host
            // cannot find the recorder cannot tell a cell's column: take the
            // 4 bytes every value has.
            doc.recorder().setDataCellSize(4);
            doc.open();
            doc.section();
            const int reads = doc.readToEnd(kMaxReads);
            ASSERT_TRUE(doc.recorder().sawEndOfData())
                << "database " << i << ", run " << run << ": no end of data after " << reads
                << " reads";
            expect_pieces_in_bounds(doc, i);

            const size_t before = doc.recorder().calls().size();
            doc.read();
            ASSERT_EQ(before + 1, doc.recorder().calls().size());
            EXPECT_EQ("break(2, 0)", doc.recorder().calls().back().describe());
        }
    }
}

}  // namespace
