// The lean host of the fuzz targets: how an input is split into a file and
// the choices that steer the run, and an in-memory block handle whose read,
// seek and tell can fail on a schedule taken from the input.
//
// Header-only, so the ordinary test suite can run the same drivers over the
// regression files without linking anything of the fuzz build.
#ifndef RFXFUZZ_FUZZ_HOST_H
#define RFXFUZZ_FUZZ_HOST_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "memory_seek.h"
#include "vs_rfx.h"

namespace rfxfuzz {

// Every input ends in a trailer: kChoiceBytes bytes of choices for the
// driver, then kScheduleBytes bytes of the host's failure schedule. The bytes
// before the trailer are the file. An input shorter than the trailer is all
// trailer (an empty file), padded with zeros.
constexpr size_t kChoiceBytes = 8;
constexpr size_t kScheduleBytes = 8;
constexpr size_t kTrailerBytes = kChoiceBytes + kScheduleBytes;

// A stream of choice bytes, read in place from bytes that outlive it; once
// used up it yields zeros, which every driver reads as "go on plainly to the
// end".
class Choices {
  public:
    Choices() = default;
    Choices(const uint8_t *bytes, size_t size) : bytes_(bytes), size_(size) {}

    uint8_t byte() { return next_ < size_ ? bytes_[next_++] : 0; }
    // A value from 0 to `bound` - 1 (bound > 0).
    uint32_t below(uint32_t bound) { return byte() % bound; }
    uint16_t u16() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t u32() {
        const uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    bool usedUp() const { return next_ >= size_; }

  private:
    const uint8_t *bytes_ = nullptr;
    size_t size_ = 0;
    size_t next_ = 0;
};

// An input taken apart: the file, left in place in the input, and a copy of
// the trailer (the driver's choices, then the schedule). Taking an input apart
// allocates nothing, so a fuzz run pays no allocation per input for it.
struct SplitInput {
    const uint8_t *file = nullptr;
    size_t fileSize = 0;
    std::array<uint8_t, kTrailerBytes> trailer{};

