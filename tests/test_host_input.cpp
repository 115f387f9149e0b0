// The host core's input: a database that comes through a pipe is copied into
// a temporary file and read back byte for byte through the block handle's
// own routines, and such a copy, having no folder, opens nothing beside it;
// its edges (short and refused writes, no unnamed files, an empty TMPDIR)
// through the host core's test seam.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host_seam_armed.h"
#include "input_copy.h"

namespace {

using rfxhost::closeFileBlock;
using rfxhost::FileBlock;
using rfxhost::openInputBlock;

// Bytes that differ from their neighbours and from every offset's low byte,
// so that a copy that drops, repeats or shifts a chunk cannot match.
std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) % 253);
    return bytes;
}

// A folder of its own for each test, the process's working folder while it runs.
class HostInput : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/rfx_host_input_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        ASSERT_EQ(::chdir(folder_.c_str()), 0);
        temporary_ = folder_ + "/tmp";
        ASSERT_EQ(::mkdir(temporary_.c_str(), 0700), 0);
        ASSERT_EQ(::setenv("TMPDIR", temporary_.c_str(), 1), 0);
        ::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ASSERT_EQ(::chdir("/"), 0);
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    // Opens the read end of a pipe fed with `bytes` by another thread.
    FileBlock *openPipeOf(const std::vector<unsigned char> &bytes, std::string &error,
                          std::uint64_t largestCopy = rfxhost::kLargestDatabase) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        std::thread feeder([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(ends[1]);
        });
        FileBlock *block = openInputBlock("/dev/fd/" + std::to_string(ends[0]), error, largestCopy);
        // A copy that failed left bytes unread: with no reader left, the
        // feeder's write fails (SIGPIPE is ignored) instead of waiting.
        ::close(ends[0]);
        feeder.join();
        return block;
    }

    static std::vector<unsigned char> readAt(FileBlock *block, int32_t offset, std::size_t n) {
        auto *handle = reinterpret_cast<VwBlockHandle>(block);
        EXPECT_EQ(handle->seek(handle, 0, offset), 0);
        std::vector<unsigned char> out;
        unsigned char buffer[4096];
        while (out.size() < n) {
            uint32_t got = 0;
            if (handle->read(handle, buffer, sizeof buffer, &got) != 0 || got == 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        out.resize(std::min(out.size(), n));
        return out;
    }

    static VwWord openBeside(FileBlock *block, const char *name, VwBlockHandle &opened) {
        VwBlockOpenRecord record = {};
        record.baseHandle = reinterpret_cast<VwBlockHandle>(block);
        std::snprintf(record.baseName, sizeof record.baseName, "%s", name);
        return block->words.open(&opened, VW_OPEN_BESIDE, &record, 1);
    }

    std::string folder_;
    std::string temporary_;  // $TMPDIR while a test runs
};

TEST_F(HostInput, APipeIsCopiedWholeAndReadsBackAtAnyOffset) {
    const std::vector<unsigned char> bytes =
        pattern(300 * 1024 + 17);  // several chunks, and a rest
    std::string error;
    FileBlock *block = openPipeOf(bytes, error);
    ASSERT_NE(block, nullptr) << error;
    EXPECT_EQ(block->size, bytes.size());
    for (std::size_t offset : {std::size_t{0}, std::size_t{65535}, std::size_t{65536},
                               std::size_t{200000}, bytes.size() - 100}) {
        const std::vector<unsigned char> want(
            bytes.begin() + offset, bytes.begin() + std::min(offset + 5000, bytes.size()));
        EXPECT_EQ(readAt(block, static_cast<int32_t>(offset), want.size()), want) << offset;
    }
    closeFileBlock(block);
    // The copy had no name in the temporary folder, and has none now.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0);
}

TEST_F(HostInput, ACopyOpensNothingBesideItWhereAFileDoes) {
    const std::vector<unsigned char> bytes = pattern(1000);
    for (const char *name : {"db.rfx", "memo.dat"}) {
        FILE *f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string error;
    FileBlock *file = openInputBlock(folder_ + "/db.rfx", error);
    ASSERT_NE(file, nullptr) << error;
    VwBlockHandle opened = nullptr;
    ASSERT_EQ(openBeside(file, "memo.dat", opened), 0);
    closeFileBlock(reinterpret_cast<FileBlock *>(opened));
    closeFileBlock(file);

    // The working folder holds a memo.dat too, which a copy must not find.
    FileBlock *copy = openPipeOf(bytes, error);
    ASSERT_NE(copy, nullptr) << error;
    opened = nullptr;
    EXPECT_NE(openBeside(copy, "memo.dat", opened), 0);
    EXPECT_EQ(opened, nullptr);
    closeFileBlock(copy);
}

TEST_F(HostInput, ACopyWithNowhereToGoSaysWhere) {
    const std::string missing = folder_ + "/gone";
    ASSERT_EQ(::setenv("TMPDIR", missing.c_str(), 1), 0);
    std::string error;
    EXPECT_EQ(openPipeOf(pattern(100), error), nullptr);
    const std::string tail =
        "' to a temporary file in '" + missing + "': No such file or directory";
    EXPECT_EQ(error.rfind("cannot copy '/dev/fd/", 0), 0u) << error;
    ASSERT_GE(error.size(), tail.size());
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
}

// No database is larger than 4 GiB: a copy stops at the limit (lowered
// here) instead of filling the temporary folder, and leaves nothing there.
TEST_F(HostInput, ACopyStopsPastTheLargestDatabase) {
    std::string error;
    EXPECT_EQ(openInputBlock("/dev/zero", error, std::uint64_t{1} << 20), nullptr);
    EXPECT_EQ(error,
              "cannot read '/dev/zero': it holds more than 1048576 bytes, the most a database "
              "can be; not copied further");
    const struct {
        std::size_t size;
        std::uint64_t limit;
        bool copied;
    } kCases[] = {{1000, 1000, true}, {1000, 999, false}, {0, 0, true}};
    for (const auto &c : kCases) {
        FileBlock *block = openPipeOf(pattern(c.size), error, c.limit);
        EXPECT_EQ(block != nullptr, c.copied) << c.size << " bytes, limit " << c.limit;
        if (block != nullptr) {
            EXPECT_EQ(block->size, c.size);
        } else {
            EXPECT_NE(error.find("it holds more than 999 bytes, the most a database can be"),
                      std::string::npos)
                << error;
        }
        closeFileBlock(block);
    }
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0);
}

// Standard input that is a regular file reads from where it stands: the
// database of `{ head -c 100 >/dev/null; rfxdump -; } < f` begins there.
TEST_F(HostInput, StandardInputReadsFromWhereItStands) {
    const std::vector<unsigned char> bytes = pattern(5000);
    FILE *f = std::fopen("in.rfx", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const int saved = ::dup(STDIN_FILENO);
    for (off_t at : {off_t{0}, off_t{100}, off_t{4999}}) {
        const int fd = ::open("in.rfx", O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, at, SEEK_SET), at);
        ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
        ::close(fd);
        std::string error;
        FileBlock *block = openInputBlock("-", error);
        ASSERT_NE(block, nullptr) << error;
        EXPECT_EQ(block->size, bytes.size() - static_cast<std::size_t>(at));
        EXPECT_EQ(readAt(block, 0, 50),
                  std::vector<unsigned char>(bytes.begin() + at,
                                             bytes.begin() + std::min<off_t>(at + 50, 5000)));
        closeFileBlock(block);
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
}

// What a copy must get round: writes that take only part of what they are
// given, and a file system without unnamed files (the copy is then made
// under a name, which goes at once). The copy is whole and nothing is left
// in the temporary folder.
TEST_F(HostInput, ACopyIsWholeThroughShortWritesAndWithoutUnnamedFiles) {
    const std::vector<unsigned char> bytes = pattern(200 * 1024 + 5);
    for (const char *fault : {"write:1+:short", "temp-file:1:EOPNOTSUPP"}) {
        rfxtest::armHostFault(fault);
        std::string error;
        FileBlock *block = openPipeOf(bytes, error);
        const long calls = rfxtest::hostFaultCalls();
        rfxtest::armHostFault("");
        ASSERT_NE(block, nullptr) << fault << ": " << error;
        EXPECT_GT(calls, 0) << fault;
        EXPECT_EQ(block->size, bytes.size()) << fault;
        EXPECT_EQ(readAt(block, 0, bytes.size()), bytes) << fault;
        closeFileBlock(block);
        EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0) << fault;
    }
}

// A copy that cannot be written says why, naming the folder: a full disk,
// and a write refused by the file size limit (ulimit -f), which comes as
// EFBIG once SIGXFSZ is ignored, as rfxdump ignores it. The limit is set
// in a child process, which sends the error back through a pipe.
TEST_F(HostInput, ACopyThatCannotBeWrittenSaysWhy) {
    // At most two chunks: what the copy leaves unread fits in the pipe.
    rfxtest::armHostFault("write:2:ENOSPC");
    std::string error;
    EXPECT_EQ(openPipeOf(pattern(100 * 1024), error), nullptr);
    rfxtest::armHostFault("");
    EXPECT_NE(error.find("' to a temporary file in '" + temporary_ + "': No space left on device"),
              std::string::npos)
        << error;

    int back[2];
    ASSERT_EQ(::pipe(back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(back[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {100 * 1024, 100 * 1024};
        std::string why;
        FileBlock *block =
            ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? openPipeOf(pattern(150 * 1024), why) : nullptr;
        if (block != nullptr) why = "the copy was made";
        (void)!::write(back[1], why.data(), why.size());
        ::_exit(0);
    }
    ::close(back[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(back[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(back[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(got.rfind("cannot copy '/dev/fd/", 0), 0u) << got;
    EXPECT_NE(got.find("' to a temporary file in '" + temporary_ + "': File too large"),
              std::string::npos)
        << got;
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0);
}

// A copy that stops part way says why and leaves nothing in the temporary
// folder: a read of the input that fails (standard input left
// non-blocking by whoever started the run, with nothing written yet), and a
// host whose keepGoing says stop after the first chunk, as rfxdump's does
// once a signal has come.
TEST_F(HostInput, ACopyThatStopsPartWaySaysWhy) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    std::string error;
    rfxhost::InputCopyControl control;
    EXPECT_EQ(rfxhost::openInputBlock("-", error, control), nullptr);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(error, "cannot read 'standard input': Resource temporarily unavailable");
    EXPECT_EQ(control.errorNumber, EAGAIN);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0);

    int chunks = 0;
    rfxhost::InputCopyControl stopping;
    stopping.keepGoing = [&chunks] { return ++chunks < 1; };
    ASSERT_EQ(::pipe(ends), 0);
    std::thread feeder([&] {
        const std::vector<unsigned char> bytes = pattern(300 * 1024);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(ends[0]);
    EXPECT_EQ(rfxhost::openInputBlock(path, error, stopping), nullptr);
    ::close(ends[0]);
    feeder.join();
    EXPECT_EQ(error, "cannot read '" + path + "': Interrupted system call");
    EXPECT_EQ(stopping.errorNumber, EINTR);
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + temporary_ + "')\"").c_str()), 0);
}

// An empty TMPDIR is no folder: the copy goes to /tmp, as with none set.
TEST_F(HostInput, AnEmptyTemporaryFolderNameMeansTmp) {
    for (const bool set : {true, false}) {
        if (set)
            ASSERT_EQ(::setenv("TMPDIR", "", 1), 0);
        else
            ASSERT_EQ(::unsetenv("TMPDIR"), 0);
        rfxtest::armHostFault("temp-file:1");
        std::string error;
        EXPECT_EQ(openPipeOf(pattern(100), error), nullptr);
        rfxtest::armHostFault("");
        EXPECT_NE(error.find("' to a temporary file in '/tmp': Input/output error"),
                  std::string::npos)
            << error;
        // And unarmed, the copy is made there.
        FileBlock *block = openPipeOf(pattern(100), error);
        ASSERT_NE(block, nullptr) << error;
        EXPECT_EQ(readAt(block, 0, 100), pattern(100));
        closeFileBlock(block);
    }
}

}  // namespace
