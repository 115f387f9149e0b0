// The document driver of the fuzz targets and of the regression tests: takes
// one input (a file and a trailer of choices, see fuzz_host.h) through the
// whole life of a document by the entry table (open, section, reads with
// stops and resumes, saves and restores, direct record reads, a second
// section start, close) with checking output routines bound to every routine
// ID the library calls.
//
// The checks are the host's view of a safe filter: every call carries the
// user words, text counts are 0 to 128, every pointer is read for what it
// claims (so the sanitizers see a stray one), the calls come in the order of
// the interface with exactly one cell per field of every record, a record
// read twice is sent the same both times, the section is the same on every
// call, and the document ends with the end-of-data break within a bounded
// number of reads. A document that costs more than a work budget is read on
// with every check, but its long blocks skimmed (DocumentRun::skim), so that
// no input costs a fuzz run more than a few milliseconds of reading.
#ifndef RFXFUZZ_DOCUMENT_DRIVER_H
#define RFXFUZZ_DOCUMENT_DRIVER_H

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_host.h"
#include "vs_rfx.h"

namespace rfxfuzz {

// A running 64-bit hash, enough to tell two call sequences apart: one
// multiply per 8 bytes, with the high half folded down after each, so every
// bit of a word reaches the bits the next words land on.
class CallHash {
  public:
    void add(uint64_t word) {
        value_ = (value_ ^ word) * kMultiplier;
        value_ ^= value_ >> 32;
    }
    void add(const void *bytes, size_t size) {
        const auto *p = static_cast<const unsigned char *>(bytes);
        for (; size >= sizeof(uint64_t); p += sizeof(uint64_t), size -= sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            add(word);
        }
        if (size > 0) {
            uint64_t word = 0;
            std::memcpy(&word, p, size);
            add(word);
        }
    }
    uint64_t value() const { return value_; }
    void reset() { value_ = kBasis; }

  private:
    static constexpr uint64_t kBasis = 0xCBF29CE484222325ULL;
    static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    uint64_t value_ = kBasis;
};

// The records a document has sent, by break position, with the hash of their
// calls, for the check that a record read twice is sent the same. One fixed
// table serves every document in turn: a new generation empties it without
// touching its slots, so neither a document nor a record costs an allocation
// or a clearing pass.
class RecordMemory {
  public:
    // Records remembered per document; later ones are not checked.
    static constexpr size_t kCapacity = size_t{1} << 16;

    // The table, emptied for a new document.
    static RecordMemory &fresh() {
        static RecordMemory memory;
        memory.startGeneration();
        return memory;
    }

    // Returns the hash remembered for `position`, or null.
    const uint64_t *find(uint32_t position) const {
        for (size_t i = home(position);; i = (i + 1) % kSlots) {
            const Slot &slot = slots_[i];
            if (slot.generation != generation_) {
                return nullptr;
            }
            if (slot.position == position) {
                return &slot.hash;
            }
        }
    }

    // Remembers `hash` for a `position` not yet remembered, while there is room.
    void remember(uint32_t position, uint64_t hash) {
        if (count_ >= kCapacity) {
            return;
        }
        size_t i = home(position);
        while (slots_[i].generation == generation_) {
            i = (i + 1) % kSlots;
        }
        slots_[i] = Slot{generation_, position, hash};
        ++count_;
    }

  private:
    struct Slot {
        uint32_t generation;
        uint32_t position;
        uint64_t hash;
    };
    // Twice the capacity, so a probe meets an empty slot soon.
    static constexpr size_t kSlots = kCapacity * 2;

    static size_t home(uint32_t position) {
        return static_cast<size_t>((position * 0x9E3779B1u) >> 15) % kSlots;
    }

    void startGeneration() {
        count_ = 0;
        if (++generation_ == 0) {  // wrapped: slots of old generations could match
            for (Slot &slot : slots_) {
                slot = Slot{};
            }
            generation_ = 1;
        }
    }

    std::array<Slot, kSlots> slots_{};  // generation 0: empty
    uint32_t generation_ = 0;
    size_t count_ = 0;
};

// The output routines of the driver, checking every call. One checker is
// active at a time (the drivers run one document at a time); user1 must
// point at it and user2 must carry kUser2.
class OutputChecker {
  public:
    static constexpr VwWord kUser2 = static_cast<VwWord>(0x7E57AB1E5EEDF00DULL);
    // The work a document may cost before the host stops at every record
    // and skims (see DocumentRun::skim), counted in calls, a record weighing
    // as kRecordWeight calls (its slot lies before the last one read, so the
    // library refills its buffer for it). A file of a few kilobytes can
    // declare hundreds of fields in tens of thousands of records; reading each
    // of those whole would cost a fuzz run more than everything else.
    static constexpr long long kWorkBudget = 1 << 14;
    static constexpr long long kRecordWeight = 16;

