// Opening the database a run reads, copying inputs that cannot seek; see
// input_copy.h.
#include "input_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "quoting.h"
#include "system_seam.h"

namespace rfxhost {

namespace {

// The copy's buffer: large enough that a pipe is drained in few calls, and
// the memory used stays the same whatever the size of the input.
constexpr std::size_t kCopyChunk = 64 * 1024;

std::string temporaryFolder() {
    const char *folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// A new file in `folder` with no name, open for reading and writing.
// Returns its descriptor, or -1 with errno set.
int createUnlinkedFile(const std::string &folder) {
    const int fd = unlessHostInjected(HostCall::TempFile, [&] {
        return ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    });
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: the name goes at once.
    std::string name = folder + "/rfxdump-input-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

bool writeAll(int fd, const char *bytes, std::size_t n) {
    while (n > 0) {
        const int injected = injectedHostFault(HostCall::Write);
        if (injected > 0) {
            errno = injected;
            return false;
        }
        const ssize_t written = ::write(fd, bytes, seamLength(injected, n));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        bytes += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// "4 GiB", or the bytes of a limit that is not a whole number of GiB.
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    return bytes % kGiB == 0 ? std::to_string(bytes / kGiB) + " GiB"
                             : std::to_string(bytes) + " bytes";
}

// Whether to go on after a chunk or an interrupted wait: what the host's
// keepGoing says, and yes for a host that gave none.
bool keepGoing(const InputCopyControl &control) {
    return !control.keepGoing || control.keepGoing();
}

// Sets `error` to "PREFIX: the reason for `number`", and the control's
// errno to `number`.
void fail(std::string &error, InputCopyControl &control, const std::string &prefix, int number) {
    error = prefix + ": " + std::strerror(number);
    control.errorNumber = number;
}

// Copies everything `source` gives from where it stands, at most
// control.largestCopy bytes, into a new unlinked temporary file. Returns
// the copy's descriptor, or -1 with `error` set.
int copyToTemporaryFile(int source, const std::string &name, std::string &error,
                        InputCopyControl &control) {
    const std::string folder = temporaryFolder();
    const std::string copyFailed =
        "cannot copy " + quoted(name) + " to a temporary file in " + quoted(folder);
    const std::string readFailed = "cannot read " + quoted(name);
    const int copy = createUnlinkedFile(folder);
    if (copy < 0) {
        fail(error, control, copyFailed, errno);
        return -1;
    }
    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t got = ::read(source, chunk.get(), kCopyChunk);
        if (got < 0 && errno == EINTR) {
            if (keepGoing(control)) continue;
            fail(error, control, readFailed, EINTR);
            break;
        }
        if (got == 0) return copy;
        if (got < 0) {
            fail(error, control, readFailed, errno);
            break;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > control.largestCopy) {
            error = readFailed + ": it holds more than " + sizeText(control.largestCopy) +
                    ", the most a database can be; not copied further";
            control.errorNumber = EFBIG;
            break;
        }
        if (!writeAll(copy, chunk.get(), static_cast<std::size_t>(got))) {
            fail(error, control, copyFailed, errno);
            break;
        }
        if (!keepGoing(control)) {
            fail(error, control, readFailed, EINTR);
            break;
        }
    }
    ::close(copy);
    return -1;
}

// Opens `path` for reading, taking an interrupted wait (a FIFO without a
// writer) up again while the host lets it. Returns the descriptor, or -1
// with errno set.
int openForReading(const std::string &path, const InputCopyControl &control) {
    while (true) {
        const int fd = unlessHostInjected(
            HostCall::Open, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
        if (fd >= 0 || errno != EINTR || !keepGoing(control)) return fd;
    }
}

}  // namespace

FileBlock *openInputBlock(const std::string &path, std::string &error, std::uint64_t largestCopy) {
    InputCopyControl control;
    control.largestCopy = largestCopy;
    return openInputBlock(path, error, control);
}

FileBlock *openInputBlock(const std::string &path, std::string &error, InputCopyControl &control) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const std::string cannotOpen = "cannot open " + quoted(name);
    const int fd =
        standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : openForReading(path, control);
    struct stat st;
    if (fd < 0 || unlessHostInjected(HostCall::Fstat, [&] { return ::fstat(fd, &st); }) != 0) {
        fail(error, control, cannotOpen, errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        fail(error, control, cannotOpen, EISDIR);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && !standardInput) {
        ::close(fd);
        FileBlock *block = openFileBlock(path);
        if (block == nullptr) fail(error, control, cannotOpen, errno);
        return block;
    }
    if (::isatty(fd)) {
        ::close(fd);
        error = quoted(name) + " is a terminal: give a database file, or redirect one into it";
        control.errorNumber = ENOTTY;
        return nullptr;
    }
    // Standard input that is a regular file is read in place when it
    // stands at its start (it has no folder to open files beside either);
    // the database of one that stands further on begins where it stands.
    const bool inPlace = S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
    const int readable = inPlace ? fd : copyToTemporaryFile(fd, name, error, control);
    if (readable != fd) ::close(fd);
    if (readable < 0) return nullptr;
    FileBlock *block = openFileBlock(readable, std::string());
    if (block == nullptr) fail(error, control, cannotOpen, errno);
    return block;
}

}  // namespace rfxhost
