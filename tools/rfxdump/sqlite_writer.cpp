// --sqlite: writing the table into an SQLite database; see sqlite_writer.h.
//
// The SQL a table becomes and what a database holds of it are in
// sqlite_table.cpp, the journal beside a database in sqlite_journal.cpp.
// Here: the temporary database a new one is built in, and the sink, whose
// routines follow a run in order: opening the target (new or existing),
// making room for the table, the rows, committing and placing a new
// database, and undoing all of it on a failure or a signal.
#include "sqlite_writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "fault_seam.h"
#include "formats.h"
#include "output.h"
#include "signals.h"
#include "sqlite_connection.h"
#include "sqlite_journal.h"
#include "sqlite_table.h"

namespace rfxdump {

namespace {

// ---------------------------------------------------------------------------
// Files beside the database

// The temporary database a new database is built in, beside its target,
// with the journals SQLite may give it: registered for removal by a signal
// from the moment it exists until it is removed or has taken its name.
class TemporaryDatabase {
  public:
    TemporaryDatabase() = default;
    TemporaryDatabase(const TemporaryDatabase &) = delete;
    TemporaryDatabase &operator=(const TemporaryDatabase &) = delete;
    ~TemporaryDatabase() { remove(); }

    // Makes the empty file beside `target`, with the mode SQLite gives a
    // database it creates. Returns false with errno set.
    bool make(const std::string &target) {
        const int fd = makeFile(target);
        if (fd < 0) return false;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const int modeSet = unlessInjected(Step::Chmod, [&] { return ::fchmod(fd, 0644 & ~mask); });
        const int error = errno;
        ::close(fd);
        errno = error;
        return modeSet == 0;
    }

    // Empty when there is none (not made, removed, or placed).
    const std::string &path() const { return path_; }

    // Removes the file and its journals.
    void remove() {
        if (path_.empty()) return;
        for (const char *suffix : kSuffixes) ::unlink((path_ + suffix).c_str());
        forget();
    }

    // Forgets the file, which has moved onto its name.
    void forget() {
        for (int slot : removals_) forgetRemoval(slot);
        removals_.clear();
        path_.clear();
    }

  private:
    static constexpr const char *kSuffixes[] = {"", "-journal", "-wal", "-shm"};

    // Makes the file; signals are held until it is registered for removal.
    // Returns its descriptor, or -1 with errno set.
    int makeFile(const std::string &target) {
        std::string temp = temporaryPatternBeside(target);
        const SignalsHeld held;
        const int fd = unlessInjected(Step::CreateTemp, [&] { return ::mkstemp(temp.data()); });
        if (fd < 0) return -1;
        path_ = temp;
        for (const char *suffix : kSuffixes) removals_.push_back(removeOnSignal(path_ + suffix));
        return fd;
    }

    std::string path_;
    std::vector<int> removals_;
};

// ---------------------------------------------------------------------------
// The sink

class SqliteSink : public RowSink {
  public:
    explicit SqliteSink(const SqliteOptions &options)
        : options_(options), connection_(options.busyTimeout) {}
    ~SqliteSink() override { fail(failure_); }

    bool begin(const Table &table) override {
        // The name comes from the file's name or -t, bytes no code page
        // converted; SQLite's names are UTF-8.
        name_ = table.name;
        if (repairUtf8(name_)) ++replaced_;
        columns_ = columnsOf(table, replaced_);
        // A link is followed, also one that leads nowhere yet: the database
        // is made where it points, as -o makes its file.
        if (!resolveLinks(options_.path, path_)) return failOpen(std::strerror(errno));
        struct stat st;
        if (::stat(path_.c_str(), &st) == 0) return beginInPlace();
        if (errno != ENOENT) return failOpen(std::strerror(errno));
        return beginNew();
    }

    bool row(const Table &table, const Row &row) override {
        for (std::size_t i = 0; i < row.cells.size(); ++i) bindCell(table, row, i);
        return connection_.stepOnce(insert_) || failWrite(connection_.error());
    }

    bool end(const Table &) override {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (!connection_.commitAndClose()) return failWrite(connection_.error());
        return temp_.path().empty() || placeNewDatabase();
    }

    std::string failure() const override { return failure_; }
    long long replacedValues() const override { return replaced_; }

  private:
    // --- Opening the target

