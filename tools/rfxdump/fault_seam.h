// The one place where a test can make a step of writing an output fail. Each
// step asks injectedFault() before it does its work; the program itself
// always gets 0 (go on). The test build of rfxdump links a definition that
// fails the n-th call of a chosen step, so that every failure path can be
// driven without a mock of the writers.
#pragma once

#include <cerrno>

namespace rfxdump {

// The steps of writing an output, each of which can fail on its own.
enum class Step {
    CreateTemp,    // making the temporary file beside the target
    Write,         // one write(2) of buffered output
    Flush,         // the last drain of the output buffer
    Fsync,         // flushing the finished file to disk
    Chown,         // giving the new file the old file's owner and group
    Chmod,         // giving the new file its mode
    Rename,        // moving the finished file onto its name
    Link,          // putting a new database in place without replacing anything
    SqliteOpen,    // opening a database
    SqliteBegin,   // BEGIN
    SqliteCreate,  // CREATE TABLE
    SqliteInsert,  // one INSERT
    SqliteCommit,  // COMMIT
    JournalSync,   // SQLite's sync of a database's rollback journal (its own call,
                   // which the test build fails through a VFS of its own)
};

// Returns 0 when `step` is to go on, or the errno it is to fail with. The
// program's own definition always returns 0.
int injectedFault(Step step);

// Runs `call` unless the seam fails `step`; returns what `call` returned,
// or -1 with errno set to the injected error.
template <typename Call>
auto unlessInjected(Step step, Call call) {
    if (const int injected = injectedFault(step)) {
        errno = injected;
        return decltype(call())(-1);
    }
    return call();
}

}  // namespace rfxdump
