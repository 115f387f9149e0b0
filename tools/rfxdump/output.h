// Where rfxdump's output goes: one large buffer drained with write(2), and
// output files that appear under their name only once they are complete.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace rfxdump {

// Collects output bytes and writes them to a file descriptor in large
// chunks. The first write error is kept (error()), and everything after it is
// dropped, so a caller checks ok() now and then instead of after every byte.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, std::size_t capacity = 1 << 20);

    void put(char c) {
        if (used_ == capacity_) drain();
        data_[used_++] = c;
    }
    void write(const char *bytes, std::size_t n) {
        if (n > capacity_ - used_) {
            writeSlow(bytes, n);
            return;
        }
        std::memcpy(data_.get() + used_, bytes, n);
        used_ += n;
    }
    void write(std::string_view s) { write(s.data(), s.size()); }

    // Room for n bytes written in place: returns where they go (valid until
    // the next call on the buffer), or null when n exceeds the capacity.
    // The bytes count as output only once commit() is called for them.
    char *reserve(std::size_t n) {
        if (n > capacity_ - used_) drain();
        return n <= capacity_ ? data_.get() + used_ : nullptr;
    }
    // Adds the first n bytes of the last reserve() to the output.
    void commit(std::size_t n) { used_ += n; }

    // Writes out everything buffered. Returns ok().
    bool flush();

    bool ok() const { return error_ == 0; }
    // The errno of the first failed write, 0 when none failed.
    int error() const { return error_; }

  private:
    void drain();
    void writeSlow(const char *bytes, std::size_t n);
    void writeAll(const char *bytes, std::size_t n);

    int fd_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    int error_ = 0;
    std::unique_ptr<char[]> data_;
};

// An output file written under a temporary name beside its target and
// renamed onto the target only by commit(), so a failed or interrupted run
// never leaves a partial file under the target's name. The temporary file is
// removed by abandon(), by the destructor when commit() was not reached, and
// by SIGINT, SIGTERM or SIGHUP.
class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    ~AtomicFile() { abandon(); }

    // Creates the temporary file for `target`. Returns its descriptor, or -1
    // with errno set.
    int create(const std::string &target);
    // Flushes the file to disk, closes it and renames it onto the target.
    // Returns false with errno set (the temporary file is then removed).
    bool commit();
    // Closes and removes the temporary file, if any.
    void abandon();

  private:
    int fd_ = -1;
    std::string target_;
    std::string temp_;
};

// Registers `path` for removal should the process be ended by SIGINT,
// SIGTERM or SIGHUP before forgetRemovalOnSignal() is called. One path at a
// time; it must stay valid until forgotten.
void removeOnSignal(const char *path);
void forgetRemovalOnSignal();

}  // namespace rfxdump
