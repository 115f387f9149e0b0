// rfxdump's command line; see command_line.h. Each option is one entry of
// kOptions: its names, its argument, what it sets and its lines of help.
#include "command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "batch.h"
#include "messages.h"
#include "output.h"

namespace rfxdump {

namespace {

// --- Reading option arguments

bool parseSeconds(const char *text, double &seconds) {
    // The text must be a number from its first character that strtod can use to its last: end
    // stays at text when no digits were found, and stops before the NUL when something follows, as
    // in "10s". "nan" converts but fails seconds >= 0, and "inf" fails the upper limit.
    char *end = nullptr;
    // strtod reports a value out of range, such as "1e999", through errno and does not clear it on
    // success, so a value left by an earlier call would reject good input.
    errno = 0;
    seconds = std::strtod(text, &end);
    // Beyond a day the wait no longer fits SQLite's milliseconds anyway.
    return errno == 0 && end != text && *end == '\0' && seconds >= 0 && seconds <= 86400;
}

// A thread count for -j: 1 to 256.
bool parseJobs(const char *text, int &jobs) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // This narrows before the range is tested, so jobs may hold a cut-off number when the function
    // returns false. The test below uses value, not jobs: with a 64-bit long, 4294967297 would
    // narrow to 1 but is still refused.
    jobs = static_cast<int>(value);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 256;
}

// Zero is a valid count here, unlike in parseJobs. A number too large for long long is clamped by
// strtoll and caught through errno, not passed on as the largest count.
bool parseCount(const char *text, long long &count) {
    char *end = nullptr;
    errno = 0;
    count = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && count >= 0;
}

// "" when `ok`, else the usage error "invalid WHAT 'TEXT'" and `range`.
std::string unlessInvalid(bool ok, const char *what, const char *text, const char *range = "") {
    // For -j 300 this gives "invalid job count", the quoted 300, then " (1 to 256)". A caller that
    // wants a range shown must pass it with its leading space.
    return ok ? std::string() : std::string("invalid ") + what + " " + quoted(text) + range;
}

// --- The options

// What an option does with `argument` (null for an option that takes
// none): "" when it is taken, else the usage error.
using Setter = std::string (*)(Options &options, const char *argument);

// The setters of options that set one field.
template <bool Options::*flag>
std::string turnOn(Options &options, const char *) {
    // The field is a template argument, so each instantiation is a plain function that fits the
    // Setter pointer and needs no captured state.
    options.*flag = true;
    return {};
}

template <std::string Options::*text>
std::string take(Options &options, const char *argument) {
    // The argument is not checked for null: an entry that uses this setter must name an argument,
    // which makes getopt_long demand one. When the option is repeated, the last value stays.
    options.*text = argument;
    return {};
}

template <Options::ProgressChoice choice>
std::string chooseProgress(Options &options, const char *) {
    // Both progress options write this one field, so the later of the two on the command line
    // decides.
    options.progress = choice;
    return {};
}

// One entry drives three things: getoptTables tells getopt_long how to recognise the option,
// parseOptions calls set when it appears, and printHelp lists it. A new option therefore needs an
// entry here and no change in those functions.
struct OptionEntry {
    // Entries of one section must stand next to each other in kOptions, because printHelp starts a
    // heading whenever the section changes.
    const char *section;   // the heading it is listed under in --help ("" for none)
    char shortName;        // 0 for none
    const char *longName;  // without its dashes
    const char *argument;  // its name in --help; null when it takes none
    // parseOptions refuses an empty argument before it calls set, unless this is true.
    bool emptyAllowed;     // an empty argument is a value (--null '')
    Setter set;
    const char *help;  // its lines in --help, '\n' between them
};

// The order here is the order in --help. The position also gives an option without a short name
// its getopt_long value: "sqlite" is at index 2 and gets 256 + 2 = 258. These values are computed
// from the table, so entries can be moved freely within their section.
const OptionEntry kOptions[] = {
    {"Output", 'f', "format", "FORMAT", false,
     [](Options &o, const char *a) {
         // The format value alone cannot tell an explicit --format=table from the default, and
         // combinationError refuses --sqlite with either spelling of a format choice. Hence the
         // separate flag.
         o.formatGiven = true;
         return parseFormat(a, o.format.format)
                    ? std::string()
                    : "unknown format " + quoted(a) + " (" + formatNames() + ")";
     },
     "table (the default), csv, tsv, jsonl, json, sql, html,\n"
     "xlsx (a workbook: to a file or a redirect, never\n"
     "to a terminal)"},
    {"Output", 'o', "output", "FILE", false, take<&Options::output>,
     "write to FILE instead of standard output; FILE is\n"
     "replaced only once the output is complete, keeping\n"
     "its mode and owner (a link's target is replaced)"},
    {"Output", 0, "sqlite", "DB", false, take<&Options::sqlite>,
     "write the table into the SQLite database DB (created\n"
     "when missing) with typed columns, in one transaction"},
    {"Output", 0, "replace", nullptr, false, turnOn<&Options::replace>,
     "with --sqlite: replace a table of the same name"},
    {"Output", 0, "busy-timeout", "SECONDS", false,
     [](Options &o, const char *a) {
         // Noted apart from the value, so that combinationError can refuse the option without
         // --sqlite even when the number given equals the default.
         o.busyTimeoutGiven = true;
         return unlessInvalid(parseSeconds(a, o.busyTimeout), "busy timeout", a);
     },
     "with --sqlite: how long to wait for another\n"
     "program's lock on the database (default 10)"},
    {"Output", 0, "append", nullptr, false, turnOn<&Options::append>,
     "with --sqlite: add the records to a table of the same\n"
     "name, whose columns must match by name and type\n"
     "(the table is created when missing)"},
    {"Output", 'd', "output-dir", "DIR", false, take<&Options::outputDir>,
     "write each FILE to DIR/BASE.EXT (BASE: its base name\n"
     "without extension; EXT: the format's, .txt for the\n"
     "table), each appearing only once it is complete"},
    {"Output", 't', "table", "NAME", false,
     [](Options &o, const char *a) {
         o.table = a;
         // Read by optionWithoutEffect, which limits the option to SQL and SQLite output, and by
         // batchUsageError, which refuses it for several files.
         o.tableGiven = true;
         return std::string();
     },
     "sql, --sqlite: the table's name, with one FILE only\n"
     "(default: the base name of FILE; in a batch into an\n"
     "SQLite database made unique among the run's tables\n"
     "and, unless --replace or --append, those the\n"
     "database holds)"},
    {"Output", 0, "schema", nullptr, false, turnOn<&Options::schema>,
     "print the field descriptions instead of the records"},
    {"Output", 0, "no-header", nullptr, false,
     [](Options &o, const char *) { return o.format.header = false, std::string(); },
     "csv, tsv: leave out the header row"},
    {"Output", 0, "crlf", nullptr, false,
     [](Options &o, const char *) { return o.format.crlf = true, std::string(); },
     "csv, tsv: end lines with CR LF instead of LF"},
    {"Output", 0, "null", "STRING", true,
     [](Options &o, const char *a) {
         o.format.nullText = a;
         // The STRING may be empty, so nullText cannot show whether the option was used;
         // optionWithoutEffect needs this flag to know.
         o.nullGiven = true;
         return std::string();
     },
     "csv, tsv, table, html: show an empty number, date or\n"
     "integer as STRING (default: nothing, as a text of no\n"
     "characters shows); tsv writes it as given ('\\N')"},
    {"Choosing", 'c', "columns", "LIST", false, take<&Options::columns>,
     "write only these columns, in this order: names as\n"
     "rfxdump writes them in the chosen output (case\n"
     "counts; sql, --sqlite: the SQL names only) or\n"
     "numbers from 1, separated by commas"},
    {"Choosing", 0, "offset", "N", false,
     [](Options &o, const char *a) { return unlessInvalid(parseCount(a, o.offset), "offset", a); },
     "skip the first N records"},
    {"Choosing", 'n', "limit", "N", false,
     [](Options &o, const char *a) { return unlessInvalid(parseCount(a, o.limit), "limit", a); },
     "stop after N records"},
    {"Reading", 'j', "jobs", "N", false,
     [](Options &o, const char *a) {
         // The range is given in the message because a whole number such as 0 or 300 is refused
         // too, which "invalid job count" alone would not explain.
         return unlessInvalid(parseJobs(a, o.jobs), "job count", a, " (1 to 256)");
     },
     "read with N threads (default: the processors rfxdump\n"
     "may use, at most 16); the output is the same"},
    {"Reading", 'e', "encoding", "NAME", false, take<&Options::encoding>,
     "the file's code page, converted to UTF-8 (default\n"
     "CP437; any iconv name; 'raw' passes bytes through)"},
    {"Reading", 0, "filter", "PATH", false, take<&Options::filter>,
     "load the filter library from PATH (default:\n"
     "libvs_rfx.so beside rfxdump, then in the filter\n"
     "folder of its installation, then in\n" RFXDUMP_FILTER_DIR ")"},
    {"Reading", 'q', "quiet", nullptr, false, turnOn<&Options::quiet>,
     "say nothing of what may have been left out (warnings),\n"
     "and show no progress unless --progress is given"},
    {"Reading", 0, "progress", nullptr, false, chooseProgress<Options::ProgressChoice::On>,
     "show the progress line also when standard error is\n"
     "not a terminal (then as a plain line every few\n"
     "seconds)"},
    {"Reading", 0, "no-progress", nullptr, false, chooseProgress<Options::ProgressChoice::Off>,
     "show no progress line (by default it shows on a\n"
     "terminal once a run takes more than a second,\n"
     "unless the records themselves go to a terminal)"},
    {"", 'h', "help", nullptr, false, turnOn<&Options::help>, "show this help and exit"},
    {"", 'V', "version", nullptr, false, turnOn<&Options::version>,
     "show the version and the filter it loads, and exit"},
};

// Short options return their character, so values from 256 up cannot collide with an ASCII letter
// or with the '?' that getopt_long returns for an error.
constexpr int kFirstLongOnly = 256;  // getopt_long's value of an option without a short name

// The value getopt_long gives for `entry`.
int valueOf(const OptionEntry &entry) {
    // The entry must be an element of kOptions itself, not a copy, since the index comes from
    // subtracting addresses. Loops over the table take each entry by reference for that reason.
    return entry.shortName != 0 ? entry.shortName
                                : kFirstLongOnly + static_cast<int>(&entry - kOptions);
}

// Returns null for '?', which getopt_long gives for an unknown option or a missing argument. No
// entry may therefore use '?' as its short name.
const OptionEntry *entryOf(int value) {
    for (const OptionEntry &entry : kOptions)
        if (valueOf(entry) == value) return &entry;
    return nullptr;
}

// getopt_long's table and short options, made from kOptions.
struct GetoptTables {
    // The name pointers in these entries refer to the string literals of kOptions, so they stay
    // valid for the whole run.
    std::vector<option> longOptions;
    std::string shortOptions;
};

GetoptTables getoptTables() {
    GetoptTables tables;
    for (const OptionEntry &entry : kOptions) {
        const int argument = entry.argument != nullptr ? required_argument : no_argument;
        // The null third member makes getopt_long return the value from valueOf instead of storing
        // it through a pointer, so long and short spellings of an option reach the same entry.
        tables.longOptions.push_back({entry.longName, argument, nullptr, valueOf(entry)});
        if (entry.shortName == 0) continue;
        tables.shortOptions += entry.shortName;
        // A colon after a letter means that it takes an argument. The finished string is
        // "f:o:d:t:c:n:j:e:qhV".
        if (entry.argument != nullptr) tables.shortOptions += ':';
    }
    // getopt_long finds the end of the table by this entry of zeros; without it the search would
    // run past the vector.
    tables.longOptions.push_back({nullptr, 0, nullptr, 0});
    return tables;
}

// --- The help

constexpr const char *kHelpStart =
    "Usage: rfxdump [OPTION]... FILE...\n"
    "Print the records of a Reflex 2.0 database FILE, read through the libvs_rfx\n"
    "filter, as a table or in a format other tools read. FILE '-' is standard\n"
    "input; a pipe or FIFO is copied to a temporary file in $TMPDIR first.\n"
    "\n"
    "Several files go into one SQLite database (--sqlite, a table for each) or one\n"
    "folder (--output-dir, a file for each). A file that fails is reported and the\n"
    "run goes on with the next; a last line says how many were converted and how\n"
    "many failed.\n";

// The limits and exit statuses are plain text here, not built from constants, so a change to one
// of them in the program has to be repeated by hand.
constexpr const char *kHelpEnd =
    "Warnings on standard error (exit status stays 0): the most fields (250) or\n"
    "data blocks (99) the filter reads were reached, so the file may hold more,\n"
    "or the fields fill its 1024-byte record and the file declares more;\n"
    "no records; records whose cell count differed from the column count; values\n"
    "the format cannot hold were replaced (JSON: null for infinities and NaN;\n"
    "JSON, HTML, --sqlite with -e raw: U+FFFD for bytes that are not UTF-8;\n"
    "CSV, TSV, table, HTML: U+FFFD for a NUL, which JSON and SQL keep).\n"
    "\n"
    "Exit status: 0 on success, 1 when a file, the filter or the output fails (also\n"
    "a file cut short: it ends inside one of its blocks), 2 for bad usage (also a\n"
    "column that --columns names and a file lacks).\n";

// Where an option's help begins on its first line.
constexpr std::size_t kHelpColumn = 24;

// The lines of `entry` in --help.
std::string helpOf(const OptionEntry &entry) {
    // "  -f, " is six characters wide, and an option without a short name gets six spaces, so the
    // long names line up.
    std::string names =
        entry.shortName != 0 ? std::string("  -") + entry.shortName + ", " : std::string(6, ' ');
    names += std::string("--") + entry.longName;
    if (entry.argument != nullptr) names += std::string("=") + entry.argument;
    // At least two spaces separate names and help. "  -f, --format=FORMAT" has 21 characters and
    // gets 3 spaces. "      --busy-timeout=SECONDS" has 28, so its help starts late, at column 30,
    // while its further lines start at 24. The test also keeps the unsigned subtraction from
    // wrapping.
    names += names.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - names.size(), ' ') : "  ";
    std::string lines;
    std::string_view help = entry.help;
    for (std::size_t start = 0; start <= help.size();) {
        // find returns npos on the last line, and min turns that into the end of the text. start
        // then becomes size + 1, which ends the loop. A help text that ended in '\n' would add a
        // line of spaces only.
        const std::size_t end = std::min(help.find('\n', start), help.size());
        lines += (start == 0 ? names : std::string(kHelpColumn, ' '));
        lines.append(help.substr(start, end - start));
        lines += '\n';
        start = end + 1;
    }
    return lines;
}

