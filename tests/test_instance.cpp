// The instance record: binding of output routines and user words, SODummy
// for everything unbound, the host's answer to the end-of-record break, and
// the save and restore of the reading position.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "test_host.h"

namespace {

using rfxtest::Document;
using rfxtest::EntryTable;
using rfxtest::OutputCall;
using rfxtest::Recorder;

// Stores the low byte first whatever the processor, because the file's byte order is fixed: 0x1234
// becomes 0x34, 0x12. The caller must leave room for both bytes.
void put16(std::vector<unsigned char> &file, size_t at, uint16_t value) {
    file[at] = static_cast<unsigned char>(value & 0xFF);
    file[at + 1] = static_cast<unsigned char>(value >> 8);
}

// A small database of two fields, an integer "N" and a date "D", and one data
// block of `records` records; record r holds N = 10 r and D = r. The
// column-width block is absent.
std::vector<unsigned char> tiny_database(int records) {
    // The file is four blocks of 1024 bytes, with the field definitions at 2048 and the data at
    // 3072.
    constexpr size_t kFields = 2048, kData = 3072;
    std::vector<unsigned char> file(4096, 0);
    put16(file, 14, 3);       // first data block
    put16(file, 26, 1);       // field-definition block
    put16(file, 30, 0x7777);  // no such column-width block
    // Each block repeats at offset 2 the number by which the header refers to it: 1 here, and 3
    // for the data block below. Change the two places together.
    put16(file, kFields + 2, 1);
    put16(file, kFields + 13, 2);
    // The entries lie back to back, 17 bytes each, so N's begins at 2067 and D's at 2084.
    size_t entry = kFields + 19;
    for (const auto &[name, type] : {std::pair{'N', 18}, std::pair{'D', 3}}) {
        put16(file, entry, 17);  // entry length: a name of one byte
        file[entry + 3] = 1;
        file[entry + 5] = static_cast<unsigned char>(name);
        file[entry + 8] = static_cast<unsigned char>(type);
        file[entry + 15] = 8;  // display width
        entry += 17;
    }
    put16(file, kData + 2, 3);
    put16(file, kData + 4, static_cast<uint16_t>(records));
    constexpr size_t kRecordLength = 12;
    for (int r = 1; r <= records; ++r) {
        // Records fill the block from its end backwards: record 1 starts at 4096 - 12 = 4084 and
        // record 2 at 4072. Up to 84 records keep the slots clear of the values at the head of the
        // block.
        const size_t slot = kData + 1024 - static_cast<size_t>(r) * kRecordLength;
        // The two values take the last four bytes of the 12-byte record, and the first eight stay
        // zero. For record 1, N is at 4092 and D at 4094.
        put16(file, slot + 8, static_cast<uint16_t>(10 * r));
        put16(file, slot + 10, static_cast<uint16_t>(r));
    }
    return file;
}

std::vector<std::vector<std::string>> expected_rows(int from, int to) {
    std::vector<std::vector<std::string>> rows;
    for (int r = from; r <= to; ++r) {
        // The columns follow the order of the field entries, N then D, and the date is expected as
        // its plain number: record 2 gives "20" and "2".
        rows.push_back({std::to_string(10 * r), std::to_string(r)});
    }
    return rows;
}

std::array<VwRoutine, SO_ROUTINE_COUNT> routines_of(const RfxProc *proc) {
    std::array<VwRoutine, SO_ROUTINE_COUNT> out;
    // The copy is a snapshot, so a table taken before a call can be compared as a whole with the
    // one after it.
    std::memcpy(out.data(), proc->soRoutines.routines, sizeof proc->soRoutines.routines);
    return out;
}

VwRoutine dummy() {
    return reinterpret_cast<VwRoutine>(&SODummy);
}

// Checks the hand-built file itself, since many later tests rest on it. Record r is expected to
// report position (r - 1) * 65536, so the third one reports 131072.
TEST(TinyDatabase, ReadsBackAsWritten) {
    Document doc(tiny_database(3));
    doc.run();
    EXPECT_EQ(doc.recorder().textRows(), expected_rows(1, 3));
    EXPECT_EQ(doc.recorder().breakPositions(), (std::vector<VwWord>{0, 65536, 131072}));
}

// ---------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------

TEST(SetSoRtn, IdsOutsideOneToSixtyFiveChangeNothing) {
    Document doc({});
    ASSERT_TRUE(doc.ready());
    const auto before = routines_of(doc.proc());
    const VwRoutine routine = Recorder::routineFor(SO_BREAK);
    // The ids lie on both sides of the valid range after the cut to 16 bits: 0x10000 becomes 0,
    // and -32768 becomes 0x8000, which is negative if read as signed.
    for (VwWord id :
         {VwWord{0}, VwWord{66}, VwWord{-1}, VwWord{0xFFFF}, VwWord{0x10000}, VwWord{-32768}}) {
        SCOPED_TRACE("id " + std::to_string(id));
        doc.rtns().setSoRtn()(id, routine, doc.proc());
        EXPECT_EQ(routines_of(doc.proc()), before);
    }
}

TEST(SetSoRtn, BindsTheEntryOfItsIdByTheLow16Bits) {
    struct Case {
        VwWord id;
        int entry;  // routine id whose entry changes
    };
    for (const Case &c : {Case{1, 1}, Case{65, 65}, Case{13, 13}, Case{0x10000 + 17, 17}}) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        // A new document for each case keeps one binding from showing up in the next comparison.
        Document doc({});
        auto expected = routines_of(doc.proc());
        const VwRoutine routine = Recorder::routineFor(SO_DATA_CELL);
        // Ids count from 1 and the array from 0, so id 65 changes element 64. The id 0x10000 + 17
        // must change element 16 and nothing else, as the comparison covers the whole table.
        expected[static_cast<size_t>(c.entry - 1)] = routine;
        doc.rtns().setSoRtn()(c.id, routine, doc.proc());
        EXPECT_EQ(routines_of(doc.proc()), expected);
    }
}

