// The buffered character reader: refills, seeks inside and outside the
// buffer, positions relative to the reader and to the end of the file, the
// end of the file and failed host calls, and the 16-bit read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_host.h"

namespace {

using rfxtest::BlockCall;
using rfxtest::BlockOp;
using rfxtest::MemoryBlockHandle;

// The byte a pattern file holds at `offset`: differs between neighbours and
// between the same offset of neighbouring 256-byte stretches.
unsigned char pattern_byte(uint32_t offset) {
    return static_cast<unsigned char>(offset * 31 + offset / 256);
}

std::vector<unsigned char> pattern_file(uint32_t size) {
    std::vector<unsigned char> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] = pattern_byte(i);
    }
    return bytes;
}

// A reader over a pattern file of `size` bytes, made and freed by the test.
class ReaderTest : public ::testing::Test {
  protected:
    void open(uint32_t size) {
        block_.file() = pattern_file(size);
        reader_ = VwBlockToChar(block_.handle());
        ASSERT_NE(reader_, nullptr);
    }
    void TearDown() override {
        if (reader_ != nullptr) {
            EXPECT_EQ(VwCharToBlock(reader_), block_.handle());
        }
    }
    int next() { return rfxtest::host_get_byte(reader_); }
    // Two get-byte steps of the library's own, through fget_short.
    int libraryShort() {
        proc_.charHandle = reader_;
        return fget_short(&proc_);
    }
    // Reads `count` bytes and expects the pattern from `from` on.
    void expectPattern(uint32_t from, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(next(), pattern_byte(from + static_cast<uint32_t>(i))) << "at " << from + i;
        }
    }
    std::vector<BlockCall> reads() const { return block_.calls(BlockOp::Read); }
    std::vector<BlockCall> seeks() const { return block_.calls(BlockOp::Seek); }

    MemoryBlockHandle block_;
    VwCharHandle *reader_ = nullptr;
    RfxProc proc_{};
};

TEST_F(ReaderTest, NewReaderStandsAtZeroAndRefillsWholeBufferFromThere) {
    open(5000);
    EXPECT_EQ(VwCharTell(reader_), 0u);
    EXPECT_TRUE(block_.log().empty()) << "a new reader asks the host nothing";
    EXPECT_EQ(next(), pattern_byte(0));
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].wanted, 2048);
    EXPECT_EQ(reads()[0].delivered, 2048u);
    EXPECT_TRUE(seeks().empty()) << "the host already stood at offset 0";
    EXPECT_EQ(VwCharTell(reader_), 1u);
}

TEST_F(ReaderTest, FileOf2049BytesRefillsWith2048ThenOneThenNothing) {
    open(2049);
    expectPattern(0, 2049);
    EXPECT_EQ(next(), -1);
    const std::vector<BlockCall> log = reads();
    ASSERT_EQ(log.size(), 3u) << block_.describeLog();
    EXPECT_EQ(log[0].delivered, 2048u);
    EXPECT_EQ(log[1].delivered, 1u);
    EXPECT_EQ(log[2].delivered, 0u);
    EXPECT_EQ(log[1].position - log[1].delivered, 2048u) << "the second refill read from 2048";
}

TEST_F(ReaderTest, ShortHostReadsStillYieldEveryByteInOrder) {
    open(5000);
    block_.setMaxReadChunk(700);
    expectPattern(0, 5000);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(reads().size(), 9u) << "8 reads of up to 700 bytes, then the end";
}

TEST_F(ReaderTest, SeekInsideBufferCostsNoHostCallAndOutsideEmptiesIt) {
    open(6000);
    next();  // buffer holds 0..2047
    block_.clearLog();

    EXPECT_EQ(VwCharSeek(reader_, 2047, 0), 0);
    EXPECT_TRUE(block_.log().empty()) << block_.describeLog();
    EXPECT_EQ(VwCharTell(reader_), 2047u);
    expectPattern(2047, 1);
    EXPECT_EQ(VwCharSeek(reader_, 0, 0), 0);
    EXPECT_TRUE(block_.log().empty()) << "offset 0 is the buffer's first byte";
    expectPattern(0, 3);

    EXPECT_EQ(VwCharSeek(reader_, 2048, 0), 0);
    ASSERT_EQ(seeks().size(), 1u);
    EXPECT_EQ(seeks()[0].whence, 0);
    EXPECT_EQ(seeks()[0].offset, 2048);
    EXPECT_EQ(reader_->bytesInBuffer, 0u);
    EXPECT_EQ(reader_->bytesLeft, 0);
    EXPECT_EQ(VwCharTell(reader_), 2048u);
    expectPattern(2048, 10);
    EXPECT_EQ(reads().size(), 1u) << "the refill read from 2048";
}

