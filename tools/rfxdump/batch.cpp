// Names for the outputs of a run over several files; see batch.h.
#include "batch.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rfxdump {

namespace {

// What two names must differ in to stay apart: SQLite ignores ASCII case,
// and a table name that is not UTF-8 (from a file name) goes into the
// database with U+FFFD for the bytes that are not, so two such names
// would become one there.
std::string claimKey(std::string s) {
    repairUtf8(s);
    // Only A to Z are folded, whatever the locale, so "Ä" and "ä" stay two names while "Log" and
    // "LOG" become one.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

void NameClaims::reserve(const std::string &name) {
    taken_.insert(claimKey(name));
}

bool NameClaims::isFree(const std::string &name) const {
    return taken_.count(claimKey(name)) == 0;
}

std::string NameClaims::claim(const std::string &base) {
    // With "log" and "LOG_2" taken, claim("log") tries "log", then "log_2", and returns "log_3".
    // The name keeps the case of `base`; folding happens only in the key.
    std::string name = base;
    for (int n = 2; !isFree(name); ++n) name = base + "_" + std::to_string(n);
    reserve(name);
    return name;
}

bool inputIdentity(const std::string &input, struct stat &st) {
    if (input != "-") return ::stat(input.c_str(), &st) == 0;
    // Standard input is read in place when it is a regular file; a pipe
    // or a device is read through a copy, and nothing writes over it.
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

RunInputs::RunInputs(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        struct stat st;
        if (inputIdentity(file, st)) inputs_.push_back({st.st_dev, st.st_ino});
    }
}

bool RunInputs::holds(const std::string &path) const {
    struct stat st;
    // An output that does not exist yet has no inode to compare, so it cannot be an input.
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const Identity &input : inputs_)
        if (input.device == st.st_dev && input.inode == st.st_ino) return true;
    return false;
}

std::string NameClaims::claimTable(const std::string &base) {
    return claim(tableNameFor(base));
}

bool reservedBySqlite(const std::string &name) {
    return sqlite3_strnicmp(name.c_str(), "sqlite_", 7) == 0;
}

std::string tableNameFor(const std::string &base) {
    // "SQLite_log" becomes "_SQLite_log": one character in front is enough to break the prefix.
    return reservedBySqlite(base) ? "_" + base : base;
}

const char *extensionOf(Format format) {
    switch (format) {
        case Format::Csv:
            return ".csv";
        case Format::Tsv:
            return ".tsv";
        case Format::Jsonl:
            return ".jsonl";
        case Format::Json:
            return ".json";
        case Format::Sql:
            return ".sql";
        case Format::Html:
            return ".html";
        case Format::Xlsx:
            return ".xlsx";
        case Format::Table:
            break;
    }
    return ".txt";
}

bool listTables(const std::string &path, double busyTimeout, std::vector<std::string> &names,
                std::string &error) {
    names.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    sqlite3 *db = nullptr;
    sqlite3_stmt *query = nullptr;
    const bool writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    bool ok =
        sqlite3_open_v2(path.c_str(), &db, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, static_cast<int>(busyTimeout * 1000)) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT name FROM main.sqlite_schema", -1, &query, nullptr) ==
            SQLITE_OK;
    int rc = SQLITE_ERROR;
    while (ok && (rc = sqlite3_step(query)) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)));
    ok = ok && rc == SQLITE_DONE;
    if (!ok) error = "cannot read database " + quoted(path) + ": " + sqlite3_errmsg(db);
    sqlite3_finalize(query);
    sqlite3_close(db);
    return ok;
}

bool canBeFolder(const std::string &path, std::string &error) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = quoted(path) + " is not a folder";
        return false;
    }
    if (errno == ENOENT) return true;
    error = errno == ENOTDIR ? quoted(path) + " is not a folder"
                             : "cannot use folder " + quoted(path) + ": " + std::strerror(errno);
    return false;
}

bool makeFolder(const std::string &path, std::string &error) {
    // Each parent in turn, then the folder itself.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat st;
        if (!part.empty() && ::stat(part.c_str(), &st) != 0 &&
            (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)) {
            error = "cannot make folder " + quoted(part) + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = quoted(path) + " is not a folder";
        return false;
    }
    return true;
}

}  // namespace rfxdump
