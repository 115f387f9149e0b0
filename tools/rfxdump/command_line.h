// rfxdump's command line: what the options ask for, read from one table of
// options from which getopt_long's array and --help are both made.
#pragma once

#include <string>
#include <vector>

#include "formats.h"

namespace rfxdump {

struct Options {
    std::vector<std::string> files;
    std::string output;     // empty or "-": standard output
    std::string outputDir;  // -d: each file's output in this folder
    std::string columns;    // -c: the columns to write, empty for all
    std::string filter;
    std::string encoding = "CP437";
    std::string table;
    std::string sqlite;
    double busyTimeout = 10;
    FormatOptions format;
    bool formatGiven = false;
    bool tableGiven = false;
    bool nullGiven = false;
    bool replace = false;
    bool busyTimeoutGiven = false;
    bool append = false;
    bool schema = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    enum class ProgressChoice { Auto, On, Off } progress = ProgressChoice::Auto;
    long long limit = -1;
    int jobs = 0;  // 0: defaultJobs()
    long long offset = 0;
};

// Reads the command line into `options`, printing --help (and saying a
// usage error) itself. Returns -1 to go on, or the exit status to end with
// at once. With -V it returns -1 as soon as the options are read, and
// options.version tells the caller to print the version.
int parseOptions(int argc, char **argv, Options &options);

// The default table name: the file's base name without its extension
// ("stdin" for standard input).
std::string tableNameFromPath(const std::string &path);

}  // namespace rfxdump
