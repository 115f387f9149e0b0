// One connection of rfxdump's --sqlite writer to a database it writes: its
// transaction, the wait for another program's lock, and, for a database
// written in place, terminating signals deferred until the transaction is
// undone.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "fault_seam.h"

namespace rfxdump {

class SqliteConnection {
  public:
    // `busyTimeout`: the seconds to wait for another program's lock.
    explicit SqliteConnection(double busyTimeout) : busyTimeout_(busyTimeout) {}
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    ~SqliteConnection() { rollBackAndClose(); }

    // Opens `file` for writing (the step SqliteOpen). `inPlace`: the
    // database the user has, to be written in place, so that a terminating
    // signal from now on interrupts the transaction, which is rolled back
    // before the process ends (see stopDeferringSignals). Returns false
    // with error() saying why.
    bool open(const std::string &file, bool inPlace);

    // Runs `sql` (the step `step`). `sql` that begins a transaction makes
    // rollBackAndClose() roll it back. Returns false with error() saying why.
    bool exec(Step step, const std::string &sql);
    bool begin(const char *sql);

    // Runs `statement` once (the step SqliteInsert) and resets it. Returns
    // false with error() saying why.
    bool stepOnce(sqlite3_stmt *statement);

    // Commits the transaction (the step SqliteCommit) and closes the
    // database, which ends the deferral of signals. Returns false with
    // error() saying why.
    bool commitAndClose();

    // Rolls the transaction back, if one is open, and closes the database;
    // every statement must have been finalized. Signals stay deferred.
    void rollBackAndClose();

    // Ends the deferral of signals (and so the process, when one came).
    void stopDeferringSignals();

    sqlite3 *db() const { return db_; }
    bool open() const { return db_ != nullptr; }
    bool inPlace() const { return deferring_; }
    const std::string &error() const { return error_; }
    // Sets error() to SQLite's message for the last call; returns false.
    bool failedHere();

  private:
    // SQLite's busy handler: waits for another program's lock up to
    // busyTimeout_, as sqlite3_busy_timeout() would, but in short sleeps
    // that end the wait once a terminating signal came (SQLite's own wait
    // does not look at an interrupt). `count` is 0 at the first call for a
    // lock. Returns nonzero to try again.
    static int waitForLock(void *connection, int count);

    // The result of an SQLite call `rc` as a failure: false with error()
    // set, from errno for the seam's -1.
    bool failed(int rc);

    double busyTimeout_;
    sqlite3 *db_ = nullptr;
    bool inTransaction_ = false;
    bool deferring_ = false;
    std::chrono::steady_clock::time_point busySince_;  // when the wait for a lock began
    std::string error_;
};

}  // namespace rfxdump
