// The host core's block handle over a file: the bytes its reads deliver,
// across windows and at the end of the file, its errors, and a file that
// shrinks while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_block.h"
#include "host_seam_armed.h"

namespace {

using rfxhost::FileBlock;

// A file of `size` bytes whose every byte differs from its neighbours'
// (so a read from the wrong offset shows), removed at the end of the test.
class TempFile {
  public:
    explicit TempFile(std::size_t size) {
        char name[] = "/tmp/rfx_file_block_XXXXXX";
        const int fd = ::mkstemp(name);
        path_ = name;
        bytes_.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes_[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
        EXPECT_EQ(::write(fd, bytes_.data(), size), static_cast<ssize_t>(size));
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string &path() const { return path_; }
    const std::vector<unsigned char> &bytes() const { return bytes_; }

  private:
    std::string path_;
    std::vector<unsigned char> bytes_;
};

VwBlockHandle handleOf(FileBlock *block) {
    return reinterpret_cast<VwBlockHandle>(block);
}

// Seeks to `offset` and reads until `n` bytes came or a read delivers none,
// as the library's reader does.
std::vector<unsigned char> readAt(FileBlock *block, std::uint32_t offset, std::size_t n,
                                  std::uint32_t *largestRead = nullptr) {
    EXPECT_EQ(block->words.seek(handleOf(block), 0, static_cast<int32_t>(offset)), 0);
    std::vector<unsigned char> out;
    unsigned char buf[2048];
    while (out.size() < n) {
        std::uint32_t count = 0;
        const std::size_t wanted = std::min(n - out.size(), sizeof buf);
        EXPECT_EQ(block->words.read(handleOf(block), buf, static_cast<VwWord>(wanted), &count), 0);
        if (count == 0) break;
        if (largestRead != nullptr) *largestRead = std::max(*largestRead, count);
        out.insert(out.end(), buf, buf + count);
    }
    return out;
}

std::vector<unsigned char> slice(const std::vector<unsigned char> &v, std::size_t at,
                                 std::size_t n) {
    return std::vector<unsigned char>(v.begin() + static_cast<std::ptrdiff_t>(at),
                                      v.begin() + static_cast<std::ptrdiff_t>(at + n));
}

TEST(HostFileBlock, ReadsDeliverTheFileAcrossWindowsAndStopAtItsEnd) {
    const std::size_t kWindow = FileBlock::kWindowSize;
    TempFile file(3 * kWindow + 1000);
    FileBlock *block = rfxhost::openFileBlock(file.path());
    ASSERT_NE(block, nullptr);
    block->autoReadLimit = false;
    block->readLimit = 300;
    const struct {
        std::size_t offset, length;
    } kReads[] = {{0, 5000},
                  {kWindow - 100, 400},       // across a window's end
                  {2 * kWindow + 7, 2048},    // a later window
                  {5, 16},                    // back to the first
                  {3 * kWindow + 900, 100}};  // the last bytes
    for (const auto &r : kReads) {
        std::uint32_t largest = 0;
        EXPECT_EQ(readAt(block, static_cast<std::uint32_t>(r.offset), r.length, &largest),
                  slice(file.bytes(), r.offset, r.length))
            << "at " << r.offset;
        EXPECT_LE(largest, 300u);
    }
    // Past the end: nothing, and no failure.
    EXPECT_TRUE(readAt(block, static_cast<std::uint32_t>(file.bytes().size()), 10).empty());
    EXPECT_EQ(readAt(block, static_cast<std::uint32_t>(file.bytes().size() - 3), 10).size(), 3u);
    std::uint32_t position = 0;
    block->words.tell(handleOf(block), &position);
    EXPECT_EQ(position, file.bytes().size());
    EXPECT_FALSE(rfxhost::fileBlockFailed(*block));
    rfxhost::closeFileBlock(block);
}

TEST(HostFileBlock, ReadsThatGoBackAndForthBetweenWindowsDeliverTheFile) {
    // As the library reads: a record near one window's end, then texts in
    // another, then the record before the first; some reads end exactly at
    // a window's end, some start there, some straddle it. Mapped and copied.
    for (const bool mapped : {true, false}) {
        const std::size_t w = mapped ? FileBlock::kWindowSize : FileBlock::kCopiedWindowSize;
        TempFile file(4 * w);
        FileBlock *block = rfxhost::openFileBlock(file.path());
        ASSERT_NE(block, nullptr);
        block->mapWindows = mapped;
        block->autoReadLimit = false;
        block->readLimit = 128;
        const struct {
            std::size_t offset, length;
        } kReads[] = {{w - 38, 38},      {2 * w + 500, 20},  {w - 76, 38},
                      {2 * w + 100, 25}, {w - 128, 128},     {2 * w + 10, 30},
                      {w, 60},           {2 * w - 1, 2},     {2 * w - 64, 64},
                      {w - 100, 200},    {3 * w - 16, 16},   {3 * w + 16, 16},
                      {2 * w + 600, 20}, {3 * w - 8, 16},    {4 * w - 128, 128},
                      {w - 1, 1},        {2 * w + 700, 300}, {0, 40},
                      {4 * w - 1, 10}};
        for (int pass = 0; pass < 2; ++pass) {  // the second finds the windows mapped
            for (const auto &r : kReads) {
                const std::size_t n = std::min(r.length, file.bytes().size() - r.offset);
                ASSERT_EQ(readAt(block, static_cast<std::uint32_t>(r.offset), r.length),
                          slice(file.bytes(), r.offset, n))
                    << "mapped " << mapped << " pass " << pass << " at " << r.offset;
            }
        }
        EXPECT_FALSE(rfxhost::fileBlockFailed(*block));
        rfxhost::closeFileBlock(block);
    }
}

TEST(HostFileBlock, CopiedWindowsWhoseStretchesShareAHintAreAllFound) {
    // Stretches kStretchHints apart share a hint, and a window replaced
    // leaves hints to it behind: reads going round such stretches (and one
    // that replaces windows in between) still get their own bytes, and the
    // stretches keep their windows.
    const std::size_t w = FileBlock::kCopiedWindowSize;
    const std::size_t apart = FileBlock::kStretchHints;
    TempFile file((2 * apart + 2) * w);
    FileBlock *block = rfxhost::openFileBlock(file.path());
    ASSERT_NE(block, nullptr);
    block->mapWindows = false;
    const std::size_t stretches[] = {1, 1 + apart, 1 + 2 * apart, 2, 2 + apart};
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t stretch : stretches) {
            for (const std::size_t at : {0, 5000, 16000}) {
                const std::size_t offset = stretch * w + at + static_cast<std::size_t>(round);
                ASSERT_EQ(readAt(block, static_cast<std::uint32_t>(offset), 100),
                          slice(file.bytes(), offset, 100))
                    << "round " << round << " stretch " << stretch << " at " << at;
            }
        }
    }
    int held = 0;
    for (const FileBlock::Window &window : block->windows)
        for (const std::size_t stretch : stretches)
            held += window.bytes != nullptr && window.start == stretch * w;
    EXPECT_EQ(held, 5);
    EXPECT_FALSE(rfxhost::fileBlockFailed(*block));
    rfxhost::closeFileBlock(block);
}

TEST(HostFileBlock, AReadThatFailsIntoACopiedWindowIsReported) {
    // A -j worker's windows are copies. The first read of a stretch is a
    // lone read; the second copies the stretch into a window, and that
    // read fails (as does the lone read it falls back on): the read
    // delivers nothing, says so, and the handle keeps the error.
    TempFile file(4 * FileBlock::kCopiedWindowSize);
    FileBlock *block = rfxhost::openFileBlock(file.path());
    ASSERT_NE(block, nullptr);
    block->mapWindows = false;
    const std::uint32_t at = FileBlock::kCopiedWindowSize + 10;
    rfxtest::armHostFault("pread:2+");
    EXPECT_EQ(readAt(block, at, 50), slice(file.bytes(), at, 50));
    EXPECT_FALSE(rfxhost::fileBlockFailed(*block));
    unsigned char buf[50];
    std::uint32_t count = 7;
    EXPECT_EQ(block->words.seek(handleOf(block), 0, static_cast<int32_t>(at + 100)), 0);
    EXPECT_EQ(block->words.read(handleOf(block), buf, sizeof buf, &count), -1);
    const long calls = rfxtest::hostFaultCalls();
    rfxtest::armHostFault("");
    EXPECT_EQ(calls, 3) << "the lone read, the window's copy, the lone read after it";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block->readError, EIO);
    EXPECT_TRUE(rfxhost::fileBlockFailed(*block));
    rfxhost::closeFileBlock(block);
}

