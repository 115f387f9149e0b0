// The test build's seam: makes the n-th call of one step of writing an
// output fail, so that the end-to-end tests can drive every failure path of
// rfxdump_faults, a build of rfxdump with this seam linked in.
//
// RFXDUMP_FAULT=STEP:N[:ACTION] arms it. STEP is one of the names below, N
// counts the calls of that step from 1, and ACTION is what the N-th call
// does: an errno name (default EIO) makes it fail with that error; a signal
// name (SIGINT, SIGQUIT, ...) sends that signal to the process there; and
// !COMMAND runs COMMAND with the shell and then lets the step go on.
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fault_seam.h"

namespace rfxdump {

namespace {

struct Name {
    const char *text;
    int value;
};

constexpr Name kSteps[] = {
    {"create-temp", static_cast<int>(Step::CreateTemp)},
    {"write", static_cast<int>(Step::Write)},
    {"flush", static_cast<int>(Step::Flush)},
    {"fsync", static_cast<int>(Step::Fsync)},
    {"chown", static_cast<int>(Step::Chown)},
    {"chmod", static_cast<int>(Step::Chmod)},
    {"rename", static_cast<int>(Step::Rename)},
    {"link", static_cast<int>(Step::Link)},
    {"sqlite-open", static_cast<int>(Step::SqliteOpen)},
    {"begin", static_cast<int>(Step::SqliteBegin)},
    {"create", static_cast<int>(Step::SqliteCreate)},
    {"insert", static_cast<int>(Step::SqliteInsert)},
    {"commit", static_cast<int>(Step::SqliteCommit)},
};

constexpr Name kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},
                            {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},
                            {"EXDEV", EXDEV},   {"EEXIST", EEXIST}, {"EFBIG", EFBIG},
                            {"EINVAL", EINVAL}};

constexpr Name kSignals[] = {{"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
                             {"SIGTERM", SIGTERM}, {"SIGALRM", SIGALRM},     {"SIGUSR1", SIGUSR1},
                             {"SIGUSR2", SIGUSR2}, {"SIGPIPE", SIGPIPE},     {"SIGXCPU", SIGXCPU},
                             {"SIGXFSZ", SIGXFSZ}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
                             {"SIGKILL", SIGKILL}};

template <std::size_t N>
int lookUp(const Name (&names)[N], const std::string &text) {
    for (const Name &name : names)
        if (text == name.text) return name.value;
    return -1;
}

struct Arming {
    int step = -1;
    long call = 0;
    std::string action = "EIO";
    long seen = 0;
};

// Reads RFXDUMP_FAULT once; a value that does not parse is fatal, so that
// a mistyped test cannot pass by arming nothing.
Arming &arming() {
    static Arming armed = [] {
        Arming a;
        const char *text = std::getenv("RFXDUMP_FAULT");
        if (text == nullptr || text[0] == '\0') return a;
        const std::string spec = text;
        const std::size_t first = spec.find(':');
        const std::size_t second = first == std::string::npos ? first : spec.find(':', first + 1);
        a.step = lookUp(kSteps, spec.substr(0, first));
        if (first != std::string::npos) a.call = std::strtol(spec.c_str() + first + 1, nullptr, 10);
        if (second != std::string::npos) a.action = spec.substr(second + 1);
        if (a.step < 0 || a.call <= 0) std::abort();
        return a;
    }();
    return armed;
}

}  // namespace

int injectedFault(Step step) {
    Arming &a = arming();
    if (static_cast<int>(step) != a.step || ++a.seen != a.call) return 0;
    if (a.action[0] == '!') {
        if (std::system(a.action.c_str() + 1) != 0) std::abort();
        return 0;
    }
    const int signo = lookUp(kSignals, a.action);
    if (signo > 0) {
        ::raise(signo);
        return 0;
    }
    const int error = lookUp(kErrors, a.action);
    if (error < 0) std::abort();
    return error;
}

}  // namespace rfxdump
