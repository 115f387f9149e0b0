// A run over several files: the names their outputs get (tables in one
// SQLite database, files in one folder), kept apart from each other and
// from what the database already holds.
#pragma once

#include <sys/stat.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "formats.h"

namespace rfxdump {

// Names handed out one by one, none twice: compared without regard to
// ASCII case, as SQLite compares table names (and as a folder on a
// case-insensitive file system compares file names).
class NameClaims {
  public:
    // Marks `name` as taken without handing it out.
    void reserve(const std::string &name);
    // Returns `base` when it is free, else the first free one of "base_2",
    // "base_3", ...; the name returned is taken from then on.
    std::string claim(const std::string &base);
    // The same for a table's name: a name that SQLite keeps for itself
    // (see tableNameFor) is never handed out.
    std::string claimTable(const std::string &base);

  private:
    bool isFree(const std::string &name) const;
    std::unordered_set<std::string> taken_;
};

// Fills `st` with what `input` is (standard input for "-", when it is a
// regular file). Returns false when it cannot tell.
bool inputIdentity(const std::string &input, struct stat &st);

// The files a run reads, known by device and inode, so that no output of
// the run is written over one of them, whatever name reaches it (a link,
// another spelling of the path).
class RunInputs {
  public:
    // Takes the identity of each of `files` that exists (see inputIdentity).
    explicit RunInputs(const std::vector<std::string> &files);
    // True when `path` names an existing file that is one of the inputs.
    bool holds(const std::string &path) const;

  private:
    struct Identity {
        unsigned long long device;
        unsigned long long inode;
    };
    std::vector<Identity> inputs_;
};

// True when SQLite keeps `name` for itself: it begins with "sqlite_",
// whatever its case, and no table, index, view or trigger may take it.
bool reservedBySqlite(const std::string &name);

// The name a table made from `base` (a file's base name) gets: `base`, or
// "_" + base when SQLite keeps that for itself.
std::string tableNameFor(const std::string &base);

// The file name extension of a format's output, with its dot: ".csv",
// ".tsv", ".jsonl", ".json", ".sql", ".html", ".xlsx", and ".txt" for the table.
const char *extensionOf(Format format);

// Fills `names` with every name the SQLite database `path` holds (tables,
// views, indexes and triggers: no new table may take one of them; none when
// the file does not exist), waiting up to `busyTimeout` seconds for another
// program's lock. Opens it as the writer the run is, so that a journal left
// by a program that died is played back (a database the user may not write
// is read only), and changes nothing else. Returns false with `error` when
// it cannot be read.
bool listTables(const std::string &path, double busyTimeout, std::vector<std::string> &names,
                std::string &error);

// True when `path` is a folder or does not exist yet (makeFolder can then
// make it); false with `error` for anything else there.
bool canBeFolder(const std::string &path, std::string &error);

// Makes the folder `path` and any parents it lacks; a folder already there
// is fine. Returns false with `error` saying why not.
bool makeFolder(const std::string &path, std::string &error);

}  // namespace rfxdump
