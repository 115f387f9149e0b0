// The test host: what a document viewer does around libvs_rfx, built so that
// a test can see and steer every call the library makes of it.
//
// - MemoryBlockHandle: a block handle over a byte vector that logs every
//   read, seek, tell, open and close, can be told to fail any of them, and
//   "opens" further files from maps of names.
// - EntryTable: the entry table from VwGetRtns, with one typed accessor per
//   entry, so no caller writes a cast.
// - Recorder: output routines for all nine routine IDs, bound to an
//   instance, that keep every call with copies of what its pointers point at
//   and with the user words it carried; it answers SOBreak as told.
// - Document: one document driven through the entry table from start to end.
//
// Free of any test framework, so the fuzz targets and benchmarks use it too.
#ifndef RFXTEST_TEST_HOST_H
#define RFXTEST_TEST_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vs_rfx.h"

namespace rfxtest {

// ---------------------------------------------------------------------------
// The in-memory block handle
// ---------------------------------------------------------------------------

// The five routines of a block handle.
enum class BlockOp { Close, Read, Seek, Tell, Open };

// Returns "close", "read", "seek", "tell" or "open".
const char *block_op_name(BlockOp op);

// One call the library made of a block handle, with its arguments and what
// the handle answered. Only the fields of its routine are meaningful.
struct BlockCall {
    BlockOp op = BlockOp::Close;
    int number = 0;  // 1 for the first call of this routine on this handle
    VwWord result = 0;

    // read
    VwWord wanted = 0;       // bytes asked for
    uint32_t delivered = 0;  // count stored for the library (unchanged if not stored)
    bool countStored = false;

    // seek; `position` is also what tell reported
    VwWord whence = 0;
    int32_t offset = 0;
    uint32_t position = 0;  // the handle's position after the call

    // open
    VwWord requestType = 0;
    std::string name;                    // type 1: the name; type 9: baseName
    VwBlockHandle baseHandle = nullptr;  // type 9: the record's baseHandle
    bool baseNameTerminated = true;      // type 9: a NUL within the 256 bytes
    VwWord lastArgument = 0;             // the fourth argument (1)

    // Returns a short description such as "seek(0, 2048) = 0".
    std::string describe() const;
};

// When a routine of a block handle fails: never (the default), always, on
// chosen call numbers, from a call number on, or when a predicate says so.
// The predicate sees the call with its arguments filled in.
class FailPlan {
  public:
    using Predicate = std::function<bool(const BlockCall &)>;

    FailPlan &never();
    FailPlan &always();
    FailPlan &onCall(int number);         // adds one call number (1-based)
    FailPlan &fromCall(int number);       // that call and every later one
    FailPlan &when(Predicate predicate);  // replaces any earlier predicate

    // Returns true when `call` (arguments filled in, `number` set) must fail.
    bool fails(const BlockCall &call) const;

  private:
    bool always_ = false;
    int from_ = 0;
    std::set<int> numbers_;
    Predicate predicate_;
};

// A block handle over bytes in memory that behaves like a file: seek with
// whence 0, 1 and 2 as a real file would (a position before the start fails,
// one past the end is allowed and reads nothing), read delivers what is
// there, tell reports the position. Every call is logged in order.
//
// handle() is the VwBlockHandle to give the library; it stays valid while the
// object lives. Files opened through it are owned by it (opened()).
class MemoryBlockHandle {
  public:
    explicit MemoryBlockHandle(std::vector<unsigned char> file = {});
    ~MemoryBlockHandle();
    MemoryBlockHandle(const MemoryBlockHandle &) = delete;
    MemoryBlockHandle &operator=(const MemoryBlockHandle &) = delete;

    VwBlockHandle handle() { return &shell_.record; }
    // Returns the handle object behind `handle`, which must come from a
    // MemoryBlockHandle.
    static MemoryBlockHandle &from(VwBlockHandle handle);

