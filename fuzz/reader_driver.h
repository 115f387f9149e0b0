// The reader and block-adapter driver of the fuzz targets and of the
// regression tests: runs a small program from the input against the buffered
// reader (seeks with every whence, get-byte steps, fget_short, tells) and the
// block adapter (VwBlockRead, VwBlockSeek, VwBlockTell, VwBlockOpen and
// VwCharBlockOpen on names from the input), comparing what the reader gives
// with the file itself while the host does not fail.
//
// Input layout: byte 0 is the program length P, bytes 1 to P the program,
// the rest the file. The program's first 8 bytes are the host's failure
// schedule (fuzz_host.h); the bytes after them are operations and their
// arguments.
#ifndef RFXFUZZ_READER_DRIVER_H
#define RFXFUZZ_READER_DRIVER_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_host.h"
#include "vs_rfx.h"

namespace rfxfuzz {

// A get-byte step on a reader: the library's own in the fuzz build; the
// ordinary test suite, which sees only the exported routines, passes the test
// host's step built on vxfilbuf.
using GetByteFn = int (*)(VwCharHandle *reader);

// The last component of a name as a second-file open looks for it: what
// follows the last backslash, slash or colon that stands after the first
// character; the whole name when there is none.
inline std::string last_component(const std::string &name) {
    for (size_t i = name.size(); i-- > 1;) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
            return name.substr(i + 1);
        }
    }
    return name;
}

// Splits a reader input into the program and the file.
inline void split_reader_input(const uint8_t *data, size_t size, std::vector<uint8_t> &program,
                               std::vector<uint8_t> &file) {
    const size_t length = size == 0 ? 0 : std::min<size_t>(data[0], size - 1);
    program.assign(data + (size == 0 ? 0 : 1), data + (size == 0 ? 0 : 1) + length);
    file.assign(data + (size == 0 ? 0 : 1) + length, data + size);
}