    // The existing database: written in place, under its write lock, taken
    // at the start (BEGIN IMMEDIATE) so that another writer makes the run
    // wait or fail before the work.
    bool beginInPlace() {
        return canWriteInPlace() && openDatabase(path_, true) && begin("BEGIN IMMEDIATE") &&
               makeRoom() && named() && createUnlessAppending() && prepareInsert();
    }

    // Tells the table's final name.
    bool named() {
        if (options_.onNamed) options_.onNamed(name_);
        return true;
    }

    // A new database: built in a temporary file beside the target.
    bool beginNew() {
        if (!temp_.make(path_)) return failOpen(std::strerror(errno));
        return openDatabase(temp_.path(), false) && begin("BEGIN") &&
               exec(Step::SqliteCreate, createStatement(name_, columns_)) && prepareInsert();
    }

    // The database and its folder, where SQLite makes its journal, must be
    // writable; without the folder SQLite says only "attempt to write a
    // readonly database".
    bool canWriteInPlace() {
        if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
            return failWrite(std::strerror(errno));
        const std::string folder = journalFolderOf(path_);
        if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return failWrite("its journal cannot be made in the folder " + quoted(folder) + ": " +
                             std::strerror(errno));
        return true;
    }

    // Opens `file`, the target itself when `inPlace` (see SqliteConnection::open).
    bool openDatabase(const std::string &file, bool inPlace) {
        return connection_.open(file, inPlace) || failOpen(connection_.error());
    }

    bool begin(const char *sql) { return connection_.begin(sql) || failWrite(connection_.error()); }

    // --- Making room for the table

    // Drops or refuses what already has the table's name, as the database
    // spells it, or, with --append, makes the rows go into it; in a batch
    // that makes its names up, claims a free name instead.
    bool makeRoom() {
        if (options_.claims != nullptr) return claimFreeName();
        SchemaEntry held;
        if (!findTableOrView(connection_.db(), name_, held)) return failWrite(databaseError());
        if (held.type.empty()) return true;
        if (held.type == "view") return failWrite(quoted(held.name) + " is a view, not a table");
        if (options_.append) return appendTo(held.name);
        if (!options_.replace)
            return failWrite("table " + quoted(held.name) +
                             " already exists (use --replace to replace it)");
        return exec(Step::SqliteCreate, "DROP TABLE main." + quoteIdentifier(held.name));
    }

    // Reserves every name the database holds (no new table may take the
    // name of a table, view, index or trigger), under the write lock, and
    // takes the next free one when the table's is among them.
    bool claimFreeName() {
        std::vector<std::string> names;
        if (!readSchemaNames(connection_.db(), names)) return failWrite(databaseError());
        NameClaims held;
        for (const std::string &name : names) {
            options_.claims->reserve(name);
            held.reserve(name);
        }
        if (held.claim(name_) != name_) name_ = options_.claims->claimTable(options_.base);
        return true;
    }

    bool createUnlessAppending() {
        return appending_ || exec(Step::SqliteCreate, createStatement(name_, columns_));
    }

    // Makes the rows go into the existing table `stored` when its columns
    // are the table's by name and declared type.
    bool appendTo(const std::string &stored) {
        DeclaredColumns existing;
        if (!readColumns(connection_.db(), stored, existing)) return failWrite(databaseError());
        const std::string difference = columnDifference(columns_, stored, existing);
        if (!difference.empty())
            return fail("cannot append to " + quoted(options_.path) + ": " + difference);
        appending_ = true;
        return true;
    }

    // --- The rows