    // The file and the position of the next byte read.
    std::vector<unsigned char> &file() { return file_; }
    uint32_t position() const { return position_; }
    void setPosition(uint32_t position) { position_ = position; }

    // Failure control for each routine, and how a failure looks.
    FailPlan &fail(BlockOp op);
    void setFailureStatus(VwWord status) { failureStatus_ = status; }  // default 1
    // A failed read stores this count when set (default: stores nothing).
    void setCountOnFailedRead(uint32_t count);
    // A successful read delivers at most this many bytes (0: no limit).
    void setMaxReadChunk(uint32_t bytes) { maxChunk_ = bytes; }
    // A successful read claims this count whatever it copied (0: the truth).
    void setClaimedReadCount(uint32_t count) { claimedCount_ = count; }

    // Files the open routine can open: by name for request type 1, by base
    // name for request type 9. Every file opened gets the same maps.
    void addFile(const std::string &name, std::vector<unsigned char> bytes);
    void addBesideFile(const std::string &baseName, std::vector<unsigned char> bytes);
    // Called with the new handle after each successful open.
    void setOnOpened(std::function<void(MemoryBlockHandle &)> hook) { onOpened_ = std::move(hook); }
    const std::vector<std::unique_ptr<MemoryBlockHandle>> &opened() const { return opened_; }

    // The log of every call, and what it contains of one routine.
    const std::vector<BlockCall> &log() const { return log_; }
    std::vector<BlockCall> calls(BlockOp op) const;
    int count(BlockOp op) const;
    void clearLog();
    // One line per call, for failure messages.
    std::string describeLog() const;

    bool closed() const { return closeCount_ > 0; }
    int closeCount() const { return closeCount_; }

  private:
    // The seven words the library sees, then the way back to this object;
    // standard layout, so the handle points at the record.
    struct Shell {
        VwBlockRecord record;
        MemoryBlockHandle *owner;
    };

    static VwWord closeRoutine(VwBlockHandle self);
    static VwWord readRoutine(VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count);
    static VwWord seekRoutine(VwBlockHandle self, VwWord whence, int32_t offset);
    static VwWord tellRoutine(VwBlockHandle self, uint32_t *position);

  public:
    // The open routine of the handle holding `owner`'s slot (internal).
    static VwWord openThrough(MemoryBlockHandle *owner, VwBlockHandle *out, VwWord requestType,
                              const void *nameOrRecord, VwWord one);

  private:
    size_t takeOpenSlot();
    void releaseOpenSlot();
    static VwBlockOpenFn openRoutineForSlot(size_t slot);

    BlockCall &begin(BlockOp op);
    VwWord finish(BlockCall &call, bool ok);
    VwWord doRead(void *bytes, VwWord wanted, uint32_t *count);
    VwWord doSeek(VwWord whence, int32_t offset);
    VwWord doTell(uint32_t *position);
    VwWord doOpen(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord one);
    const std::vector<unsigned char> *findFile(const BlockCall &call) const;

    Shell shell_;
    size_t slot_ = 0;
    std::vector<unsigned char> file_;
    uint32_t position_ = 0;
    std::map<BlockOp, FailPlan> plans_;
    VwWord failureStatus_ = 1;
    bool storeCountOnFailure_ = false;
    uint32_t countOnFailure_ = 0;
    uint32_t maxChunk_ = 0;
    uint32_t claimedCount_ = 0;
    std::map<std::string, std::vector<unsigned char>> named_;
    std::map<std::string, std::vector<unsigned char>> beside_;
    std::function<void(MemoryBlockHandle &)> onOpened_;
    std::vector<std::unique_ptr<MemoryBlockHandle>> opened_;
    std::vector<BlockCall> log_;
    std::map<BlockOp, int> counts_;
    int closeCount_ = 0;
};

// The get-byte step as a host expands it in place, built on the exported
// vxfilbuf: the library's own step is inline in its sources and not exported.
// Returns the next byte, 0 to 255, or -1 at the end of the file or after a
// failed read; counts down to the floor of -32768 as the library's step does.
int host_get_byte(VwCharHandle *reader);

// ---------------------------------------------------------------------------
// The entry table
// ---------------------------------------------------------------------------

// The host's table of entry points, filled by VwGetRtns on construction.
class EntryTable {
  public:
    // Room for this many entries is what the library is told; the table
    // itself always has 32, so a test can see what lies beyond.
    static constexpr int kRoom = 32;