// Builds a reader input from a program and a file (for the seeds).
inline std::vector<uint8_t> reader_input(const std::vector<uint8_t> &program,
                                         const std::vector<uint8_t> &file) {
    std::vector<uint8_t> input;
    input.push_back(static_cast<uint8_t>(std::min<size_t>(program.size(), 255)));
    input.insert(input.end(), program.begin(), program.begin() + input[0]);
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

class ReaderRun {
  public:
    ReaderRun(const uint8_t *data, size_t size, GetByteFn getByte, Verdict &verdict)
        : verdict_(verdict), getByte_(getByte) {
        split_reader_input(data, size, programBytes_, file_);
        const size_t scheduleBytes = std::min(programBytes_.size(), kScheduleBytes);
        const std::vector<uint8_t> schedule(programBytes_.begin(),
                                            programBytes_.begin() + scheduleBytes);
        program_ =
            Choices(programBytes_.data() + scheduleBytes, programBytes_.size() - scheduleBytes);
        main_ = std::make_unique<FuzzFile>(file_, FailSchedule(schedule));
        exact_ = !main_->schedule().anyFailure();
        main_->setOpen(&ReaderRun::openRoutine);
    }

    void run() {
        active() = this;
        reader_ = VwBlockToChar(main_->handle());
        proc_ = VwAllocProc();
        if (reader_ != nullptr && proc_ != nullptr) {
            proc_->charHandle = reader_;
            while (!program_.usedUp() && verdict_.ok()) {
                step();
            }
        }
        VwFreeProc(proc_);
        if (reader_ != nullptr && VwCharToBlock(reader_) != main_->handle()) {
            verdict_.fail("VwCharToBlock gave back another block handle");
        }
        for (const auto &opened : opened_) {
            if (opened->closeCount() != 1) {
                verdict_.fail("an opened file was closed " + std::to_string(opened->closeCount()) +
                              " times");
            }
        }
        active() = nullptr;
    }

  private:
    static ReaderRun *&active() {
        static ReaderRun *current = nullptr;
        return current;
    }

    void step() {
        switch (program_.below(8)) {
            case 0:
                seek();
                break;
            case 1:
                getBytes(program_.byte());
                break;
            case 2:
                getShort();
                break;
            case 3:
                checkTell();
                break;
            case 4:
                blockOpen();
                break;
            case 5:
                charBlockOpen();
                break;
            case 6:
                blockCalls(main_->handle(), program_.byte());
                break;
            default:
                secondReader();
                break;
        }
    }

    // Every whence: the low 16 bits count, taken signed; garbage above them
    // must not matter.
    void seek() {
        const auto whence16 = static_cast<int16_t>(static_cast<int8_t>(program_.byte()) % 4);
        const VwWord whenceWord = static_cast<VwWord>(static_cast<uint16_t>(whence16)) |
                                  (static_cast<VwWord>(program_.byte()) << 16);
        int32_t offset = 0;
        switch (program_.below(4)) {
            case 0:
                offset = static_cast<int8_t>(program_.byte());
                break;
            case 1:
                offset = static_cast<int16_t>(program_.u16());
                break;
            case 2:
                offset = static_cast<int32_t>(program_.u16()) * 16;
                break;
            default:
                offset = static_cast<int32_t>(program_.u32());
                break;
        }
        const VwWord result = VwCharSeek(reader_, offset, whenceWord);
        if (result != 0 && result != -1) {
            verdict_.fail("VwCharSeek returned " + std::to_string(result));
        }
        if (!exact_) {
            return;
        }
        int64_t target = 0;
        if (whence16 == 1) {
            target = static_cast<uint32_t>(position_ + static_cast<uint32_t>(offset));
        } else if (whence16 == 2) {
            target = static_cast<int64_t>(file_.size()) + offset;
            if (target < 0) {
                // The host refuses; the reader stays where it was.
                if (result != -1) {
                    verdict_.fail("a seek before the start of the file did not fail");
                }
                checkTell();
                return;
            }
        } else {
            target = static_cast<uint32_t>(offset);
        }
        if (result != 0) {
            verdict_.fail("a seek the host allows failed");
        }
        position_ = static_cast<uint32_t>(target);
        tellKnown_ = true;
        pastEnd_ = 0;
        checkTell();
    }

    void getBytes(int count) {
        for (int i = 0; i < count; ++i) {
            const int got = getByte_(reader_);
            if (got < -1 || got > 255) {
                verdict_.fail("get-byte step gave " + std::to_string(got));
                return;
            }
            expectByte(got);
        }
    }

    // Compares one byte read with the file at the model's position.
    void expectByte(int got) {
        if (!exact_ || !tellKnown_) {
            return;
        }
        const int want = byteAt(position_);
        if (got != want) {
            verdict_.fail("byte at " + std::to_string(position_) + " read as " +
                          std::to_string(got) + ", the file holds " + std::to_string(want));
            return;
        }
        if (want == -1 && ++pastEnd_ > 30000) {
            tellKnown_ = false;  // the count-down floor stops the position
            return;
        }
        ++position_;
    }

    // The byte the reader must give at `at`: once it has met the end of the
    // file it stays there (every refill asks at the same offset) until a seek,
    // so every further step gives -1, whatever the position it reports.
    int byteAt(uint32_t at) const { return pastEnd_ == 0 && at < file_.size() ? file_[at] : -1; }

    void getShort() {
        const uint32_t at = position_;
        const uint16_t value = fget_short(proc_);
        if (!exact_ || !tellKnown_) {
            return;
        }
        const int first = byteAt(at);
        const int second = first == -1 ? -1 : byteAt(at + 1);
        const auto want = static_cast<uint16_t>(static_cast<uint16_t>(first) + second * 256);
        if (value != want) {
            verdict_.fail("fget_short at " + std::to_string(at) + " gave " + std::to_string(value) +
                          ", expected " + std::to_string(want));
        }
        position_ += 2;
        pastEnd_ += (first == -1) + (second == -1);
        if (pastEnd_ > 30000) {
            tellKnown_ = false;
        }
    }

    void checkTell() {
        if (exact_ && tellKnown_ && VwCharTell(reader_) != position_) {
            verdict_.fail("VwCharTell " + std::to_string(VwCharTell(reader_)) + ", expected " +
                          std::to_string(position_));
        }
    }

    // A name from the program: a length, that many bytes (NUL bytes end the
    // name early, as a C string would), then a repeat count so that names
    // longer than the last-component field occur.
    std::string name() {
        std::string part;
        const int length = program_.below(24);
        for (int i = 0; i < length; ++i) {
            const char c = static_cast<char>(program_.byte());
            part.push_back(c == 0 ? '/' : c);
        }
        const int repeats = 1 + static_cast<int>(program_.below(40));
        std::string whole;
        for (int i = 0; i < repeats && whole.size() < 600; ++i) {
            whole += part;
        }
        return whole;
    }

    struct OpenExpectation {
        std::string name;
        bool byNameSucceeds = false;
        bool besideSucceeds = false;
        VwBlockHandle base = nullptr;
        int calls = 0;
        bool besideAsked = false;
    };

    static VwWord openRoutine(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord,
                              VwWord one) {
        ReaderRun *run = active();
        return run == nullptr ? 1 : run->open(out, requestType, nameOrRecord, one);
    }

    VwWord open(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord, VwWord one) {
        OpenExpectation &e = expectation_;
        ++e.calls;
        if (one != 1) {
            verdict_.fail("open's last argument is " + std::to_string(one));
        }
        bool succeed = false;
        if (requestType == VW_OPEN_BY_NAME) {
            if (e.calls != 1 ||
                std::strcmp(static_cast<const char *>(nameOrRecord), e.name.c_str()) != 0) {
                verdict_.fail("open by name did not come first with the name given");
            }
            succeed = e.byNameSucceeds;
        } else if (requestType == VW_OPEN_BESIDE) {
            e.besideAsked = true;
            checkBesideRecord(*static_cast<const VwBlockOpenRecord *>(nameOrRecord));
            succeed = e.besideSucceeds;
        } else {
            verdict_.fail("open request type " + std::to_string(requestType));
        }
        if (!succeed) {
            return 1;
        }
        opened_.push_back(std::make_unique<FuzzFile>(file_, FailSchedule()));
        *out = opened_.back()->handle();
        return 0;
    }

    void checkBesideRecord(const VwBlockOpenRecord &record) {
        const OpenExpectation &e = expectation_;
        if (record.baseHandle != e.base) {
            verdict_.fail("open beside names another base handle");
        }
        const void *end = std::memchr(record.baseName, 0, sizeof record.baseName);
        if (end == nullptr) {
            verdict_.fail("base name without its NUL");
            return;
        }
        const std::string component = last_component(e.name);
        if (component.size() > 255 || record.baseName != component) {
            verdict_.fail("open beside with \"" + std::string(record.baseName) +
                          "\" for the name \"" + e.name + "\"");
        }
    }

    // Sets up the host's answers for one open and says what must come back.
    bool expectOpen(const std::string &name, VwBlockHandle base) {
        const uint8_t answers = program_.byte();
        expectation_ = OpenExpectation{};
        expectation_.name = name;
        expectation_.byNameSucceeds = (answers & 1) != 0;
        expectation_.besideSucceeds = (answers & 2) != 0;
        expectation_.base = base;
        if (name.empty()) {
            return false;
        }
        return expectation_.byNameSucceeds ||
               (expectation_.besideSucceeds && last_component(name).size() <= 255);
    }

    void checkOpenCalls() {
        const OpenExpectation &e = expectation_;
        const bool retry =
            !e.name.empty() && !e.byNameSucceeds && last_component(e.name).size() <= 255;
        const int calls = e.name.empty() ? 0 : (e.byNameSucceeds ? 1 : (retry ? 2 : 1));
        if (e.calls != calls || e.besideAsked != retry) {
            verdict_.fail("open of \"" + e.name + "\" made " + std::to_string(e.calls) +
                          " requests, expected " + std::to_string(calls));
        }
    }

    // Opens a name from the program with `open` (which gives the new handle
    // or reader, or `failed`), checks the requests and the outcome, and on
    // success uses the file and closes it with `useAndClose` (which returns
    // the close's result).
    template <typename Handle, typename Open, typename UseAndClose>
    void openAndUse(const char *what, Handle failed, Open open, UseAndClose useAndClose) {
        const std::string n = name();
        const bool opens = expectOpen(n, main_->handle());
        const Handle opened = open(n.c_str(), program_.byte());
        checkOpenCalls();
        if ((opened != failed) != opens) {
            verdict_.fail(std::string(what) + " of \"" + n + "\" gave the wrong outcome");
        } else if (opens && useAndClose(opened, program_.byte()) != 0) {
            verdict_.fail(std::string(what) + ": closing did not return 0");
        }
    }

    void blockOpen() {
        openAndUse(
            "VwBlockOpen", VW_BLOCK_OPEN_FAILED,
            [this](const char *n, uint8_t mode) { return VwBlockOpen(main_->handle(), n, mode); },
            [this](VwBlockHandle handle, uint8_t use) {
                blockCalls(handle, use);
                return VwBlockClose(handle);
            });
    }

    void charBlockOpen() {
        openAndUse(
            "VwCharBlockOpen", VW_CHAR_OPEN_FAILED,
            [this](const char *n, uint8_t mode) { return VwCharBlockOpen(reader_, n, mode); },
            [this](VwCharHandle *reader, uint8_t use) {
                readFromStart(reader, use);
                return VwCharBlockClose(reader);
            });
    }

    // A new reader starts at offset 0 of a file that does not fail.
    void readFromStart(VwCharHandle *reader, int count) {
        for (int i = 0; i < count; ++i) {
            const int got = getByte_(reader);
            const int want =
                static_cast<size_t>(i) < file_.size() ? file_[static_cast<size_t>(i)] : -1;
            if (got != want) {
                verdict_.fail("a second reader read byte " + std::to_string(i) + " as " +
                              std::to_string(got));
                return;
            }
        }
    }

    void secondReader() {
        VwCharHandle *reader = VwBlockToChar(main_->handle());
        if (reader == nullptr) {
            return;
        }
        const int count = program_.byte();
        for (int i = 0; i < count; ++i) {
            getByte_(reader);
        }
        if (VwCharToBlock(reader) != main_->handle()) {
            verdict_.fail("VwCharToBlock gave back another block handle");
        }
    }

    // The thin block routines: results 0 or -1, counts within what was asked.
    void blockCalls(VwBlockHandle handle, uint8_t what) {
        unsigned char buffer[512];
        uint16_t count = 0xBEEF;
        const VwWord size = (what * 2) % 512;
        const VwWord read = VwBlockRead(handle, buffer, size, &count);
        if ((read != 0 && read != -1) || (read == 0 && count > size)) {
            verdict_.fail("VwBlockRead gave " + std::to_string(read) + " with count " +
                          std::to_string(count));
        }
        const VwWord sought = VwBlockSeek(handle, static_cast<int8_t>(what), what % 3);
        const VwWord told = VwBlockTell(handle);
        if ((sought != 0 && sought != -1) || told < -1) {
            verdict_.fail("VwBlockSeek or VwBlockTell gave " + std::to_string(sought) + ", " +
                          std::to_string(told));
        }
    }

    Verdict &verdict_;
    GetByteFn getByte_;
    std::vector<uint8_t> programBytes_;
    std::vector<uint8_t> file_;
    Choices program_;
    std::unique_ptr<FuzzFile> main_;
    bool exact_ = true;
    VwCharHandle *reader_ = nullptr;
    RfxProc *proc_ = nullptr;
    uint32_t position_ = 0;  // the model of the reader's position
    bool tellKnown_ = true;
    long pastEnd_ = 0;
    OpenExpectation expectation_;
    std::vector<std::unique_ptr<FuzzFile>> opened_;
};

// Runs one reader input; returns the first broken rule, or an empty string.
inline std::string run_reader(const uint8_t *data, size_t size, GetByteFn getByte) {
    Verdict verdict;
    ReaderRun(data, size, getByte, verdict).run();
    return verdict.message();
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_READER_DRIVER_H
