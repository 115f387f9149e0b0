// The host core's block handles over bytes in memory and over a host's
// stream: what the filter's reads and seeks get, at the ends and past them,
// and what a stream that fails or ends early leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory_block.h"

namespace {

using rfxhost::MemoryBlock;
using rfxhost::StreamBlock;

// What a read of `wanted` bytes at `at` delivers through `handle`, and its
// status.
struct Read {
    std::string bytes;
    VwWord status;
};

Read readAt(VwBlockHandle handle, std::int32_t at, VwWord wanted) {
    Read r{};
    EXPECT_EQ(handle->seek(handle, 0, at), 0);
    std::vector<char> out(wanted + 1, '#');
    std::uint32_t count = 12345;
    r.status = handle->read(handle, out.data(), wanted, &count);
    r.bytes.assign(out.data(), count);
    EXPECT_EQ(out[count], '#') << "written past what was delivered";
    return r;
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// A stream over a string that delivers at most `step` bytes a read, and
// fails every read at or past `failAt`.
class Source : public rfxhost::BlockSource {
  public:
    Source(std::string data, std::size_t step, std::uint64_t failAt = ~0ULL)
        : data_(std::move(data)), step_(step), failAt_(failAt) {}
    long long readAt(std::uint64_t offset, void *out, std::size_t n) override {
        ++reads;
        if (offset + n > failAt_) return -1;
        if (offset >= data_.size()) return 0;
        const std::size_t got =
            std::min({n, step_, static_cast<std::size_t>(data_.size() - offset)});
        std::memcpy(out, data_.data() + offset, got);
        return static_cast<long long>(got);
    }
    int reads = 0;

  private:
    std::string data_;
    std::size_t step_;
    std::uint64_t failAt_;
};

TEST(HostMemoryBlock, ReadsWithinTheBytesAndNothingPastThem) {
    const std::string data = pattern(1000);
    MemoryBlock block(data.data(), data.size());
    const VwBlockHandle h = block.handle();
    EXPECT_EQ(readAt(h, 10, 20).bytes, data.substr(10, 20));
    EXPECT_EQ(readAt(h, 990, 50).bytes, data.substr(990));  // cut at the end
    EXPECT_EQ(readAt(h, 1000, 50).bytes, "");
    EXPECT_EQ(readAt(h, 5000, 50).bytes, "");  // far past it: nothing, no failure
    EXPECT_EQ(readAt(h, 5000, 50).status, 0);
    std::uint32_t at = 0;
    EXPECT_EQ(h->seek(h, 2, -10), 0);
    EXPECT_EQ(h->tell(h, &at), 0);
    EXPECT_EQ(at, 990u);
    EXPECT_NE(h->seek(h, 2, -1001), 0);  // before the start
    EXPECT_NE(h->seek(h, 7, 0), 0);      // no such whence
    VwBlockHandle other = nullptr;
    EXPECT_NE(h->open(&other, VW_OPEN_BY_NAME, "x.rfx", 1), 0);  // no file beside it
}

TEST(HostStreamBlock, ReadsThroughWindowsWhateverTheSourceDeliversAtOnce) {
    const std::string data = pattern(3 * StreamBlock::kWindowSize + 123);
    for (const std::size_t step :
         {std::size_t{1000}, StreamBlock::kWindowSize, std::size_t{1} << 20}) {
        Source source(data, step);
        StreamBlock block(source, data.size());
        const VwBlockHandle h = block.handle();
        const auto window = static_cast<std::int32_t>(StreamBlock::kWindowSize);
        // Across a window's end, at the stream's end, past it.
        EXPECT_EQ(readAt(h, window - 10, 30).bytes, data.substr(window - 10, 30)) << step;
        EXPECT_EQ(readAt(h, 3 * window + 100, 100).bytes, data.substr(3 * window + 100)) << step;
        EXPECT_EQ(readAt(h, 4 * window, 10).bytes, "") << step;
        const int reads = source.reads;
        EXPECT_EQ(readAt(h, 5, 10).bytes, data.substr(5, 10));  // a window kept: no read
        EXPECT_EQ(readAt(h, window + 5, 10).bytes, data.substr(window + 5, 10));
        EXPECT_EQ(source.reads, reads) << step;
        EXPECT_FALSE(block.failed());
    }
}

TEST(HostStreamBlock, AFailedOrShortSourceIsNotedAndDeliversNothingMore) {
    const std::string data = pattern(2 * StreamBlock::kWindowSize);
    const auto window = static_cast<std::int32_t>(StreamBlock::kWindowSize);
    Source failing(data, 4096, StreamBlock::kWindowSize + 1);
    StreamBlock block(failing, data.size());
    EXPECT_EQ(readAt(block.handle(), 0, 10).bytes, data.substr(0, 10));
    const Read failed = readAt(block.handle(), window, 10);
    EXPECT_EQ(failed.bytes, "");
    EXPECT_NE(failed.status, 0);
    EXPECT_TRUE(block.failed());
    // A stream that ends before the size it was said to have.
    Source shorter(data.substr(0, 100), 4096);
    StreamBlock cut(shorter, data.size());
    EXPECT_EQ(readAt(cut.handle(), 0, 10).bytes, "");
    EXPECT_TRUE(cut.failed());
}

}  // namespace
