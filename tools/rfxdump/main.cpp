// rfxdump: prints a "Reflex 2.0 Database" file as a table, CSV, TSV, JSON,
// SQL or HTML, or writes it into an SQLite database, by driving the
// libvs_rfx.so filter exactly as a document viewer does.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "formats.h"
#include "host_core.h"
#include "jobs.h"
#include "output.h"
#include "schema.h"
#include "signals.h"
#include "sqlite_writer.h"

#ifndef RFXDUMP_VERSION
#define RFXDUMP_VERSION "unknown"
#endif

namespace rfxdump {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
    std::string file;
    std::string output;  // empty or "-": standard output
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
    bool schema = false;
    bool quiet = false;
    bool version = false;
    long long limit = -1;
    int jobs = 0;  // 0: defaultJobs()
};

void printHelp() {
    std::fputs(
        "Usage: rfxdump [OPTION]... FILE\n"
        "Print the records of a Reflex 2.0 database FILE, read through the libvs_rfx\n"
        "filter, as a table or in a format other tools read. FILE '-' is standard\n"
        "input; a pipe or FIFO is copied to a temporary file in $TMPDIR first.\n"
        "\n"
        "Output:\n"
        "  -f, --format=FORMAT   table (the default), csv, tsv, jsonl, json, sql, html\n"
        "  -o, --output=FILE     write to FILE instead of standard output; FILE is\n"
        "                        replaced only once the output is complete, keeping\n"
        "                        its mode and owner (a link's target is replaced)\n"
        "      --sqlite=DB       write the table into the SQLite database DB (created\n"
        "                        when missing) with typed columns, in one transaction\n"
        "      --replace         with --sqlite: replace a table of the same name\n"
        "      --busy-timeout=SECONDS  with --sqlite: how long to wait for another\n"
        "                        program's lock on the database (default 10)\n"
        "  -t, --table=NAME      sql, --sqlite: the table's name (default: the base name\n"
        "                        of FILE)\n"
        "      --schema          print the field descriptions instead of the records\n"
        "      --no-header       csv, tsv: leave out the header row\n"
        "      --crlf            csv, tsv: end lines with CR LF instead of LF\n"
        "      --null=STRING     csv, tsv, table, html: show an empty number, date or\n"
        "                        integer as STRING (default: nothing, as a text of no\n"
        "                        characters shows)\n"
        "\n"
        "Reading:\n"
        "  -n, --limit=N         stop after N records\n"
        "  -j, --jobs=N          read with N threads (default: the processors rfxdump\n"
        "                        may use, at most 16); the output is the same\n"
        "  -e, --encoding=NAME   the file's code page, converted to UTF-8 (default\n"
        "                        CP437; any iconv name; 'raw' passes bytes through)\n"
        "      --filter=PATH     load the filter library from PATH (default:\n"
        "                        libvs_rfx.so beside rfxdump, then in the lib folder\n"
        "                        of its installation, then in " RFXDUMP_LIBDIR
        ")\n"
        "  -q, --quiet           say nothing of what may have been left out (warnings)\n"
        "\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the version and the filter it loads, and exit\n"
        "\n"
        "Warnings on standard error (exit status stays 0): the most fields (250) or\n"
        "data blocks (99) the filter reads were reached, so the file may hold more;\n"
        "no records; records whose cell count differed from the column count; values\n"
        "the format cannot hold were replaced (JSON: null for infinities and NaN;\n"
        "JSON, HTML, --sqlite with -e raw: U+FFFD for bytes that are not UTF-8).\n"
        "\n"
        "Exit status: 0 on success, 1 when the file, the filter or the output fails,\n"
        "2 for bad usage.\n",
        stdout);
}

