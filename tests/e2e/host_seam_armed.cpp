// The test builds' definition of the host core's seam; see host_seam_armed.h.
#include "host_seam_armed.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "system_seam.h"

namespace {

using rfxhost::HostCall;

// One shape serves both tables, so a single lookUp() can search calls and actions alike.
struct Name {
    const char *text;
    int value;
};

constexpr Name kCalls[] = {
    {"open", static_cast<int>(HostCall::Open)},
    {"fstat", static_cast<int>(HostCall::Fstat)},
    {"pread", static_cast<int>(HostCall::Pread)},
    {"mmap", static_cast<int>(HostCall::Mmap)},
    {"map-slot", static_cast<int>(HostCall::MapSlot)},
    {"temp-file", static_cast<int>(HostCall::TempFile)},
    {"write", static_cast<int>(HostCall::Write)},
    {"iconv-open", static_cast<int>(HostCall::IconvOpen)},
    {"worker-reopen", static_cast<int>(HostCall::WorkerReopen)},
    {"worker-records", static_cast<int>(HostCall::WorkerRecords)},
    {"alloc-proc", static_cast<int>(HostCall::AllocProc)},
    {"local-up", static_cast<int>(HostCall::LocalUp)},
};

// These values are handed back unchanged by injectedHostFault(), where 0 means no fault.
constexpr Name kActions[] = {{"EIO", EIO},
                             {"EINTR", EINTR},
                             {"ENOMEM", ENOMEM},
                             {"EMFILE", EMFILE},
                             {"EFBIG", EFBIG},
                             {"ENOSPC", ENOSPC},
                             {"EACCES", EACCES},
                             {"EAGAIN", EAGAIN},
                             {"EOPNOTSUPP", EOPNOTSUPP},
                             {"short", rfxhost::kShortCall}};

// N is deduced from the table's length. The match is exact and case-sensitive, and an unknown word
// aborts.
template <std::size_t N>
int lookUp(const Name (&names)[N], const std::string &text) {
    for (const Name &name : names)
        if (text == name.text) return name.value;
    std::abort();
}

// Written when armed (before the calls it watches are made), read by every
// call, from any thread.
struct Arming {
    std::atomic<int> call{-1};
    std::atomic<long> nth{0};
    std::atomic<bool> onwards{false};
    std::atomic<int> action{EIO};
    std::atomic<long> seen{0};
};

Arming g_arming;

// The kind is cleared first and stored last, so a thread that matches the new kind finds nth,
// onwards and action already set.
void arm(const std::string &spec) {
    g_arming.call = -1;
    g_arming.seen = 0;
    if (spec.empty()) return;
    const std::size_t first = spec.find(':');
    if (first == std::string::npos) std::abort();
    const std::size_t second = spec.find(':', first + 1);
    char *end = nullptr;
    // strtol stops at the first character that is not a digit: "pread:3+:EINTR" gives nth 3 with
    // end on the '+', and the action starts after the second colon.
    const long nth = std::strtol(spec.c_str() + first + 1, &end, 10);
    // A missing number also parses as 0, so "open::EIO" aborts here.
    if (nth <= 0) std::abort();
    g_arming.onwards = *end == '+';
    g_arming.nth = nth;
    g_arming.action = second == std::string::npos ? EIO : lookUp(kActions, spec.substr(second + 1));
    g_arming.call = lookUp(kCalls, spec.substr(0, first));
}

void armFromEnvironment() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char *spec = std::getenv("RFXHOST_FAULT");
        if (spec != nullptr) arm(spec);
    });
}

}  // namespace

namespace rfxtest {

void armHostFault(const std::string &spec) {
    // Uses up the once-only read of the environment first; otherwise the first host call would do
    // it later and could overwrite the test's spec.
    armFromEnvironment();
    arm(spec);
}

long hostFaultCalls() {
    return g_arming.seen;
}

}  // namespace rfxtest

namespace rfxhost {

int injectedHostFault(HostCall call) {
    armFromEnvironment();
    if (static_cast<int>(call) != g_arming.call.load()) return 0;
    // The atomic increment gives each thread its own number, so just one call can equal nth.
    const long seen = ++g_arming.seen;
    const long nth = g_arming.nth;
    // With nth 3, calls 1 and 2 return 0, call 3 returns the action, and call 4 does so only with
    // '+'.
    return seen == nth || (seen > nth && g_arming.onwards) ? g_arming.action.load() : 0;
}

}  // namespace rfxhost