TEST(SetSoRtn, NullRoutineBindsSODummyInPlaceOfTheRoutineBefore) {
    Document doc(tiny_database(2));
    doc.rtns().setSoRtn()(SO_DATA_CELL, nullptr, doc.proc());
    EXPECT_EQ(doc.proc()->soRoutines.routines[SO_DATA_CELL - 1], dummy());
    doc.run();
    EXPECT_EQ(doc.recorder().count(SO_DATA_CELL), 0);
    // Both records still end with a break, so losing the cell routine does not cut the reading
    // short.
    EXPECT_EQ(doc.recorder().recordBreaks(), 2);
}

TEST(LocalUp, BindsSODummyToEveryIdAgain) {
    Document doc(tiny_database(2));
    // The document starts with its routines bound; without this check the loop below could pass
    // even if localUp had changed nothing.
    ASSERT_NE(routines_of(doc.proc())[SO_BREAK - 1], dummy());
    VwCharHandle *second = nullptr;
    // The call uses the same instance and block as the document, so it replaces the document's own
    // bindings while opening another reader.
    doc.rtns().localUp()(doc.block().handle(), &second, doc.proc());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, doc.charHandle()) << "a second reader";
    for (VwRoutine routine : routines_of(doc.proc())) {
        EXPECT_EQ(routine, dummy());
    }
    VwBlockHandle back = nullptr;
    // Only the second reader is given back. The document's own reader stays open, and the run
    // below depends on it.
    doc.rtns().localDown()(second, &back, doc.proc());
    EXPECT_EQ(back, doc.block().handle());
    doc.run();
    EXPECT_TRUE(doc.recorder().calls().empty()) << "everything went to SODummy";
}

