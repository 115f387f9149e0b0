// rfxdump's reading on one thread when the file cannot be read part-way:
// the read stops within a batch of records, rather than going on through
// the rest of the file as zero bytes. Seen by counting the calls the
// filter makes of the block handle, as the benchmarks' host counts them.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host_seam_armed.h"
#include "jobs.h"
#include "temp_database.h"

namespace {

using rfxdump::Document;
using rfxdump::FileBlock;
using rfxdump::Row;
using rfxdump::Table;

constexpr int kRecords = 40000;  // about ten of rfxdump's batches of 4096 records

// The block handle the filter is given: counts each call and hands it on
// to the file's own handle.
struct CountingBlock {
    VwBlockRecord words;  // must stay first
    VwBlockHandle inner = nullptr;
    long reads = 0;
    long seeks = 0;
    long tells = 0;

    explicit CountingBlock(VwBlockHandle file) : words{}, inner(file) {
        words.close = [](VwBlockHandle) -> VwWord { return 0; };  // the file's owner closes it
        words.read = [](VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count) {
            CountingBlock &block = of(self);
            ++block.reads;
            return block.inner->read(block.inner, bytes, wanted, count);
        };
        words.seek = [](VwBlockHandle self, VwWord whence, int32_t offset) {
            CountingBlock &block = of(self);
            ++block.seeks;
            return block.inner->seek(block.inner, whence, offset);
        };
        words.tell = [](VwBlockHandle self, uint32_t *position) {
            CountingBlock &block = of(self);
            ++block.tells;
            return block.inner->tell(block.inner, position);
        };
        words.open = [](VwBlockHandle *, VwWord, const void *, VwWord) -> VwWord { return -1; };
    }
    VwBlockHandle handle() { return &words; }
    static CountingBlock &of(VwBlockHandle self) {
        return *reinterpret_cast<CountingBlock *>(self);
    }
};

class CountingSink : public rfxhost::RowSink {
  public:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &) override {
        ++rows;
        return true;
    }
    bool end(const Table &) override {
        ended = true;
        return true;
    }
    std::string failure() const override { return {}; }
    long long rows = 0;
    bool ended = false;
};

// kRecords records of an integer and a text, in data blocks the writer
// sizes: a file of a few MB, more than the handle keeps in its windows.
rfxtest::TempDatabase largeDatabase() {
    rfxtest::TableSpec table;
    table.fields = {rfxtest::make_field("k", rfxtest::kTypeInteger, 6),
                    rfxtest::make_field("t", rfxtest::kTypeText, 12)};
    std::vector<rfxtest::Record> records;
    for (int k = 0; k < kRecords; ++k)
        records.push_back({rfxtest::Value::integer(static_cast<int16_t>(k % 30000)),
                           rfxtest::Value::text(std::string(48, static_cast<char>('a' + k % 26)) +
                                                std::to_string(k))});
    rfxtest::Layout layout;
    layout.dataBlockExponent = -1;  // blocks as large as the records need
    return rfxtest::TempDatabase("rfx_rfxdump_jobs", table, records, layout);
}

struct ReadResult {
    bool done = false;
    int readError = 0;
    long reads = 0;
    long long rows = 0;
    bool ended = false;
};

// One run of rfxdump's reading on one thread, with the host core's seam
// armed by `fault` ("" for none). The file's windows are read with pread,
// so that a failing pread is a failing read of the file.
ReadResult readOnOneThread(const std::string &path, const std::string &fault) {
    rfxhost::FilterLibrary filter;
    filter.useLinked(&VwGetRtns, "linked filter");
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(rfxhost::openFileBlock(path),
                                                           rfxhost::closeFileBlock);
    EXPECT_TRUE(file);
    if (!file) return {};
    file->mapWindows = false;
    CountingBlock counting(reinterpret_cast<VwBlockHandle>(file.get()));
    rfxhost::TextDecoder decoder;
    std::string error;
    EXPECT_TRUE(decoder.open("CP437", error)) << error;
    Table table;
    table.decoder = &decoder;
    Document document(filter, counting.handle());
    EXPECT_TRUE(document.describe(table));
    CountingSink sink;
    std::string memory;
    rfxdump::OutputBuffer out(&memory);
    rfxdump::JobsOptions options;
    rfxhost::ReadCounts counts;
    rfxtest::armHostFault(fault);
    ReadResult run;
    run.done = rfxdump::streamWithJobs(filter, *file, document, table, sink, nullptr, out, options,
                                       counts, error);
    rfxtest::armHostFault("");
    run.readError = file->readError;
    run.reads = counting.reads;
    run.rows = sink.rows;
    run.ended = sink.ended;
    return run;
}

TEST(RfxdumpJobs, AOneThreadReadThatFailsStopsReading) {
    const rfxtest::TempDatabase db = largeDatabase();
    const ReadResult whole = readOnOneThread(db.path(), "");
    ASSERT_TRUE(whole.done);
    ASSERT_EQ(whole.rows, kRecords);
    ASSERT_TRUE(whole.ended);
    ASSERT_GT(whole.reads, 1000);
    // One read of a window fails early in the file (the first batch), and
    // only that one: the reads after it would all succeed.
    for (const char *fault : {"pread:3", "pread:3:EACCES"}) {
        SCOPED_TRACE(fault);
        const ReadResult failed = readOnOneThread(db.path(), fault);
        EXPECT_FALSE(failed.done);
        EXPECT_EQ(failed.readError,
                  std::string(fault).find("EACCES") != std::string::npos ? EACCES : EIO);
        EXPECT_FALSE(failed.ended);  // the table is not ended as if it were whole
        // At most the batch the failure came in and the next are read: a
        // fifth of the file, where reading on would be all of it.
        EXPECT_LE(failed.rows, 2 * 4096);
        EXPECT_LT(failed.reads, whole.reads / 5) << whole.reads;
    }
}

}  // namespace
