// The one place where a test can make a system call of the host core fail,
// or a step of the filter or of a -j worker that stands on one: each such
// call asks injectedHostFault() first. The program itself always gets 0 (go
// on); the test builds (rfxdump_faults, the test build of the Python module)
// link a definition that fails the n-th call of a chosen kind, so that every
// failure path of the host core can be driven on a real file, as a test
// file system would drive a database engine's.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace rfxhost {

// The calls that can fail on their own.
enum class HostCall {
    Open,           // open(2) of a database file
    Fstat,          // fstat(2) of an opened file
    Pread,          // one pread(2) of a window or of a lone read
    Mmap,           // mapping a window (the read then goes through pread)
    MapSlot,        // taking a slot of the process's table of mapped windows
    TempFile,       // making the unlinked temporary file of an input copy
    Write,          // one write(2) into that copy
    IconvOpen,      // iconv_open(3) of a decoder (the run's, then each worker's)
    WorkerReopen,   // a -j worker's dup(2) of the file
    WorkerRecords,  // a -j worker's batch finding fewer records than counted
    AllocProc,      // the filter's VwAllocProc
    LocalUp,        // the filter's VwLocalUp
};

// What a failed call is to do: fail with that errno, or, for kShortCall,
// go on with half the bytes asked for (a short write or read).
constexpr int kShortCall = -1;

// Returns 0 when `call` is to go on, an errno value when it is to fail, or
// kShortCall. The program's own definition always returns 0.
int injectedHostFault(HostCall call);

// Runs `call` unless the seam fails `kind`; returns what `call` returned,
// or -1 (cast to its type) with errno set to the injected error. A short
// call is not meant for this form and goes on whole.
template <typename Call>
auto unlessHostInjected(HostCall kind, Call call) {
    const int injected = injectedHostFault(kind);
    if (injected > 0) {
        errno = injected;
        return decltype(call())(-1);
    }
    return call();
}

// The bytes a read or write of `n` is to ask for under the seam's `injected`
// answer: half of them for a short call, at least one.
inline std::size_t seamLength(int injected, std::size_t n) {
    return injected == kShortCall && n > 1 ? n / 2 : n;
}

}  // namespace rfxhost
