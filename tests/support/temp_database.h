// A database file the test writer makes in /tmp for one test, removed when
// the test is done with it (also when the writer refused the layout).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rfx_writer.h"

namespace rfxtest {

class TempDatabase {
  public:
    // Writes `records` of `table` laid out as `layout`; the file's name
    // begins with /tmp/PREFIX_. Throws what the writer throws.
    TempDatabase(const std::string &prefix, const TableSpec &table,
                 const std::vector<Record> &records, const Layout &layout) {
        std::string name = "/tmp/" + prefix + "_XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd >= 0) ::close(fd);
        path_ = name;
        try {
            write_database_file(path_, table, RecordSource::of(records), layout);
        } catch (...) {
            ::unlink(path_.c_str());
            throw;
        }
    }
    TempDatabase(const TempDatabase &) = delete;
    TempDatabase &operator=(const TempDatabase &) = delete;
    ~TempDatabase() { ::unlink(path_.c_str()); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace rfxtest