    explicit EntryTable(VwWord entryCount = VW_RTN_ENTRIES);
    // Fills `prefill` into every entry first, then calls VwGetRtns.
    EntryTable(VwWord entryCount, VwRoutine prefill);

    VwRoutine entry(int index) const { return entries_.at(static_cast<size_t>(index)); }

    VwStreamOpenFn streamOpen() const { return as<VwStreamOpenFn>(VW_RTN_STREAM_OPEN); }
    VwStreamSectionFn streamSection() const { return as<VwStreamSectionFn>(VW_RTN_STREAM_SECTION); }
    VwStreamReadFn streamRead() const { return as<VwStreamReadFn>(VW_RTN_STREAM_READ); }
    VwStreamTellFn streamTell() const { return as<VwStreamTellFn>(VW_RTN_STREAM_TELL); }
    VwStreamSeekFn streamSeek() const { return as<VwStreamSeekFn>(VW_RTN_STREAM_SEEK); }
    VwGetInfoFn getInfo() const { return as<VwGetInfoFn>(VW_RTN_GET_INFO); }
    VwGetDataFn getData() const { return as<VwGetDataFn>(VW_RTN_GET_DATA); }
    VwSetDataFn setData() const { return as<VwSetDataFn>(VW_RTN_SET_DATA); }
    VwLocalUpFn localUp() const { return as<VwLocalUpFn>(VW_RTN_LOCAL_UP); }
    VwLocalDownFn localDown() const { return as<VwLocalDownFn>(VW_RTN_LOCAL_DOWN); }
    VwAllocProcFn allocProc() const { return as<VwAllocProcFn>(VW_RTN_ALLOC_PROC); }
    VwFreeProcFn freeProc() const { return as<VwFreeProcFn>(VW_RTN_FREE_PROC); }
    VwSetUserFn setUser() const { return as<VwSetUserFn>(VW_RTN_SET_USER); }
    VwSetSoRtnFn setSoRtn() const { return as<VwSetSoRtnFn>(VW_RTN_SET_SO_RTN); }
    VwStreamCloseFn streamClose() const { return as<VwStreamCloseFn>(VW_RTN_STREAM_CLOSE); }
    VwStreamReadRecordFn streamReadRecord() const {
        return as<VwStreamReadRecordFn>(VW_RTN_STREAM_READ_RECORD);
    }
    VwDoSpecialFn doSpecial() const { return as<VwDoSpecialFn>(VW_RTN_DO_SPECIAL); }

  private:
    template <typename Fn>
    Fn as(int index) const {
        return reinterpret_cast<Fn>(entries_[static_cast<size_t>(index)]);
    }

    std::array<VwRoutine, kRoom> entries_{};
};

// ---------------------------------------------------------------------------
// The recording output routines
// ---------------------------------------------------------------------------

// One output routine call: its routine id, the user words it carried, and
// its arguments, with copies of what its pointers pointed at. Only the fields
// of its routine are meaningful.
struct OutputCall {
    int id = 0;
    VwWord user1 = 0;
    VwWord user2 = 0;

    // SO_BREAK
    VwWord kind = 0;
    VwWord position = 0;
    VwWord answer = 0;  // what the recorder returned

    // SO_DATA_CELL: null, or the bytes behind the pointer (8 for a number,
    // 4 for a date's day count or an integer; see Recorder::dataCellSize)
    bool null = false;
    int valueSize = 0;
    std::array<unsigned char, 8> value{};