TEST(Unbound, IdsLeftUnboundReachSODummyAndAnUnboundBreakReadsToTheEnd) {
    Document doc(tiny_database(3));
    VwCharHandle *fresh = nullptr;
    doc.rtns().localUp()(doc.block().handle(), &fresh, doc.proc());  // unbind everything
    VwBlockHandle back = nullptr;
    doc.rtns().localDown()(fresh, &back, doc.proc());
    // The database has only an integer and a date field, so a routine for text cells gets no call
    // from it.
    doc.recorder().bindOne(doc.rtns(), doc.proc(), SO_TEXT_CELL);  // a routine never called
    doc.recorder().setUserWords(doc.rtns(), doc.proc(), 1);
    doc.open();
    doc.section();
    // With the break unbound, SODummy answers for the host and that answer does not stop the
    // reading, so a single read passes all three records.
    EXPECT_EQ(doc.read(), 0);
    EXPECT_TRUE(doc.recorder().calls().empty());
    EXPECT_EQ(doc.proc()->save.recordsRead, 3) << "one read, to the end of the data";
    // The block index equal to the block count means that the reading has moved past the last
    // block.
    EXPECT_EQ(doc.proc()->save.blockIndex, doc.proc()->blockCount);
}

TEST(Unbound, OnlyTheBoundRoutineHearsAnything) {
    Document doc(tiny_database(3));
    doc.rtns().setSoRtn()(SO_DATA_CELL, nullptr, doc.proc());
    doc.rtns().setSoRtn()(SO_FIELD_DESC, nullptr, doc.proc());
    doc.run();
    for (const OutputCall &call : doc.recorder().calls()) {
        EXPECT_NE(call.id, SO_DATA_CELL);
        EXPECT_NE(call.id, SO_FIELD_DESC);
    }
    // The count of one and the three breaks guard against an empty call list, which would satisfy
    // the loop above without testing anything.
    EXPECT_EQ(doc.recorder().count(SO_START_FIELDS), 1);
    EXPECT_EQ(doc.recorder().recordBreaks(), 3);
}

TEST(UserWords, ArriveUnchangedWithEveryCallAndLaterOnesReplaceThem) {
    // The two values use bits above the low 32. Where VwWord has 64 bits, a cut to 32 on the way
    // would turn the first into 1 and the second into 0xFFFFFFFF.
    const VwWord first = static_cast<VwWord>(0x8000000000000001ULL);
    const VwWord second = static_cast<VwWord>(0x00000001FFFFFFFFULL);
    Document doc(tiny_database(3), first);
    // Stopping after one record splits the calls into two groups, so the words can be replaced
    // between two reads of the same document.
    doc.recorder().stopAfterRecord(1);
    doc.open();
    doc.section();
    doc.read();
    const size_t before = doc.recorder().calls().size();
    doc.recorder().setUserWords(doc.rtns(), doc.proc(), second);
    doc.readToEnd();
    const std::vector<OutputCall> &calls = doc.recorder().calls();
    // Both groups must contain calls, or the comparison by index below would prove only half of
    // the rule.
    ASSERT_GT(before, 5u);
    ASSERT_GT(calls.size(), before);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].describe());
        EXPECT_EQ(calls[i].user1, doc.recorder().user1());
        EXPECT_EQ(calls[i].user2, i < before ? first : second);
    }
}