    const uint8_t *choices() const { return trailer.data(); }
    const uint8_t *schedule() const { return trailer.data() + kChoiceBytes; }
};

// Splits `data` into file and trailer (see kTrailerBytes); the file part
// points into `data`, which must outlive the result.
inline SplitInput split_input(const uint8_t *data, size_t size) {
    SplitInput split;
    split.fileSize = size > kTrailerBytes ? size - kTrailerBytes : 0;
    split.file = data;
    std::copy(data + split.fileSize, data + size, split.trailer.begin());
    return split;
}

// Appends a trailer to a database file: the form in which seeds are kept.
inline std::vector<uint8_t> with_trailer(std::vector<uint8_t> file,
                                         const std::vector<uint8_t> &choices,
                                         const std::vector<uint8_t> &schedule) {
    std::vector<uint8_t> trailer(kTrailerBytes, 0);
    std::copy_n(choices.begin(), std::min(choices.size(), kChoiceBytes), trailer.begin());
    std::copy_n(schedule.begin(), std::min(schedule.size(), kScheduleBytes),
                trailer.begin() + kChoiceBytes);
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// When the host's read, seek and tell fail. Byte 0 says which routines may
// fail (bit 0 read, bit 1 seek, bit 2 tell), whether a failed read still
// stores a count (bit 3), whether successful reads deliver short (bit 4) and
// whether every call fails from some call on (bit 5). Bytes 1 to 7 are a
// 56-bit pattern: host call number k fails when bit k mod 56 is set. With
// bit 5, byte 1 times 4 is the call from which everything fails. All zero:
// the host never fails.
class FailSchedule {
  public:
    enum Op { Read = 1, Seek = 2, Tell = 4 };

    FailSchedule() = default;
    // Takes the schedule from the first `size` bytes (at most kScheduleBytes
    // are used; missing ones count as zero).
    FailSchedule(const uint8_t *bytes, size_t size) {
        if (size == 0) {
            return;
        }
        flags_ = bytes[0];
        for (size_t i = 1; i < size && i < kScheduleBytes; ++i) {
            pattern_ |= static_cast<uint64_t>(bytes[i]) << (8 * (i - 1));
        }
        failFrom_ = size > 1 ? 4u * bytes[1] : 0;
    }
    explicit FailSchedule(const std::vector<uint8_t> &bytes)
        : FailSchedule(bytes.data(), bytes.size()) {}

    // Counts one host call of `op` and says whether it fails.
    bool fails(Op op) {
        const uint64_t call = calls_++;
        if ((flags_ & op) == 0) {
            return false;
        }
        if ((flags_ & kFailFromBit) != 0 && call >= failFrom_) {
            return true;
        }
        return ((pattern_ >> (call % kPatternBits)) & 1) != 0;
    }
    bool countOnFailedRead() const { return (flags_ & kCountOnFailureBit) != 0; }
    // At most this many bytes per successful read (0: all that was asked).
    uint32_t readChunk() const {
        return (flags_ & kShortReadBit) != 0 ? 1 + (pattern_ & 0x7FF) : 0;
    }
    bool anyFailure() const { return (flags_ & (Read | Seek | Tell)) != 0; }
    uint64_t calls() const { return calls_; }

  private:
    static constexpr uint8_t kCountOnFailureBit = 8;
    static constexpr uint8_t kShortReadBit = 16;
    static constexpr uint8_t kFailFromBit = 32;
    static constexpr uint64_t kPatternBits = 56;

    uint8_t flags_ = 0;
    uint64_t pattern_ = 0;
    uint64_t failFrom_ = 0;
    uint64_t calls_ = 0;
};

// A block handle over bytes in memory that behaves like a file (whence 0, 1
// and 2; a position before the start fails; past the end reads nothing),
// failing as its schedule says. handle() stays valid while the object lives.
// The record comes first and the class has standard layout, so the handle
// points at this object. The bytes are not copied: they must outlive it.
class FuzzFile {
  public:
    FuzzFile(const uint8_t *bytes, size_t size, FailSchedule schedule)
        : bytes_(bytes), size_(size), schedule_(schedule) {
        record_.close = &FuzzFile::closeRoutine;
        record_.read = &FuzzFile::readRoutine;
        record_.seek = &FuzzFile::seekRoutine;
        record_.tell = &FuzzFile::tellRoutine;
        record_.open = nullptr;
    }
    FuzzFile(const std::vector<uint8_t> &bytes, FailSchedule schedule)
        : FuzzFile(bytes.data(), bytes.size(), schedule) {}
    FuzzFile(const FuzzFile &) = delete;
    FuzzFile &operator=(const FuzzFile &) = delete;

    VwBlockHandle handle() { return &record_; }
    // Installs the host's open routine (the reader target's).
    void setOpen(VwBlockOpenFn open) { record_.open = open; }
    static FuzzFile &from(VwBlockHandle handle) { return *reinterpret_cast<FuzzFile *>(handle); }

    uint32_t position() const { return position_; }
    int closeCount() const { return closes_; }
    FailSchedule &schedule() { return schedule_; }

  private:
    static VwWord closeRoutine(VwBlockHandle self) {
        ++from(self).closes_;
        return 0;
    }

    static VwWord readRoutine(VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count) {
        return from(self).read(bytes, wanted, count);
    }

    static VwWord seekRoutine(VwBlockHandle self, VwWord whence, int32_t offset) {
        return from(self).seek(whence, offset);
    }

    static VwWord tellRoutine(VwBlockHandle self, uint32_t *position) {
        FuzzFile &file = from(self);
        if (file.schedule_.fails(FailSchedule::Tell)) {
            return 1;
        }
        *position = file.position_;
        return 0;
    }

    VwWord read(void *bytes, VwWord wanted, uint32_t *count) {
        const uint32_t asked = static_cast<uint32_t>(wanted);
        if (schedule_.fails(FailSchedule::Read)) {
            if (schedule_.countOnFailedRead()) {
                *count = asked;  // a failed read's count means nothing
            }
            return 1;
        }
        uint32_t deliver = 0;
        if (position_ < size_) {
            deliver = std::min<uint32_t>(asked, static_cast<uint32_t>(size_ - position_));
        }
        if (schedule_.readChunk() != 0) {
            deliver = std::min(deliver, schedule_.readChunk());
        }
        if (deliver > 0) {
            std::memcpy(bytes, bytes_ + position_, deliver);
        }
        position_ += deliver;
        *count = deliver;
        return 0;
    }

    VwWord seek(VwWord whence, int32_t offset) {
        if (schedule_.fails(FailSchedule::Seek)) {
            return 1;
        }
        const int64_t target = rfxtest::seek_target(position_, size_, whence, offset);
        if (target < 0) {
            return 1;
        }
        position_ = static_cast<uint32_t>(target);
        return 0;
    }

    VwBlockRecord record_{};
    const uint8_t *bytes_;
    size_t size_;
    FailSchedule schedule_;
    uint32_t position_ = 0;
    int closes_ = 0;
};

static_assert(std::is_standard_layout_v<FuzzFile>, "the handle points at the FuzzFile");

// Collects the first broken rule a driver meets; later ones are dropped so
// the report names the cause rather than its echoes.
class Verdict {
  public:
    void fail(const std::string &what) {
        if (first_.empty()) {
            first_ = what;
        }
    }
    bool ok() const { return first_.empty(); }
    const std::string &message() const { return first_; }

  private:
    std::string first_;
};

// What a fuzz target does with a driver's verdict: nothing when every rule
// held; otherwise it names the broken rule and aborts, so the fuzzer keeps
// the input as a finding.
inline int finish_input(const std::string &broken) {
    if (!broken.empty()) {
        std::fprintf(stderr, "broken rule: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_FUZZ_HOST_H