    OutputChecker(Verdict &verdict, RfxProc *proc)
        : verdict_(verdict), proc_(proc), seen_(RecordMemory::fresh()) {
        active() = this;
    }
    ~OutputChecker() { active() = nullptr; }
    OutputChecker(const OutputChecker &) = delete;
    OutputChecker &operator=(const OutputChecker &) = delete;

    VwWord user1() const { return reinterpret_cast<VwWord>(this); }

    // Binds the nine routines through the entry table's VwSetSoRtn and sets
    // the user words.
    void bind(VwSetSoRtnFn setSoRtn, VwSetUserFn setUser) {
        setSoRtn(SO_BREAK, reinterpret_cast<VwRoutine>(&OutputChecker::onBreak), proc_);
        setSoRtn(SO_DATA_CELL, reinterpret_cast<VwRoutine>(&OutputChecker::onDataCell), proc_);
        setSoRtn(SO_TEXT_CELL, reinterpret_cast<VwRoutine>(&OutputChecker::onTextCell), proc_);
        setSoRtn(SO_TEXT_CELL_MORE, reinterpret_cast<VwRoutine>(&OutputChecker::onTextCellMore),
                 proc_);
        setSoRtn(SO_START_FIELDS, reinterpret_cast<VwRoutine>(&OutputChecker::onStartFields),
                 proc_);
        setSoRtn(SO_FIELD_DESC, reinterpret_cast<VwRoutine>(&OutputChecker::onFieldDesc), proc_);
        setSoRtn(SO_END_FIELDS, reinterpret_cast<VwRoutine>(&OutputChecker::onEndFields), proc_);
        setSoRtn(SO_SECTION_TYPE, reinterpret_cast<VwRoutine>(&OutputChecker::onSectionType),
                 proc_);
        setSoRtn(SO_DATE_BASE, reinterpret_cast<VwRoutine>(&OutputChecker::onDateBase), proc_);
        setUser(user1(), kUser2, proc_);
    }

    // Takes the field table of the opened document as what records must match.
    void documentOpened() {
        fieldCount_ = proc_->fieldCount;
        if (fieldCount_ < 0 || fieldCount_ > RFX_MAX_FIELDS) {
            verdict_.fail("field count " + std::to_string(fieldCount_) + " outside the table");
            fieldCount_ = 0;
        }
        for (int i = 0; i < fieldCount_; ++i) {
            types_[static_cast<size_t>(i)] = proc_->fields[i].type;
        }
    }

    // How end-of-record breaks are answered: stop at every `period`-th one
    // (0: never); an answer whose low 16 bits are 0 but whose high bits are
    // not is given to the others when `highBitsAnswers` is set.
    void answerBreaks(int period, bool highBitsAnswers) {
        stopPeriod_ = period;
        highBitsAnswers_ = highBitsAnswers;
    }
    // Whether a record read twice must be sent the same both times, and every
    // section start the same as the first (not when reads fail, nor, for
    // records, after a restore of made-up bytes).
    void setRepeatable(bool on) { identity_ = on; }

    // Bracket one VwStreamSection call; sectionEnd checks what it sent.
    void sectionBegin() {
        inSection_ = true;
        sectionCalls_ = 0;
        sectionInOrder_ = true;
        sectionHash_.reset();
    }
    void sectionEnd() {
        inSection_ = false;
        if (!sectionInOrder_ || sectionCalls_ != fieldCount_ + 4) {
            verdict_.fail("section calls out of order or count");
        }
        if (identity_ && sections_++ > 0 && sectionHash_.value() != firstSectionHash_) {
            verdict_.fail("a second section start sent other field descriptions");
        }
        firstSectionHash_ = sectionHash_.value();
    }

    // Bracket one VwStreamRead or VwStreamReadRecord call.
    void readBegin() {
        breaksInCall_ = 0;
        endsInCall_ = 0;
        lastAnswerStopped_ = false;
    }
    bool overBudget() const { return calls_ + records_ * (kRecordWeight - 1) > kWorkBudget; }
    int breaksInCall() const { return breaksInCall_; }
    int endsInCall() const { return endsInCall_; }
    bool lastAnswerStopped() const { return lastAnswerStopped_; }
    bool sawEndOfData() const { return endOfData_; }
    long long records() const { return records_; }
    uint32_t lastPosition() const { return lastPosition_; }
    // The position of the first end-of-record break of the current call.
    uint32_t firstPositionInCall() const { return firstPositionInCall_; }