    // SO_TEXT_CELL, SO_TEXT_CELL_MORE
    std::string chars;  // exactly `count` bytes
    VwWord count = 0;
    VwWord more = 0;
    bool charsNull = false;  // the characters pointer was null
    // The byte right after the `count` characters (0 to 255), where the
    // pieces of a text read from the file and an inline memo must have a NUL;
    // -1 when the pointer was null. The library's piece buffer has room for
    // 128 characters and one byte more, so reading it is always in bounds.
    int after = -1;

    // SO_FIELD_DESC
    FieldDescRecord desc{};

    // SO_SECTION_TYPE (type), SO_DATE_BASE (base, zero)
    VwWord type = 0;
    VwWord base = 0;
    VwWord zero = 0;

    double number() const;    // the 8 value bytes as a double
    int32_t int32() const;    // the first 4 value bytes
    uint32_t uint32() const;  // the same, unsigned
    std::string describe() const;
};

// One cell of a record as the host saw it: an empty data cell, a number, a
// 32-bit value, or a text put together from its pieces.
struct Cell {
    enum Kind { Empty, Number, Int32, Text };
    Kind kind = Empty;
    double number = 0;
    int32_t int32 = 0;
    std::string text;
    int pieces = 0;  // text: the number of calls it came in

    // "<empty>", the number with 17 significant digits, the 32-bit value in
    // decimal, or the text's bytes.
    std::string str() const;
};

using Row = std::vector<Cell>;

// Output routines for the nine routine IDs, recording every call.
//
// bind() binds them with VwSetSoRtn and sets the user words: user1 points at
// this recorder (how its routines find it again), user2 is the caller's
// choice. The recorder must outlive every call the library makes through the
// instance.
class Recorder {
  public:
    // A 64-bit pattern whose halves differ, so a cut or a swap shows.
    static constexpr VwWord kDefaultUser2 = static_cast<VwWord>(0x5EC0DDBA5EBA1101ULL);
    // The routine IDs the library calls.
    static const std::array<int, 9> kRoutineIds;

    explicit Recorder(VwWord user2 = kDefaultUser2) : user2_(user2) {}
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Binds all nine routines and the user words to `proc`.
    void bind(const EntryTable &rtns, RfxProc *proc);
    // Binds only the routine for `id` (no user words).
    void bindOne(const EntryTable &rtns, RfxProc *proc, int id) const;
    // Sets the user words alone: this recorder and `user2`.
    void setUserWords(const EntryTable &rtns, RfxProc *proc, VwWord user2);
    VwWord user1() const { return reinterpret_cast<VwWord>(this); }
    VwWord user2() const { return user2_; }

    // The routine of this recorder for routine ID `id`, as a VwRoutine (null
    // for an id the library does not call).
    static VwRoutine routineFor(int id);

    // How SOBreak is answered (the default answers 0 to every break). Each
    // replaces the one before.
    void stopAfterRecord(int k);  // nonzero at the k-th end-of-record break only
    void stopEvery(int k);        // nonzero at every k-th end-of-record break
    void answerBreaks(std::function<VwWord(VwWord kind, VwWord position)> answer);

    // For data cells whose column is unknown (a cell decoder called without a
    // record read): the bytes to copy. 0 (the default) means: from the type
    // of the column's field, 8 for a number, otherwise 4. Every field sends
    // exactly one cell, so the column is the count of cells since the last
    // end-of-record break.
    void setDataCellSize(int bytes) { forcedSize_ = bytes; }
    // Keep only the counts, not the calls (for long runs).
    void setKeepCalls(bool keep) { keep_ = keep; }

    const std::vector<OutputCall> &calls() const { return calls_; }
    std::vector<OutputCall> calls(int id) const;
    std::vector<int> ids() const;   // the routine id of each call, in order
    long long count(int id) const;  // calls of `id`, also when not kept
    long long recordBreaks() const { return recordBreaks_; }
    bool sawEndOfData() const { return endOfData_; }
    void clear();

