// Identification and information: the bytes of the identification table,
// every information query, and the entry table that VwGetRtns fills.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "test_host.h"

namespace {

using rfxtest::EntryTable;

// The entry is packed: a 16-bit id at byte 0, one byte at 2, then the name from byte 3. With its
// NUL the name takes 20 bytes, so the zero check on the first entry starts at byte 23 and ends at
// 43.
TEST(Identification, TableHoldsOneEntryAndZerosAfterIt) {
    static_assert(sizeof VwRfxId == 440, "ten entries of 44 bytes");
    const auto *bytes = reinterpret_cast<const unsigned char *>(VwRfxId);
    uint16_t filterId;
    // Copying the two bytes reads the id in the processor's own byte order without relying on the
    // table's alignment.
    std::memcpy(&filterId, bytes, sizeof filterId);
    EXPECT_EQ(filterId, 1209);
    EXPECT_EQ(bytes[2], 122);
    const char name[] = "Reflex 2.0 Database";
    // sizeof counts the terminating NUL, so the comparison covers the terminator as well as the 19
    // characters.
    EXPECT_EQ(std::memcmp(bytes + 3, name, sizeof name), 0);
    for (size_t i = 3 + sizeof name; i < 44; ++i) {
        EXPECT_EQ(bytes[i], 0) << "the rest of the name is zero, byte " << i;
    }
    // ASSERT stops at the first nonzero byte; with EXPECT one misplaced entry could report up to
    // 396 failures.
    for (size_t i = 44; i < sizeof VwRfxId; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// One query: the bytes it must write, at the start of a buffer filled with
// 0xAA; every byte after them must stay 0xAA.
struct InfoCase {
    VwWord id;
    // The length of this vector is also the expected length of the answer: two bytes from u16,
    // four from u32.
    std::vector<unsigned char> written;
};

std::vector<unsigned char> u16(uint16_t value) {
    std::vector<unsigned char> bytes(2);
    // The value is laid down as the processor stores it, so the expected bytes hold on both
    // little-endian and big-endian machines.
    std::memcpy(bytes.data(), &value, 2);
    return bytes;
}

std::vector<unsigned char> u32(uint32_t value) {
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

TEST(GetInfo, AnswersEachNumericQueryWithExactlyItsBytes) {
    // The last two rows show the masking: 0x10001 keeps 1 and must answer like id 1, and
    // 0x7FFF0006 keeps 6 and must answer like id 6.
    const InfoCase cases[] = {
        {1, u16(16)},
        // The working part: the fields before the output routine table.
        {2, u16(sizeof(void *) == 8 ? 3884 : 3880)},
        {3, u16(0)},
        {4, u16(400)},
        {5, u16(440)},
        {6, u16(1)},
        {7, u16(1209)},
        {10, u16(0)},
        {11, u16(0)},
        {12, u32(0x12345678)},
        // Only the low 16 bits of the id count.
        {0x10001, u16(16)},
        {0x7FFF0006, u16(1)},
    };
    const EntryTable rtns;
    for (const InfoCase &c : cases) {
        SCOPED_TRACE("info id " + std::to_string(c.id));
        std::array<unsigned char, 32> buffer;
        // No expected answer contains the byte 0xAA, so a byte the query failed to write cannot
        // pass for a written one.
        buffer.fill(0xAA);
        // The instance argument is null, so these answers must not depend on an open document.
        EXPECT_EQ(rtns.getInfo()(buffer.data(), c.id, nullptr), 1);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // For a two-byte answer, bytes 0 and 1 come from the case and bytes 2 to 31 must still
            // hold the filler.
            const unsigned char expected = i < c.written.size() ? c.written[i] : 0xAA;
            EXPECT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

TEST(GetInfo, MagicWordIsStoredInTheProcessorsByteOrder) {
    unsigned char buffer[4];
    ASSERT_EQ(VwGetInfo(buffer, VW_INFO_MAGIC, nullptr), 1);
    // The lowest-addressed byte of a 16-bit 1 is 1 on a little-endian processor and 0 on a
    // big-endian one.
    const uint16_t probe = 1;
    const bool little = *reinterpret_cast<const unsigned char *>(&probe) == 1;
    // Row 0 is the big-endian layout and row 1 the little-endian one. Spelling the bytes out makes
    // this check independent of the copying in u32.
    const unsigned char expected[2][4] = {{0x12, 0x34, 0x56, 0x78}, {0x78, 0x56, 0x34, 0x12}};
    EXPECT_EQ(std::memcmp(buffer, expected[little ? 1 : 0], 4), 0);
}

TEST(GetInfo, UnknownIdsWriteNothingAndAnswerZero) {
    // 0x10000 has low 16 bits of zero, so it must be refused like id 0, and -1 must be refused
    // like 0xFFFF.
    for (VwWord id : {VwWord{0}, VwWord{13}, VwWord{0xFFFF}, VwWord{0x10000}, VwWord{-1}}) {
        SCOPED_TRACE("info id " + std::to_string(id));
        std::array<unsigned char, 32> buffer;
        buffer.fill(0xAA);
        EXPECT_EQ(VwGetInfo(buffer.data(), id, nullptr), 0);
        for (unsigned char byte : buffer) {
            ASSERT_EQ(byte, 0xAA);
        }
    }
}

// True when `text` has the form of the build date, "Oct 12 1995": a month's
// short name, the day (space-padded), and a four-digit year.
bool is_build_date(const std::string &text) {
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    const auto digitOrSpace = [&](size_t i) { return digit(i) || text[i] == ' '; };
    // The length must be settled before the lambdas run, because they index the text without a
    // bounds check of their own.
    if (text.size() != 11) {
        return false;
    }
    // A match counts only at a multiple of three, where a name begins. "Feb" is found at 3 and
    // accepted; "anF" is found at 1, across two names, and rejected.
    const size_t month = months.find(text.substr(0, 3));
    return month != std::string::npos && month % 3 == 0 && text[3] == ' ' && digitOrSpace(4) &&
           digit(5) && text[6] == ' ' && digit(7) && digit(8) && digit(9) && digit(10);
}

// True when `text` has the form of the build time, "17:02:27".
bool is_build_time(const std::string &text) {
    if (text.size() != 8) {
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        // Positions 2 and 5 must be colons and the other six must be digits.
        const bool colon = i == 2 || i == 5;
        if (colon ? text[i] != ':' : (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

TEST(GetInfo, BuildDateAndTimeHaveTheirFormsAndOneNul) {
    struct Case {
        VwWord id;
        size_t length;
        bool (*form)(const std::string &);
    };
    for (const Case &c : {Case{VW_INFO_BUILD_DATE, 11, is_build_date},
                          Case{VW_INFO_BUILD_TIME, 8, is_build_time}}) {
        SCOPED_TRACE("info id " + std::to_string(c.id));
        std::array<char, 32> buffer;
        // 0x7F is neither a NUL nor a character either form accepts, so a missing terminator or a
        // short answer shows up.
        buffer.fill('\x7F');
        ASSERT_EQ(VwGetInfo(buffer.data(), c.id, nullptr), 1);
        // The length is given explicitly, so building the string stays inside the buffer even when
        // the NUL is missing.
        const std::string text(buffer.data(), c.length);
        EXPECT_TRUE(c.form(text)) << '"' << text << '"';
        EXPECT_EQ(buffer[c.length], '\0');
        EXPECT_EQ(buffer[c.length + 1], '\x7F') << "nothing after the NUL";
    }
    // These lines test the two helpers themselves; one that accepted everything would make the
    // checks above meaningless. The second date has its day padded with a space.
    EXPECT_TRUE(is_build_date("Oct 12 1995"));
    EXPECT_TRUE(is_build_date("Jan  1 2024"));
    EXPECT_FALSE(is_build_date("Foo 12 1995"));
    EXPECT_TRUE(is_build_time("17:02:27"));
    EXPECT_FALSE(is_build_time("17-02-27"));
}

TEST(DoNothingRoutines, TakeTheirArgumentsAndChangeNothing) {
    RfxProc proc;
    // A nonzero pattern over the whole record reveals a routine that clears a field as well as one
    // that sets it.
    std::memset(&proc, 0x5C, sizeof proc);
    unsigned char section[16] = {1, 2, 3};
    VwStreamClose(reinterpret_cast<VwCharHandle *>(section), &proc);
    VwGetSectionData(section, &proc);
    VwSetSectionData(section, &proc);
    VwDoSpecial(1, 2, 3, 4, 5, 6);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&proc);
    for (size_t i = 0; i < sizeof proc; ++i) {
        ASSERT_EQ(bytes[i], 0x5C) << "byte " << i;
    }
    EXPECT_EQ(section[0], 1);
    EXPECT_EQ(section[3], 0);
}

// ---------------------------------------------------------------------------
// The entry table
// ---------------------------------------------------------------------------

VwRoutine routine(auto *function) {
    // Casting to one common pointer type lets routines with different signatures share an array
    // and be compared. A routine must be cast back to its own type before it is called.
    return reinterpret_cast<VwRoutine>(function);
}

// A routine that stands in the table before VwGetRtns, to show what it left.
void sentinel() {}

TEST(GetRtns, WritesEntriesZeroToSeventeenWhateverTheCount) {
    // The array index is the entry number. Entries 15 and 16 are expected to be null, which
    // differs from the sentinel and so proves that they are written too.
    const std::array<VwRoutine, 18> expected = {
        routine(&VwStreamOpen),
        routine(&VwStreamSection),
        routine(&VwStreamRead),
        routine(&VwStreamTell),
        routine(&VwStreamSeek),
        routine(&VwGetInfo),
        routine(&VwGetData),
        routine(&VwSetData),
        routine(&VwLocalUp),
        routine(&VwLocalDown),
        routine(&VwAllocProc),
        routine(&VwFreeProc),
        routine(&VwSetUser),
        routine(&VwSetSoRtn),
        routine(&VwStreamClose),
        nullptr,
        nullptr,
        routine(&VwStreamReadRecord),
    };
    // Even a count of 0 or 1 gets all 18 entries, so a caller's table needs room for that many
    // whatever count it passes.
    for (VwWord count : {VwWord{0}, VwWord{1}, VwWord{17}, VwWord{18}, VwWord{19}, VwWord{300}}) {
        SCOPED_TRACE("entry count " + std::to_string(count));
        const EntryTable table(count, &sentinel);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(table.entry(static_cast<int>(i)), expected[i]) << "entry " << i;
        }
    }
}

TEST(GetRtns, WritesDoSpecialOnlyWithRoomForNineteenAndNothingBeyond) {
    struct Case {
        VwWord count;
        bool doSpecial;
    };
    // The count is judged by its low 16 bits, unsigned: 0x10012 keeps 18 and is too small, 0x10013
    // keeps 19 and is enough, and 0xFFFF is 65535 rather than -1.
    const Case cases[] = {
        {0, false},     {18, false},      {19, true},       {20, true},      {300, true},
        {0xFFFF, true}, {0x10000, false}, {0x10012, false}, {0x10013, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("entry count " + std::to_string(c.count));
        const EntryTable table(c.count, &sentinel);
        EXPECT_EQ(table.entry(VW_RTN_DO_SPECIAL),
                  c.doSpecial ? routine(&VwDoSpecial) : routine(&sentinel));
        // A larger count, such as 300, must not cause writes past the last known entry.
        for (int i = VW_RTN_DO_SPECIAL + 1; i < EntryTable::kRoom; ++i) {
            EXPECT_EQ(table.entry(i), routine(&sentinel)) << "entry " << i;
        }
    }
}

}  // namespace
