// --sqlite: the table written into an SQLite database through libsqlite3.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "batch.h"
#include "host_core.h"

namespace rfxdump {

struct SqliteOptions {
    std::string path;         // the database file, created when missing
    bool replace = false;     // drop a table of the same name first
    bool append = false;      // add the rows to a table of the same name
    double busyTimeout = 10;  // seconds to wait for another connection's lock
    // A batch that makes its tables' names up (no --table, --replace or
    // --append) gives the run's names and the base name the table's was
    // made from: a name the database holds by the time its write lock is
    // taken (another program, or another rfxdump, made it meanwhile) is then
    // no error, and the next free one is claimed instead.
    NameClaims *claims = nullptr;
    std::string base;
    // Told the table's name once it is final (under the write lock, or once
    // a new database is in place).
    std::function<void(const std::string &)> onNamed;
};

// A sink that writes the table into an SQLite database in one transaction,
// with typed columns: numbers REAL, integers INTEGER, dates as ISO 8601
// TEXT, text and memos TEXT (a text of no characters is the empty string),
// empty data cells NULL; a raw text that is not UTF-8 gets U+FFFD for its
// bad bytes (counted in replacedValues()).
//
// A database that exists is written in place: the write lock is taken at
// the start (BEGIN IMMEDIATE, waiting up to options.busyTimeout for it),
// a table of the same name ignoring case is an error unless
// options.replace (a view of that name always is) or options.append, and
// any failure rolls the transaction back, leaving the database as it was.
// With options.append the rows go into that table, whose columns must be
// those of `table` by name (ignoring case, as SQLite does; in any order)
// and declared type, else failure() names the first column that differs;
// a table that does not exist is created.
//
// A database that does not exist is built in a temporary file beside it
// and moved into place only if the name is still free once the table is
// complete; a database that appeared meanwhile is written into as an
// existing one. A failure or a terminating signal removes the temporary
// file and its journal; a database this run did not create is never
// removed. failure() says what failed: "cannot open 'DB': REASON" or
// "cannot write 'DB': REASON".
std::unique_ptr<RowSink> makeSqliteSink(const SqliteOptions &options);

}  // namespace rfxdump
