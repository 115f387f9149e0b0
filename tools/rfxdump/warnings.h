// The words of rfxdump's warnings about what a read may have left out of a
// file, shared with the web viewer, which shows the same lines.
#pragma once

#include <string>

#include "formats.h"
#include "host_core.h"

namespace rfxdump {

// What the wording of a warning depends on, beyond what was met.
struct WarningRun {
    std::string input;              // the file as the user named it
    Format format = Format::Table;  // the output's format
    bool sqlite = false;            // the output is an SQLite database (--sqlite)
    long long limit = -1;           // --limit, -1 for none
    long long offset = 0;           // --offset
};

// The warning line of what `met` says may have been left out of the file,
// or "" for what the run asked for (no records when it asked for none).
std::string leftOutWarning(const WarningRun &run, const LeftOut &met);

// "1 record", "2 records".
std::string counted(long long n, const char *what);

}  // namespace rfxdump