  private:
    static OutputChecker *&active() {
        static OutputChecker *current = nullptr;
        return current;
    }

    // The checker the call is meant for; a call with other user words is
    // reported to the active checker and dropped.
    static OutputChecker *self(VwWord user1, VwWord user2, int id) {
        OutputChecker *checker = active();
        if (checker == nullptr) {
            return nullptr;
        }
        if (user1 != checker->user1() || user2 != kUser2) {
            checker->verdict_.fail("routine " + std::to_string(id) + " got other user words");
            return nullptr;
        }
        ++checker->calls_;
        checker->hashFor().add(static_cast<uint64_t>(id));
        if (checker->inSection_) {
            checker->sectionCall(id);
        } else if (id != SO_BREAK && id != SO_DATA_CELL && id != SO_TEXT_CELL &&
                   id != SO_TEXT_CELL_MORE) {
            checker->verdict_.fail("section routine " + std::to_string(id) +
                                   " called outside a section");
        }
        return checker;
    }

    CallHash &hashFor() { return inSection_ ? sectionHash_ : recordHash_; }

    // Checks the section's next call against the order of the interface: the
    // section type, the start of the fields, one description per field, the
    // end of the fields, the date base. Checked call by call, so a section
    // costs no list of its calls.
    void sectionCall(int id) {
        const int index = sectionCalls_++;
        int expected = SO_FIELD_DESC;
        if (index == 0) {
            expected = SO_SECTION_TYPE;
        } else if (index == 1) {
            expected = SO_START_FIELDS;
        } else if (index == fieldCount_ + 2) {
            expected = SO_END_FIELDS;
        } else if (index == fieldCount_ + 3) {
            expected = SO_DATE_BASE;
        }
        if (id != expected || index >= fieldCount_ + 4) {
            sectionInOrder_ = false;
        }
    }

    static VwWord onBreak(VwWord kind, VwWord position, VwWord user1, VwWord user2) {
        OutputChecker *c = self(user1, user2, SO_BREAK);
        return c == nullptr ? 0 : c->recordBreak(kind, position);
    }

    static VwWord onDataCell(const void *value, VwWord user1, VwWord user2) {
        if (OutputChecker *c = self(user1, user2, SO_DATA_CELL)) {
            c->dataCell(value);
        }
        return 0;
    }

    static VwWord onTextCell(const char *chars, VwWord count, VwWord more, VwWord user1,
                             VwWord user2) {
        if (OutputChecker *c = self(user1, user2, SO_TEXT_CELL)) {
            c->textPiece(true, chars, count, more);
        }
        return 0;
    }

    static VwWord onTextCellMore(const char *chars, VwWord count, VwWord more, VwWord user1,
                                 VwWord user2) {
        if (OutputChecker *c = self(user1, user2, SO_TEXT_CELL_MORE)) {
            c->textPiece(false, chars, count, more);
        }
        return 0;
    }

    static VwWord onStartFields(VwWord user1, VwWord user2) {
        self(user1, user2, SO_START_FIELDS);
        return 0;
    }

    static VwWord onEndFields(VwWord user1, VwWord user2) {
        self(user1, user2, SO_END_FIELDS);
        return 0;
    }

    static VwWord onFieldDesc(const FieldDescRecord *desc, VwWord user1, VwWord user2) {
        if (OutputChecker *c = self(user1, user2, SO_FIELD_DESC)) {
            c->fieldDesc(desc);
        }
        return 0;
    }

    static VwWord onSectionType(VwWord type, VwWord user1, VwWord user2) {
        if (OutputChecker *c = self(user1, user2, SO_SECTION_TYPE); c != nullptr && type != 2) {
            c->verdict_.fail("section type " + std::to_string(type));
        }
        return 0;
    }

    static VwWord onDateBase(VwWord base, VwWord zero, VwWord user1, VwWord user2) {
        OutputChecker *c = self(user1, user2, SO_DATE_BASE);
        if (c != nullptr && (base != SO_DATE_BASE_JULIAN || zero != 0)) {
            c->verdict_.fail("date base " + std::to_string(base) + ", " + std::to_string(zero));
        }
        return 0;
    }

    void fieldDesc(const FieldDescRecord *desc) {
        if (desc == nullptr) {
            verdict_.fail("null field description");
            return;
        }
        FieldDescRecord copy;
        std::memcpy(&copy, desc, sizeof copy);  // the whole record must be readable
        sectionHash_.add(&copy, sizeof copy);
        if (copy.descSize != sizeof(FieldDescRecord)) {
            verdict_.fail("field description size " + std::to_string(copy.descSize));
        }
        if (std::memchr(copy.name, 0, sizeof copy.name) == nullptr) {
            verdict_.fail("field name without its zero byte");
        }
        if (copy.alignment > 2) {
            verdict_.fail("alignment " + std::to_string(copy.alignment));
        }
    }

