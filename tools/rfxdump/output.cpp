// Output files replaced only once complete; see output.h.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fault_seam.h"
#include "host_core.h"
#include "signals.h"

namespace rfxdump {

namespace {

// The longest part of the target's name kept in its temporary file's name,
// so that the temporary name stays within the longest name a folder takes.
constexpr std::size_t kTempBaseMax = 200;

std::string describeFolder(const std::string &path) {
    const std::string folder = folderOf(path);
    if (folder.empty()) return ".";
    return folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
}

}  // namespace

std::string folderOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string baseNameOf(const std::string &path) {
    return path.substr(path.rfind('/') + 1);
}

std::string temporaryPatternBeside(const std::string &path) {
    std::string base = baseNameOf(path);
    if (base.size() > kTempBaseMax) base.resize(kTempBaseMax);
    return folderOf(path) + "." + base + ".partXXXXXX";
}

bool resolveLinks(const std::string &path, std::string &resolved) {
    resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(resolved.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(resolved.c_str(), target.data(), target.size());
        if (length < 0) return false;
        target.resize(static_cast<std::size_t>(length));
        resolved = target[0] == '/' ? target : folderOf(resolved) + target;
    }
    errno = ELOOP;
    return false;
}

bool outputIsTerminal(const std::string &name) {
    if (name.empty() || name == "-") return ::isatty(STDOUT_FILENO) == 1;
    // Only a character device may be a terminal; it is opened to ask,
    // without becoming the controlling terminal and without waiting.
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

int OutputFile::open(const std::string &name) {
    name_ = name;
    // What is not a regular file is written where it is. The name itself is
    // opened: /dev/stdout leads to a pipe or terminal through a link that
    // names no path.
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return openInPlace(name);
    std::string path;
    if (!resolveLinks(name, path)) return failErrno(errno), -1;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return failErrno(errno), -1;
        return openBeside(path, nullptr);
    }
    if (!S_ISREG(st.st_mode)) return openInPlace(path);
    // What `>` would be allowed to do, judged by the effective ids as the
    // kernel judges an open for writing: root may replace a 0444 file, a
    // user may not.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return failErrno(errno), -1;
    return openBeside(path, &st);
}

int OutputFile::openInPlace(const std::string &path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return failErrno(errno), -1;
    inPlace_ = true;
    return fd_;
}

int OutputFile::openBeside(const std::string &path, const struct stat *existing) {
    target_ = path;
    std::string temp = temporaryPatternBeside(path);
    {
        const SignalsHeld held;
        fd_ = unlessInjected(Step::CreateTemp, [&] { return ::mkstemp(temp.data()); });
        if (fd_ >= 0) {
            temp_ = temp;
            removalSlot_ = removeOnSignal(temp_);
        }
    }
    if (fd_ < 0) {
        const int error = errno;
        if (existing == nullptr) return failErrno(error), -1;
        return fail("no temporary file can be made beside it in " + quoted(describeFolder(path)) +
                    " to replace it: " + std::strerror(error)),
               -1;
    }
    if (existing != nullptr && !takeOwnerOf(*existing)) return failErrno(errno), -1;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = existing != nullptr ? existing->st_mode & 07777 : 0666 & ~mask;
    if (unlessInjected(Step::Chmod, [&] { return ::fchmod(fd_, mode); }) != 0)
        return failErrno(errno), -1;
    return fd_;
}

bool OutputFile::takeOwnerOf(const struct stat &existing) {
    if (existing.st_uid == ::geteuid() && existing.st_gid == ::getegid()) return true;
    auto chown = [&](uid_t uid) {
        return unlessInjected(Step::Chown, [&] { return ::fchown(fd_, uid, existing.st_gid); });
    };
    if (chown(existing.st_uid) == 0) return true;
    // Only root may give a file away; a member of the old group may still
    // keep the group. Where neither is allowed the file becomes the user's,
    // as it would with `sed -i`.
    if (errno != EPERM) return false;
    return chown(static_cast<uid_t>(-1)) == 0 || errno == EPERM;
}

bool OutputFile::commit() {
    if (fd_ < 0) return false;
    if (inPlace_) {
        const int closed = ::close(fd_);
        fd_ = -1;
        return closed == 0 || failErrno(errno);
    }
    const int synced = unlessInjected(Step::Fsync, [&] { return ::fsync(fd_); });
    // A file system that cannot sync (EINVAL) has nothing more to give.
    if (synced != 0 && errno != EINVAL && errno != EROFS) return failErrno(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return failErrno(errno);
    if (unlessInjected(Step::Rename, [&] { return ::rename(temp_.c_str(), target_.c_str()); }) != 0)
        return failErrno(errno);
    forgetRemoval(removalSlot_);
    removalSlot_ = -1;
    temp_.clear();
    return true;
}

void OutputFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        forgetRemoval(removalSlot_);
        removalSlot_ = -1;
        temp_.clear();
    }
}

bool OutputFile::fail(const std::string &reason) {
    failure_ = "cannot write " + quoted(name_) + ": " + reason;
    abandon();
    return false;
}

bool OutputFile::failErrno(int error) {
    return fail(std::strerror(error));
}

}  // namespace rfxdump
