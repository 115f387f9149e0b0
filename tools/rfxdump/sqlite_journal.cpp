// The rollback journal beside an SQLite database; see sqlite_journal.h.
#include "sqlite_journal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "host_core.h"
#include "output.h"

namespace rfxdump {

// Deals with a rollback journal left beside a database. settleJournal has SQLite play it back by
// taking the write lock, removes one that holds nothing to restore, and returns an empty string or
// a clause to append to a message. isHotJournal judges by the file's first bytes.
std::string journalFolderOf(const std::string &path) {
    std::string folder = folderOf(path);
    if (folder.size() > 1) folder.pop_back();  // its final slash
    return folder.empty() ? "." : folder;
}

bool isHotJournal(const std::string &journal) {
    static constexpr unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[sizeof kMagic] = {};
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // A file shorter than the header does not count as hot, nor does one that cannot be opened.
    return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kMagic, sizeof head) == 0;
}

std::string settleJournal(const std::string &path, double busyTimeout) {
    const std::string journal = path + "-journal";
    if (::access(journal.c_str(), F_OK) != 0) return {};
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, static_cast<int>(busyTimeout * 1000));
        // Taking the lock plays a hot journal back first.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            // Done while the write lock is held, so that the journal removed is not one another
            // writer is using.
            if (!isHotJournal(journal)) ::unlink(journal.c_str());
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    // Needed after a failed open too, which can still leave a handle; closing null does nothing.
    sqlite3_close(db);
    // The file itself decides the outcome, whichever step above failed.
    if (isHotJournal(journal))
        return "; its journal " + quoted(journal) +
               " could not be played back and is left beside it: keep the two together, and "
               "SQLite restores the database when it next opens it";
    if (::access(journal.c_str(), F_OK) == 0)
        return "; a journal " + quoted(journal) +
               " is left beside it, which restores nothing: the database's write lock could "
               "not be taken to remove it (another program may be writing it)";
    return {};
}

}  // namespace rfxdump
