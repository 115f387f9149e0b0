// The block I/O adapter and the opening of a second file: the argument
// orders and results of the thin wrappers, the retry of a name by its last
// component, and the buffered open and close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_host.h"

// A switch that makes the next malloc of this process fail, for the one test
// that needs an allocation of the library's to fail. The library resolves
// malloc to this definition, since the executable's symbols come first.
// Sanitizers bring their own malloc, so there the switch does not exist.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RFX_OWN_MALLOC 0
#endif
#endif
#if !defined(RFX_OWN_MALLOC) && defined(__SANITIZE_ADDRESS__)
#define RFX_OWN_MALLOC 0
#endif
#ifndef RFX_OWN_MALLOC
#define RFX_OWN_MALLOC 1
#endif

#if RFX_OWN_MALLOC
namespace {
// One-shot flag: the malloc below clears it on the first call that sees it set, so a single
// allocation fails and the later ones go through again.
bool failNextMalloc = false;
}

// glibc's own allocator entry point. Calling malloc by its plain name from the replacement would
// call the replacement itself and recurse without end.
extern "C" void *__libc_malloc(size_t size);

// Takes over malloc for the whole process, so whichever allocation comes first after arming gets
// the null, including one made by the test code or by operator new. Arm the flag as late as
// possible. free needs no counterpart here, because the memory still comes from glibc.
extern "C" void *malloc(size_t size) {
    if (failNextMalloc) {
        failNextMalloc = false;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif

namespace {

using rfxtest::BlockCall;
using rfxtest::BlockOp;
using rfxtest::MemoryBlockHandle;

const std::vector<unsigned char> kSecondFile = {'s', 'e', 'c', 'o', 'n', 'd'};

// ---------------------------------------------------------------------------
// Read, seek, tell, close
// ---------------------------------------------------------------------------

TEST(BlockRead, PassesTheLow16BitsOfTheSizeAndStoresTheCount) {
    MemoryBlockHandle block({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    unsigned char buffer[16] = {};
    // A value no read here can produce, so a count that was never stored shows up as 0xBEEF.
    uint16_t count = 0xBEEF;
    // 0x10004 has the low 16 bits 0x0004, so the host is asked for 4 bytes although the caller
    // named 65540.
    EXPECT_EQ(VwBlockRead(block.handle(), buffer, 0x10004, &count), 0);
    ASSERT_EQ(block.calls(BlockOp::Read).size(), 1u);
    EXPECT_EQ(block.calls(BlockOp::Read)[0].wanted, 4);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    // The fifth byte is still the zero from the initialiser, so nothing was written past the
    // count.
    EXPECT_EQ(buffer[4], 0);
    // The position carries over between calls: 4 of the 10 bytes are gone, so a request for 100
    // yields 6 and the next one 0. Both are successes; a short count is not an error.
    EXPECT_EQ(VwBlockRead(block.handle(), buffer, 100, &count), 0);
    EXPECT_EQ(count, 6) << "what was left";
    EXPECT_EQ(VwBlockRead(block.handle(), buffer, 100, &count), 0);
    EXPECT_EQ(count, 0) << "the end of the file";
}

TEST(BlockRead, StoresTheCountAlsoWhenTheReadFails) {
    struct Case {
        const char *what;
        bool hostStoresCount;
        uint32_t hostCount;
        VwWord status;
        uint16_t expected;
    };
    // With no count from the host the caller must see 0, not the old 0xBEEF. A host count of
    // 0x30005 is cut to 5. The status is the opposite: 0x10000 has zero low bits, so it counts as
    // a failure only if it is tested at its full width.
    const Case cases[] = {
        {"host stores nothing", false, 0, 1, 0},
        {"host stores a count", true, 7, 1, 7},
        {"low 16 bits of the count", true, 0x30005, 1, 5},
        {"any nonzero status fails", true, 3, 0x10000, 3},
        {"negative status", true, 3, -5, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryBlockHandle block({1, 2, 3});
        block.fail(BlockOp::Read).always();
        block.setFailureStatus(c.status);
        if (c.hostStoresCount) {
            block.setCountOnFailedRead(c.hostCount);
        }
        unsigned char buffer[8];
        uint16_t count = 0xBEEF;
        EXPECT_EQ(VwBlockRead(block.handle(), buffer, 8, &count), -1);
        EXPECT_EQ(count, c.expected);
    }
}

TEST(BlockSeek, CallsTheHostWithWhenceBeforeTheOffset) {
    struct Case {
        int32_t offset;
        VwWord whence;
        VwWord hostWhence;
        uint32_t position;
    };
    const Case cases[] = {
        {100, 0, 0, 100},
        {-100, 2, 2, 900},
        {5, 1, 1, 905},
        {100, 0x10002, 2, 1100},  // whence taken as an unsigned 16-bit value
    };
    // One handle serves all the cases, so their order matters: seeking -100 from the end gives
    // 1000 - 100 = 900, and the relative seek after it gives 900 + 5 = 905. The last case lands on
    // 1100, beyond the end, and still succeeds.
    MemoryBlockHandle block(std::vector<unsigned char>(1000));
    for (const Case &c : cases) {
        SCOPED_TRACE("whence " + std::to_string(c.whence));
        // Without this the checks on log()[0] would look at the first case's seek each time.
        block.clearLog();
        EXPECT_EQ(VwBlockSeek(block.handle(), c.offset, c.whence), 0);
        ASSERT_EQ(block.log().size(), 1u);
        EXPECT_EQ(block.log()[0].whence, c.hostWhence);
        EXPECT_EQ(block.log()[0].offset, c.offset);
        EXPECT_EQ(block.position(), c.position);
    }
    block.fail(BlockOp::Seek).always();
    // The low 16 bits of this status are zero, so a result narrowed to 16 bits would pass for
    // success.
    block.setFailureStatus(0x10000);
    EXPECT_EQ(VwBlockSeek(block.handle(), 0, 0), -1);
}

TEST(BlockTell, ReturnsTheHostsPositionOrMinusOne) {
    MemoryBlockHandle block(std::vector<unsigned char>(100));
    block.setPosition(0xFFFFFFF0u);
    // Seen as a signed 32-bit number this position is -16. Callers therefore have to compare with
    // -1 exactly; a test for any negative result would reject valid positions.
    EXPECT_EQ(VwBlockTell(block.handle()), static_cast<VwWord>(0xFFFFFFF0u))
        << "a position above 2 GB is not a failure";
    block.setPosition(42);
    EXPECT_EQ(VwBlockTell(block.handle()), 42);
    block.fail(BlockOp::Tell).always();
    EXPECT_EQ(VwBlockTell(block.handle()), -1);
}

TEST(BlockClose, CallsCloseOnceAndReportsSuccessWhatever) {
    for (bool hostFails : {false, true}) {
        SCOPED_TRACE(hostFails ? "close fails" : "close succeeds");
        MemoryBlockHandle block;
        if (hostFails) {
            block.fail(BlockOp::Close).always();
        }
        EXPECT_EQ(VwBlockClose(block.handle()), 0);
        EXPECT_EQ(block.closeCount(), 1);
        // The log holds the close alone, so a failed close is neither retried nor followed by
        // another host call.
        EXPECT_EQ(block.log().size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// VwBlockOpen
// ---------------------------------------------------------------------------

// A name, the files the host has, and the open calls expected: the name of a
// request of type 1, then (when the host cannot open it) the base name of a
// request of type 9, or no call at all.
struct OpenCase {
    const char *what;
    std::string name;
    std::string hostHasByName;  // opened by request type 1 ("" for none)
    std::string hostHasBeside;  // opened by request type 9 ("" for none)
    bool expectBeside;          // a request of type 9 is made
    // Compared only when expectBeside is set; otherwise it is left empty.
    std::string expectedBaseName;
    bool opens;
};

// Runs one case on a fresh handle. A failed ASSERT returns from this function only, so the
// remaining cases of the table still run.
void check_open(const OpenCase &c) {
    SCOPED_TRACE(c.what);
    MemoryBlockHandle block;
    if (!c.hostHasByName.empty()) {
        block.addFile(c.hostHasByName, kSecondFile);
    }
    // An empty string means that no file is registered, so a host file whose name really is empty
    // cannot be expressed in the table and has a test of its own below.
    if (!c.hostHasBeside.empty()) {
        block.addBesideFile(c.hostHasBeside, kSecondFile);
    }
    // 0x7777 is an arbitrary mark: the checks below expect the host's last argument to be 1 in
    // both requests, which shows that the caller's third argument is not passed on.
    const VwBlockHandle opened = VwBlockOpen(block.handle(), c.name.c_str(), 0x7777);
    const std::vector<BlockCall> calls = block.calls(BlockOp::Open);
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].requestType, VW_OPEN_BY_NAME);
    EXPECT_EQ(calls[0].name, c.name);
    EXPECT_EQ(calls[0].lastArgument, 1);
    // Fatal on purpose, since calls[1] is indexed right after it.
    ASSERT_EQ(calls.size(), c.expectBeside ? 2u : 1u) << block.describeLog();
    if (c.expectBeside) {
        EXPECT_EQ(calls[1].requestType, VW_OPEN_BESIDE);
        EXPECT_EQ(calls[1].name, c.expectedBaseName);
        EXPECT_TRUE(calls[1].baseNameTerminated);
        EXPECT_EQ(calls[1].baseHandle, block.handle());
        EXPECT_EQ(calls[1].lastArgument, 1);
    }
    if (!c.opens) {
        EXPECT_EQ(opened, VW_BLOCK_OPEN_FAILED);
        EXPECT_TRUE(block.opened().empty());
        return;
    }
    ASSERT_EQ(block.opened().size(), 1u);
    EXPECT_EQ(opened, block.opened()[0]->handle());
    // Comparing the contents shows that the returned handle belongs to the second file and not to
    // the one it was opened through.
    EXPECT_EQ(MemoryBlockHandle::from(opened).file(), kSecondFile);
}

TEST(BlockOpen, OpensByNameAtOnceOrRetriesByTheLastComponent) {
    // 255 characters is the longest component that is still asked for; 256 is refused in a later
    // test.
    const std::string longName(255, 'n');
    // The component starts after the last separator of any of the three kinds, but a separator at
    // index 0 does not count: "/memo.rfx" is retried whole. In "/x/" the last separator is at
    // index 2, so the component is empty, and the request is made all the same.
    const OpenCase cases[] = {
        {"opened at once", "dir/file.rfx", "dir/file.rfx", "", false, "", true},
        {"backslash", "c:\\data\\memo.rfx", "", "memo.rfx", true, "memo.rfx", true},
        {"slash", "/home/u/db/memo.rfx", "", "memo.rfx", true, "memo.rfx", true},
        {"colon", "VOL:memo.rfx", "", "memo.rfx", true, "memo.rfx", true},
        {"the last of mixed separators", "a\\b/c:d", "", "d", true, "d", true},
        {"a colon after the last slash", "a/b:c", "", "c", true, "c", true},
        {"no separator: retried whole", "memo.rfx", "", "memo.rfx", true, "memo.rfx", true},
        {"separator only first: retried whole", "/memo.rfx", "", "/memo.rfx", true, "/memo.rfx",
         true},
        {"ending in a separator: empty component", "dir/", "", "", true, "", false},
        {"a separator first and last", "/x/", "", "", true, "", false},
        {"neither request succeeds", "dir/gone.rfx", "", "other.rfx", true, "gone.rfx", false},
        {"255 characters are asked for", "dir/" + longName, "", longName, true, longName, true},
        {"one character name", "m", "", "m", true, "m", true},
    };
    for (const OpenCase &c : cases) {
        check_open(c);
    }
}

TEST(BlockOpen, EmptyComponentIsAskedForWithRequestNine) {
    MemoryBlockHandle block;
    block.addBesideFile("", kSecondFile);
    const VwBlockHandle opened = VwBlockOpen(block.handle(), "dir\\", 0);
    ASSERT_NE(opened, VW_BLOCK_OPEN_FAILED);
    // at() throws if the second request was never made, where operator[] would read past the
    // vector.
    EXPECT_EQ(block.calls(BlockOp::Open).at(1).name, "");
}

TEST(BlockOpen, ComponentOver255CharactersIsRefusedWithoutRequestNine) {
    for (size_t length : {256u, 300u, 1000u}) {
        SCOPED_TRACE("component of " + std::to_string(length));
        MemoryBlockHandle block;
        const std::string component(length, 'x');
        // Registers the first 255 characters as a file, so code that cut the component short
        // instead of refusing it would open this file and fail the test.
        block.addBesideFile(component.substr(0, 255), kSecondFile);
        EXPECT_EQ(VwBlockOpen(block.handle(), ("dir/" + component).c_str(), 0),
                  VW_BLOCK_OPEN_FAILED);
        ASSERT_EQ(block.calls(BlockOp::Open).size(), 1u) << "only the request of type 1";
        EXPECT_EQ(block.calls(BlockOp::Open)[0].requestType, VW_OPEN_BY_NAME);
    }
}

TEST(BlockOpen, LongNameWithAShortComponentIsRetried) {
    MemoryBlockHandle block;
    block.addBesideFile("memo.rfx", kSecondFile);
    // The limit applies to the last component and not to the whole name: 1009 characters pass here
    // because "memo.rfx" has only 8.
    const std::string name = std::string(1000, 'd') + "/memo.rfx";
    EXPECT_NE(VwBlockOpen(block.handle(), name.c_str(), 0), VW_BLOCK_OPEN_FAILED);
}

TEST(BlockOpen, EmptyNameFailsWithoutCallingTheHost) {
    MemoryBlockHandle block;
    // The host could open an empty name, so the failure below must come from VwBlockOpen itself,
    // before any request.
    block.addFile("", kSecondFile);
    EXPECT_EQ(VwBlockOpen(block.handle(), "", 0), VW_BLOCK_OPEN_FAILED);
    EXPECT_EQ(VwBlockOpen(block.handle(), nullptr, 0), VW_BLOCK_OPEN_FAILED);  // no name at all
    EXPECT_TRUE(block.log().empty());
}

// ---------------------------------------------------------------------------
// VwCharBlockOpen, VwCharBlockClose
// ---------------------------------------------------------------------------

// A reader over a first file, through whose handle a second one is opened.
class CharBlockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        first_ = VwBlockToChar(block_.handle());
        ASSERT_NE(first_, nullptr);
    }
    void TearDown() override { VwCharToBlock(first_); }

    // As a fixture member it is destroyed only after TearDown has run, so the handle is still
    // there when the reader is turned back into it.
    MemoryBlockHandle block_{{'f', 'i', 'r', 's', 't'}};
    VwCharHandle *first_ = nullptr;
};

TEST_F(CharBlockTest, OpensAReaderOverTheNewFileAndClosesBoth) {
    // Registered only for the request of type 9, so the open has to pass through the retry with
    // "memo.rfx".
    block_.addBesideFile("memo.rfx", kSecondFile);
    VwCharHandle *second = VwCharBlockOpen(first_, "x:\\db\\memo.rfx", 3);
    ASSERT_NE(second, VW_CHAR_OPEN_FAILED);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(block_.opened().size(), 1u);
    // The host object stays in opened() after its handle is closed, which is why closeCount() can
    // be read through this reference afterwards.
    MemoryBlockHandle &opened = *block_.opened()[0];
    EXPECT_EQ(second->blockHandle, opened.handle());
    EXPECT_EQ(VwCharTell(second), 0u);
    EXPECT_EQ(vxfilbuf(second), 's') << "the new reader reads the new file from its start";
    EXPECT_TRUE(block_.calls(BlockOp::Read).empty()) << "the first file was not read";

    EXPECT_EQ(VwCharBlockClose(second), 0);
    EXPECT_EQ(opened.closeCount(), 1);
    EXPECT_FALSE(block_.closed()) << "the first file stays open";
}

TEST_F(CharBlockTest, FailedOpenReturnsMinusOne) {
    // Three ways to fail: an empty name that never reaches the host, a name neither request finds,
    // and an empty last component.
    for (const char *name : {"", "nowhere.rfx", "dir/"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(VwCharBlockOpen(first_, name, 0), VW_CHAR_OPEN_FAILED);
    }
    EXPECT_TRUE(block_.opened().empty());
}

TEST_F(CharBlockTest, ReaderThatCannotBeAllocatedClosesTheNewHandle) {
#if RFX_OWN_MALLOC
    block_.addFile("memo.rfx", kSecondFile);
    // The host's open allocates too: arm the switch once it is done.
    block_.setOnOpened([](MemoryBlockHandle &) { failNextMalloc = true; });
    EXPECT_EQ(VwCharBlockOpen(first_, "memo.rfx", 0), VW_CHAR_OPEN_FAILED);
    // The flag is cleared only by a malloc that failed, so this ties the error above to the
    // allocation. A flag left set would also hit some later, unrelated allocation.
    EXPECT_FALSE(failNextMalloc) << "the library allocated after the open";
    ASSERT_EQ(block_.opened().size(), 1u);
    EXPECT_EQ(block_.opened()[0]->closeCount(), 1) << "the new handle is closed again";
    EXPECT_FALSE(block_.closed());
#else
    GTEST_SKIP() << "the sanitizers' malloc cannot be made to fail";
#endif
}

}  // namespace