    // The record's cells must match its fields one for one, in field order:
    // every field sends exactly one cell (a memo whose block is not found
    // sends an empty piece), so the next cell always belongs to `column_`.
    void dataCell(const void *value) {
        if (expectMore_) {
            verdict_.fail("data cell inside a text in pieces");
        }
        if (column_ >= fieldCount_) {
            verdict_.fail("data cell after the record's last field");
            return;
        }
        const uint8_t type = types_[static_cast<size_t>(column_++)];
        if (value == nullptr) {
            recordHash_.add(uint64_t{0xE11});
            if (type == 1 || type == 33) {
                verdict_.fail("empty data cell for a text or memo field");
            }
            return;
        }
        unsigned char bytes[8] = {};
        std::memcpy(bytes, value, type == 2 ? 8 : 4);
        recordHash_.add(bytes, sizeof bytes);
        if (!valueFits(type, bytes)) {
            verdict_.fail("data cell that does not suit its field");
        }
    }

    // True when a present value of these bytes suits a field of `type`.
    static bool valueFits(uint8_t type, const unsigned char *bytes) {
        uint32_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        const auto signedWord = static_cast<int32_t>(word);
        switch (type) {
            case 2:
                return !(bytes[7] == 0x7F && (bytes[6] & 0xF0) == 0xF0);
            case 3:
                return word >= 1 && word <= 65535;
            case 18:
                return signedWord >= -32767 && signedWord <= 32767;
            default:
                return false;
        }
    }

    void textPiece(bool first, const char *chars, VwWord count, VwWord more) {
        if (count < 0 || count > 128) {
            verdict_.fail("text piece of " + std::to_string(count) + " characters");
            return;
        }
        if (more != 0 && more != 1) {
            verdict_.fail("more-flag " + std::to_string(more));
        }
        if (more == 1 && count != 128) {
            verdict_.fail("a piece followed by more holds " + std::to_string(count));
        }
        if (count > 0 && chars == nullptr) {
            verdict_.fail("null characters");
            return;
        }
        char copy[128];
        if (count > 0) {
            std::memcpy(copy, chars, static_cast<size_t>(count));  // readable for its count
            recordHash_.add(copy, static_cast<size_t>(count));
        }
        recordHash_.add(static_cast<uint64_t>(count * 2 + more));
        if (first == expectMore_) {
            verdict_.fail(first ? "first piece where a further one was due"
                                : "further piece without a first");
        }
        expectMore_ = more == 1;
        if (first) {
            if (column_ >= fieldCount_) {
                verdict_.fail("text cell after the record's last field");
                return;
            }
            const uint8_t type = types_[static_cast<size_t>(column_++)];
            if (type != 1 && type != 33) {
                verdict_.fail("text cell for a field that is neither text nor memo");
            }
        }
    }

    VwWord recordBreak(VwWord kind, VwWord position) {
        if (expectMore_) {
            verdict_.fail("break inside a text in pieces");
            expectMore_ = false;
        }
        if (kind == SO_BREAK_END_OF_DATA) {
            if (position != 0) {
                verdict_.fail("end-of-data break with position " + std::to_string(position));
            }
            endOfData_ = true;
            ++endsInCall_;
            return 0;
        }
        if (kind != SO_BREAK_END_OF_RECORD) {
            verdict_.fail("break of kind " + std::to_string(kind));
            return 0;
        }
        if (column_ != fieldCount_) {
            verdict_.fail("record ended with " + std::to_string(column_) + " cells for " +
                          std::to_string(fieldCount_) + " fields");
        }
        column_ = 0;
        // A 32-bit value, zero-extended where the word is wider.
        const auto unsignedPosition = static_cast<uint64_t>(static_cast<uintptr_t>(position));
        if (unsignedPosition > UINT32_MAX || (position & 0xFFFF) >= proc_->blockCount) {
            verdict_.fail("break position " + std::to_string(position) + " names no block");
        }
        rememberRecord(static_cast<uint32_t>(position));
        lastPosition_ = static_cast<uint32_t>(position);
        if (breaksInCall_ == 0) {
            firstPositionInCall_ = lastPosition_;
        }
        ++breaksInCall_;
        ++records_;
        return answer();
    }