TEST_F(ReaderTest, SeekBeforeTheBufferGoesToTheHost) {
    open(6000);
    ASSERT_EQ(VwCharSeek(reader_, 3000, 0), 0);
    expectPattern(3000, 1);  // buffer holds 3000..4999
    block_.clearLog();
    EXPECT_EQ(VwCharSeek(reader_, 2999, 0), 0);
    ASSERT_EQ(seeks().size(), 1u);
    EXPECT_EQ(seeks()[0].offset, 2999);
    expectPattern(2999, 5);
}

TEST_F(ReaderTest, RelativeSeekMovesFromTheReadersPosition) {
    open(6000);
    ASSERT_EQ(VwCharSeek(reader_, 100, 0), 0);
    expectPattern(100, 10);
    block_.clearLog();
    EXPECT_EQ(VwCharSeek(reader_, 0, 1), 0);
    EXPECT_EQ(VwCharTell(reader_), 110u);
    EXPECT_EQ(VwCharSeek(reader_, -5, 1), 0);
    EXPECT_EQ(VwCharTell(reader_), 105u);
    EXPECT_TRUE(block_.log().empty()) << "both stay inside the buffer, which begins at 100";
    expectPattern(105, 2);
    EXPECT_EQ(VwCharSeek(reader_, -57, 1), 0);
    EXPECT_EQ(seeks().size(), 1u) << "offset 50 lies before the buffer";
    expectPattern(50, 2);
    EXPECT_EQ(VwCharSeek(reader_, 4000, 1), 0);
    expectPattern(4052, 3);
}

TEST_F(ReaderTest, SeekFromTheEndAsksTheHostAndRefillPutsItBack) {
    open(3000);
    next();  // buffer holds 0..2047, the host stands at 2048
    block_.clearLog();
    EXPECT_EQ(VwCharSeek(reader_, -1000, 2), 0);
    ASSERT_EQ(seeks().size(), 1u);
    EXPECT_EQ(seeks()[0].whence, 2);
    EXPECT_EQ(seeks()[0].offset, -1000);
    EXPECT_EQ(block_.count(BlockOp::Tell), 1);
    EXPECT_EQ(VwCharTell(reader_), 2000u);
    EXPECT_EQ(block_.position(), 2000u) << "the host was left where the end seek put it";
    expectPattern(2000, 48);  // the rest of the buffer, no host call
    EXPECT_TRUE(reads().empty());
    // The next refill must read from 2048, not from where the host stands.
    expectPattern(2048, 952);
    EXPECT_EQ(next(), -1);
    ASSERT_GE(seeks().size(), 2u);
    EXPECT_EQ(seeks()[1].whence, 0);
    EXPECT_EQ(seeks()[1].offset, 2048);
}

TEST_F(ReaderTest, SeekFromTheEndFailsWhenTheHostsSeekOrTellFails) {
    for (BlockOp failing : {BlockOp::Seek, BlockOp::Tell}) {
        SCOPED_TRACE(rfxtest::block_op_name(failing));
        MemoryBlockHandle block(pattern_file(3000));
        VwCharHandle *reader = VwBlockToChar(block.handle());
        ASSERT_NE(reader, nullptr);
        block.fail(failing).always();
        EXPECT_EQ(VwCharSeek(reader, -10, 2), -1);
        EXPECT_EQ(VwCharTell(reader), 0u) << "the reader did not move";
        VwCharToBlock(reader);
    }
}

TEST_F(ReaderTest, AtTheEndEveryStepYieldsMinusOneAndThePositionGrowsByOne) {
    open(10);
    expectPattern(0, 10);
    for (uint32_t step = 1; step <= 5; ++step) {
        EXPECT_EQ(next(), -1);
        EXPECT_EQ(VwCharTell(reader_), 10u + step);
    }
    // The library's own step, through fget_short: two steps per call.
    EXPECT_EQ(libraryShort(), 0xFEFF);
    EXPECT_EQ(VwCharTell(reader_), 17u);
    EXPECT_EQ(reader_->bufferOffset, 10u) << "each refill tries the same offset again";
    // Data that appears there is read from that offset on.
    block_.file() = pattern_file(12);
    EXPECT_EQ(libraryShort(), pattern_byte(10) + pattern_byte(11) * 256);
}

