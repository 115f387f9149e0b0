// --sqlite: the table written into an SQLite database through libsqlite3.
#pragma once

#include <memory>
#include <string>

#include "host_core.h"

namespace rfxdump {

struct SqliteOptions {
    std::string path;      // the database file, created when missing
    bool replace = false;  // drop a table of the same name first
};

// A sink that writes the table into an SQLite database in one transaction,
// with typed columns: numbers REAL, integers INTEGER, dates as ISO 8601
// TEXT, text and memos TEXT (a text of no characters is the empty string),
// empty data cells NULL; a raw text that is not UTF-8 gets U+FFFD for its
// bad bytes (counted in replacedValues()). A table of the same name
// (ignoring case) is an error unless options.replace. When anything fails,
// the transaction is rolled back, and a database file that this run created
// is removed again; failure() says why.
std::unique_ptr<RowSink> makeSqliteSink(const SqliteOptions &options);

}  // namespace rfxdump
