// The host core's document driver at its edges, on a file of several data
// blocks: a batch of no records, batches that end at and across block
// ends, a batch after the end, and a stream after batches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "file_block.h"
#include "memory_block.h"
#include "temp_database.h"

namespace {

using rfxhost::Document;
using rfxhost::FileBlock;
using rfxhost::Row;
using rfxhost::Table;

// The integer of each row's first cell, in the order the rows came.
class KeySink : public rfxhost::RowSink {
  public:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &row) override {
        keys.push_back(row.cells[0].integer);
        return true;
    }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
    std::vector<std::int64_t> keys;
};

// A database of `count` records of one integer field, k holding k, in
// data blocks of 7 records; removed at the end of the test.
rfxtest::TempDatabase keyDatabase(int count) {
    rfxtest::TableSpec table;
    table.fields = {rfxtest::make_field("k", rfxtest::kTypeInteger, 5)};
    std::vector<rfxtest::Record> records;
    for (int k = 0; k < count; ++k)
        records.push_back({rfxtest::Value::integer(static_cast<int16_t>(k))});
    rfxtest::Layout layout;
    layout.recordsPerBlock = 7;
    return rfxtest::TempDatabase("rfx_host_document", table, records, layout);
}

std::vector<std::int64_t> upTo(int from, int to) {
    std::vector<std::int64_t> keys;
    for (int k = from; k < to; ++k) keys.push_back(k);
    return keys;
}

TEST(HostDocument, BatchesOfNoRecordsAndPastTheEndSendNothingAndLoseNothing) {
    const rfxtest::TempDatabase db = keyDatabase(30);
    rfxhost::FilterLibrary filter;
    filter.useLinked(&VwGetRtns, "linked filter");
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(rfxhost::openFileBlock(db.path()),
                                                           rfxhost::closeFileBlock);
    ASSERT_TRUE(file);
    rfxhost::TextDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open("CP437", error)) << error;
    Table table;
    table.decoder = &decoder;
    Document document(filter, reinterpret_cast<VwBlockHandle>(file.get()));
    ASSERT_TRUE(document.describe(table));
    KeySink sink;
    document.start(table, sink);
    EXPECT_EQ(document.readBatch(0), 0);  // before the first record
    EXPECT_TRUE(sink.keys.empty());
    EXPECT_FALSE(document.atEnd());
    EXPECT_EQ(document.readBatch(7), 7);  // the first block whole
    EXPECT_EQ(document.readBatch(0), 0);  // at a block's end
    EXPECT_EQ(document.readBatch(3), 3);
    EXPECT_EQ(document.readBatch(0), 0);  // inside a block
    EXPECT_EQ(document.readBatch(6), 6);  // across a block's end
    EXPECT_EQ(sink.keys, upTo(0, 16));
    EXPECT_EQ(document.readBatch(100), 14);
    EXPECT_TRUE(document.atEnd());
    EXPECT_EQ(document.readBatch(0), 0);
    EXPECT_EQ(document.readBatch(5), 0);  // after the end
    EXPECT_EQ(sink.keys, upTo(0, 30));
    EXPECT_EQ(document.recordsSent(), 30);
    EXPECT_EQ(document.dataBlocksSeen(), 5);
}

// The file's bytes cut, or padded, as a download that stopped or a copy
// made to a sector's size: the table tells a cut from a whole file, and the
// records still come out from the first, the checks having left the
// handle where the open did.
TEST(HostDocument, AFileCutShortIsToldFromAWholeOrPaddedOne) {
    const rfxtest::TempDatabase db = keyDatabase(30);
    std::ifstream in(db.path(), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 4096u);
    rfxhost::FilterLibrary filter;
    filter.useLinked(&VwGetRtns, "linked filter");
    rfxhost::TextDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open("CP437", error)) << error;
    const struct {
        const char *name;
        std::string bytes;
        bool cut;
    } kCases[] = {
        {"whole", whole, false},
        {"100 bytes short", whole.substr(0, whole.size() - 100), true},
        {"padded with 512 zero bytes", whole + std::string(512, '\0'), false},
        {"one byte short", whole.substr(0, whole.size() - 1), true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        rfxhost::MemoryBlock block(c.bytes.data(), c.bytes.size());
        Table table;
        table.decoder = &decoder;
        Document document(filter, block.handle());
        ASSERT_TRUE(document.describe(table));
        EXPECT_EQ(table.cutShort, c.cut);
        EXPECT_EQ(table.blockRecords, 30);
        KeySink sink;
        ASSERT_TRUE(document.stream(table, sink, 10));
        EXPECT_EQ(sink.keys, upTo(0, 10));
    }
}

}  // namespace