TEST(HostFileBlock, TheWindowReplacedIsTheOneUsedLongestAgo) {
    // Every window holds a stretch. Reads then go back and forth between
    // the first and the last stretch, ending in the last, and visit all the
    // others once: the first is now the one used longest ago, and the one a
    // new stretch replaces; the last, in use just before, stays.
    const int count = FileBlock::kWindowCount;
    const std::size_t w = FileBlock::kWindowSize;
    TempFile file((count + 1) * w);
    FileBlock *block = rfxhost::openFileBlock(file.path());
    ASSERT_NE(block, nullptr);
    const auto touch = [&](int stretch, std::size_t at) {
        const std::size_t offset = static_cast<std::size_t>(stretch) * w + at;
        EXPECT_EQ(readAt(block, static_cast<std::uint32_t>(offset), 20),
                  slice(file.bytes(), offset, 20));
    };
    for (int stretch = 0; stretch < count; ++stretch) {
        touch(stretch, 0);
        touch(stretch, 100);  // a second miss gives it a window
    }
    for (std::size_t at = 200; at < 2000; at += 200) {
        touch(0, at);
        touch(count - 1, at);
    }
    for (int stretch = 1; stretch < count - 1; ++stretch) touch(stretch, 300);
    touch(count, 0);
    touch(count, 100);
    const auto mapped = [&](int stretch) {
        for (const FileBlock::Window &window : block->windows)
            if (window.bytes != nullptr && window.start == static_cast<std::size_t>(stretch) * w)
                return true;
        return false;
    };
    EXPECT_FALSE(mapped(0));
    EXPECT_TRUE(mapped(count - 1));
    EXPECT_TRUE(mapped(count));
    rfxhost::closeFileBlock(block);
}