void printHelp() {
    std::string help = kHelpStart;
    const char *section = nullptr;
    for (const OptionEntry &entry : kOptions) {
        // The text is compared, not the pointer, because equal string literals need not share an
        // address.
        if (section == nullptr || std::string_view(section) != entry.section) {
            section = entry.section;
            help += "\n";
            // The last section has an empty name: its options are set off by the blank line but
            // get no heading.
            if (*section != '\0') help += std::string(section) + ":\n";
        }
        help += helpOf(entry);
    }
    help += "\n";
    help += kHelpEnd;
    std::fputs(help.c_str(), stdout);
}

// --- What the options ask for together

// The usage error for an option that would do nothing with the chosen
// output (so that the user does not believe it did something), or "".
std::string optionWithoutEffect(const Options &options) {
    // With --sqlite this field holds no choice of the user, as combinationError has already
    // refused --format beside it. That is why the tests below look at sqlite first.
    const Format format = options.format.format;
    const bool sqlite = !options.sqlite.empty();
    const std::string output =
        sqlite ? std::string("--sqlite") : std::string("--format=") + formatName(format);
    const bool delimited = !sqlite && (format == Format::Csv || format == Format::Tsv);
    const bool shown =
        delimited || (!sqlite && (format == Format::Table || format == Format::Html));
    // Each row pairs whether an option was given with whether the chosen output uses it. With
    // --crlf and JSON output, given is true and delimited is false, so that row yields the error.
    const struct {
        bool given;
        bool works;
        const char *name;
        const char *forWhat;
    } kChecks[] = {
        {!options.format.header, delimited, "--no-header", "csv and tsv"},
        {options.format.crlf, delimited, "--crlf", "csv and tsv"},
        {options.tableGiven, sqlite || format == Format::Sql, "--table", "sql and --sqlite"},
        {options.nullGiven, shown, "--null", "csv, tsv, table and html"},
    };
    // Only the first option that fails is reported, in the order of the rows.
    for (const auto &check : kChecks)
        if (check.given && !check.works)
            return std::string(check.name) + " does nothing with " + output + " (it is for " +
                   check.forWhat + ")";
    return {};
}