    bool prepareInsert() {
        const std::string sql = insertStatement(name_, columns_);
        if (sqlite3_prepare_v2(connection_.db(), sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            return failWrite(databaseError());
        texts_.assign(columns_.size(), std::string());
        return true;
    }

    void bindCell(const Table &table, const Row &row, std::size_t i) {
        const Cell &cell = row.cells[i];
        const int slot = static_cast<int>(i) + 1;
        switch (cell.kind) {
            case CellKind::Empty:
                sqlite3_bind_null(insert_, slot);
                return;
            case CellKind::Number:
                if (std::isnan(cell.number))
                    sqlite3_bind_null(insert_, slot);
                else
                    sqlite3_bind_double(insert_, slot, cell.number);
                return;
            case CellKind::Integer:
                sqlite3_bind_int64(insert_, slot, cell.integer);
                return;
            case CellKind::Date:
            case CellKind::Text:
                break;
        }
        // Each column keeps its own text buffer, valid until the next row.
        // SQLite's text is UTF-8: what a raw decoder passes through that is
        // not gets repaired.
        std::string &text = texts_[i];
        cellText(table, row, cell, text);
        if (cell.kind == CellKind::Text && table.decoder->raw() && repairUtf8(text)) ++replaced_;
        sqlite3_bind_text(insert_, slot, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    }

    // --- Committing, and placing a new database

    // Moves the complete new database onto its name, unless something has
    // taken the name meanwhile: that database is then written into.
    bool placeNewDatabase() {
        const std::string &built = temp_.path();
        int rc = unlessInjected(Step::Link, [&] {
            return ::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
        });
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot rename without replacing: a hard
            // link gives the same guarantee.
            rc = ::link(built.c_str(), path_.c_str());
            if (rc == 0) ::unlink(built.c_str());
        }
        if (rc != 0 && errno == EEXIST) return copyIntoExisting();
        if (rc != 0) return failWrite(std::strerror(errno));
        temp_.forget();
        return named();
    }

    // Copies the table built in the temporary database into the database
    // that now has the target's name, as a run into an existing database.
    bool copyIntoExisting() {
        if (!openDatabase(path_, true) || !attachBuilt()) return false;
        const std::string built = quoteIdentifier(name_);
        if (!begin("BEGIN IMMEDIATE") || !makeRoom() || !createUnlessAppending() ||
            !exec(Step::SqliteInsert, "INSERT INTO main." + quoteIdentifier(name_) + " (" +
                                          columnList(columns_) + ") SELECT * FROM built." + built))
            return false;
        if (!connection_.commitAndClose()) return failWrite(connection_.error());
        temp_.remove();
        return named();
    }

    // Attaches the temporary database as "built".
    bool attachBuilt() {
        sqlite3_stmt *attach = nullptr;
        if (sqlite3_prepare_v2(connection_.db(), "ATTACH ?1 AS built", -1, &attach, nullptr) !=
            SQLITE_OK)
            return failWrite(databaseError());
        const std::string &built = temp_.path();
        sqlite3_bind_text(attach, 1, built.data(), static_cast<int>(built.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(attach);
        sqlite3_finalize(attach);
        return rc == SQLITE_DONE || failWrite(databaseError());
    }

    // --- Failing, and undoing what the run wrote

    // Records the first failure and undoes everything this run wrote: the
    // transaction is rolled back (a database written in place is then as it
    // was, its journal played back), the temporary database removed, and
    // only then may a signal that came meanwhile end the process.
    bool fail(const std::string &message) {
        if (failure_.empty()) failure_ = message;
        const bool inPlace = connection_.inPlace();
        if (insert_ != nullptr) sqlite3_finalize(insert_);
        insert_ = nullptr;
        connection_.rollBackAndClose();
        if (inPlace) playBackJournal();
        temp_.remove();
        connection_.stopDeferringSignals();
        return false;
    }

    // After a failed write in place, the journal that SQLite may have left
    // is played back or removed now (see settleJournal); what stays is said
    // in the failure.
    void playBackJournal() { failure_ += settleJournal(path_, options_.busyTimeout); }

    bool failOpen(const std::string &reason) {
        return fail("cannot open " + quoted(options_.path) + ": " + reason);
    }

    bool failWrite(const std::string &reason) {
        return fail("cannot write " + quoted(options_.path) + ": " + reason);
    }

    // --- Statements

    std::string databaseError() const { return sqlite3_errmsg(connection_.db()); }

    bool exec(Step step, const std::string &sql) {
        return connection_.exec(step, sql) || failWrite(connection_.error());
    }

    SqliteOptions options_;
    std::string path_;  // the database file, options_.path with its links followed
    std::string name_;
    std::vector<ColumnSpec> columns_;
    bool appending_ = false;  // the rows go into a table that was there
    TemporaryDatabase temp_;  // the new database being built; none when writing in place
    SqliteConnection connection_;
    sqlite3_stmt *insert_ = nullptr;
    std::string failure_;
    std::vector<std::string> texts_;
    long long replaced_ = 0;
};

}  // namespace

std::unique_ptr<RowSink> makeSqliteSink(const SqliteOptions &options) {
    return std::make_unique<SqliteSink>(options);
}

}  // namespace rfxdump
