// The test host: the in-memory block handle, the entry table, the recording
// output routines and the document driver declared in test_host.h.
#include "test_host.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "memory_seek.h"

namespace rfxtest {

namespace {

// A number's data cell carries 8 bytes; every other data cell 4.
constexpr uint8_t kNumericType = 2;

}  // namespace

// ---------------------------------------------------------------------------
// BlockCall, FailPlan
// ---------------------------------------------------------------------------

const char *block_op_name(BlockOp op) {
    switch (op) {
        case BlockOp::Close:
            return "close";
        case BlockOp::Read:
            return "read";
        case BlockOp::Seek:
            return "seek";
        case BlockOp::Tell:
            return "tell";
        case BlockOp::Open:
            return "open";
    }
    return "?";
}

// The result depends on op, since a call fills in the members that belong to its own routine.
// Every form shows the status, and a read whose count was never written back is marked "(not
// stored)", so a log tells a reported count of 0 from no count at all.
std::string BlockCall::describe() const {
    char text[400];
    const long long status = static_cast<long long>(result);
    switch (op) {
        case BlockOp::Read:
            std::snprintf(text, sizeof text, "read(%lld) = %lld, count %" PRIu32 "%s",
                          static_cast<long long>(wanted), status, delivered,
                          countStored ? "" : " (not stored)");
            break;
        case BlockOp::Seek:
            std::snprintf(text, sizeof text, "seek(%lld, %" PRId32 ") = %lld, at %" PRIu32,
                          static_cast<long long>(whence), offset, status, position);
            break;
        case BlockOp::Tell:
            std::snprintf(text, sizeof text, "tell() = %lld, at %" PRIu32, status, position);
            break;
        case BlockOp::Open:
            // The name is cut at 300 characters so that the three numbers after and around it
            // still fit into the 400-byte buffer.
            std::snprintf(text, sizeof text, "open(%lld, \"%.300s\", %lld) = %lld",
                          static_cast<long long>(requestType), name.c_str(),
                          static_cast<long long>(lastArgument), status);
            break;
        case BlockOp::Close:
            std::snprintf(text, sizeof text, "close() = %lld", status);
            break;
    }
    return text;
}

// Assigning a fresh plan drops all conditions at once. The other setters add to what is there, so
// a plan that is to be replaced rather than extended has to go through here first.
FailPlan &FailPlan::never() {
    *this = FailPlan{};
    return *this;
}

FailPlan &FailPlan::always() {
    always_ = true;
    return *this;
}

// Numbers collect in a set: onCall(2).onCall(5) fails calls 2 and 5. Calls are numbered from 1 for
// each operation, see begin().
FailPlan &FailPlan::onCall(int number) {
    numbers_.insert(number);
    return *this;
}

// A later fromCall() replaces the earlier number, and 0 or less turns this condition off.
FailPlan &FailPlan::fromCall(int number) {
    from_ = number;
    return *this;
}

FailPlan &FailPlan::when(Predicate predicate) {
    predicate_ = std::move(predicate);
    return *this;
}

// One matching condition is enough. The predicate comes last, so it is not run for a call that
// another condition already fails; a predicate that counts its own calls would miss those.
bool FailPlan::fails(const BlockCall &call) const {
    return always_ || (from_ > 0 && call.number >= from_) || numbers_.count(call.number) > 0 ||
           (predicate_ && predicate_(call));
}

// ---------------------------------------------------------------------------
// MemoryBlockHandle
// ---------------------------------------------------------------------------

MemoryBlockHandle::MemoryBlockHandle(std::vector<unsigned char> file) : file_(std::move(file)) {
    static_assert(std::is_standard_layout_v<Shell>, "the handle must point at the record");
    // Clears the whole record first, so members not set below are zero instead of leftovers.
    shell_.record = VwBlockRecord{};
    shell_.record.close = &closeRoutine;
    shell_.record.read = &readRoutine;
    shell_.record.seek = &seekRoutine;
    shell_.record.tell = &tellRoutine;
    slot_ = takeOpenSlot();
    shell_.record.open = openRoutineForSlot(slot_);
    shell_.owner = this;
}

// Gives the slot back, so that a handle made later can take it. A call through this handle's open
// routine after that finds no owner.
MemoryBlockHandle::~MemoryBlockHandle() {
    releaseOpenSlot();
}

// The cast goes from the record back to the Shell around it. It holds only while the record is the
// first member of a standard-layout Shell, which is why the constructor asserts the layout.
MemoryBlockHandle &MemoryBlockHandle::from(VwBlockHandle handle) {
    return *reinterpret_cast<Shell *>(handle)->owner;
}

// Returns the live plan for op, to be changed in place. The first request for an operation inserts
// a default plan, the state that never() restores.
FailPlan &MemoryBlockHandle::fail(BlockOp op) {
    return plans_[op];
}

// Makes a failing read write count to the caller's variable as well. Without this a failing read
// leaves that variable untouched.
void MemoryBlockHandle::setCountOnFailedRead(uint32_t count) {
    storeCountOnFailure_ = true;
    countOnFailure_ = count;
}

void MemoryBlockHandle::addFile(const std::string &name, std::vector<unsigned char> bytes) {
    named_[name] = std::move(bytes);
}

void MemoryBlockHandle::addBesideFile(const std::string &baseName,
                                      std::vector<unsigned char> bytes) {
    beside_[baseName] = std::move(bytes);
}

std::vector<BlockCall> MemoryBlockHandle::calls(BlockOp op) const {
    std::vector<BlockCall> out;
    for (const BlockCall &call : log_) {
        if (call.op == op) {
            out.push_back(call);
        }
    }
    return out;
}

int MemoryBlockHandle::count(BlockOp op) const {
    const auto found = counts_.find(op);
    return found == counts_.end() ? 0 : found->second;
}

// Clearing counts_ also restarts the numbering at 1, so a plan such as onCall(1) applies again to
// the next call. The file position, the plans and closeCount_ stay as they are.
void MemoryBlockHandle::clearLog() {
    log_.clear();
    counts_.clear();
}

std::string MemoryBlockHandle::describeLog() const {
    std::string out;
    for (const BlockCall &call : log_) {
        out += call.describe();
        out += '\n';
    }
    return out;
}

// Logs the call before it is carried out, so failing calls are in the log too. The caller fills in
// the rest through the returned reference, which points into log_, so no second begin() on this
// handle may come in between.
BlockCall &MemoryBlockHandle::begin(BlockOp op) {
    BlockCall call;
    call.op = op;
    call.number = ++counts_[op];
    log_.push_back(call);
    return log_.back();
}

VwWord MemoryBlockHandle::finish(BlockCall &call, bool ok) {
    call.result = ok ? 0 : failureStatus_;
    return call.result;
}

// A close counts in closeCount_ even when the plan makes it fail. Nothing is freed here: the
// object, its file bytes and its log stay usable for checks until the destructor runs.
VwWord MemoryBlockHandle::closeRoutine(VwBlockHandle self) {
    MemoryBlockHandle &owner = from(self);
    BlockCall &call = owner.begin(BlockOp::Close);
    ++owner.closeCount_;
    return owner.finish(call, !owner.fail(BlockOp::Close).fails(call));
}

VwWord MemoryBlockHandle::readRoutine(VwBlockHandle self, void *bytes, VwWord wanted,
                                      uint32_t *count) {
    return from(self).doRead(bytes, wanted, count);
}

VwWord MemoryBlockHandle::seekRoutine(VwBlockHandle self, VwWord whence, int32_t offset) {
    return from(self).doSeek(whence, offset);
}

VwWord MemoryBlockHandle::tellRoutine(VwBlockHandle self, uint32_t *position) {
    return from(self).doTell(position);
}

// The open routine receives no handle of its own (type 1 names only a file),
// so each handle gets an open routine of its own: slot k of a fixed pool
// dispatches to the handle that holds slot k.
namespace {

// Sizes both the owner table and the routine table, so every slot number that takeOpenSlot()
// returns has a routine.
constexpr size_t kOpenSlots = 512;
std::mutex slotMutex;
std::array<MemoryBlockHandle *, kOpenSlots> slotOwners{};

// The slot number is a template argument, so each instance is a separate function with its own
// address. That address is what tells the handles apart, as the arguments do not.
template <size_t Slot>
VwWord slot_open(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord one) {
    return MemoryBlockHandle::openThrough(slotOwners[Slot], out, requestType, nameOrRecord, one);
}

// Expands the sequence 0, 1, 2, ... so that element k is slot_open<k>. openRoutineForSlot() relies
// on this match between index and slot.
template <size_t... Slots>
constexpr std::array<VwBlockOpenFn, sizeof...(Slots)> make_slot_routines(
    std::index_sequence<Slots...>) {
    return {&slot_open<Slots>...};
}

const std::array<VwBlockOpenFn, kOpenSlots> slotRoutines =
    make_slot_routines(std::make_index_sequence<kOpenSlots>{});

}  // namespace

// Takes the lowest free slot, where a null owner means free. Handles opened through doOpen() use
// slots too and are kept in opened_, so they count towards the limit along with their parent.
// Running out ends the process, since a handle without a slot would have no open routine.
size_t MemoryBlockHandle::takeOpenSlot() {
    std::lock_guard<std::mutex> lock(slotMutex);
    for (size_t slot = 0; slot < kOpenSlots; ++slot) {
        if (slotOwners[slot] == nullptr) {
            slotOwners[slot] = this;
            return slot;
        }
    }
    std::fprintf(stderr, "test host: more than %zu block handles alive at once\n", kOpenSlots);
    std::abort();
}

void MemoryBlockHandle::releaseOpenSlot() {
    std::lock_guard<std::mutex> lock(slotMutex);
    slotOwners[slot_] = nullptr;
}

VwBlockOpenFn MemoryBlockHandle::openRoutineForSlot(size_t slot) {
    return slotRoutines[slot];
}

VwWord MemoryBlockHandle::openThrough(MemoryBlockHandle *owner, VwBlockHandle *out,
                                      VwWord requestType, const void *nameOrRecord, VwWord one) {
    return owner->doOpen(out, requestType, nameOrRecord, one);
}

// Delivers the smallest of what was asked for, what is left in the file and maxChunk_ when that is
// set. With 1000 bytes, position 900, 256 wanted and a chunk limit of 64, the count goes 256, 100,
// 64 and the position ends at 964. A short or empty read still returns status 0; the count alone
// shows it.
VwWord MemoryBlockHandle::doRead(void *bytes, VwWord wanted, uint32_t *count) {
    BlockCall &call = begin(BlockOp::Read);
    call.wanted = wanted;
    // Set before the plan is asked, so a predicate can choose by the offset where the read starts.
    // A successful read replaces it below with the position after the read.
    call.position = position_;
    if (fail(BlockOp::Read).fails(call)) {
        if (storeCountOnFailure_) {
            *count = countOnFailure_;
            call.delivered = countOnFailure_;
            call.countStored = true;
        }
        return finish(call, false);
    }
    // A position at or past the end leaves 0 bytes; the test comes before the subtraction because
    // the unsigned difference would otherwise wrap to a huge number.
    const uint64_t available = position_ < file_.size() ? file_.size() - position_ : 0;
    // A negative request counts as 0 instead of turning into a huge unsigned size.
    uint64_t delivered = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;
    if (delivered > available) {
        delivered = available;
    }
    if (maxChunk_ > 0 && delivered > maxChunk_) {
        delivered = maxChunk_;
    }
    if (delivered > 0) {
        std::memcpy(bytes, file_.data() + position_, delivered);
    }
    // The position moves by the bytes really copied. claimedCount_ changes just the count that is
    // reported, so a test can make the two disagree.
    position_ += static_cast<uint32_t>(delivered);
    *count = claimedCount_ > 0 ? claimedCount_ : static_cast<uint32_t>(delivered);
    call.delivered = *count;
    call.countStored = true;
    call.position = position_;
    return finish(call, true);
}

// A negative target from seek_target() stands for a seek that cannot be done. In that case the
// fail plan is not consulted. A failed seek leaves the position where it was, and the log entry
// shows that old position.
VwWord MemoryBlockHandle::doSeek(VwWord whence, int32_t offset) {
    BlockCall &call = begin(BlockOp::Seek);
    call.whence = whence;
    call.offset = offset;
    const int64_t target = seek_target(position_, file_.size(), whence, offset);
    const bool ok = target >= 0 && !fail(BlockOp::Seek).fails(call);
    if (ok) {
        position_ = static_cast<uint32_t>(target);
    }
    call.position = position_;
    return finish(call, ok);
}

// On failure the caller's variable is not written, though the log entry still holds the real
// position.
VwWord MemoryBlockHandle::doTell(uint32_t *position) {
    BlockCall &call = begin(BlockOp::Tell);
    call.position = position_;
    if (fail(BlockOp::Tell).fails(call)) {
        return finish(call, false);
    }
    *position = position_;
    return finish(call, true);
}

// Looks the name up by exact match in the list that belongs to the request type. The first line
// picks beside_ for every type but VW_OPEN_BY_NAME, so the check after it is needed to turn away
// unknown types.
const std::vector<unsigned char> *MemoryBlockHandle::findFile(const BlockCall &call) const {
    const auto &files = call.requestType == VW_OPEN_BY_NAME ? named_ : beside_;
    if (call.requestType != VW_OPEN_BY_NAME && call.requestType != VW_OPEN_BESIDE) {
        return nullptr;
    }
    const auto found = files.find(call.name);
    return found == files.end() ? nullptr : &found->second;
}

// Opens one of the registered files as a new handle owned by this one. The call is fully described
// before the plan is asked, so a predicate can decide by name or type. An unknown type keeps an
// empty name and fails in findFile(). On failure *out is left as it was.
VwWord MemoryBlockHandle::doOpen(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord,
                                 VwWord one) {
    BlockCall &call = begin(BlockOp::Open);
    call.requestType = requestType;
    call.lastArgument = one;
    if (requestType == VW_OPEN_BESIDE) {
        const auto *record = static_cast<const VwBlockOpenRecord *>(nameOrRecord);
        // The name field may be filled to its last byte with no NUL, so the length is bounded by
        // the field size. A length equal to that size means no terminator was found, which
        // baseNameTerminated records.
        const size_t length = strnlen(record->baseName, sizeof record->baseName);
        call.baseHandle = record->baseHandle;
        call.baseNameTerminated = length < sizeof record->baseName;
        call.name.assign(record->baseName, length);
    } else if (requestType == VW_OPEN_BY_NAME) {
        call.name = static_cast<const char *>(nameOrRecord);
    }
    const std::vector<unsigned char> *file = findFile(call);
    if (file == nullptr || fail(BlockOp::Open).fails(call)) {
        return finish(call, false);
    }
    // The child gets its own copy of the bytes and of both file lists as they are now; files added
    // to the parent later are not seen by it. Fail plans and read limits are not passed on, and a
    // test that wants them on the child sets them in the onOpened_ callback.
    auto child = std::make_unique<MemoryBlockHandle>(*file);
    child->named_ = named_;
    child->beside_ = beside_;
    // Taken before the move: the child lives on the heap, so this reference stays good when
    // opened_ takes over the pointer or grows.
    MemoryBlockHandle &opened = *child;
    opened_.push_back(std::move(child));
    *out = opened.handle();
    // The log entry is finished before the callback runs, and call is not touched afterwards, so
    // the callback may itself cause further calls on this handle.
    const VwWord result = finish(call, true);
    if (onOpened_) {
        onOpened_(opened);
    }
    return result;
}

// Takes the next byte from the reader's buffer and hands over to vxfilbuf() once the buffer is
// used up. bytesLeft is lowered in both cases, so with 0 bytes left vxfilbuf() sees -1.
int host_get_byte(VwCharHandle *reader) {
    if (reader->bytesLeft > 0) {
        --reader->bytesLeft;
        return *reader->readPtr++;
    }
    // Stops the count at the lowest 16-bit value. A 16-bit count lowered further would wrap to
    // 32767, and the branch above would then take bytes that are not in the buffer.
    if (reader->bytesLeft > INT16_MIN) {
        --reader->bytesLeft;
    }
    return vxfilbuf(reader);
}

// ---------------------------------------------------------------------------
// EntryTable
// ---------------------------------------------------------------------------

EntryTable::EntryTable(VwWord entryCount) {
    VwGetRtns(entries_.data(), entryCount);
}

EntryTable::EntryTable(VwWord entryCount, VwRoutine prefill) {
    // Done before VwGetRtns(), so an entry that the call does not write still holds prefill and
    // can be told from one that it set.
    entries_.fill(prefill);
    VwGetRtns(entries_.data(), entryCount);
}

// ---------------------------------------------------------------------------
// OutputCall, Cell
// ---------------------------------------------------------------------------

double OutputCall::number() const {
    double out;
    std::memcpy(&out, value.data(), sizeof out);
    return out;
}

// Reads the first four bytes of the stored value, which is what a cell of valueSize 4 filled.
int32_t OutputCall::int32() const {
    int32_t out;
    std::memcpy(&out, value.data(), sizeof out);
    return out;
}

uint32_t OutputCall::uint32() const {
    return static_cast<uint32_t>(int32());
}

std::string OutputCall::describe() const {
    char text[256];
    switch (id) {
        case SO_BREAK:
            std::snprintf(text, sizeof text, "break(%lld, %lld)", static_cast<long long>(kind),
                          static_cast<long long>(position));
            break;
        case SO_DATA_CELL:
            // Checked first, because a null cell has no value bytes and a valueSize of 0, which
            // would otherwise print as an integer.
            if (null) {
                std::snprintf(text, sizeof text, "data(null)");
            } else if (valueSize == 8) {
                std::snprintf(text, sizeof text, "data(%.17g)", number());
            } else {
                std::snprintf(text, sizeof text, "data(%" PRId32 ")", int32());
            }
            break;
        case SO_TEXT_CELL:
        case SO_TEXT_CELL_MORE:
            std::snprintf(text, sizeof text, "%s(\"%.128s\", %lld, %lld)",
                          id == SO_TEXT_CELL ? "text" : "textMore", chars.c_str(),
                          static_cast<long long>(count), static_cast<long long>(more));
            break;
        case SO_FIELD_DESC:
            std::snprintf(text, sizeof text, "fieldDesc(\"%.40s\")", desc.name);
            break;
        case SO_SECTION_TYPE:
            std::snprintf(text, sizeof text, "sectionType(%lld)", static_cast<long long>(type));
            break;
        case SO_DATE_BASE:
            std::snprintf(text, sizeof text, "dateBase(%lld, %lld)", static_cast<long long>(base),
                          static_cast<long long>(zero));
            break;
        // Covers the start and end of the field list, which carry no arguments worth showing.
        default:
            std::snprintf(text, sizeof text, "routine %d", id);
            break;
    }
    return text;
}

std::string Cell::str() const {
    char text[64];
    switch (kind) {
        case Empty:
            return "<empty>";
        case Number:
            // 17 significant digits are enough to tell any two doubles apart. value_as_read() in
            // the writer promises the same form, so changing the format here breaks comparisons of
            // textRows() with expected rows.
            std::snprintf(text, sizeof text, "%.17g", number);
            return text;
        case Int32:
            std::snprintf(text, sizeof text, "%" PRId32, int32);
            return text;
        case Text:
            return this->text;
    }
    return "?";
}

// ---------------------------------------------------------------------------
// Recorder
// ---------------------------------------------------------------------------

const std::array<int, 9> Recorder::kRoutineIds = {SO_BREAK,          SO_DATA_CELL,    SO_TEXT_CELL,
                                                  SO_TEXT_CELL_MORE, SO_START_FIELDS, SO_FIELD_DESC,
                                                  SO_END_FIELDS,     SO_SECTION_TYPE, SO_DATE_BASE};

// The routines have different parameter lists and are passed as the one type VwRoutine; the id is
// what tells the library which signature to call. Each id in kRoutineIds needs a case here, or
// bind() would register a null routine for it.
VwRoutine Recorder::routineFor(int id) {
    switch (id) {
        case SO_BREAK:
            return reinterpret_cast<VwRoutine>(&onBreak);
        case SO_DATA_CELL:
            return reinterpret_cast<VwRoutine>(&onDataCell);
        case SO_TEXT_CELL:
            return reinterpret_cast<VwRoutine>(&onTextCell);
        case SO_TEXT_CELL_MORE:
            return reinterpret_cast<VwRoutine>(&onTextCellMore);
        case SO_START_FIELDS:
            return reinterpret_cast<VwRoutine>(&onStartFields);
        case SO_FIELD_DESC:
            return reinterpret_cast<VwRoutine>(&onFieldDesc);
        case SO_END_FIELDS:
            return reinterpret_cast<VwRoutine>(&onEndFields);
        case SO_SECTION_TYPE:
            return reinterpret_cast<VwRoutine>(&onSectionType);
        case SO_DATE_BASE:
            return reinterpret_cast<VwRoutine>(&onDateBase);
        default:
            return nullptr;
    }
}

void Recorder::bind(const EntryTable &rtns, RfxProc *proc) {
    for (int id : kRoutineIds) {
        bindOne(rtns, proc, id);
    }
    setUserWords(rtns, proc, user2_);
}

void Recorder::bindOne(const EntryTable &rtns, RfxProc *proc, int id) const {
    rtns.setSoRtn()(id, routineFor(id), proc);
}

// Keeps proc as well, since dataSizeForNextColumn() looks up field types in it. The first word is
// how the static routines find their recorder again, through self(user1); the second is the
// caller's to choose and is logged with every call.
void Recorder::setUserWords(const EntryTable &rtns, RfxProc *proc, VwWord user2) {
    proc_ = proc;
    user2_ = user2;
    rtns.setUser()(user1(), user2_, proc);
}

// Answers 1 at the k-th record break and 0 at all others, so reading can go on after the stop.
// onBreak() raises recordBreaks_ before it asks, so k counts from 1. This replaces any answer set
// earlier, and the count runs on until clear().
void Recorder::stopAfterRecord(int k) {
    answerBreaks([this, k](VwWord kind, VwWord) -> VwWord {
        return kind == SO_BREAK_END_OF_RECORD && recordBreaks_ == k ? 1 : 0;
    });
}

void Recorder::stopEvery(int k) {
    answerBreaks([this, k](VwWord kind, VwWord) -> VwWord {
        // With k = 3 the answer is 1 at breaks 3, 6, 9 and so on. The k > 0 test keeps the
        // remainder from dividing by zero; such a k never stops.
        return kind == SO_BREAK_END_OF_RECORD && k > 0 && recordBreaks_ % k == 0 ? 1 : 0;
    });
}

void Recorder::answerBreaks(std::function<VwWord(VwWord, VwWord)> answer) {
    answer_ = std::move(answer);
}

std::vector<OutputCall> Recorder::calls(int id) const {
    std::vector<OutputCall> out;
    for (const OutputCall &call : calls_) {
        if (call.id == id) {
            out.push_back(call);
        }
    }
    return out;
}

std::vector<int> Recorder::ids() const {
    std::vector<int> out;
    out.reserve(calls_.size());
    for (const OutputCall &call : calls_) {
        out.push_back(call.id);
    }
    return out;
}

// Comes from the counters and not from the log, so it is right even when keep_ is off and calls_
// stays empty.
long long Recorder::count(int id) const {
    const auto found = counts_.find(id);
    return found == counts_.end() ? 0 : found->second;
}

// Forgets what was recorded but keeps the setup: the answer function, the proc and the user words
// stay in force.
void Recorder::clear() {
    calls_.clear();
    counts_.clear();
    recordBreaks_ = 0;
    endOfData_ = false;
    column_ = 0;
}

// Rebuilds the table from the log. Cells gather in row until an end-of-record break closes it, so
// a break with no cells before it gives an empty row. For example, text "abc", more text "de" and
// a record break give one row with one cell "abcde" of 2 pieces.
std::vector<Row> Recorder::rows() const {
    std::vector<Row> out;
    Row row;
    bool open = false;
    for (const OutputCall &call : calls_) {
        switch (call.id) {
            case SO_DATA_CELL: {
                Cell cell;
                if (!call.null) {
                    cell.kind = call.valueSize == 8 ? Cell::Number : Cell::Int32;
                    cell.number = call.valueSize == 8 ? call.number() : 0;
                    cell.int32 = call.valueSize == 8 ? 0 : call.int32();
                }
                row.push_back(cell);
                open = true;
                break;
            }
            case SO_TEXT_CELL:
                row.push_back(Cell{Cell::Text, 0, 0, call.chars, 1});
                open = true;
                break;
            case SO_TEXT_CELL_MORE:
                // Further text with no text cell in front of it starts a cell of its own with 0
                // pieces, which the lines below raise to 1.
                if (row.empty() || row.back().kind != Cell::Text) {
                    row.push_back(Cell{Cell::Text, 0, 0, "", 0});
                }
                row.back().text += call.chars;
                ++row.back().pieces;
                break;
            case SO_BREAK:
                if (call.kind == SO_BREAK_END_OF_RECORD) {
                    out.push_back(std::move(row));
                    // A moved-from vector may hold anything, so it is emptied explicitly before
                    // the next record.
                    row.clear();
                    open = false;
                }
                break;
            default:
                break;
        }
    }
    // Cells after the last record break form a final, unfinished row, so a read that stopped in
    // the middle of a record still shows what it sent.
    if (open) {
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<std::vector<std::string>> Recorder::textRows() const {
    std::vector<std::vector<std::string>> out;
    for (const Row &row : rows()) {
        std::vector<std::string> strings;
        for (const Cell &cell : row) {
            strings.push_back(cell.str());
        }
        out.push_back(std::move(strings));
    }
    return out;
}

std::vector<FieldDescRecord> Recorder::fieldDescs() const {
    std::vector<FieldDescRecord> out;
    for (const OutputCall &call : calls_) {
        if (call.id == SO_FIELD_DESC) {
            out.push_back(call.desc);
        }
    }
    return out;
}

std::vector<VwWord> Recorder::breakPositions() const {
    std::vector<VwWord> out;
    for (const OutputCall &call : calls_) {
        if (call.id == SO_BREAK && call.kind == SO_BREAK_END_OF_RECORD) {
            out.push_back(call.position);
        }
    }
    return out;
}

// Counts the call in any case but logs it only when keep_ is set; otherwise the one scratch entry
// is reset and reused, which keeps memory flat on large files. The reference is good until the
// next add(), which may move the log or overwrite the scratch entry.
OutputCall &Recorder::add(int id, VwWord user1, VwWord user2) {
    ++counts_[id];
    OutputCall &call = keep_ ? calls_.emplace_back() : (scratch_ = OutputCall{});
    call.id = id;
    call.user1 = user1;
    call.user2 = user2;
    return call;
}

// The library passes a cell as a bare pointer, so its size has to come from the type of the field
// that column_ points at: 8 bytes for a numeric field, 4 otherwise. A forced size wins over that.
// With no proc, fieldCount is 0 and the field table is never touched.
int Recorder::dataSizeForNextColumn() {
    const int fieldCount = proc_ != nullptr ? proc_->fieldCount : 0;
    if (forcedSize_ > 0) {
        return forcedSize_;
    }
    const bool number = column_ < fieldCount && column_ < RFX_MAX_FIELDS &&
                        proc_->fields[column_].type == kNumericType;
    return number ? 8 : 4;
}

VwWord Recorder::onBreak(VwWord kind, VwWord position, VwWord user1, VwWord user2) {
    Recorder &me = self(user1);
    if (kind == SO_BREAK_END_OF_RECORD) {
        ++me.recordBreaks_;
        // The next cell belongs to the first field again; without this the sizes of the following
        // records would be taken from the wrong fields.
        me.column_ = 0;
    } else if (kind == SO_BREAK_END_OF_DATA) {
        me.endOfData_ = true;
    }
    // Asked after the counters are updated but before the break is logged, so the answer function
    // sees the new record count but not this call in calls(). Since add() comes later, the
    // function may also call clear() without spoiling the entry.
    const VwWord answer = me.answer_ ? me.answer_(kind, position) : 0;
    OutputCall &call = me.add(SO_BREAK, user1, user2);
    call.kind = kind;
    call.position = position;
    call.answer = answer;
    return answer;
}

VwWord Recorder::onDataCell(const void *value, VwWord user1, VwWord user2) {
    Recorder &me = self(user1);
    // Has to be read before column_ moves on. A null value still uses up its column but has size
    // 0.
    const int columnSize = me.dataSizeForNextColumn();
    const int size = value != nullptr ? columnSize : 0;
    ++me.column_;
    OutputCall &call = me.add(SO_DATA_CELL, user1, user2);
    call.null = value == nullptr;
    call.valueSize = size;
    if (value != nullptr) {
        std::memcpy(call.value.data(), value, static_cast<size_t>(size));
    }
    return 0;
}

// Shared by both text routines. The characters are copied when the count is within 0 to 128;
// otherwise just the arguments are logged and the pointer is not followed.
void Recorder::text(int id, const char *chars, VwWord count, VwWord more, VwWord user1,
                    VwWord user2) {
    OutputCall &call = add(id, user1, user2);
    call.count = count;
    call.more = more;
    call.charsNull = chars == nullptr;
    if (chars != nullptr && count >= 0 && count <= 128) {
        call.chars.assign(chars, static_cast<size_t>(count));
        // Keeps the byte right after the text, so a test can check for a terminator. The buffer
        // must therefore have count + 1 readable bytes.
        call.after = static_cast<unsigned char>(chars[count]);
    }
}

VwWord Recorder::onTextCell(const char *chars, VwWord count, VwWord more, VwWord user1,
                            VwWord user2) {
    Recorder &me = self(user1);
    // Text cells move the column too, so a numeric field after a text field gets its right size.
    // onTextCellMore() does not, as it continues the same cell.
    ++me.column_;
    me.text(SO_TEXT_CELL, chars, count, more, user1, user2);
    return 0;
}

VwWord Recorder::onTextCellMore(const char *chars, VwWord count, VwWord more, VwWord user1,
                                VwWord user2) {
    self(user1).text(SO_TEXT_CELL_MORE, chars, count, more, user1, user2);
    return 0;
}

VwWord Recorder::onStartFields(VwWord user1, VwWord user2) {
    self(user1).add(SO_START_FIELDS, user1, user2);
    return 0;
}

VwWord Recorder::onFieldDesc(const FieldDescRecord *desc, VwWord user1, VwWord user2) {
    OutputCall &call = self(user1).add(SO_FIELD_DESC, user1, user2);
    // Copied whole, so the log does not depend on how long the library keeps its record.
    std::memcpy(&call.desc, desc, sizeof call.desc);
    return 0;
}

VwWord Recorder::onEndFields(VwWord user1, VwWord user2) {
    self(user1).add(SO_END_FIELDS, user1, user2);
    return 0;
}

VwWord Recorder::onSectionType(VwWord type, VwWord user1, VwWord user2) {
    self(user1).add(SO_SECTION_TYPE, user1, user2).type = type;
    return 0;
}

VwWord Recorder::onDateBase(VwWord base, VwWord zero, VwWord user1, VwWord user2) {
    OutputCall &call = self(user1).add(SO_DATE_BASE, user1, user2);
    call.base = base;
    call.zero = zero;
    return 0;
}

// ---------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------

Document::Document(std::vector<unsigned char> file, VwWord user2)
    : block_(std::move(file)), recorder_(user2) {
    // Everything after this needs the proc. When none is allocated the constructor stops here, and
    // the destructor tests the same pointer to know that there is nothing to undo.
    proc_ = rtns_.allocProc()();
    if (proc_ == nullptr) {
        return;
    }
    rtns_.localUp()(block_.handle(), &charHandle_, proc_);
    recorder_.bind(rtns_, proc_);
}

// Undoes the constructor in reverse: the reader goes first because localDown() still takes the
// proc, which is freed last. block_ is a member and so outlives this body, which means that the
// library can still call its routines here.
Document::~Document() {
    if (proc_ == nullptr) {
        return;
    }
    if (charHandle_ != nullptr) {
        VwBlockHandle back = nullptr;
        rtns_.localDown()(charHandle_, &back, proc_);
    }
    rtns_.freeProc()(proc_);
}

VwWord Document::open() {
    return rtns_.streamOpen()(charHandle_, 0, 0, &openInfo_.info, proc_);
}

VwWord Document::section() {
    return rtns_.streamSection()(charHandle_, proc_);
}

VwWord Document::read() {
    return rtns_.streamRead()(charHandle_, proc_);
}

// Calls read() until the recorder has seen the end-of-data break or maxCalls is reached, so a
// document that never ends cannot hang a test. The statuses are not looked at. Returns the number
// of calls made, which is 0 when the end was already seen.
int Document::readToEnd(int maxCalls) {
    int calls = 0;
    while (!recorder_.sawEndOfData() && calls < maxCalls) {
        read();
        ++calls;
    }
    return calls;
}

// Keeps the order the library is driven in: open, section, then reads. A test that needs a status
// calls the steps itself, since none is returned here.
void Document::run() {
    open();
    section();
    readToEnd();
}

}  // namespace rfxtest