// The usage error of the options for several files, for appending and for
// an output folder, or "".
std::string batchUsageError(const Options &options) {
    const bool several = options.files.size() > 1;
    if (options.append && options.sqlite.empty()) return "--append needs --sqlite";
    if (options.append && options.replace) return "--append and --replace cannot be combined";
    if (!options.outputDir.empty() && (!options.sqlite.empty() || !options.output.empty()))
        return "--output-dir cannot be combined with --sqlite or --output";
    // Either destination keeps the outputs apart, as a table or a file for each input; standard
    // output or a single --output file would not.
    if (several && options.sqlite.empty() && options.outputDir.empty())
        return "several files need --sqlite or --output-dir: their outputs would run together";
    // An explicit --offset 0 passes, since it skips nothing anyway.
    if (options.offset > 0 && options.schema)
        return "--offset does nothing with --schema (it skips records)";
    if (several && options.tableGiven)
        return "--table names the table of one file; several files are named after their "
               "base names";
    // A name typed by the user is refused rather than altered. Names made from file names go
    // through tableNameFor instead, which puts "_" in front of a reserved one.
    if (options.tableGiven && reservedBySqlite(options.table))
        return "--table: SQLite keeps the names that begin with 'sqlite_' for itself";
    return {};
}

// The usage error of the options taken together, or "".
std::string combinationError(const Options &options) {
    // This must stay ahead of optionWithoutEffect, which relies on --sqlite and --format not
    // coming together.
    if (!options.sqlite.empty() &&
        (options.formatGiven || !options.output.empty() || options.schema))
        return "--sqlite cannot be combined with --format, --output or --schema";
    if (options.replace && options.sqlite.empty()) return "--replace needs --sqlite";
    const std::string unused = optionWithoutEffect(options);
    if (!unused.empty()) return unused;
    // With --output-dir the workbooks go to files, so the terminal test does not apply there.
    if (options.sqlite.empty() && options.format.format == Format::Xlsx &&
        options.outputDir.empty() && outputIsTerminal(options.output))
        return "a workbook is not for a terminal: give --output or redirect it";
    if (options.busyTimeoutGiven && options.sqlite.empty()) return "--busy-timeout needs --sqlite";
    return batchUsageError(options);
}

}  // namespace