    void rememberRecord(uint32_t position) {
        const uint64_t hash = recordHash_.value();
        recordHash_.reset();
        if (!identity_) {
            return;
        }
        if (const uint64_t *earlier = seen_.find(position)) {
            if (*earlier != hash) {
                verdict_.fail("record at position " + std::to_string(position) +
                              " sent differently when read again");
            }
        } else {
            seen_.remember(position, hash);
        }
    }

    VwWord answer() {
        const bool stop = (stopPeriod_ > 0 && records_ % stopPeriod_ == 0) || overBudget();
        lastAnswerStopped_ = stop;
        if (stop) {
            return 1 + (records_ & 0x30000);  // low 16 bits nonzero, high bits sometimes
        }
        return highBitsAnswers_ ? static_cast<VwWord>(0x10000) : 0;
    }

    Verdict &verdict_;
    RfxProc *proc_;
    int fieldCount_ = 0;
    std::array<uint8_t, RFX_MAX_FIELDS> types_{};
    int column_ = 0;  // the field the next cell belongs to
    bool expectMore_ = false;
    bool inSection_ = false;
    int sectionCalls_ = 0;
    bool sectionInOrder_ = true;
    CallHash sectionHash_;
    CallHash recordHash_;
    uint64_t firstSectionHash_ = 0;
    int sections_ = 0;
    int stopPeriod_ = 0;
    bool highBitsAnswers_ = false;
    bool identity_ = true;
    RecordMemory &seen_;
    long long calls_ = 0;
    int breaksInCall_ = 0;
    int endsInCall_ = 0;
    bool lastAnswerStopped_ = false;
    bool endOfData_ = false;
    long long records_ = 0;
    uint32_t lastPosition_ = 0;
    uint32_t firstPositionInCall_ = 0;
};

// The entry table as the driver uses it, checked when it is filled: entries
// 15 and 16 null, every other one set, nothing written past the room given.
struct DriverTable {
    VwStreamOpenFn open;
    VwStreamSectionFn section;
    VwStreamReadFn read;
    VwStreamTellFn tell;
    VwStreamSeekFn seek;
    VwGetInfoFn getInfo;
    VwGetDataFn getData;
    VwSetDataFn setData;
    VwLocalUpFn localUp;
    VwLocalDownFn localDown;
    VwAllocProcFn allocProc;
    VwFreeProcFn freeProc;
    VwSetUserFn setUser;
    VwSetSoRtnFn setSoRtn;
    VwStreamCloseFn close;
    VwStreamReadRecordFn readRecord;
};

// Stands in the host's table before VwGetRtns, so an entry left unwritten
// shows.
inline void marker_routine() {}

// Fills `table` through VwGetRtns on a table with room for VW_RTN_ENTRIES and
// one more; returns false, with the rule in `verdict`, when an entry is wrong
// or the entry past the room was written.
inline bool fill_table(DriverTable &table, Verdict &verdict) {
    std::array<VwRoutine, VW_RTN_ENTRIES + 1> rtns;
    rtns.fill(&marker_routine);
    VwGetRtns(rtns.data(), VW_RTN_ENTRIES);
    for (int i = 0; i < VW_RTN_ENTRIES; ++i) {
        const bool mustBeNull = i == 15 || i == 16;
        if ((rtns[static_cast<size_t>(i)] == nullptr) != mustBeNull ||
            rtns[static_cast<size_t>(i)] == &marker_routine) {
            verdict.fail("entry table entry " + std::to_string(i));
        }
    }
    if (rtns[VW_RTN_ENTRIES] != &marker_routine) {
        verdict.fail("VwGetRtns wrote past the room it was given");
    }
    const auto at = [&](int index) { return rtns[static_cast<size_t>(index)]; };
    table.open = reinterpret_cast<VwStreamOpenFn>(at(VW_RTN_STREAM_OPEN));
    table.section = reinterpret_cast<VwStreamSectionFn>(at(VW_RTN_STREAM_SECTION));
    table.read = reinterpret_cast<VwStreamReadFn>(at(VW_RTN_STREAM_READ));
    table.tell = reinterpret_cast<VwStreamTellFn>(at(VW_RTN_STREAM_TELL));
    table.seek = reinterpret_cast<VwStreamSeekFn>(at(VW_RTN_STREAM_SEEK));
    table.getInfo = reinterpret_cast<VwGetInfoFn>(at(VW_RTN_GET_INFO));
    table.getData = reinterpret_cast<VwGetDataFn>(at(VW_RTN_GET_DATA));
    table.setData = reinterpret_cast<VwSetDataFn>(at(VW_RTN_SET_DATA));
    table.localUp = reinterpret_cast<VwLocalUpFn>(at(VW_RTN_LOCAL_UP));
    table.localDown = reinterpret_cast<VwLocalDownFn>(at(VW_RTN_LOCAL_DOWN));
    table.allocProc = reinterpret_cast<VwAllocProcFn>(at(VW_RTN_ALLOC_PROC));
    table.freeProc = reinterpret_cast<VwFreeProcFn>(at(VW_RTN_FREE_PROC));
    table.setUser = reinterpret_cast<VwSetUserFn>(at(VW_RTN_SET_USER));
    table.setSoRtn = reinterpret_cast<VwSetSoRtnFn>(at(VW_RTN_SET_SO_RTN));
    table.close = reinterpret_cast<VwStreamCloseFn>(at(VW_RTN_STREAM_CLOSE));
    table.readRecord = reinterpret_cast<VwStreamReadRecordFn>(at(VW_RTN_STREAM_READ_RECORD));
    return verdict.ok();
}

// The most VwStreamRead calls a document can need: every record of the
// largest table read once per restore, and a few calls that only end.
constexpr long long kMaxRestores = 4;
constexpr long long kMaxReadCalls = (kMaxRestores + 2) * RFX_MAX_DATA_BLOCKS * 32767LL + 64;

// One document from open to close, steered by the choices.
class DocumentRun {
  public:
    DocumentRun(const SplitInput &input, bool failingHost, Verdict &verdict)
        : verdict_(verdict),
          choices_(input.choices(), kChoiceBytes),
          file_(input.file, input.fileSize,
                failingHost ? FailSchedule(input.schedule(), kScheduleBytes) : FailSchedule()),
          failing_(failingHost && file_.schedule().anyFailure()) {}

