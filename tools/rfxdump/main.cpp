// rfxdump: prints a "Reflex 2.0 Database" file as a table, CSV, TSV, JSON,
// SQL or HTML, or writes it into an SQLite database, by driving the
// libvs_rfx.so filter exactly as a document viewer does; a batch of files
// goes into one database or one folder, a file that fails not stopping it.
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "command_line.h"
#include "format_xlsx.h"
#include "formats.h"
#include "host_core.h"
#include "jobs.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "schema.h"
#include "selection.h"
#include "signals.h"
#include "sqlite_writer.h"
#include "warnings.h"

#ifndef RFXDUMP_VERSION
#define RFXDUMP_VERSION "unknown"
#endif

namespace rfxdump {
namespace {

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

// True when `output` names the very file `input` is: writing it would
// destroy the data being read.
bool sameFile(const std::string &input, const std::string &output) {
    struct stat in, out;
    return inputIdentity(input, in) && ::stat(output.c_str(), &out) == 0 &&
           in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// What one file of the run becomes.
struct FileTarget {
    std::string input;
    std::string output;  // the output file; empty or "-" for standard output
    std::string table;   // the table's name for sql and --sqlite
    std::string note;    // said before the file is converted, unless -q
    // A table of a batch into one database whose name is made up: chosen
    // again under the database's write lock, and said once it is final.
    bool namedUnderLock = false;
    int index = 1;  // its number in the run, from 1
    int count = 1;  // the files of the run
};

WarningRun warningRun(const Options &options, const FileTarget &target) {
    WarningRun run;
    run.input = target.input;
    run.format = options.format.format;
    run.sqlite = !options.sqlite.empty();
    run.limit = options.limit;
    run.offset = options.offset;
    return run;
}

// One warning line for each edge of the filter that the run reached, and
// for what the output could not hold as it was (a file cut short is a
// failure, said by convertFile).
void warnOfWhatMayBeLeftOut(const Options &options, const FileTarget &target, const Table &table,
                            const ReadCounts &counts) {
    const WarningRun run = warningRun(options, target);
    for (const LeftOut &met : whatMayBeLeftOut(table, options.schema ? nullptr : &counts)) {
        const std::string line = met.kind == LeftOutKind::CutShort ? "" : leftOutWarning(run, met);
        if (!line.empty()) warn(line);
    }
}

// How the records of one file are read: the threads, the records skipped
// and their count for the progress line. jobs.blockCounts points into it.
struct Reading {
    Reading() = default;
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

    JobsOptions jobs;
    std::vector<int> blockCounts;
    long long total = -1;  // the records to be written, -1 when not known
};

// Plans the reading of `document` (described, not started) into `reading`.
// The data blocks' record counts are found (through positions, reading
// about 15 records a block) when something needs them: --offset to set the
// filter past the records it skips, the progress line its share, -j its
// split.
void planReading(const Options &options, const FilterLibrary &filter, Document &document,
                 const std::vector<std::size_t> &chosen, Progress &progress, Reading &reading) {
    JobsOptions &jobs = reading.jobs;
    jobs.jobs = options.jobs > 0 ? options.jobs : defaultJobs();
    jobs.limit = options.limit;
    jobs.offset = options.offset;
    jobs.encoding = options.encoding;
    jobs.columns = chosen;
    if (progress.on()) jobs.onRecordsWritten = [&progress](long long n) { progress.advance(n); };
    if (!canReadInParallel(filter) || (options.offset == 0 && !progress.on() && jobs.jobs <= 1))
        return;
    reading.blockCounts = countBlockRecords(document);
    jobs.blockCounts = &reading.blockCounts;
    if (reading.blockCounts.empty()) return;
    long long all = 0;
    for (int count : reading.blockCounts) all += count;
    reading.total = std::max(0LL, all - options.offset);
    if (options.limit >= 0) reading.total = std::min(reading.total, options.limit);
}

// The sink of the chosen output: `format` to `out`, or the SQLite database
// (in a batch that makes the tables' names up, with the run's `claims`).
std::unique_ptr<RowSink> makeOutputSink(const Options &options, const FileTarget &target,
                                        NameClaims &claims, const FormatOptions &format,
                                        OutputBuffer &out) {
    if (options.sqlite.empty()) return makeFormatSink(format, out);
    SqliteOptions sqlite;
    sqlite.path = options.sqlite;
    sqlite.replace = options.replace;
    sqlite.append = options.append;
    sqlite.busyTimeout = options.busyTimeout;
    if (target.namedUnderLock) {
        sqlite.claims = &claims;
        sqlite.base = tableNameFromPath(target.input);
        sqlite.onNamed = [&options, &target, base = sqlite.base](const std::string &name) {
            if (!options.quiet && name != base)
                note(quoted(target.input) + " goes into table " + quoted(name));
        };
    }
    return makeSqliteSink(sqlite);
}

// The workers of -j fill and drop buffers of a few hundred KB in malloc
// arenas of their own. By default each such buffer was mapped and unmapped,
// and an arena grew a page range at a time and was trimmed back: some 800
// mprotect, madvise and munmap calls for a table on 15 threads, each of which
// takes the address space's lock for writing, so that every other thread's
// page faults (its reads into fresh buffers) waited, and the workers started
// one after another. Blocks up to 64 MB now come from the arenas, which grow
// in steps of 16 MB and are not trimmed; the memory counted as the process's
// is still only what it touches.
void keepHeapsGrown() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
}

// Converts one file as `target` says. Returns the exit status for it.
int convertFile(const Options &options, const FilterLibrary &filter, TextDecoder &decoder,
                const FileTarget &target, NameClaims &claims, Progress &progress) {
    std::string error;
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(openInputBlock(target.input, error),
                                                           closeFileBlock);
    if (!file) return failure(error);

    const bool toFile = !target.output.empty() && target.output != "-";
    const std::string &written = toFile ? target.output : options.sqlite;
    if (!written.empty() && sameFile(target.input, written))
        return failure(target.input == "-"
                           ? "will not write over " + quoted(written) + ": it is standard input"
                           : "will not write over the input file " + quoted(target.input));

    Table table;
    table.decoder = &decoder;
    table.name = target.table;
    Document document(filter, reinterpret_cast<VwBlockHandle>(file.get()));
    if (!document.describe(table))
        return failure("the filter " + quoted(filter.path()) + " could not set up " +
                       quoted(target.input));
    // The format has no signature: a file of which the filter describes no
    // field is not a database (or is too damaged to read), and nothing is
    // written for it.
    if (table.columns.empty())
        return failure(quoted(target.input) +
                       " holds no field descriptions: not a Reflex 2.0 database, or damaged");
    std::vector<std::size_t> chosen;
    const ColumnNames names = !options.sqlite.empty() || options.format.format == Format::Sql
                                  ? ColumnNames::Sql
                                  : ColumnNames::Plain;
    if (!options.columns.empty() && !chooseColumns(table, options.columns, names, chosen, error))
        return usageError(quoted(target.input) + ": " + error);
    const Table shown = chosen.empty() ? Table{} : chosenTable(table, chosen);
    const Table &described = chosen.empty() ? table : shown;  // for --schema

    FormatOptions format = options.format;
    if (needsValueWidths(format.format) && options.sqlite.empty() && !options.schema &&
        !measureValueWidths(filter, reinterpret_cast<VwBlockHandle>(file.get()), decoder,
                            options.limit, format.valueWidths, options.offset))
        return failure("the filter " + quoted(filter.path()) + " could not set up " +
                       quoted(target.input));
    if (!chosen.empty()) format.valueWidths = chosenEntries(format.valueWidths, chosen);

    OutputFile outputFile;
    int fd = STDOUT_FILENO;
    // The folder of -d appears with the first file written into it.
    if (toFile && !options.outputDir.empty() && !makeFolder(options.outputDir, error))
        return failure(error);
    if (toFile && (fd = outputFile.open(target.output)) < 0) return failure(outputFile.failure());
    OutputBuffer out(fd);
    const bool toWorkbook = options.sqlite.empty() && format.format == Format::Xlsx;
    std::unique_ptr<WorkbookSink> madeWorkbook =
        toWorkbook ? makeXlsxSink(out, options.jobs > 0 ? options.jobs : defaultJobs()) : nullptr;
    WorkbookSink *const workbook = madeWorkbook.get();
    const std::unique_ptr<RowSink> sink =
        toWorkbook ? std::move(madeWorkbook) : makeOutputSink(options, target, claims, format, out);
    // Only a run that chooses columns or shows its progress pays for a sink in between.
    Progress *const counter = progress.on() ? &progress : nullptr;
    const std::unique_ptr<RowSink> front =
        chosen.empty() && counter == nullptr ? nullptr : makeChoosingSink(*sink, chosen, counter);
    RowSink &first = front ? *front : *sink;

    std::string jobsError;
    ReadCounts counts;
    bool done;
    if (options.schema) {
        done = writeSchema(described, *sink);
    } else {
        Reading reading;
        planReading(options, filter, document, chosen, progress, reading);
        progress.beginFile(target.input, target.index, target.count, reading.total);
        done = streamWithJobs(filter, *file, document, table, first,
                              options.sqlite.empty() && !toWorkbook ? &format : nullptr, out,
                              reading.jobs, counts, jobsError);
        progress.endFile();
    }
    if (file->shrank) return failure(quoted(target.input) + " shrank while it was read");
    if (file->readError != 0)
        return failure("cannot read " + quoted(target.input) + ": " +
                       std::strerror(file->readError));
    // Said even with -q: it is why the file failed. What was written is
    // then treated as for a file that shrank: the output is not committed.
    if (table.cutShort && !options.schema) {
        warn(leftOutWarning(warningRun(options, target),
                            {LeftOutKind::CutShort, counts.records, table.blockRecords}));
        return kExitFailure;
    }
    if (!done) {
        if (!jobsError.empty())
            return failure("cannot read " + quoted(target.input) + ": " + jobsError);
        // In a batch, the line names the file whose table failed.
        if (!options.sqlite.empty())
            return failure((target.count > 1 ? quoted(target.input) + ": " : std::string()) +
                           sink->failure());
        if (toWorkbook && out.ok())
            return failure("cannot write " + quoted(toFile ? target.output : "standard output") +
                           ": " + sink->failure());
        // The reader has gone (SIGPIPE was ignored when rfxdump started).
        if (out.error() == EPIPE) return kExitFailure;
        return failure("cannot write " + quoted(toFile ? target.output : "standard output") + ": " +
                       std::strerror(out.error()));
    }
    if (toFile && !outputFile.commit()) return failure(outputFile.failure());
    if (!options.quiet) warnOfWhatMayBeLeftOut(options, target, table, counts);
    if (!options.quiet && workbook != nullptr && workbook->sheets() > 1)
        warn(quoted(target.input) + ": " + counted(counts.records, "record") +
             " do not fit one sheet (" + std::to_string(kSheetRecords) +
             " records and the header): " + "written on " + std::to_string(workbook->sheets()) +
             " sheets, '" + workbook->sheetName(1) + "' to '" +
             workbook->sheetName(workbook->sheets()) + "'");
    return kExitOk;
}

// The most bytes a name in a folder may take on the usual file systems
// (NAME_MAX of ext4, XFS, Btrfs, tmpfs).
constexpr std::size_t kLongestFileName = 255;

// `base`, or where `base` and an extension of `extensionBytes` do not fit a
// file name, its start cut at a character's first byte with room left for
// the suffix ("_2", ...) that keeps the names of a run apart.
std::string baseThatFits(const std::string &base, std::size_t extensionBytes) {
    if (base.size() + extensionBytes <= kLongestFileName) return base;
    constexpr std::size_t kSuffixRoom = 8;
    std::size_t length = kLongestFileName - extensionBytes - kSuffixRoom;
    while (length > 0 && (static_cast<unsigned char>(base[length]) & 0xC0) == 0x80) --length;
    return base.substr(0, length);
}

// The output of each file: a file in --output-dir, or a table of the
// SQLite database, named after the file's base name and kept apart from
// the others of the run (and, for tables, from those the database holds,
// unless they are to be replaced or appended to), claimed in `claims`.
// Returns false with `error` when the database cannot be read.
bool planTargets(const Options &options, std::vector<FileTarget> &targets, NameClaims &claims,
                 std::string &error) {
    const bool several = options.files.size() > 1;
    const RunInputs inputs(options.files);
    if (several && !options.sqlite.empty() && !options.replace && !options.append) {
        std::vector<std::string> existing;
        if (!listTables(options.sqlite, options.busyTimeout, existing, error)) return false;
        for (const std::string &name : existing) claims.reserve(name);
    }
    for (const std::string &input : options.files) {
        FileTarget target;
        target.input = input;
        target.output = options.output;
        target.index = static_cast<int>(targets.size()) + 1;
        target.count = static_cast<int>(options.files.size());
        const std::string base = tableNameFromPath(input);
        if (options.tableGiven)
            target.table = options.table;
        else if ((target.namedUnderLock =
                      several && !options.sqlite.empty() && !options.append && !options.replace))
            target.table = claims.claimTable(base);
        else if (several && !options.sqlite.empty() && !options.append)
            target.table = claims.claimTable(base);
        else
            target.table = tableNameFor(base);
        if (!options.outputDir.empty()) {
            // The SQL of each file then creates a table of its own name too,
            // so that the files of a batch load into one database. No output
            // takes the place of an input of the run, even one already read.
            const bool sql = options.format.format == Format::Sql;
            const char *const extension = extensionOf(options.format.format);
            const std::string fileBase = baseThatFits(base, std::strlen(extension));
            const auto claimName = [&] {
                return sql ? claims.claimTable(fileBase) : claims.claim(fileBase);
            };
            std::string name = claimName();
            if (fileBase != base)
                target.note = quoted(input) + " goes to " +
                              quoted(options.outputDir + "/" + name + extension) + ": " +
                              quoted(base + extension) + " is longer than the " +
                              std::to_string(kLongestFileName) + " bytes a file name may be";
            while (inputs.holds(options.outputDir + "/" + name + extension)) {
                const std::string taken = options.outputDir + "/" + name + extension;
                name = claimName();
                target.note = quoted(input) + " goes to " +
                              quoted(options.outputDir + "/" + name + extension) + ": " +
                              quoted(taken) + " is an input of this run";
            }
            target.output = options.outputDir + "/" + name + extension;
            if (!options.tableGiven) target.table = name;
        }
        targets.push_back(std::move(target));
    }
    return true;
}

Progress::Mode progressMode(const Options &options) {
    // Records printed on the terminal show the run move by themselves, and
    // a line redrawn among them would only garble them.
    const bool recordsOnTerminal = options.sqlite.empty() && options.outputDir.empty() &&
                                   (options.output.empty() || options.output == "-") &&
                                   ::isatty(STDOUT_FILENO) == 1;
    return Progress::chooseMode(
        options.progress == Options::ProgressChoice::On,
        options.progress == Options::ProgressChoice::Off ||
            (options.progress == Options::ProgressChoice::Auto && recordsOnTerminal),
        STDERR_FILENO);
}

int run(const Options &options) {
    TextDecoder decoder;
    std::string error;
    // An encoding iconv does not know is bad usage; one it cannot open is the system's failure.
    // A NUL is kept for the outputs that can hold it (JSON, SQL, SQLite, which
    // binds a text with its length); the others replace it themselves, and
    // count it.
    if (!decoder.open(options.encoding, error, NulBytes::Keep))
        return errno == EINVAL ? usageError(error) : failure(error);

    FilterLibrary filter;
    if (!filter.load(options.filter, error)) return failure(error);

    if (!options.outputDir.empty() && !canBeFolder(options.outputDir, error)) return failure(error);
    std::vector<FileTarget> targets;
    NameClaims claims;
    if (!planTargets(options, targets, claims, error)) return failure(error);

    Progress progress(progressMode(options), STDERR_FILENO);
    setMessageProgress(&progress);
    int status = kExitOk;
    int failed = 0;
    for (const FileTarget &target : targets) {
        // A table whose name differs from the file's: in a batch into one
        // database, or a name SQLite keeps for itself.
        const std::string base = tableNameFromPath(target.input);
        const bool tableNamed = !options.sqlite.empty() || options.format.format == Format::Sql;
        if (!options.quiet && tableNamed && !options.tableGiven && target.table != base &&
            !target.namedUnderLock &&
            ((target.count > 1 && !options.sqlite.empty()) || reservedBySqlite(base)))
            note(quoted(target.input) + " goes into table " + quoted(target.table));
        if (!options.quiet && !target.note.empty()) note(target.note);
        const int fileStatus = convertFile(options, filter, decoder, target, claims, progress);
        if (fileStatus != kExitOk) ++failed;
        status = std::max(status, fileStatus);
    }
    if (targets.size() > 1)
        note(counted(static_cast<long long>(targets.size()) - failed, "file") + " converted, " +
             std::to_string(failed) + " failed");
    progress.clear();
    setMessageProgress(nullptr);
    return status;
}

}  // namespace
}  // namespace rfxdump

int main(int argc, char **argv) {
    rfxdump::keepHeapsGrown();
    // A terminating signal, a closed pipe's SIGPIPE among them, removes the
    // unfinished output and then ends rfxdump as it would have ended it.
    rfxdump::installSignalCleanup();
    rfxdump::Options options;
    const int status = rfxdump::parseOptions(argc, argv, options);
    if (status >= 0) return status;
    if (options.version) return rfxdump::endStandardOutput(rfxdump::printVersion(options.filter));
    return rfxdump::run(options);
}
