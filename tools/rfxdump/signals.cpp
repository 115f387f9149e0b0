// Removing unfinished output when a signal ends the run; see signals.h.
#include "signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace rfxdump {

namespace {

constexpr int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,   SIGUSR1,
                                       SIGUSR2, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// A file an output run owns until it is complete: its temporary file, or a
// new database and its journal. The handler reads only slots whose `armed`
// is set, and a path is written only while its slot is not armed.
struct Removal {
    volatile std::sig_atomic_t armed = 0;
    char path[PATH_MAX] = {};
};

constexpr int kSlots = 8;
Removal g_removals[kSlots];

sigset_t terminatingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kTerminatingSignals) sigaddset(&set, signo);
    return set;
}

extern "C" void removeAndReraise(int signo) {
    for (Removal &removal : g_removals)
        if (removal.armed) ::unlink(removal.path);
    // Every caught signal is blocked while this runs; the raised one is
    // delivered, with its default action, once the handler returns.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signo, &fallback, nullptr);
    ::raise(signo);
}

}  // namespace

void installSignalCleanup() {
    struct sigaction action = {};
    action.sa_handler = removeAndReraise;
    action.sa_mask = terminatingSignals();
    for (int signo : kTerminatingSignals) {
        struct sigaction previous = {};
        if (::sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &action, nullptr);
    }
}

int removeOnSignal(const std::string &path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        Removal &removal = g_removals[slot];
        if (removal.armed) continue;
        std::memcpy(removal.path, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        removal.armed = 1;
        return slot;
    }
    return -1;
}

void forgetRemoval(int slot) {
    if (slot >= 0 && slot < kSlots) g_removals[slot].armed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

SignalsHeld::SignalsHeld() {
    const sigset_t held = terminatingSignals();
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() {
    const int error = errno;  // what the held work failed with
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
}

}  // namespace rfxdump
