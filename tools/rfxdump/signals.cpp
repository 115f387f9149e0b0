// Removing unfinished output when a signal ends the run; see signals.h.
#include "signals.h"

#include <limits.h>
#include <sched.h>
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

// The deferral: the routine that interrupts the open transaction (null
// when none is open) and its context, the signal recorded meanwhile (0 for
// none), and the handlers running at the moment, so that endDeferring()
// can wait for one that still uses the context.
std::atomic<void (*)(void *)> g_interrupt{nullptr};
std::atomic<void *> g_interruptContext{nullptr};
std::atomic<int> g_pendingSignal{0};
std::atomic<int> g_handlersRunning{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<void *>::is_always_lock_free,
              "the handler's atomics are lock-free, as a signal handler needs");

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

// A terminating signal: deferred while a transaction is open in place,
// else the end of the process.
extern "C" void onTerminatingSignal(int signo) {
    g_handlersRunning.fetch_add(1);
    void (*const interrupt)(void *) = g_interrupt.load();
    if (interrupt != nullptr) {
        g_pendingSignal.store(signo);
        interrupt(g_interruptContext.load());
    }
    g_handlersRunning.fetch_sub(1);
    if (interrupt == nullptr) removeAndReraise(signo);
}

}  // namespace

void deferSignals(void (*interrupt)(void *), void *context) {
    g_pendingSignal.store(0);
    g_interruptContext.store(context);
    g_interrupt.store(interrupt);
}

void endDeferring() {
    g_interrupt.store(nullptr);
    // A handler that took the routine before it was cleared finishes with
    // the context still valid.
    while (g_handlersRunning.load() != 0) sched_yield();
    const int signo = g_pendingSignal.exchange(0);
    if (signo == 0) return;
    // Ends the process as the handler would have, with every other
    // terminating signal held meanwhile.
    const SignalsHeld held;
    removeAndReraise(signo);
}

bool signalPending() {
    return g_pendingSignal.load() != 0;
}

void installSignalCleanup() {
    struct sigaction action = {};
    action.sa_handler = onTerminatingSignal;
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