// Returns -1 when the caller is to go on with options, and otherwise the status to exit with. The
// setters run while the options are read; rules that involve several options wait until all of
// them are known, so their order on the command line does not matter.
int parseOptions(int argc, char **argv, Options &options) {
    static const GetoptTables tables = getoptTables();
    argv[0] = const_cast<char *>("rfxdump");  // getopt names the program in its messages
    int c;
    while ((c = getopt_long(argc, argv, tables.shortOptions.c_str(), tables.longOptions.data(),
                            nullptr)) != -1) {
        const OptionEntry *entry = entryOf(c);
        if (entry == nullptr) {  // getopt has said what was wrong
            std::fputs("Try 'rfxdump --help' for more information.\n", stderr);
            return kExitUsage;
        }
        // optarg is null for an option that takes no argument. "--output=" is refused here, while
        // "--null=" passes as an empty string.
        if (optarg != nullptr && *optarg == '\0' && !entry->emptyAllowed)
            return usageError(std::string("empty value for --") + entry->longName);
        const std::string error = entry->set(options, optarg);
        if (!error.empty()) return usageError(error);
        // Help is printed as soon as it is met: a mistake before it on the command line is still
        // reported, one after it is not looked at, and no FILE is needed.
        if (options.help) {
            printHelp();
            return endStandardOutput(kExitOk);
        }
    }
    // Tested before the operands, so --version works without a FILE and skips the combination
    // checks. The -1 leaves the printing to the caller, which finds options.version set.
    if (options.version) return -1;
    if (optind == argc) return usageError("missing FILE");
    // getopt_long moves operands behind the options as it reads, so everything from optind on is a
    // file, even one typed before an option.
    options.files.assign(argv + optind, argv + argc);
    const std::string error = combinationError(options);
    if (!error.empty()) return usageError(error);
    // Settled after the loop, so an explicit --progress overrides --quiet whichever comes first;
    // quiet changes only the automatic choice.
    if (options.progress == Options::ProgressChoice::Auto && options.quiet)
        options.progress = Options::ProgressChoice::Off;
    return -1;
}

// "dir/book.v2.rfx" gives "book.v2", as only the last extension goes. A path that ends in '/'
// leaves nothing and gives "data".
std::string tableNameFromPath(const std::string &path) {
    if (path == "-") return "stdin";
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole path.
    std::string base = path.substr(path.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    // A dot at the very start is part of the name, so ".rfx" stays ".rfx" and does not become
    // empty.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "data" : base;
}

}  // namespace rfxdump
