// rfxdump's lines on standard error; see messages.h.
#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "progress.h"

namespace rfxdump {

namespace {

// The run's one progress line, set by its main routine.
Progress *g_progress = nullptr;

void clearProgress() {
    if (g_progress != nullptr) g_progress->clear();
}

}  // namespace

void setMessageProgress(Progress *progress) {
    g_progress = progress;
}

void note(const std::string &message) {
    clearProgress();
    std::fprintf(stderr, "rfxdump: %s\n", message.c_str());
}

void warn(const std::string &message) {
    clearProgress();
    std::fprintf(stderr, "rfxdump: warning: %s\n", message.c_str());
}

int failure(const std::string &message) {
    note(message);
    return kExitFailure;
}

int usageError(const std::string &message) {
    clearProgress();
    std::fprintf(stderr, "rfxdump: %s\nTry 'rfxdump --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

int endStandardOutput(int status) {
    // errno is the failed write's, whether this flush or an earlier one failed.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno != 0 ? errno : EIO;
    failure(std::string("cannot write standard output: ") + std::strerror(error));
    return kExitFailure;
}

}  // namespace rfxdump
