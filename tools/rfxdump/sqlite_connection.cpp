// One connection of the --sqlite writer to its database; see
// sqlite_connection.h.
#include "sqlite_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "signals.h"

namespace rfxdump {

namespace {

// Runs `call` (an SQLite call returning a result code) unless a
// terminating signal came while the database is written in place: its
// interrupt is lost between two statements (SQLite clears it when the next
// one starts), so the record of it is looked at before each.
template <typename Call>
int unlessSignalled(Call call) {
    return signalPending() ? SQLITE_INTERRUPT : call();
}

}  // namespace

bool SqliteConnection::open(const std::string &file, bool inPlace) {
    const int rc = unlessInjected(Step::SqliteOpen, [&] {
        return sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    });
    if (rc != SQLITE_OK) {
        const int error = db_ != nullptr ? sqlite3_system_errno(db_) : errno;
        error_ = error != 0 ? std::strerror(error) : sqlite3_errmsg(db_);
        return false;
    }
    sqlite3_busy_handler(db_, &SqliteConnection::waitForLock, this);
    if (inPlace) {
        deferSignals([](void *db) { sqlite3_interrupt(static_cast<sqlite3 *>(db)); }, db_);
        deferring_ = true;
    }
    return true;
}

int SqliteConnection::waitForLock(void *connection, int count) {
    auto &self = *static_cast<SqliteConnection *>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) self.busySince_ = now;
    const std::chrono::duration<double> waited = now - self.busySince_;
    if (signalPending() || waited.count() >= self.busyTimeout_) return 0;
    const double left = self.busyTimeout_ - waited.count();
    sqlite3_sleep(static_cast<int>(std::clamp(left * 1000, 1.0, 10.0)));
    return 1;
}

bool SqliteConnection::exec(Step step, const std::string &sql) {
    const int rc = unlessInjected(step, [&] {
        return unlessSignalled(
            [&] { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); });
    });
    return rc == SQLITE_OK || failed(rc);
}

bool SqliteConnection::begin(const char *sql) {
    if (!exec(Step::SqliteBegin, sql)) return false;
    inTransaction_ = true;
    return true;
}

bool SqliteConnection::stepOnce(sqlite3_stmt *statement) {
    const int rc = unlessInjected(Step::SqliteInsert, [&] {
        return unlessSignalled([&] { return sqlite3_step(statement); });
    });
    sqlite3_reset(statement);
    return rc == SQLITE_DONE || failed(rc);
}

bool SqliteConnection::commitAndClose() {
    if (!exec(Step::SqliteCommit, "COMMIT")) return false;
    inTransaction_ = false;
    const int rc = sqlite3_close(db_);
    db_ = nullptr;
    stopDeferringSignals();
    if (rc == SQLITE_OK) return true;
    error_ = "the database could not be closed";
    return false;
}

void SqliteConnection::rollBackAndClose() {
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    // sqlite3_close cannot fail here: every statement is finalized.
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

void SqliteConnection::stopDeferringSignals() {
    if (!deferring_) return;
    deferring_ = false;
    endDeferring();
}

bool SqliteConnection::failedHere() {
    error_ = sqlite3_errmsg(db_);
    return false;
}

bool SqliteConnection::failed(int rc) {
    error_ = rc < 0 ? std::strerror(errno) : sqlite3_errmsg(db_);
    return false;
}

}  // namespace rfxdump