    void run() {
        if (!fill_table(t_, verdict_)) {
            return;
        }
        proc_ = t_.allocProc();
        if (proc_ == nullptr) {
            return;  // memory exhausted: nothing to drive
        }
        t_.localUp(file_.handle(), &reader_, proc_);
        if (reader_ != nullptr) {
            OutputChecker checker(verdict_, proc_);
            checker_ = &checker;
            checker.bind(t_.setSoRtn, t_.setUser);
            checker.setRepeatable(!failing_);
            drive();
            checker_ = nullptr;
            t_.close(reader_, proc_);
            VwBlockHandle back = nullptr;
            t_.localDown(reader_, &back, proc_);
            if (back != file_.handle()) {
                verdict_.fail("VwLocalDown gave back another block handle");
            }
        }
        t_.freeProc(proc_);
    }

  private:
    void drive() {
        const uint8_t flags = choices_.byte();
        const int period = static_cast<int>(choices_.below(16));
        for (auto &action : actions_) {
            action = choices_.byte();
        }
        if (!open()) {
            return;
        }
        checker_->answerBreaks(period, (flags & 8) != 0);
        if ((flags & 1) == 0) {
            section();
        }
        allowMadeUpRestores_ = (flags & 4) != 0;
        readToEnd();
        finalRead();
        if ((flags & 16) != 0) {
            lookUpBlock(actions_[0] | (actions_[1] << 8), actions_[2]);
        }
        if ((flags & 32) != 0) {
            runUnbound();
        }
    }

    bool open() {
        struct {
            StreamOpenInfo info;
            char spare[32];
        } openInfo{};
        if (t_.open(reader_, 0, 0, &openInfo.info, proc_) != 0) {
            verdict_.fail("VwStreamOpen did not return 0");
        }
        if (openInfo.info.fileFormat != VW_RFX_FORMAT_CODE || openInfo.info.count != 1 ||
            std::strcmp(openInfo.info.formatName, "Reflex 2.0 Database") != 0) {
            verdict_.fail("open info not filled in");
        }
        checkTables();
        RfxSaveData save;
        t_.getData(&save, proc_);
        const RfxSaveData zero{};
        if (std::memcmp(&save, &zero, sizeof save) != 0) {
            verdict_.fail("save data after the open is not zero");
        }
        checker_->documentOpened();
        return verdict_.ok();
    }

    // The tables the open filled stay within the data model.
    void checkTables() {
        const int16_t blocks = proc_->blockCount;
        if (blocks < 0 || blocks > RFX_MAX_DATA_BLOCKS) {
            verdict_.fail("block count " + std::to_string(blocks));
            return;
        }
        const RfxBlockEntry &after = proc_->blocks[blocks];
        if (after.start != 0 || after.recordCount != 0 || after.sizeKb != 0) {
            verdict_.fail("the entry after the last data block is not zero");
        }
        for (int i = 0; i < blocks; ++i) {
            if (proc_->blocks[i].recordCount < 1) {
                verdict_.fail("data block " + std::to_string(i) + " entered without records");
            }
        }
    }