TEST(StreamOpen, KeepsBindingsAndUserWordsAndClearsThePosition) {
    Document doc(tiny_database(3));
    // What an earlier document left, up to the routine table (on a 64-bit
    // build that takes in the padding after the working part too).
    unsigned char *const bytes = reinterpret_cast<unsigned char *>(doc.proc());
    const size_t routinesAt = offsetof(RfxProc, soRoutines);
    std::memset(bytes, 0xCC, routinesAt);
    // The snapshot is taken after the fill and before the open, so any difference found later is
    // the open's doing.
    const auto routines = routines_of(doc.proc());
    const VwWord user1 = doc.proc()->user1;
    const VwWord user2 = doc.proc()->user2;
    EXPECT_EQ(doc.open(), 0);
    EXPECT_EQ(routines_of(doc.proc()), routines);
    EXPECT_EQ(doc.proc()->user1, user1);
    EXPECT_EQ(doc.proc()->user2, user2);
    // The open reads no record, so the record buffer, the end of the working
    // part, is cleared and stays so; the padding is not the open's to touch.
    for (size_t i = offsetof(RfxProc, recordBuf); i < RFX_WORKING_SIZE; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i << " of the working part";
    }
    // Where the routine table directly follows the working part, this range is empty and the loop
    // checks nothing.
    for (size_t i = RFX_WORKING_SIZE; i < routinesAt; ++i) {
        EXPECT_EQ(bytes[i], 0xCC) << "byte " << i << " after the working part";
    }
    unsigned char saved[16];
    // The filler is nonzero, so the zeros compared below must have been written by getData.
    std::memset(saved, 0xAB, sizeof saved);
    doc.rtns().getData()(saved, doc.proc());
    const unsigned char zeros[16] = {};
    EXPECT_EQ(std::memcmp(saved, zeros, sizeof saved), 0) << "a fresh position is 16 zero bytes";
    EXPECT_EQ(doc.openInfo().fileFormat, 122);
    EXPECT_EQ(doc.openInfo().count, 1);
    EXPECT_STREQ(doc.openInfo().formatName, "Reflex 2.0 Database");
}

// ---------------------------------------------------------------------------
// The end-of-record break's answer
// ---------------------------------------------------------------------------

TEST(BreakAnswer, NonzeroLow16BitsStopAfterThatRecordAndReadingResumes) {
    Document doc(tiny_database(3));
    doc.recorder().stopAfterRecord(2);
    doc.open();
    doc.section();
    // A read stopped by the host returns 0, just like the one that reaches the end. Only the
    // end-of-data break tells the two apart.
    EXPECT_EQ(doc.read(), 0);
    EXPECT_EQ(doc.recorder().recordBreaks(), 2);
    EXPECT_FALSE(doc.recorder().sawEndOfData());
    EXPECT_EQ(doc.read(), 0);
    EXPECT_TRUE(doc.recorder().sawEndOfData());
    // The rows of both reads together must be 1 to 3, each once: resuming neither repeats record 2
    // nor skips record 3.
    EXPECT_EQ(doc.recorder().textRows(), expected_rows(1, 3));
    // Positions go on from the start of the data and do not begin again with each read, so the
    // last one is 2 * 65536.
    EXPECT_EQ(doc.recorder().breakPositions().back(), 131072);
}

TEST(BreakAnswer, HighBitsAloneDoNotStop) {
    Document doc(tiny_database(3));
    // 0x10000 is nonzero as a whole but its low 16 bits are zero, so all three records must arrive
    // in one read.
    doc.recorder().answerBreaks([](VwWord, VwWord) { return VwWord{0x10000}; });
    doc.open();
    doc.section();
    doc.read();
    EXPECT_EQ(doc.recorder().recordBreaks(), 3);
    EXPECT_TRUE(doc.recorder().sawEndOfData());
}

// ---------------------------------------------------------------------------
// Save and restore
// ---------------------------------------------------------------------------

TEST(SaveData, SetThenGetGivesBackTheSameSixteenBytes) {
    Document doc(tiny_database(1));
    doc.open();
    unsigned char pattern[16];
    for (int i = 0; i < 16; ++i) {
        // The bytes run from 0xF0 to 0xFF, all different, so a swapped or shifted byte is noticed.
        // They are no real reading position, and the test therefore reads no records after setting
        // them.
        pattern[i] = static_cast<unsigned char>(0xF0 + i);
    }
    doc.rtns().setData()(pattern, doc.proc());
    // The seventeenth byte is a guard that reveals a write past the sixteen.
    unsigned char back[17];
    std::memset(back, 0x11, sizeof back);
    doc.rtns().getData()(back, doc.proc());
    EXPECT_EQ(std::memcmp(back, pattern, 16), 0);
    EXPECT_EQ(back[16], 0x11) << "exactly 16 bytes";
    EXPECT_EQ(std::memcmp(&doc.proc()->save, pattern, 16), 0);
}