    // The cells between end-of-record breaks, one row per record (a last row
    // without its break is included).
    std::vector<Row> rows() const;
    // The same as strings (Cell::str).
    std::vector<std::vector<std::string>> textRows() const;
    std::vector<FieldDescRecord> fieldDescs() const;
    // The position argument of every end-of-record break.
    std::vector<VwWord> breakPositions() const;

  private:
    static Recorder &self(VwWord user1) { return *reinterpret_cast<Recorder *>(user1); }
    static VwWord onBreak(VwWord kind, VwWord position, VwWord user1, VwWord user2);
    static VwWord onDataCell(const void *value, VwWord user1, VwWord user2);
    static VwWord onTextCell(const char *chars, VwWord count, VwWord more, VwWord user1,
                             VwWord user2);
    static VwWord onTextCellMore(const char *chars, VwWord count, VwWord more, VwWord user1,
                                 VwWord user2);
    static VwWord onStartFields(VwWord user1, VwWord user2);
    static VwWord onFieldDesc(const FieldDescRecord *desc, VwWord user1, VwWord user2);
    static VwWord onEndFields(VwWord user1, VwWord user2);
    static VwWord onSectionType(VwWord type, VwWord user1, VwWord user2);
    static VwWord onDateBase(VwWord base, VwWord zero, VwWord user1, VwWord user2);

    OutputCall &add(int id, VwWord user1, VwWord user2);
    void text(int id, const char *chars, VwWord count, VwWord more, VwWord user1, VwWord user2);
    int dataSizeForNextColumn();

    VwWord user2_;
    RfxProc *proc_ = nullptr;
    std::function<VwWord(VwWord, VwWord)> answer_;
    int forcedSize_ = 0;
    bool keep_ = true;
    std::vector<OutputCall> calls_;
    OutputCall scratch_;
    std::map<int, long long> counts_;
    long long recordBreaks_ = 0;
    bool endOfData_ = false;
    int column_ = 0;  // the field the next cell belongs to
};

// ---------------------------------------------------------------------------
// One document, driven through the entry table
// ---------------------------------------------------------------------------

// Owns a MemoryBlockHandle over `file`, an instance and its reader, and a
// Recorder bound to them. The constructor gets the entry table, allocates
// the instance, calls VwLocalUp and binds the recorder; the steps of the
// document are the caller's. The destructor calls VwLocalDown and VwFreeProc.
class Document {
  public:
    explicit Document(std::vector<unsigned char> file, VwWord user2 = Recorder::kDefaultUser2);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // True when the instance and its reader exist.
    bool ready() const { return proc_ != nullptr && charHandle_ != nullptr; }

    VwWord open();     // VwStreamOpen with openInfo()
    VwWord section();  // VwStreamSection
    VwWord read();     // one VwStreamRead
    // VwStreamRead until the end-of-data break, at most `maxCalls` times.
    // Returns the number of calls made.
    int readToEnd(int maxCalls = 1 << 20);
    // open, section and readToEnd.
    void run();

    const EntryTable &rtns() const { return rtns_; }
    RfxProc *proc() { return proc_; }
    VwCharHandle *charHandle() { return charHandle_; }
    Recorder &recorder() { return recorder_; }
    MemoryBlockHandle &block() { return block_; }
    StreamOpenInfo &openInfo() { return openInfo_.info; }

  private:
    // StreamOpenInfo with room to spare for the display name.
    struct OpenInfoBuffer {
        StreamOpenInfo info;
        char spare[64];
    };

    EntryTable rtns_;
    MemoryBlockHandle block_;
    Recorder recorder_;
    RfxProc *proc_ = nullptr;
    VwCharHandle *charHandle_ = nullptr;
    OpenInfoBuffer openInfo_{};
};

}  // namespace rfxtest

#endif  // RFXTEST_TEST_HOST_H