    void section() {
        const uint32_t before = VwCharTell(reader_);
        checker_->sectionBegin();
        if (t_.section(reader_, proc_) != 0) {
            verdict_.fail("VwStreamSection did not return 0");
        }
        checker_->sectionEnd();
        if (VwCharTell(reader_) != before) {
            verdict_.fail("section start moved the reader");
        }
    }

    void readToEnd() {
        long long calls = 0;
        while (!checker_->sawEndOfData()) {
            if (++calls > kMaxReadCalls) {
                verdict_.fail("no end-of-data break after " + std::to_string(calls) + " reads");
                return;
            }
            readOnce();
            checkGoneOnFromSkim();
            if (!verdict_.ok()) {
                return;
            }
            if (checker_->sawEndOfData()) {
                return;
            }
            if (checker_->overBudget()) {
                skim();
            } else {
                act();
            }
        }
    }

    // Past the work budget the host stops at every record and skims each
    // block: from the record it stopped at, a direct read of the record
    // kSkimTail records before the block's end, after which the reading goes
    // on from the record that follows it. Every block is still entered and
    // its last records read, every call checked, and the document still ends
    // with its end-of-data break; what is skipped is the middle of a long
    // block, whose records past the end of the file all read alike.
    void skim() {
        const uint32_t last = checker_->lastPosition();
        const uint16_t block = static_cast<uint16_t>(last);
        if (block >= proc_->blockCount) {
            return;
        }
        const uint32_t before = last >> 16;  // records before the one just read
        const int16_t count = proc_->blocks[block].recordCount;
        const int32_t target = count - 1 - kSkimTail;  // records before the one to read
        if (target <= static_cast<int32_t>(before)) {
            return;
        }
        const uint32_t position = block | (static_cast<uint32_t>(target) << 16);
        readRecord(position);
        if (checker_->breaksInCall() != 1 || checker_->lastPosition() != position) {
            verdict_.fail("a direct read of a record the block holds did not read it");
        }
        goOnAt_ = position + (1u << 16);
    }

    // A read after a direct record read goes on with the record after it.
    void checkGoneOnFromSkim() {
        if (!goOnAt_) {
            return;
        }
        if (checker_->breaksInCall() == 0 || checker_->firstPositionInCall() != *goOnAt_) {
            verdict_.fail("a read after a direct record read did not go on after that record");
        }
        goOnAt_.reset();
    }

    void readOnce() {
        checker_->readBegin();
        if (t_.read(reader_, proc_) != 0) {
            verdict_.fail("VwStreamRead did not return 0");
        }
        if (checker_->endsInCall() > 1) {
            verdict_.fail("more than one end-of-data break in one read");
        }
        if (checker_->endsInCall() == 0 && !checker_->lastAnswerStopped()) {
            verdict_.fail("VwStreamRead returned without a stop or the end of data");
        }
        if (checker_->endsInCall() == 1 && checker_->breaksInCall() > 0 &&
            checker_->lastAnswerStopped()) {
            verdict_.fail("VwStreamRead read on after the host said stop");
        }
    }

    // What the host does at a stop, from the choices; after the choices, the
    // actions repeat for a while and then the host just reads on.
    void act() {
        if (stops_ >= kActedStops) {
            return;
        }
        const uint8_t action = actions_[static_cast<size_t>(stops_++) % actions_.size()];
        switch (action & 7) {
            case 1:
                save();
                break;
            case 2:
                restore(false, action);
                break;
            case 3:
                readRecord(saved_ ? saved_->cursor : checker_->lastPosition());
                break;
            case 4:
                readRecord(madeUpPosition(action));
                break;
            case 5:
                section();
                break;
            case 6:
                restore(allowMadeUpRestores_, action);
                break;
            case 7:
                queryInfo(action >> 3);
                break;
            default:
                break;
        }
    }

    void save() {
        if (t_.tell(reader_, proc_) != 0) {
            verdict_.fail("VwStreamTell did not return 0");
        }
        RfxSaveData data;
        t_.getData(&data, proc_);
        saved_ = data;
        if (data.streamPosition != VwCharTell(reader_)) {
            verdict_.fail("saved stream position is not the reader's");
        }
    }

