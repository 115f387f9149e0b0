// Buffered output and atomically replaced output files; see output.h.
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace rfxdump {

OutputBuffer::OutputBuffer(int fd, std::size_t capacity)
    : fd_(fd), capacity_(capacity), data_(new char[capacity]) {}

void OutputBuffer::writeAll(const char *bytes, std::size_t n) {
    while (n > 0 && error_ == 0) {
        ssize_t written = ::write(fd_, bytes, n);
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
    drain();
    return ok();
}

namespace {

// The one path removed by the signal handler; written before the handler can
// see it, read only by the handler.
volatile std::sig_atomic_t g_removalArmed = 0;
const char *volatile g_removalPath = nullptr;

extern "C" void removeAndReraise(int signo) {
    if (g_removalArmed && g_removalPath != nullptr) ::unlink(g_removalPath);
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

}  // namespace

void removeOnSignal(const char *path) {
    g_removalPath = path;
    g_removalArmed = 1;
    static bool installed = false;
    if (!installed) {
        for (int signo : {SIGINT, SIGTERM, SIGHUP}) std::signal(signo, removeAndReraise);
        installed = true;
    }
}

void forgetRemovalOnSignal() {
    g_removalArmed = 0;
    g_removalPath = nullptr;
}

int AtomicFile::create(const std::string &target) {
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    temp_ = dir + "." + base + ".partXXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) {
        temp_.clear();
        return -1;
    }
    removeOnSignal(temp_.c_str());
    // mkstemp makes the file private; give it the mode a newly created
    // output file would have.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return fd_;
}

bool AtomicFile::commit() {
    if (fd_ < 0) return false;
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        const int saved = errno;
        abandon();
        errno = saved;
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        abandon();
        errno = saved;
        return false;
    }
    forgetRemovalOnSignal();
    temp_.clear();
    return true;
}

void AtomicFile::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        forgetRemovalOnSignal();
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace rfxdump