int usageError(const std::string &message) {
    std::fprintf(stderr, "rfxdump: %s\nTry 'rfxdump --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

int failure(const std::string &message) {
    std::fprintf(stderr, "rfxdump: %s\n", message.c_str());
    return kExitFailure;
}

bool parseSeconds(const char *text, double &seconds) {
    char *end = nullptr;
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
    jobs = static_cast<int>(value);
    return errno == 0 && end != text && *end == '\0' && value >= 1 && value <= 256;
}

bool parseLimit(const char *text, long long &limit) {
    char *end = nullptr;
    errno = 0;
    limit = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && limit >= 0;
}

// The default table name: the file's base name without its extension.
std::string tableNameFromPath(const std::string &path) {
    if (path == "-") return "stdin";
    std::string base = path.substr(path.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "data" : base;
}

// The long name of option `c`, as --NAME.
std::string optionName(const option *options, int c) {
    for (const option *o = options; o->name != nullptr; ++o)
        if (o->val == c) return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(c);
}

// The usage error for an option that would do nothing with the chosen
// output (so that the user does not believe it did something), or "".
std::string optionWithoutEffect(const Options &options) {
    const Format format = options.format.format;
    const bool sqlite = !options.sqlite.empty();
    const std::string output =
        sqlite ? std::string("--sqlite") : std::string("--format=") + formatName(format);
    const bool delimited = !sqlite && (format == Format::Csv || format == Format::Tsv);
    const bool shown =
        delimited || (!sqlite && (format == Format::Table || format == Format::Html));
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
    for (const auto &check : kChecks)
        if (check.given && !check.works)
            return std::string(check.name) + " does nothing with " + output + " (it is for " +
                   check.forWhat + ")";
    return {};
}

// Prints rfxdump's version and the filter it loads (by default, or from
// `filterPath`): its path, and how it identifies itself (the first entry of
// VwRfxId; the filter ids, build date and time that VwGetInfo gives).
// Returns the exit status: 1 when the filter cannot be loaded.
int printVersion(const std::string &filterPath) {
    std::printf("rfxdump %s\n", RFXDUMP_VERSION);
    std::fflush(stdout);
    FilterLibrary filter;
    std::string error;
    if (!filter.load(filterPath, error)) return failure(error);
    std::printf("filter: %s\n", filter.path().c_str());
    const auto *id = static_cast<const VwRfxIdEntry *>(filter.symbol("VwRfxId"));
    if (id != nullptr)
        std::printf("  identifies itself as \"%.*s\", filter id %u, format code %u\n",
                    static_cast<int>(strnlen(id->name, sizeof id->name)), id->name,
                    static_cast<unsigned>(id->filterId), static_cast<unsigned>(id->formatCode));
    const auto getInfo = filter.entry<VwGetInfoFn>(VW_RTN_GET_INFO);
    std::uint16_t ids[VW_RFX_ID_ENTRIES] = {};
    std::uint16_t count = 0;
    if (getInfo(&count, VW_INFO_ID_COUNT, nullptr) != 0 && count > 0 &&
        count <= VW_RFX_ID_ENTRIES && getInfo(ids, VW_INFO_FILTER_IDS, nullptr) != 0) {
        std::printf("  reads filter ids");
        for (std::uint16_t i = 0; i < count; ++i) std::printf(" %u", static_cast<unsigned>(ids[i]));
        std::printf("\n");
    }
    char date[16] = {}, time[16] = {};
    if (getInfo(date, VW_INFO_BUILD_DATE, nullptr) != 0 &&
        getInfo(time, VW_INFO_BUILD_TIME, nullptr) != 0)
        std::printf("  built %.11s %.8s\n", date, time);
    return kExitOk;
}

// Parses the command line into `options`. Returns -1 to go on, or the exit
// status to end with at once.
int parseOptions(int argc, char **argv, Options &options) {
    enum { kFilter = 256, kNoHeader, kCrlf, kSqlite, kReplace, kSchema, kNull, kBusy };
    static const option kLongOptions[] = {{"format", required_argument, nullptr, 'f'},
                                          {"output", required_argument, nullptr, 'o'},
                                          {"encoding", required_argument, nullptr, 'e'},
                                          {"limit", required_argument, nullptr, 'n'},
                                          {"jobs", required_argument, nullptr, 'j'},
                                          {"table", required_argument, nullptr, 't'},
                                          {"filter", required_argument, nullptr, kFilter},
                                          {"sqlite", required_argument, nullptr, kSqlite},
                                          {"replace", no_argument, nullptr, kReplace},
                                          {"busy-timeout", required_argument, nullptr, kBusy},
                                          {"schema", no_argument, nullptr, kSchema},
                                          {"no-header", no_argument, nullptr, kNoHeader},
                                          {"crlf", no_argument, nullptr, kCrlf},
                                          {"null", required_argument, nullptr, kNull},
                                          {"quiet", no_argument, nullptr, 'q'},
                                          {"help", no_argument, nullptr, 'h'},
                                          {"version", no_argument, nullptr, 'V'},
                                          {nullptr, 0, nullptr, 0}};
    argv[0] = const_cast<char *>("rfxdump");  // getopt names the program in its messages
    int c;
    while ((c = getopt_long(argc, argv, "f:o:e:n:j:t:qhV", kLongOptions, nullptr)) != -1) {
        if (optarg != nullptr && *optarg == '\0' && c != kNull)
            return usageError(std::string("empty value for ") + optionName(kLongOptions, c));
        switch (c) {
            case 'f':
                if (!parseFormat(optarg, options.format.format))
                    return usageError(std::string("unknown format '") + optarg +
                                      "' (table, csv, tsv, jsonl, json, sql, html)");
                options.formatGiven = true;
                break;
            case 'o':
                options.output = optarg;
                break;
            case 'e':
                options.encoding = optarg;
                break;
            case 'n':
                if (!parseLimit(optarg, options.limit))
                    return usageError(std::string("invalid limit '") + optarg + "'");
                break;
            case 'j':
                if (!parseJobs(optarg, options.jobs))
                    return usageError(std::string("invalid job count '") + optarg + "' (1 to 256)");
                break;
            case 't':
                options.table = optarg;
                options.tableGiven = true;
                break;
            case kFilter:
                options.filter = optarg;
                break;
            case kSqlite:
                options.sqlite = optarg;
                break;
            case kReplace:
                options.replace = true;
                break;
            case kSchema:
                options.schema = true;
                break;
            case kBusy:
                if (!parseSeconds(optarg, options.busyTimeout))
                    return usageError(std::string("invalid busy timeout '") + optarg + "'");
                options.busyTimeoutGiven = true;
                break;
            case kNoHeader:
                options.format.header = false;
                break;
            case kCrlf:
                options.format.crlf = true;
                break;
            case kNull:
                options.format.nullText = optarg;
                options.nullGiven = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'h':
                printHelp();
                return kExitOk;
            case 'V':
                options.version = true;
                break;
            default:
                std::fputs("Try 'rfxdump --help' for more information.\n", stderr);
                return kExitUsage;
        }
    }
    if (options.version) return printVersion(options.filter);
    if (optind == argc) return usageError("missing FILE");
    if (optind + 1 < argc)
        return usageError(std::string("unexpected argument '") + argv[optind + 1] + "'");
    options.file = argv[optind];
    if (!options.sqlite.empty() &&
        (options.formatGiven || !options.output.empty() || options.schema))
        return usageError("--sqlite cannot be combined with --format, --output or --schema");
    if (options.replace && options.sqlite.empty()) return usageError("--replace needs --sqlite");
    const std::string unused = optionWithoutEffect(options);
    if (!unused.empty()) return usageError(unused);
    if (options.busyTimeoutGiven && options.sqlite.empty())
        return usageError("--busy-timeout needs --sqlite");
    if (options.table.empty()) options.table = tableNameFromPath(options.file);
    return -1;
}

// True when `output` names the very file `input` is: writing it would
// destroy the data being read.
bool sameFile(const std::string &input, const std::string &output) {
    struct stat in, out;
    return input != "-" && ::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// Sends the field descriptions, as a table of their own, to `sink`.
bool writeSchema(const Table &table, RowSink &sink) {
    TextDecoder passThrough;
    std::string unused;
    passThrough.open("raw", unused);
    Table schema;
    std::vector<Row> rows;
    describeSchema(table, passThrough, schema, rows);
    if (!sink.begin(schema)) return false;
    for (const Row &row : rows)
        if (!sink.row(schema, row)) return false;
    return sink.end(schema);
}

// "1 record", "2 records".
std::string counted(long long n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void warn(const std::string &message) {
    std::fprintf(stderr, "rfxdump: warning: %s\n", message.c_str());
}

// One warning line for each edge of the filter that the run reached, and
// for what the output could not hold as it was.
void warnOfWhatMayBeLeftOut(const Options &options, const Table &table, const ReadCounts &counts) {
    const std::string name = "'" + options.file + "'";
    if (table.columns.size() >= RFX_MAX_FIELDS)
        warn(name + ": " + std::to_string(RFX_MAX_FIELDS) +
             " fields described, the most the filter keeps; the file may hold more");
    if (options.schema) return;
    if (counts.dataBlocksSeen >= RFX_MAX_DATA_BLOCKS)
        warn(name + ": records came from " + std::to_string(RFX_MAX_DATA_BLOCKS) +
             " data blocks, the most the filter reads; the file may hold more");
    if (counts.records == 0 && options.limit != 0) warn(name + " holds no records");
    if (counts.mismatchedRecords > 0)
        warn(name + ": " + counted(counts.mismatchedRecords, "record") +
             " did not send one cell per column (" + std::to_string(table.columns.size()) +
             "): missing cells were left empty, cells past the last column dropped");
    if (counts.replacedValues > 0) {
        const bool json = options.sqlite.empty() && (options.format.format == Format::Json ||
                                                     options.format.format == Format::Jsonl);
        warn(counted(counts.replacedValues, "value") + " that " +
             (options.sqlite.empty() ? formatName(options.format.format) : "SQLite") +
             " cannot hold replaced (" + (json ? "null for an infinity or NaN, " : "") +
             "U+FFFD for bytes that are not UTF-8)");
    }
}

int run(const Options &options) {
    TextDecoder decoder;
    std::string error;
    if (!decoder.open(options.encoding, error)) return usageError(error);

    FilterLibrary filter;
    if (!filter.load(options.filter, error)) return failure(error);

    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(openInputBlock(options.file, error),
                                                           closeFileBlock);
    if (!file) return failure(error);

    const bool toFile = !options.output.empty() && options.output != "-";
    const std::string &target = toFile ? options.output : options.sqlite;
    if (!target.empty() && sameFile(options.file, target))
        return failure("will not write over the input file '" + options.file + "'");

    Table table;
    table.decoder = &decoder;
    table.name = options.table;
    Document document(filter, reinterpret_cast<VwBlockHandle>(file.get()));
    if (!document.describe(table))
        return failure("the filter '" + filter.path() + "' could not set up '" + options.file +
                       "'");
    // The format has no signature: a file of which the filter describes no
    // field is not a database (or is too damaged to read), and nothing is
    // written for it.
    if (table.columns.empty())
        return failure("'" + options.file +
                       "' holds no field descriptions: not a Reflex 2.0 database, or damaged");
    FormatOptions format = options.format;
    if (needsValueWidths(format.format) && options.sqlite.empty() && !options.schema &&
        !measureValueWidths(filter, reinterpret_cast<VwBlockHandle>(file.get()), decoder,
                            options.limit, format.valueWidths))
        return failure("the filter '" + filter.path() + "' could not set up '" + options.file +
                       "'");

    OutputFile outputFile;
    int fd = STDOUT_FILENO;
    if (toFile && (fd = outputFile.open(options.output)) < 0) return failure(outputFile.failure());
    OutputBuffer out(fd);
    std::unique_ptr<RowSink> sink =
        options.sqlite.empty()
            ? makeFormatSink(format, out)
            : makeSqliteSink({options.sqlite, options.replace, options.busyTimeout});

    JobsOptions jobs;
    jobs.jobs = options.jobs > 0 ? options.jobs : defaultJobs();
    jobs.limit = options.limit;
    jobs.encoding = options.encoding;
    std::string jobsError;
    ReadCounts counts;
    const bool written = options.schema ? writeSchema(table, *sink)
                                        : streamWithJobs(filter, *file, document, table, *sink,
                                                         options.sqlite.empty() ? &format : nullptr,
                                                         out, jobs, counts, jobsError);
    if (file->shrank) return failure("'" + options.file + "' shrank while it was read");
    if (file->readError != 0)
        return failure("cannot read '" + options.file + "': " + std::strerror(file->readError));
    if (!written) {
        if (!jobsError.empty()) return failure(jobsError);
        if (!options.sqlite.empty()) return failure(sink->failure());
        // The reader has gone (SIGPIPE was ignored when rfxdump started).
        if (out.error() == EPIPE) return kExitFailure;
        return failure("cannot write '" + (toFile ? options.output : "standard output") +
                       "': " + std::strerror(out.error()));
    }
    if (toFile && !outputFile.commit()) return failure(outputFile.failure());
    if (!options.quiet) warnOfWhatMayBeLeftOut(options, table, counts);
    return kExitOk;
}

}  // namespace
}  // namespace rfxdump

int main(int argc, char **argv) {
    // A terminating signal, a closed pipe's SIGPIPE among them, removes the
    // unfinished output and then ends rfxdump as it would have ended it.
    rfxdump::installSignalCleanup();
    rfxdump::Options options;
    const int status = rfxdump::parseOptions(argc, argv, options);
    if (status >= 0) return status;
    return rfxdump::run(options);
}