TEST(HostFileBlock, TheReadLimitFollowsWhatTheReadsUse) {
    TempFile file(40 * FileBlock::kWindowSize);
    FileBlock *block = rfxhost::openFileBlock(file.path());
    ASSERT_NE(block, nullptr);
    // Long runs read to the end: the limit grows to the whole 2048 bytes.
    std::uint32_t largest = 0;
    EXPECT_EQ(readAt(block, 0, file.bytes().size(), &largest), file.bytes());
    EXPECT_EQ(largest, 2048u);
    // Short reads, each a seek away: it shrinks to a few dozen bytes.
    for (std::uint32_t i = 0; i < 40000; ++i) readAt(block, (i * 4099) % 100000, 30);
    std::uint32_t afterShortReads = 0;
    EXPECT_EQ(readAt(block, 1000, 2048, &afterShortReads), slice(file.bytes(), 1000, 2048));
    EXPECT_EQ(afterShortReads, 64u);
    rfxhost::closeFileBlock(block);
}

TEST(HostFileBlock, OpensADescriptorAndRefusesADirectoryOrAMissingFile) {
    TempFile file(1000);
    FileBlock *block = rfxhost::openFileBlock(::open(file.path().c_str(), O_RDONLY), "");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(readAt(block, 10, 20), slice(file.bytes(), 10, 20));
    rfxhost::closeFileBlock(block);

    errno = 0;
    EXPECT_EQ(rfxhost::openFileBlock("/tmp"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(rfxhost::openFileBlock("/tmp/rfx_no_such_file_here"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(HostFileBlock, AFileThatShrinksWhileReadIsReported) {
    // The lost bytes read as zeros, mapped (not SIGBUS) or copied (a short
    // read filled up, so that a reader is not sent back to the same offset
    // for ever), and the handle knows.
    const std::size_t kWindow = FileBlock::kWindowSize;
    for (const bool mapped : {true, false}) {
        TempFile file(2 * kWindow);
        FileBlock *block = rfxhost::openFileBlock(file.path());
        ASSERT_NE(block, nullptr);
        block->mapWindows = mapped;
        // Two reads in the second stretch give it a window; then the file
        // is cut off before it.
        EXPECT_EQ(readAt(block, kWindow + 10, 50), slice(file.bytes(), kWindow + 10, 50));
        EXPECT_EQ(readAt(block, kWindow + 100, 50), slice(file.bytes(), kWindow + 100, 50));
        EXPECT_FALSE(block->shrank);
        ASSERT_EQ(::truncate(file.path().c_str(), 1000), 0);
        const std::vector<unsigned char> after = readAt(block, kWindow + 100000, 50);
        EXPECT_EQ(after, std::vector<unsigned char>(50, 0)) << "mapped " << mapped;
        EXPECT_TRUE(block->shrank) << "mapped " << mapped;
        EXPECT_TRUE(rfxhost::fileBlockFailed(*block));
        // What is still there reads as before.
        EXPECT_EQ(readAt(block, 100, 50), slice(file.bytes(), 100, 50));
        rfxhost::closeFileBlock(block);
    }
}

// What the program's own SIGBUS handler saw: 1 with the signal's details,
// 2 with its number only.
volatile sig_atomic_t g_busSeen = 0;

extern "C" void onBusWithDetails(int, siginfo_t *, void *) {
    g_busSeen = 1;
}

extern "C" void onBusNumberOnly(int) {
    g_busSeen = 2;
}

TEST(HostFileBlock, ABusErrorOutsideTheWindowsGoesToTheHandlerBefore) {
    // A SIGBUS that is none of the handles' (one the program raises itself)
    // goes to the handler the program had before its first handle, be it
    // one that takes the signal's details or its number only; with none,
    // the default action is put back, so that a faulting access, run
    // again, ends the process as it would have. Each in a process of its
    // own, whose first handle puts the host core's handler in place.
    const struct {
        int previous;  // what the child had: 1, 2 as g_busSeen, or 3 for the default
        int status;    // what the child tells: g_busSeen, or 3 for SIG_DFL back in place
    } kCases[] = {{1, 1}, {2, 2}, {3, 3}};
    for (const auto &c : kCases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct sigaction previous = {};
            sigemptyset(&previous.sa_mask);
            if (c.previous == 1) {
                previous.sa_sigaction = onBusWithDetails;
                previous.sa_flags = SA_SIGINFO;
            } else {
                previous.sa_handler = c.previous == 2 ? onBusNumberOnly : SIG_DFL;
            }
            ::sigaction(SIGBUS, &previous, nullptr);
            int code = 0;
            {
                TempFile file(100);
                FileBlock *block = rfxhost::openFileBlock(file.path());
                struct sigaction now = {};
                ::sigaction(SIGBUS, nullptr, &now);
                // The host core's handler takes the details; it is not in
                // place when a handle was opened before the fork.
                if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction == onBusWithDetails)
                    std::exit(77);
                if (block != nullptr) {
                    ::raise(SIGBUS);
                    ::sigaction(SIGBUS, nullptr, &now);
                    code = c.previous == 3 ? (now.sa_handler == SIG_DFL ? 3 : 0) : g_busSeen;
                }
                rfxhost::closeFileBlock(block);
            }
            std::exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "case " << c.previous << ": status " << status;
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the host core's handler was in place";
        EXPECT_EQ(WEXITSTATUS(status), c.status) << "case " << c.previous;
    }
}

// The handle as the library's API sees it, beyond what the filter happens
// to call: seeks of every whence, to the offsets from 2 to 4 GiB (which the
// 32-bit offset of a seek from the start carries as negative numbers), an
// invalid whence and a negative target (refused, the position kept), and
// tell after each. The file is sparse: a few marked bytes in 4 GiB.
TEST(HostFileBlockApi, SeeksOfEveryWhenceReachEveryOffsetBelow4GiB) {
    char name[] = "/tmp/rfx_file_block_large_XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::uint64_t kSize = std::uint64_t{4} << 30;  // 4 GiB: the last offset a tell can give
    // One across 2 GiB, where the seek's offset turns negative.
    const std::uint64_t kMarks[] = {0, (std::uint64_t{2} << 30) - 2, (std::uint64_t{2} << 30) + 8,
                                    std::uint64_t{3} << 30, kSize - 4};
    bool written = ::ftruncate(fd, static_cast<off_t>(kSize)) == 0;
    for (std::uint64_t mark : kMarks) {
        const unsigned char bytes[4] = {static_cast<unsigned char>(mark >> 24),
                                        static_cast<unsigned char>(mark >> 16), 0xA5,
                                        static_cast<unsigned char>(mark)};
        written = written && ::pwrite(fd, bytes, 4, static_cast<off_t>(mark)) == 4;
    }
    ::close(fd);
    FileBlock *block = written ? rfxhost::openFileBlock(name) : nullptr;
    ::unlink(name);
    if (!written) GTEST_SKIP() << "no room for a sparse file of 4 GiB in /tmp";
    ASSERT_NE(block, nullptr);
    const VwBlockHandle handle = handleOf(block);
    const auto tell = [&] {
        std::uint32_t at = 0;
        EXPECT_EQ(block->words.tell(handle, &at), 0);
        return at;
    };
    const auto fourAt = [&](std::uint64_t mark) {
        return std::vector<unsigned char>{static_cast<unsigned char>(mark >> 24),
                                          static_cast<unsigned char>(mark >> 16), 0xA5,
                                          static_cast<unsigned char>(mark)};
    };
    for (const bool mapped : {true, false}) {
        block->mapWindows = mapped;
        for (std::uint64_t mark : kMarks) {
            // From the start: the offset's 32 bits, as a signed number.
            EXPECT_EQ(readAt(block, static_cast<std::uint32_t>(mark), 4), fourAt(mark)) << mark;
            EXPECT_EQ(tell(), static_cast<std::uint32_t>(mark + 4)) << mark;
        }
        // From the end, and from the current position both ways.
        ASSERT_EQ(block->words.seek(handle, 2, -4), 0);
        EXPECT_EQ(tell(), static_cast<std::uint32_t>(kSize - 4));
        ASSERT_EQ(block->words.seek(handle, 0, static_cast<int32_t>(0x80000000u)), 0);
        ASSERT_EQ(block->words.seek(handle, 1, -1), 0);
        EXPECT_EQ(tell(), 0x7FFFFFFFu);
        ASSERT_EQ(block->words.seek(handle, 1, 0x40000001), 0);
        EXPECT_EQ(tell(), 0xC0000000u);
        std::uint32_t count = 0;
        unsigned char four[4];
        ASSERT_EQ(block->words.read(handle, four, 4, &count), 0);
        EXPECT_EQ(std::vector<unsigned char>(four, four + count), fourAt(std::uint64_t{3} << 30));
        // Refused: a whence that is none of 0 to 2, a target before the
        // start; the position stays where it was.
        for (const VwWord whence : {3, 7, -1}) EXPECT_EQ(block->words.seek(handle, whence, 0), -1);
        EXPECT_EQ(block->words.seek(handle, 1, static_cast<int32_t>(0x80000000u)), 0);
        ASSERT_EQ(block->words.seek(handle, 0, 10), 0);
        EXPECT_EQ(block->words.seek(handle, 1, -11), -1);
        EXPECT_EQ(block->words.seek(handle, 2, static_cast<int32_t>(0x80000000u)), 0);
        ASSERT_EQ(block->words.seek(handle, 0, 10), 0);
        EXPECT_EQ(tell(), 10u);
    }
    // A read at the end delivers nothing, and no error.
    ASSERT_EQ(block->words.seek(handle, 2, 0), 0);
    std::uint32_t count = 99;
    unsigned char byte;
    EXPECT_EQ(block->words.read(handle, &byte, 1, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(block->words.close(handle), 0);
}

// A file beside the database opens by its base name only: a name that
// holds a slash or is . or .. (which would leave the folder) is refused,
// as is an empty one, or one of no file there; the handle opened reads its
// own file and closes.
TEST(HostFileBlockApi, OpensBesideOnlyAPlainBaseName) {
    char folder[] = "/tmp/rfx_file_block_beside_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string base = std::string(folder) + "/db.rfx";
    const std::string sub = std::string(folder) + "/sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    for (const std::string &path : {base, std::string(folder) + "/memo.blk", sub + "/x"}) {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(path.c_str(), f);
        std::fclose(f);
    }
    FileBlock *block = rfxhost::openFileBlock(base);
    ASSERT_NE(block, nullptr);
    const auto openBeside = [&](const char *name, VwBlockHandle &opened) {
        VwBlockOpenRecord record = {};
        record.baseHandle = handleOf(block);
        std::snprintf(record.baseName, sizeof record.baseName, "%s", name);
        return block->words.open(&opened, VW_OPEN_BESIDE, &record, 1);
    };
    // The last is a plain name of no file there.
    for (const char *bad :
         {"sub/x", "../db.rfx", "..", ".", "", "/etc/passwd", "sub/", "missing.blk"}) {
        VwBlockHandle opened = nullptr;
        EXPECT_EQ(openBeside(bad, opened), -1) << bad;
        EXPECT_EQ(opened, nullptr) << bad;
    }
    VwBlockHandle memo = nullptr;
    ASSERT_EQ(openBeside("memo.blk", memo), 0);
    auto *opened = reinterpret_cast<FileBlock *>(memo);
    const std::string memoPath = std::string(folder) + "/memo.blk";
    const std::vector<unsigned char> want(memoPath.begin(), memoPath.end());
    EXPECT_EQ(readAt(opened, 0, want.size() + 10), want);
    EXPECT_EQ(memo->close(memo), 0);
    // By name (request type 1): the name as given, a path.
    VwBlockHandle byName = nullptr;
    ASSERT_EQ(block->words.open(&byName, VW_OPEN_BY_NAME, memoPath.c_str(), 0), 0);
    EXPECT_EQ(readAt(reinterpret_cast<FileBlock *>(byName), 0, want.size() + 10), want);
    EXPECT_EQ(byName->close(byName), 0);
    // A request type the handle does not know opens nothing, nor a request
    // beside no handle.
    VwBlockHandle none = nullptr;
    EXPECT_EQ(block->words.open(&none, 5, base.c_str(), 0), -1);
    EXPECT_EQ(none, nullptr);
    VwBlockOpenRecord orphan = {};
    std::snprintf(orphan.baseName, sizeof orphan.baseName, "%s", "memo.blk");
    EXPECT_EQ(block->words.open(&none, VW_OPEN_BESIDE, &orphan, 1), -1);
    EXPECT_EQ(none, nullptr);
    rfxhost::closeFileBlock(block);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A read that straddles two windows, at every window edge of a file of
// several windows, mapped and copied, from 1 to 300 bytes before the edge
// and ending from 1 to 300 bytes after it: every byte from both windows.
TEST(HostFileBlockApi, AReadThatStraddlesWindowsDeliversBothSides) {
    TempFile file(3 * FileBlock::kWindowSize + 1000);
    for (const bool mapped : {true, false}) {
        FileBlock *block = rfxhost::openFileBlock(file.path());
        ASSERT_NE(block, nullptr);
        block->mapWindows = mapped;
        block->autoReadLimit = false;
        block->readLimit = 2048;
        const std::uint64_t window = block->windowSize();
        for (std::uint64_t edge = window; edge < file.bytes().size(); edge += window) {
            for (const std::uint32_t before : {1u, 2u, 15u, 16u, 17u, 255u, 256u, 300u}) {
                for (const std::uint32_t after : {1u, 3u, 8u, 300u}) {
                    const auto at = static_cast<std::uint32_t>(edge - before);
                    const std::uint32_t n = before + after;
                    // Twice: the first read maps or copies, the second finds the windows.
                    for (int time = 0; time < 2; ++time) {
                        ASSERT_EQ(block->words.seek(handleOf(block), 0, static_cast<int32_t>(at)),
                                  0);
                        unsigned char out[600];
                        std::uint32_t count = 0;
                        ASSERT_EQ(block->words.read(handleOf(block), out, n, &count), 0);
                        ASSERT_EQ(count, n) << "mapped " << mapped << " at " << at;
                        EXPECT_EQ(std::vector<unsigned char>(out, out + n),
                                  slice(file.bytes(), at, n))
                            << "mapped " << mapped << " at " << at << " time " << time;
                    }
                }
            }
        }
        rfxhost::closeFileBlock(block);
    }
}

}  // namespace