TEST_F(ReaderTest, FailedReadLooksLikeTheEndAndReadingResumesWhenTheHostRecovers) {
    open(4096);
    block_.setCountOnFailedRead(1234);  // a count the library must not believe
    block_.fail(BlockOp::Read).onCall(2).onCall(3);
    expectPattern(0, 2048);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(reader_->bytesInBuffer, 0u);
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(VwCharTell(reader_), 2050u);
    expectPattern(2048, 2048);
    EXPECT_EQ(next(), -1);
}

TEST_F(ReaderTest, CountDownStopsAtItsFloorAndNeverTakesABufferedByte) {
    open(2048);
    expectPattern(0, 2048);
    for (int call = 0; call < 20000; ++call) {  // 40000 get-byte steps
        ASSERT_EQ(libraryShort(), 0xFEFF) << "call " << call;
    }
    EXPECT_EQ(reader_->bytesLeft, -32768);
    EXPECT_EQ(VwCharTell(reader_), 2048u + 32768u) << "the position stops growing at the floor";
    EXPECT_EQ(libraryShort(), 0xFEFF);
    EXPECT_EQ(VwCharTell(reader_), 2048u + 32768u);
    block_.file() = pattern_file(2050);
    EXPECT_EQ(libraryShort(), pattern_byte(2048) + pattern_byte(2049) * 256);
}

TEST_F(ReaderTest, RefillWhoseTellFailsSeeksToWhereTheBufferBegins) {
    open(3000);
    block_.fail(BlockOp::Tell).always();
    expectPattern(0, 3000);
    EXPECT_EQ(next(), -1);
    const std::vector<BlockCall> log = seeks();
    ASSERT_EQ(log.size(), 3u) << block_.describeLog();
    EXPECT_EQ(log[0].offset, 0);
    EXPECT_EQ(log[1].offset, 2048);
    EXPECT_EQ(log[2].offset, 3000);
}

TEST_F(ReaderTest, FailedSeekOutsideTheBufferLeavesItEmptyAndTheRefillSeeksAgain) {
    open(6000);
    next();
    block_.fail(BlockOp::Seek).onCall(1);
    EXPECT_EQ(VwCharSeek(reader_, 4000, 0), -1);
    EXPECT_EQ(reader_->bytesInBuffer, 0u);
    EXPECT_EQ(reader_->bufferOffset, 4000u);
    EXPECT_EQ(VwCharTell(reader_), 4000u);
    expectPattern(4000, 5);
    ASSERT_EQ(seeks().size(), 2u);
    EXPECT_EQ(seeks()[1].offset, 4000);
}

class OverClaimingHost : public ReaderTest, public ::testing::WithParamInterface<uint32_t> {};

// A host whose read claims more bytes than it was asked for: the reader
// takes no more than its 2048-byte buffer holds, so every byte comes from
// the file in order, each refill asks the host again after 2048 bytes, and
// the reported position stays the file offset.
TEST_P(OverClaimingHost, IsTakenAtMostTheBufferFull) {
    open(5000);
    block_.setClaimedReadCount(GetParam());
    for (uint32_t refill = 0; refill < 2; ++refill) {
        expectPattern(refill * 2048, 2048);
        EXPECT_EQ(reader_->bytesInBuffer, 2048u);
        EXPECT_EQ(reads().size(), refill + 1) << block_.describeLog();
        EXPECT_EQ(VwCharTell(reader_), (refill + 1) * 2048);
    }
    expectPattern(4096, 904);  // the last 904 bytes the host really delivered
    EXPECT_EQ(reads().size(), 3u) << block_.describeLog();
    EXPECT_EQ(reader_->bytesInBuffer, 2048u);
    EXPECT_EQ(VwCharTell(reader_), 5000u);
}

INSTANTIATE_TEST_SUITE_P(Claims, OverClaimingHost,
                         ::testing::Values(2049u, 4096u, 65535u, 0xFFFFFFFFu),
                         [](const auto &info) { return "Claims" + std::to_string(info.param); });

// fget_short reads through the reader of an instance.
TEST(FgetShort, ReadsLittleEndianAndMarksTheEndOfTheFile) {
    struct Case {
        const char *what;
        std::vector<unsigned char> file;
        uint16_t expected;
    };
    const Case cases[] = {
        {"two bytes", {0x34, 0x12}, 0x1234},
        {"high byte 0xFF", {0x00, 0xFF}, 0xFF00},
        {"one byte left", {0x5A}, 0xFF5A},
        {"end of the file", {}, 0xFEFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rfxtest::Document doc(c.file);
        ASSERT_TRUE(doc.ready());
        doc.proc()->charHandle = doc.charHandle();
        EXPECT_EQ(fget_short(doc.proc()), c.expected);
    }
}

}  // namespace
