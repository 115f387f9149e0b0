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

// Copies everything `source` gives from where it stands, at most `largest`
// bytes, into a new unlinked temporary file. Returns the copy's
// descriptor, or -1 with `error` set.
int copyToTemporaryFile(int source, const std::string &name, std::uint64_t largest,
                        std::string &error) {
    const std::string folder = temporaryFolder();
    const int copy = createUnlinkedFile(folder);
    if (copy < 0) {
        error = "cannot copy '" + name + "' to a temporary file in '" + folder +
                "': " + std::strerror(errno);
        return -1;
    }
    std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t got = ::read(source, chunk.get(), kCopyChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return copy;
        if (got < 0) {
            error = "cannot read '" + name + "': " + std::strerror(errno);
            break;
        }
        total += static_cast<std::uint64_t>(got);
        if (total > largest) {
            error = "cannot read '" + name + "': it holds more than " + sizeText(largest) +
                    ", the most a database can be; not copied further";
            break;
        }
        if (!writeAll(copy, chunk.get(), static_cast<std::size_t>(got))) {
            error = "cannot copy '" + name + "' to a temporary file in '" + folder +
                    "': " + std::strerror(errno);
            break;
        }
    }
    ::close(copy);
    return -1;
}

}  // namespace

FileBlock *openInputBlock(const std::string &path, std::string &error, std::uint64_t largestCopy) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    const int fd = standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                 : unlessHostInjected(HostCall::Open, [&] {
                                       return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                                   });
    struct stat st;
    if (fd < 0 || unlessHostInjected(HostCall::Fstat, [&] { return ::fstat(fd, &st); }) != 0) {
        error = "cannot open '" + name + "': " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = "cannot open '" + name + "': " + std::strerror(EISDIR);
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && !standardInput) {
        ::close(fd);
        FileBlock *block = openFileBlock(path);
        if (block == nullptr) error = "cannot open '" + name + "': " + std::strerror(errno);
        return block;
    }
    if (::isatty(fd)) {
        ::close(fd);
        error = "'" + name + "' is a terminal: give a database file, or redirect one into it";
        return nullptr;
    }
    // Standard input that is a regular file is read in place when it
    // stands at its start (it has no folder to open files beside either);
    // the database of one that stands further on begins where it stands.
    const bool inPlace = S_ISREG(st.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
    const int readable = inPlace ? fd : copyToTemporaryFile(fd, name, largestCopy, error);
    if (readable != fd) ::close(fd);
    if (readable < 0) return nullptr;
    FileBlock *block = openFileBlock(readable, std::string());
    if (block == nullptr) error = "cannot open '" + name + "': " + std::strerror(errno);
    return block;
}

}  // namespace rfxhost
