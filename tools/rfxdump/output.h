// Where rfxdump's output goes: one large buffer drained with write(2), and
// output files that appear under their name only once they are complete.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct stat;

namespace rfxdump {

// Collects output bytes and writes them to a file descriptor in large
// chunks. The first write error is kept (error()), and everything after it is
// dropped, so a caller checks ok() now and then instead of after every byte.
class OutputBuffer {
  public:
    explicit OutputBuffer(int fd, std::size_t capacity = 1 << 20);
    // A buffer whose output stays in memory: what it would write is
    // appended to *memory instead (a worker thread's share of the output).
    explicit OutputBuffer(std::string *memory, std::size_t capacity = 1 << 16);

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
    // The same for bytes made elsewhere in a large piece (a worker's chunk):
    // from a quarter of the capacity up, they are written straight from
    // where they lie, after what is buffered, instead of being copied in.
    void writeLarge(const char *bytes, std::size_t n) {
        if (n < capacity_ / 4) {
            write(bytes, n);
            return;
        }
        drain();
        writeAll(bytes, n);
    }

    // The same for a short piece whose storage may be read kPaddedBytes
    // far (see PaddedPieces): one copy of fixed size, without a call.
    static constexpr std::size_t kPaddedBytes = 32;
    void writePadded(const char *bytes, std::size_t n) {
        if (n > kPaddedBytes || kPaddedBytes > capacity_ - used_) {
            write(bytes, n);
            return;
        }
        std::memcpy(data_.get() + used_, bytes, kPaddedBytes);
        used_ += n;
    }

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
    std::string *memory_ = nullptr;
    std::size_t capacity_;
    std::size_t used_ = 0;
    int error_ = 0;
    std::unique_ptr<char[]> data_;
};

// Short pieces of output that are written again and again (a JSON
// object's keys), kept one after another with room behind the last, so that
// OutputBuffer::writePadded may read kPaddedBytes from the start of any.
class PaddedPieces {
  public:
    void clear() {
        bytes_.clear();
        pieces_.clear();
    }
    void add(std::string_view piece) {
        pieces_.push_back({bytes_.size(), piece.size()});
        bytes_.append(piece);
    }
    // Call once every piece is added, before writing any.
    void seal() { bytes_.append(OutputBuffer::kPaddedBytes, '\0'); }
    void writeTo(OutputBuffer &out, std::size_t i) const {
        out.writePadded(bytes_.data() + pieces_[i].first, pieces_[i].second);
    }

  private:
    std::string bytes_;
    std::vector<std::pair<std::size_t, std::size_t>> pieces_;  // start and length
};

// An output file given with -o, written so that the user keeps what they had
// until the new content is complete. A regular file (or a name not yet
// taken) is written under a temporary name beside it and renamed onto the
// name by commit(): a failed or interrupted run leaves the old file as it
// was. A symbolic link is followed, and the file it leads to is replaced,
// so the link stays a link. A replaced file keeps its mode, and its owner
// and group where the process may set them. A name that is not a regular
// file (a device, a FIFO) is written in place. The temporary file is
// removed by abandon(), by the destructor when commit() was not reached,
// and by a terminating signal.
class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile() { abandon(); }

    // Opens the output for `name`, the name the user gave. Returns the
    // descriptor to write to, or -1 with failure() set: a file the user
    // could not write with `>` is refused with EACCES before anything is
    // made.
    int open(const std::string &name);
    // Flushes the file to disk and moves it onto its name. Returns false
    // with failure() set; the temporary file is then removed.
    bool commit();
    // Closes the output and removes the temporary file, if any.
    void abandon();

    // The message for the last failure: "cannot write 'NAME': REASON".
    const std::string &failure() const { return failure_; }

  private:
    int openInPlace(const std::string &path);
    int openBeside(const std::string &path, const struct stat *existing);
    bool takeOwnerOf(const struct stat &existing);
    bool fail(const std::string &reason);
    bool failErrno(int error);

    int fd_ = -1;
    bool inPlace_ = false;
    int removalSlot_ = -1;
    std::string name_;
    std::string target_;
    std::string temp_;
    std::string failure_;
};

// The path a chain of symbolic links starting at `path` ends at (relative
// links taken from their own folder). `path` itself when it is not a link or
// does not exist. Returns false with errno set (ELOOP after 40 links).
bool resolveLinks(const std::string &path, std::string &resolved);

// The folder part of `path` with its final slash ("" for a bare name), and
// the name after it.
std::string folderOf(const std::string &path);
std::string baseNameOf(const std::string &path);

// The mkstemp pattern of a temporary file beside `path`, hidden and named
// after it: "FOLDER/.NAME.partXXXXXX" (a long NAME cut, so that the
// pattern stays within the longest name a folder takes).
std::string temporaryPatternBeside(const std::string &path);

}  // namespace rfxdump