TEST(SaveData, RestoredPositionReadsOnFromTheRecordAfterIt) {
    Document doc(tiny_database(4));
    doc.recorder().stopAfterRecord(1);
    doc.open();
    doc.section();
    doc.read();
    unsigned char saved[16];
    // The position is saved when record 1 is finished, so it leads on to record 2.
    doc.rtns().getData()(saved, doc.proc());
    doc.readToEnd();
    ASSERT_EQ(doc.recorder().textRows(), expected_rows(1, 4));

    // Clearing the recorder leaves only what arrives after the restore to be compared.
    doc.recorder().clear();
    // The document is not opened again and no section is started; within an open document the
    // sixteen bytes alone must take the reading back.
    doc.rtns().setData()(saved, doc.proc());
    doc.readToEnd();
    EXPECT_EQ(doc.recorder().textRows(), expected_rows(2, 4));
    EXPECT_EQ(doc.recorder().breakPositions().front(), 65536);
}

TEST(StreamTellSeek, SeekReturnsToTheToldPosition) {
    Document doc(tiny_database(3));
    doc.open();
    VwCharHandle *reader = doc.charHandle();
    // Offset 2050 holds the bytes 1 and 0, while the area around 3500 is all zero. A seek that did
    // nothing would therefore give a different value at the end.
    ASSERT_EQ(VwCharSeek(reader, 2050, 0), 0);
    EXPECT_EQ(doc.rtns().streamTell()(reader, doc.proc()), 0);
    EXPECT_EQ(doc.proc()->save.streamPosition, 2050u);
    const uint16_t expected = fget_short(doc.proc());
    ASSERT_EQ(VwCharSeek(reader, 3500, 0), 0);
    // This read moves the reader away from the told position and makes it work on other data
    // before the seek back.
    fget_short(doc.proc());
    EXPECT_EQ(doc.rtns().streamSeek()(reader, doc.proc()), 0);
    // The position is checked before the next read, because reading moves it on.
    EXPECT_EQ(VwCharTell(reader), 2050u);
    EXPECT_EQ(fget_short(doc.proc()), expected);
}

TEST(StreamTellSeek, SeekReportsAFailedHostSeek) {
    Document doc(tiny_database(3));
    doc.open();
    // The target lies far beyond the 4096 bytes of the file, so the reader has to ask the host to
    // seek and meets the failure set up below.
    doc.proc()->save.streamPosition = 0x00F00000;  // outside the buffer
    doc.block().fail(rfxtest::BlockOp::Seek).always();
    // The low 16 bits of this status are zero, yet the failure must be reported: unlike a break's
    // answer, it may not be judged by those bits alone.
    doc.block().setFailureStatus(0x10000);
    EXPECT_EQ(doc.rtns().streamSeek()(doc.charHandle(), doc.proc()), -1);
}

// ---------------------------------------------------------------------------
// Allocation
// ---------------------------------------------------------------------------

TEST(Allocation, FreeOfNullDoesNothingAndSUAllocClears) {
    const EntryTable rtns;
    rtns.freeProc()(nullptr);
    // 70000 does not fit in 16 bits. A size cut to that width would be 4464, and the rest of the
    // block would be neither allocated nor cleared.
    for (VwWord size : {VwWord{1}, VwWord{100}, VwWord{70000}}) {
        auto *bytes = static_cast<unsigned char *>(SUAlloc(size, 12345));
        ASSERT_NE(bytes, nullptr);
        for (VwWord i = 0; i < size; ++i) {
            ASSERT_EQ(bytes[i], 0) << "byte " << i;
        }
        // The block goes back through std::free, so SUAlloc has to take its memory from the C
        // allocator.
        std::free(bytes);
    }
}

}  // namespace
