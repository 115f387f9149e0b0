// The rollback journal beside an SQLite database that rfxdump writes in
// place: where SQLite makes it, whether it is hot, and settling what a
// failed write left of it.
#pragma once

#include <string>

namespace rfxdump {

// The folder SQLite makes a database's journal in: that of `path`.
std::string journalFolderOf(const std::string &path);

// True when `journal` holds a rollback journal that has not been played
// back: it begins with the journal's magic number (a journal that is kept
// between transactions has it cleared, or is empty).
bool isHotJournal(const std::string &journal);

// After a failed write in place (a full disk, an I/O error) into the
// database `path`: SQLite may have left its pager in the error state, the
// database file holding pages of the transaction and its journal hot. The
// database's write lock is taken once more (waiting up to `busyTimeout`
// seconds), which plays a hot journal back now rather than in the next
// program that opens it; a journal that is not hot (its header never made
// it to the disk: a sync of the journal failed before it was written)
// restores nothing and is removed under that lock, without which it could
// be another writer's, begun since. Returns "" when no journal is left,
// else what the failure's message is to add ("; its journal ...").
std::string settleJournal(const std::string &path, double busyTimeout);

}  // namespace rfxdump