    void restore(bool madeUp, uint8_t action) {
        if (!saved_ || restores_ >= kMaxRestores) {
            return;
        }
        ++restores_;
        RfxSaveData data = *saved_;
        if (madeUp) {
            // A host that kept the position badly: bytes of the input mixed in.
            auto *bytes = reinterpret_cast<unsigned char *>(&data);
            for (size_t i = 0; i < sizeof data; ++i) {
                bytes[i] = static_cast<unsigned char>(bytes[i] ^ (action * (i + 1)));
            }
            checker_->setRepeatable(false);
        }
        t_.setData(&data, proc_);
        RfxSaveData back;
        t_.getData(&back, proc_);
        if (std::memcmp(&back, &data, sizeof data) != 0) {
            verdict_.fail("VwGetData after VwSetData gave other bytes");
        }
        const VwWord sought = t_.seek(reader_, proc_);
        if (sought != 0 && sought != -1) {
            verdict_.fail("VwStreamSeek returned " + std::to_string(sought));
        }
        if (sought == 0 && VwCharTell(reader_) != data.streamPosition) {
            verdict_.fail("VwStreamSeek did not restore the reader position");
        }
    }

    uint32_t madeUpPosition(uint8_t action) {
        const uint32_t block = (action >> 3) & 3;
        const uint32_t before = (action >> 5) * 0x1111u;
        return block | (before << 16);
    }

    void readRecord(uint32_t position) {
        checker_->readBegin();
        t_.readRecord(reader_, static_cast<VwWord>(position), proc_);
        if (checker_->endsInCall() != 0 || checker_->breaksInCall() > 1) {
            verdict_.fail("a direct record read sent other breaks than one end of record");
        }
    }

    void queryInfo(int id) {
        alignas(8) unsigned char buffer[32];
        std::memset(buffer, 0xA5, sizeof buffer);
        const VwWord known = t_.getInfo(buffer, id, proc_);
        if (known != ((id >= 1 && id <= 12) ? 1 : 0)) {
            verdict_.fail("VwGetInfo(" + std::to_string(id) + ") returned " +
                          std::to_string(known));
        }
    }

    // After the end of data, a further read sends only the end-of-data break.
    void finalRead() {
        if (!verdict_.ok()) {
            return;
        }
        checker_->readBegin();
        const long long before = checker_->records();
        t_.read(reader_, proc_);
        if (checker_->endsInCall() != 1 || checker_->records() != before) {
            verdict_.fail("a read after the end of data sent more than the end-of-data break");
        }
    }

    // The exported block lookup on the opened document, from a scan start the
    // host chose: its result is 0 or -1, and a found block leaves the reader
    // just past the block's header.
    void lookUpBlock(int blockId, uint8_t scanPage) {
        proc_->scanStart = static_cast<uint32_t>(scanPage) * 512;
        const int found = find_block(blockId, proc_);
        if (found != 0 && found != -1) {
            verdict_.fail("find_block returned " + std::to_string(found));
        }
        if (found == 0 && VwCharTell(reader_) != proc_->blockStart + 4) {
            verdict_.fail("find_block left the reader elsewhere than past the header");
        }
    }

    // A host that binds nothing: every routine reaches SODummy, whatever its
    // signature, and the document still answers.
    void runUnbound() {
        for (int id = SO_ROUTINE_FIRST; id <= SO_ROUTINE_LAST; ++id) {
            t_.setSoRtn(id, nullptr, proc_);
        }
        const uint32_t before = VwCharTell(reader_);
        const long long records = checker_->records();
        if (t_.section(reader_, proc_) != 0 || VwCharTell(reader_) != before) {
            verdict_.fail("section start without bound routines");
        }
        t_.readRecord(reader_, 0, proc_);
        t_.read(reader_, proc_);
        if (checker_->records() != records) {
            verdict_.fail("an unbound routine reached the host");
        }
    }

    static constexpr int kActedStops = 64;
    static constexpr int32_t kSkimTail = 3;

    Verdict &verdict_;
    Choices choices_;
    FuzzFile file_;
    bool failing_;
    DriverTable t_{};
    RfxProc *proc_ = nullptr;
    VwCharHandle *reader_ = nullptr;
    OutputChecker *checker_ = nullptr;
    std::array<uint8_t, 6> actions_{};
    int stops_ = 0;
    long long restores_ = 0;
    bool allowMadeUpRestores_ = false;
    std::optional<RfxSaveData> saved_;
    std::optional<uint32_t> goOnAt_;  // the position the next read starts at, after a skim
};

// Runs one input through a whole document; `failingHost` applies the input's
// failure schedule to the host's read, seek and tell. Returns the first
// broken rule, or an empty string.
inline std::string run_document(const uint8_t *data, size_t size, bool failingHost) {
    Verdict verdict;
    const SplitInput input = split_input(data, size);
    DocumentRun(input, failingHost, verdict).run();
    return verdict.message();
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_DOCUMENT_DRIVER_H
