// Buffered output; see output_buffer.h.
#include "output_buffer.h"

#include <unistd.h>

#include <cerrno>

#include "fault_seam.h"

namespace rfxdump {

OutputBuffer::OutputBuffer(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), data_(new char[capacity]) {}

// The string is borrowed and must outlive the buffer; fd_ goes unused because writeAll() returns
// before reaching it.
OutputBuffer::OutputBuffer(std::string *memory, std::size_t capacity)
    : fd_(-1), memory_(memory), capacity_(capacity), data_(new char[capacity]) {}

void OutputBuffer::writeAll(const char *bytes, std::size_t n) {
    // Counted before the outcome is known, so position() keeps advancing even when an error drops
    // the bytes.
    drained_ += static_cast<long long>(n);
    if (memory_ != nullptr) {
        memory_->append(bytes, n);
        return;
    }
    // A write may be partial: if 60 of 100 bytes are taken, the next pass offers the other 40.
    while (n > 0 && error_ == 0) {
        const ssize_t written = unlessInjected(Step::Write, [&] { return ::write(fd_, bytes, n); });
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
}

void OutputBuffer::drain() {
    writeAll(data_.get(), used_);
    used_ = 0;
}

// Draining first keeps the bytes in order and empties the buffer, so a piece shorter than the
// capacity fits at its start.
void OutputBuffer::writeSlow(const char *bytes, std::size_t n) {
    drain();
    if (n >= capacity_) {
        writeAll(bytes, n);
        return;
    }
    std::memcpy(data_.get(), bytes, n);
    used_ = n;
}

bool OutputBuffer::flush() {
    // A buffer in memory has no file whose flush could fail.
    if (error_ == 0 && memory_ == nullptr) error_ = injectedFault(Step::Flush);
    // Once error_ is set, this discards the buffered bytes.
    drain();
    return ok();
}

}  // namespace rfxdump
