// The rfxdump driver of the host-side fuzz target and of its replay test:
// takes one input as a database file and runs rfxdump's whole path on it in
// process, as `rfxdump -e ENCODING -f FORMAT` and `rfxdump --sqlite` would:
// the host core's block handle over the file, the document driven through
// the filter's entry table, then every output format at once (the aligned
// table, CSV, TSV, JSON lines, JSON, SQL, HTML, each into memory, and an
// SQLite database in a temporary folder). Each output is then read back
// and checked (rfxdump_checks.h) against the rows the sinks were sent.
//
// Input layout: byte 0 chooses the run, byte 1 what is read again with
// -c, --offset and --append, the rest is the database file.
//   bits 0-2  the encodings: CP437, raw, ISO-8859-1, UTF-8, SHIFT_JIS,
//             UTF-16, CP437 then raw, CP1252 then UTF-16LE (two runs)
//   bits 3-4  CSV and TSV lines and empty cells: the defaults; --crlf;
//             --no-header --null '\N'; --crlf --no-header and a --null
//             that holds markup, quotes, a delimiter and a tab
//   bits 5-6  what is read: every record with stream(); --limit 2; every
//             record in batches of 3 (start and readBatch, as a host that
//             pulls rows does), then one text format again with -j 2 (which
//             one follows from the table's size), which must write byte for
//             byte what one thread wrote; --schema
//   bit 7     --sqlite as well (the slowest sink, so not on every input)
// Byte 1 (0 reads nothing again):
//   bits 0-1  -c: none; every column, last first, by number; every other
//             column from the last, by name where a list can name it; a
//             list that chooses a column twice (which must be refused)
//   bits 2-3  --offset: 0, 1, 3, 1000
//   bit 4     that reading with -j 2
//   bit 5     with --sqlite: the records appended to the table just
//             written (--append), through the same -c and -j
//   bit 6     -f xlsx as well: the workbook read back (a whole zip archive,
//             as many sheets as the sink said, each member inflating to its
//             size and CRC, a row per record and the header in the first,
//             valid UTF-8 with no control character XML cannot hold), its
//             sheets deflated on two threads when bit 4 is set
// With -c or --offset, the records are read again into TSV, which must be
// the rows and columns the first TSV held; with --append the table must
// then hold every record twice, or (for columns other than the table's)
// be left as it was.
//
// Header-only: the fuzz target links the filter statically, the test suite
// the shared library; both pass their VwGetRtns.
#ifndef RFXFUZZ_RFXDUMP_DRIVER_H
#define RFXFUZZ_RFXDUMP_DRIVER_H

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "format_xlsx.h"
#include "formats.h"
#include "host_core.h"
#include "jobs.h"
#include "output.h"
#include "rfxdump_checks.h"
#include "schema.h"
#include "selection.h"
#include "sqlite_writer.h"

namespace rfxfuzz {

namespace rfxdump_run {

using namespace rfxdump;

// The choices of byte 0.
struct RunChoices {
    std::vector<const char *> encodings;
    bool header = true;
    bool crlf = false;
    std::string nullText;
    bool schema = false;
    long long limit = -1;
    bool batches = false;
    bool sqlite = false;
    // Byte 1.
    int columnsMode = 0;  // see column_choice()
    long long offset = 0;
    int selectionJobs = 1;
    bool append = false;
    bool xlsx = false;
    bool readsAgain() const { return columnsMode != 0 || offset != 0; }
};

inline RunChoices choices_of(uint8_t byte, uint8_t again) {
    static const std::vector<const char *> kEncodings[8] = {
        {"CP437"},     {"raw"},    {"ISO-8859-1"},   {"UTF-8"},
        {"SHIFT_JIS"}, {"UTF-16"}, {"CP437", "raw"}, {"CP1252", "UTF-16LE"}};
    RunChoices run;
    run.encodings = kEncodings[byte & 7];
    const int lines = (byte >> 3) & 3;
    run.crlf = (lines & 1) != 0;
    run.header = (lines & 2) == 0;
    run.nullText = lines == 2 ? "\\N" : lines == 3 ? "<i a=\"1\">'N,A'\t&amp;</i>" : "";
    const int mode = (byte >> 5) & 3;
    run.limit = mode == 1 ? 2 : -1;
    run.batches = mode == 2;
    run.schema = mode == 3;
    run.sqlite = (byte & 0x80) != 0;
    static const long long kOffsets[4] = {0, 1, 3, 1000};
    run.columnsMode = again & 3;
    run.offset = kOffsets[(again >> 2) & 3];
    run.selectionJobs = (again & 0x10) != 0 ? 2 : 1;
    run.append = (again & 0x20) != 0;
    run.xlsx = (again & 0x40) != 0;
    return run;
}

// The database file, in memory (memfd) so that the host's block handle maps
// and reads it as it does a file on disk; reused from input to input.
class MemoryFile {
  public:
    MemoryFile() : fd_(::memfd_create("rfxdump-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            std::perror("memfd_create");
            std::abort();
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    int fd() const { return fd_; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Makes the n bytes at `bytes` the whole file.
    bool assign(const uint8_t *bytes, size_t size) {
        return ::ftruncate(fd_, 0) == 0 &&
               (size == 0 || ::pwrite(fd_, bytes, size, 0) == static_cast<ssize_t>(size));
    }

  private:
    int fd_;
};

// One text format's sink and what it wrote. The output buffer keeps its
// bytes in memory (as a -j worker's does) rather than writing them to a
// descriptor: the formats are the same, and a run saves a few system calls
// per format.
struct TextOutput {
    Format format;
    const char *name;
    std::string text;
    std::unique_ptr<OutputBuffer> buffer;
    std::unique_ptr<RowSink> sink;
};

// SQLite's own memory, from the C library's allocator behind the
// sanitizer's back: a CREATE TABLE of 250 columns makes thousands of small
// allocations, and through the sanitizer's allocator (a stack trace and a
// quarantine each) SQLite took four times as long as everything else in a
// run. SQLite is not what is tested here; what rfxdump hands it (bound
// texts, statements) stays in memory the sanitizer watches. A block carries
// its size in front, for xSize.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void __libc_free(void *block);

namespace plain_heap {
constexpr size_t kHeader = 16;  // keeps the blocks 16-byte aligned

inline void *with_size(void *raw, int size) {
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    return static_cast<char *>(raw) + kHeader;
}
inline void *raw_of(void *block) {
    return block == nullptr ? nullptr : static_cast<char *>(block) - kHeader;
}
inline void *allocate(int size) {
    return with_size(__libc_malloc(kHeader + static_cast<size_t>(size)), size);
}
inline void release(void *block) {
    __libc_free(raw_of(block));
}
inline void *reallocate(void *block, int size) {
    return with_size(__libc_realloc(raw_of(block), kHeader + static_cast<size_t>(size)), size);
}
inline int size_of(void *block) {
    int size;
    std::memcpy(&size, raw_of(block), sizeof size);
    return size;
}
inline int round_up(int size) {
    return (size + 7) & ~7;
}
inline int start(void *) {
    return SQLITE_OK;
}
inline void stop(void *) {}
}  // namespace plain_heap

// Gives SQLite the plain heap, unless SQLite has started already (then it
// keeps its own: slower, nothing else).
inline void use_plain_heap_for_sqlite() {
    static const sqlite3_mem_methods kMethods = {
        plain_heap::allocate, plain_heap::release, plain_heap::reallocate, plain_heap::size_of,
        plain_heap::round_up, plain_heap::start,   plain_heap::stop,       nullptr};
    sqlite3_config(SQLITE_CONFIG_MALLOC, &kMethods);
}

// What stays from input to input: the filter's entry table, the decoders,
// the input's memory file, the outputs' buffers and the folder of the SQLite
// databases.
class Workspace {
  public:
    explicit Workspace(VwGetRtnsFn getRtns) {
        use_plain_heap_for_sqlite();
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        filter_.useLinked(getRtns, "linked filter");
        const char *tmp = std::getenv("TMPDIR");
        std::string base = ::access("/dev/shm", W_OK) == 0  ? "/dev/shm"
                           : tmp != nullptr && *tmp != '\0' ? tmp
                                                            : "/tmp";
        removeFoldersOfEndedRuns(base);
        dir_ = base + "/rfxdump-fuzz-" + std::to_string(::getpid());
        removeFolder(dir_);
        if (::mkdir(dir_.c_str(), 0700) != 0) {
            std::perror(dir_.c_str());
            std::abort();
        }
        database_ = dir_ + "/out.db";
        static const std::pair<Format, const char *> kFormats[] = {
            {Format::Table, "table"}, {Format::Csv, "csv"},   {Format::Tsv, "tsv"},
            {Format::Jsonl, "jsonl"}, {Format::Json, "json"}, {Format::Sql, "sql"},
            {Format::Html, "html"}};
        for (const auto &[format, name] : kFormats) {
            outputs_.push_back(std::make_unique<TextOutput>());
            outputs_.back()->format = format;
            outputs_.back()->name = name;
        }
    }
    ~Workspace() { removeFolder(dir_); }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    const FilterLibrary &filter() const { return filter_; }
    MemoryFile &input() { return input_; }
    std::vector<std::unique_ptr<TextOutput>> &outputs() { return outputs_; }
    const std::string &database() const { return database_; }

    // The decoder for `encoding`, opened once (building a code page's table
    // takes 256 conversions). A decoder must carry nothing from one text to
    // the next, so it carries nothing from one input to the next either; a
    // finding that shows only after other inputs points at such a carry.
    TextDecoder &decoder(const std::string &encoding) {
        for (auto &[name, decoder] : decoders_) {
            if (name == encoding) {
                return *decoder;
            }
        }
        auto decoder = std::make_unique<TextDecoder>();
        std::string error;
        if (!decoder->open(encoding, error)) {
            std::fprintf(stderr, "rfxdump fuzz: %s\n", error.c_str());
            std::abort();
        }
        decoders_.emplace_back(encoding, std::move(decoder));
        return *decoders_.back().second;
    }

    void removeDatabase() const {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
            ::unlink((database_ + suffix).c_str());
        }
    }

  private:
    // A run that crashed or timed out never reached the destructor: its
    // folder (named by its process id) goes when a later run starts.
    static void removeFoldersOfEndedRuns(const std::string &base) {
        DIR *dir = ::opendir(base.c_str());
        if (dir == nullptr) {
            return;
        }
        const std::string prefix = "rfxdump-fuzz-";
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) != 0) {
                continue;
            }
            char *end = nullptr;
            const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
            if (pid > 0 && *end == '\0' && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
                errno == ESRCH) {
                removeFolder(base + "/" + name);
            }
        }
        ::closedir(dir);
    }

    // Removes a folder of plain files (a database, its journal, the writer's
    // temporary files).
    static void removeFolder(const std::string &path) {
        DIR *dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            return;
        }
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                ::unlink((path + "/" + entry->d_name).c_str());
            }
        }
        ::closedir(dir);
        ::rmdir(path.c_str());
    }

    FilterLibrary filter_;
    MemoryFile input_;
    std::vector<std::unique_ptr<TextOutput>> outputs_;
    std::vector<std::pair<std::string, std::unique_ptr<TextDecoder>>> decoders_;
    std::string dir_;
    std::string database_;
};

// Hands every row to each sink in turn, as if each were rfxdump's only one,
// and counts the rows. A sink that fails stops the run.
class FanOut : public RowSink {
  public:
    explicit FanOut(std::vector<RowSink *> sinks) : sinks_(std::move(sinks)) {}

    bool begin(const Table &table) override {
        return every([&table](RowSink &sink) { return sink.begin(table); });
    }
    bool row(const Table &table, const Row &row) override {
        ++rows_;
        return every([&table, &row](RowSink &sink) { return sink.row(table, row); });
    }
    bool end(const Table &table) override {
        return every([&table](RowSink &sink) { return sink.end(table); });
    }
    std::string failure() const override { return failed_ ? failed_->failure() : ""; }
    size_t rows() const { return rows_; }

  private:
    template <typename Step>
    bool every(Step step) {
        for (RowSink *sink : sinks_) {
            if (!step(*sink)) {
                failed_ = sink;
                return false;
            }
        }
        return true;
    }

    std::vector<RowSink *> sinks_;
    RowSink *failed_ = nullptr;
    size_t rows_ = 0;
};

// The table name given with -t: quotes of both kinds and markup, so every
// format must quote or escape it.
constexpr const char *kTableName = "it's \"a\" <t>&";

// Rows, then the number of columns, in the SQLite table the run wrote; -1
// when it cannot be read.
inline std::pair<long long, int> sqlite_shape(const std::string &path) {
    sqlite3 *db = nullptr;
    std::pair<long long, int> shape{-1, -1};
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const std::string table = quoteIdentifier(kTableName);
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &query,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            shape.first = sqlite3_column_int64(query, 0);
        }
        sqlite3_finalize(query);
        if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &query, nullptr) ==
            SQLITE_OK) {
            shape.second = sqlite3_column_count(query);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return shape;
}

// Sends the field descriptions to `sink` as a table of their own, as
// --schema does; gives the number of rows sent.
inline bool send_schema(const Table &table, RowSink &sink, size_t &rows) {
    rows = table.columns.size();
    return writeSchema(table, sink);
}

// Sends the records in batches of three, as a host that pulls rows does.
inline bool send_in_batches(Document &document, Table &table, RowSink &sink, long long limit) {
    document.start(table, sink);
    if (!sink.begin(table)) {
        return false;
    }
    long long sent = 0;
    while (!document.atEnd() && (limit < 0 || sent < limit)) {
        const long long got = document.readBatch(limit < 0 ? 3 : std::min(3LL, limit - sent));
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        sent += got;
    }
    return sink.end(table);
}

// Whether a format must be valid UTF-8 under this decoder: JSON and HTML
// always (what a raw decoder passes through is repaired); the others pass
// a raw decoder's bytes through unchanged.
inline bool must_be_utf8(Format format, bool raw) {
    return !raw || format == Format::Json || format == Format::Jsonl || format == Format::Html;
}

// Checks `out`, written in the text format `format`, against `shape`
// with that format's reader; returns what broke, or "".
inline std::string check_output(Format format, std::string_view out, const Shape &shape) {
    switch (format) {
        case Format::Table:
            return check_table(out, shape);
        case Format::Csv:
            return check_csv(out, shape);
        case Format::Tsv:
            return check_tsv(out, shape);
        case Format::Jsonl:
            return check_jsonl(out, shape);
        case Format::Json:
            return check_json(out, shape);
        case Format::Sql:
            return check_sql(out, shape);
        case Format::Html:
            return check_html(out, shape);
        case Format::Xlsx:
            break;  // not among the text outputs
    }
    return "";
}

// -f xlsx, read back: the workbook is a zip archive (its central directory
// read from its end), of as many sheets as the sink said, and its first
// sheet, inflated with zlib, holds one row per record and the header, as
// valid UTF-8 with no control character XML cannot hold.
namespace workbook {

inline uint32_t le32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
inline uint32_t le16(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8;
}

// The members of the archive `zip` by name: where their data start, their
// method and sizes; false when the archive is not whole.
struct Member {
    std::string name;
    size_t data = 0;
    uint32_t method = 0, crc = 0, packed = 0, size = 0;
};
inline bool members_of(const std::string &zip, std::vector<Member> &members) {
    if (zip.size() < 22 || le32(zip, zip.size() - 22) != 0x06054b50) return false;
    const size_t entries = le16(zip, zip.size() - 12);
    size_t at = le32(zip, zip.size() - 6);
    for (size_t i = 0; i < entries; ++i) {
        if (at + 46 > zip.size() || le32(zip, at) != 0x02014b50) return false;
        Member m;
        m.method = le16(zip, at + 10);
        m.crc = le32(zip, at + 16);
        m.packed = le32(zip, at + 20);
        m.size = le32(zip, at + 24);
        const size_t nameLength = le16(zip, at + 28);
        const size_t extra = le16(zip, at + 30), comment = le16(zip, at + 32);
        const size_t local = le32(zip, at + 42);
        if (at + 46 + nameLength > zip.size() || local + 30 > zip.size() ||
            le32(zip, local) != 0x04034b50)
            return false;
        m.name = zip.substr(at + 46, nameLength);
        m.data = local + 30 + le16(zip, local + 26) + le16(zip, local + 28);
        if (m.data + m.packed > zip.size()) return false;
        members.push_back(m);
        at += 46 + nameLength + extra + comment;
    }
    return true;
}

// The bytes of a member, inflated; false when they do not inflate to its
// size and CRC.
inline bool contents_of(const std::string &zip, const Member &m, std::string &out) {
    if (m.method == 0) {
        out = zip.substr(m.data, m.packed);
        return m.packed == m.size;
    }
    if (m.method != 8) return false;
    out.assign(m.size, '\0');
    z_stream z = {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zip.data() + m.data));
    z.avail_in = m.packed;
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = m.size;
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == m.size;
    inflateEnd(&z);
    return whole && crc32(0, reinterpret_cast<const Bytef *>(out.data()),
                          static_cast<uInt>(out.size())) == m.crc;
}

// Checks the workbook `zip` against `sheets` sheets and `rows` rows (the
// header included) in its first sheet; returns what broke, or "".
inline std::string check(const std::string &zip, int sheets, size_t rows) {
    std::vector<Member> members;
    if (!members_of(zip, members)) return "xlsx: not a whole zip archive";
    int sheetCount = 0;
    const Member *first = nullptr;
    for (const Member &m : members) {
        if (m.name.rfind("xl/worksheets/sheet", 0) == 0) ++sheetCount;
        if (m.name == "xl/worksheets/sheet1.xml") first = &m;
    }
    if (sheetCount != sheets || first == nullptr)
        return "xlsx: " + std::to_string(sheetCount) + " sheets where " + std::to_string(sheets) +
               " were said";
    std::string sheet;
    for (const Member &m : members)
        if (!contents_of(zip, m, sheet)) return "xlsx: " + m.name + " does not inflate";
    if (!contents_of(zip, *first, sheet)) return "xlsx: the first sheet does not inflate";
    if (!checks::valid_utf8(sheet)) return "xlsx: the first sheet is not UTF-8";
    for (unsigned char c : sheet)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return "xlsx: a control character XML cannot hold";
    size_t found = 0;
    for (size_t at = 0; (at = sheet.find("<row ", at)) != std::string::npos; ++at) ++found;
    if (found != rows)
        return "xlsx: " + std::to_string(found) + " rows where " + std::to_string(rows) +
               " were due";
    return "";
}

}  // namespace workbook

// Describes the database once more into `table`, as the first reading did.
// A file cut short (Table::cutShort) is read as any other here, where the
// reading paths are compared with each other: rfxdump reads it so too, and
// only then fails it instead of ending the output.
inline bool describe_again(Document &document, TextDecoder &decoder, Table &table) {
    table.decoder = &decoder;
    table.name = kTableName;
    const bool described = document.describe(table);
    table.cutShort = false;
    return described;
}
constexpr const char *kNotAgain = "the filter could set up the document once but not again";

// Writes `output`'s format again with two threads reading (rfxdump -j 2):
// the output must be byte for byte the one a single thread wrote, still in
// output.text. Each run of the parallel path describes the document once
// more in every worker, so one format is enough for an input.
inline std::string compare_with_jobs(Workspace &space, FileBlock &file, TextDecoder &decoder,
                                     const std::string &encoding, long long limit,
                                     FormatOptions options, TextOutput &output) {
    JobsOptions jobs;
    jobs.jobs = 2;
    jobs.limit = limit;
    jobs.encoding = encoding;
    Document document(space.filter(), reinterpret_cast<VwBlockHandle>(&file));
    Table table;
    if (!describe_again(document, decoder, table)) {
        return kNotAgain;
    }
    options.format = output.format;
    if (!needsValueWidths(output.format)) {
        options.valueWidths.clear();
    }
    std::string text;
    OutputBuffer buffer(&text, 4096);
    const std::unique_ptr<RowSink> sink = makeFormatSink(options, buffer);
    ReadCounts counts;
    std::string error;
    if (!streamWithJobs(space.filter(), file, document, table, *sink, &options, buffer, jobs,
                        counts, error)) {
        return std::string(output.name) + " -j 2: " + (error.empty() ? sink->failure() : error);
    }
    if (text != output.text) {
        return std::string(output.name) + " -j 2 wrote other bytes than one thread";
    }
    return "";
}

// A -c list and the columns it must choose (indexes into the table's);
// `valid` is false for a list rfxdump must refuse.
struct ColumnChoice {
    std::string list;
    std::vector<size_t> columns;
    bool valid = true;
};

// Whether a list can name this column by its name: not empty, no comma (the
// list's separator), not digits only (a number).
inline bool nameable(const std::string &name) {
    return !name.empty() && name.find(',') == std::string::npos &&
           name.find_first_not_of("0123456789") != std::string::npos;
}

// The -c of byte 1's bits 0-1 for `table` (see the layout above), naming
// the columns as the output (`names`) writes them; mode 0 chooses nothing
// (an empty list).
inline ColumnChoice column_choice(const Table &table, int mode, ColumnNames names) {
    ColumnChoice choice;
    const size_t count = table.columns.size();
    if (mode == 3) {
        choice.list = "1,1";
        choice.valid = false;
        return choice;
    }
    for (size_t i = count; mode != 0 && i-- > 0;) {
        if (mode == 2 && (count - 1 - i) % 2 != 0) {
            continue;
        }
        const std::string &name =
            names == ColumnNames::Sql ? table.columns[i].sqlName : table.columns[i].name;
        const std::string item = mode == 2 && nameable(name) ? name : std::to_string(i + 1);
        choice.list += (choice.list.empty() ? "" : ",") + item;
        choice.columns.push_back(i);
    }
    return choice;
}

// Reads the records of `file` once more as rfxdump's convertFile does for
// `-c LIST --offset N -j J`: a fresh document, the chosen columns, the data
// blocks' record counts when the offset or the threads need them, and a
// choosing sink in front of `sink` (a sink of `format` writing to `out`, or
// with a null `format` an SQLite sink). Returns what broke, or "";
// `written` tells whether the sink took every record.
inline std::string read_selected(Workspace &space, FileBlock &file, TextDecoder &decoder,
                                 const std::string &encoding, const ColumnChoice &choice,
                                 long long offset, int jobsCount, long long limit,
                                 const FormatOptions *format, RowSink &sink, OutputBuffer &out,
                                 bool &written) {
    Document document(space.filter(), reinterpret_cast<VwBlockHandle>(&file));
    Table table;
    if (!describe_again(document, decoder, table)) {
        return kNotAgain;
    }
    std::vector<size_t> chosen;
    std::string error;
    const ColumnNames names =
        format == nullptr || format->format == Format::Sql ? ColumnNames::Sql : ColumnNames::Plain;
    const bool chose =
        choice.list.empty() || chooseColumns(table, choice.list, names, chosen, error);
    if (!choice.valid) {
        return chose ? "-c " + choice.list + " was taken"
               : error.find("the columns are") == std::string::npos
                   ? "-c " + choice.list + " was refused without the list of columns: " + error
                   : "";
    }
    if (!chose) {
        return "-c " + choice.list + " was refused: " + error;
    }
    if (chosen != choice.columns) {
        return "-c " + choice.list + " chose other columns";
    }
    JobsOptions jobs;
    jobs.jobs = jobsCount;
    jobs.limit = limit;
    jobs.encoding = encoding;
    jobs.offset = offset;
    jobs.columns = chosen;
    std::vector<int> counts;
    if (offset > 0 || jobsCount > 1) {
        counts = countBlockRecords(document);
        jobs.blockCounts = &counts;
    }
    const std::unique_ptr<RowSink> front =
        chosen.empty() ? nullptr : makeChoosingSink(sink, chosen, nullptr);
    ReadCounts read;
    written = streamWithJobs(space.filter(), file, document, table, front ? *front : sink, format,
                             out, jobs, read, error);
    if (!written && !error.empty()) {
        return "-c " + choice.list + " --offset " + std::to_string(offset) + ": " + error;
    }
    return "";
}

// The lines of a TSV output (each with its line end), and the fields of one.
inline std::vector<std::string_view> tsv_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The line of `line`'s fields at `columns`, with `line`'s end. TSV has no
// quoting: a line of one column whose value is empty is the empty line.
inline std::string tsv_columns(std::string_view line, const std::vector<size_t> &columns) {
    const size_t endLength = line.size() >= 2 && line[line.size() - 2] == '\r' ? 2 : 1;
    const std::string_view end = line.substr(line.size() - endLength);
    line.remove_suffix(endLength);
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            break;
        }
        start = tab + 1;
    }
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) {
        out += (i == 0 ? "" : "\t") +
               std::string(columns[i] < fields.size() ? fields[columns[i]] : "");
    }
    return out + std::string(end);
}

// rfxdump -f tsv -c LIST --offset N: what the TSV of every column (`full`,
// of `records` records, cut by --limit `limit` or complete) says it must
// write. With the records cut and the offset at or past the cut, the rows
// are not known, and the run reads none (`limit` 0).
inline std::string expected_selection(const std::string &full, bool header, long long records,
                                      long long offset, const std::vector<size_t> &columns,
                                      size_t columnCount, long long &selectionLimit, bool &known) {
    const bool cut = records >= selectionLimit;
    known = !cut || offset < records;
    selectionLimit = cut ? std::max(0LL, records - offset) : -1;
    std::vector<size_t> all(columnCount);
    for (size_t i = 0; i < columnCount; ++i) {
        all[i] = i;
    }
    const std::vector<size_t> &chosen = columns.empty() ? all : columns;
    const std::vector<std::string_view> lines = tsv_lines(full);
    std::string expected;
    const size_t first = header ? 1 : 0;
    if (header && !lines.empty()) {
        expected += tsv_columns(lines[0], chosen);
    }
    for (size_t i = first + static_cast<size_t>(offset); known && i < lines.size(); ++i) {
        expected += tsv_columns(lines[i], chosen);
    }
    return expected;
}

// Checks -c and --offset (byte 1) against the TSV of every record the run
// wrote: the same values, those columns, from that record on.
inline std::string check_selection(Workspace &space, FileBlock &file, TextDecoder &decoder,
                                   const std::string &encoding, const RunChoices &run,
                                   const Table &table, long long records, long long limit,
                                   FormatOptions options) {
    ColumnChoice choice = column_choice(table, run.columnsMode, ColumnNames::Plain);
    options.format = Format::Tsv;
    options.valueWidths.clear();
    std::string text;
    OutputBuffer buffer(&text, 4096);
    const std::unique_ptr<RowSink> sink = makeFormatSink(options, buffer);
    bool written = false;
    if (!choice.valid) {
        // Refused before anything is read; the offset is then tried alone.
        std::string broken =
            read_selected(space, file, decoder, encoding, choice, run.offset, run.selectionJobs,
                          limit, &options, *sink, buffer, written);
        if (!broken.empty()) {
            return broken;
        }
        choice = ColumnChoice();
    }
    const TextOutput *full = nullptr;
    for (const auto &output : space.outputs()) {
        if (output->format == Format::Tsv) {
            full = output.get();
        }
    }
    long long selectionLimit = limit;
    bool known = true;
    const std::string expected =
        expected_selection(full->text, run.header, records, run.offset, choice.columns,
                           table.columns.size(), selectionLimit, known);
    std::string broken =
        read_selected(space, file, decoder, encoding, choice, run.offset, run.selectionJobs,
                      selectionLimit, &options, *sink, buffer, written);
    if (!broken.empty()) {
        return broken;
    }
    if (!written) {
        return "tsv -c " + choice.list + ": " + sink->failure();
    }
    if (!buffer.flush()) {
        return "tsv -c " + choice.list + ": the buffer failed";
    }
    if (known && text != expected) {
        return "tsv -c " + choice.list + " --offset " + std::to_string(run.offset) + " -j " +
               std::to_string(run.selectionJobs) + " wrote other rows than the whole table holds";
    }
    return "";
}

// One number a query on the run's database gives, -1 when it fails.
inline long long sqlite_count(const std::string &path, const std::string &query) {
    sqlite3 *db = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// --append of the same records, through byte 1's -c and -j, to the table of
// `records` rows just written: columns that are the table's in any order
// must add every record once more, by name (the second half of the rows is
// the first, as a set either way); other columns must fail and leave the
// table as it was.
inline std::string check_append(Workspace &space, FileBlock &file, TextDecoder &decoder,
                                const std::string &encoding, const RunChoices &run,
                                const Table &table, long long records, long long limit) {
    const ColumnChoice choice = column_choice(table, run.columnsMode, ColumnNames::Sql);
    if (!choice.valid) {
        return "";
    }
    SqliteOptions options;
    options.path = space.database();
    options.append = true;
    std::unique_ptr<RowSink> sink = makeSqliteSink(options);
    std::string unused;
    OutputBuffer out(&unused);
    bool written = false;
    std::string broken = read_selected(space, file, decoder, encoding, choice, 0, run.selectionJobs,
                                       limit, nullptr, *sink, out, written);
    const std::string failure = sink->failure();
    sink.reset();
    if (!broken.empty()) {
        return "--append: " + broken;
    }
    const bool same = choice.columns.empty() || choice.columns.size() == table.columns.size();
    const std::string name = quoteIdentifier(kTableName);
    const long long rows = sqlite_count(space.database(), "SELECT count(*) FROM " + name);
    if (!same) {
        return written ? "--append -c " + choice.list + " took other columns than the table's"
               : rows != records ? "--append -c " + choice.list + " failed and left " +
                                       std::to_string(rows) + " rows of " + std::to_string(records)
                                 : "";
    }
    if (!written) {
        return "--append -c " + choice.list + ": " + failure;
    }
    if (rows != 2 * records) {
        return "--append: " + std::to_string(rows) + " rows where " + std::to_string(2 * records) +
               " were due";
    }
    const std::string first =
        "SELECT * FROM " + name + " WHERE rowid <= " + std::to_string(records);
    const std::string second =
        "SELECT * FROM " + name + " WHERE rowid > " + std::to_string(records);
    if (sqlite_count(space.database(),
                     "SELECT count(*) FROM (" + first + " EXCEPT " + second + ")") != 0 ||
        sqlite_count(space.database(),
                     "SELECT count(*) FROM (" + second + " EXCEPT " + first + ")") != 0) {
        return "--append -c " + choice.list + " put values into other columns";
    }
    return "";
}

// The cells one run writes at most. A file of 6 KB can declare 250 fields
// over thousands of records (the filter reads past the end of the data),
// which rfxdump turns into 135 MB of JSON in a quarter of a second; with
// seven formats, their checks and the sanitizers that took 40 seconds. Past
// this many cells a run stops as --limit does: every record still reaches
// every sink and every check, there are only fewer of them.
constexpr long long kCellBudget = 8192;

// The --limit of a run of a table of `columns` columns: the one chosen, or
// the cell budget's when that is lower.
inline long long record_limit(const RunChoices &run, size_t columns) {
    const long long budget = std::max(1LL, kCellBudget / static_cast<long long>(columns));
    return run.limit < 0 ? budget : std::min(run.limit, budget);
}

// Runs the whole path once with `encoding`; returns what broke, or "".
inline std::string run_encoding(Workspace &space, const RunChoices &run,
                                const std::string &encoding, size_t &recordsSeen) {
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(openFileBlock(space.input().path()),
                                                           closeFileBlock);
    if (!file) {
        return "cannot open the input's memory file";
    }
    TextDecoder &decoder = space.decoder(encoding);
    Table table;
    table.decoder = &decoder;
    table.name = kTableName;
    const VwBlockHandle handle = reinterpret_cast<VwBlockHandle>(file.get());
    Document document(space.filter(), handle);
    // rfxdump writes nothing for a file the filter cannot set up or that
    // describes no field.
    if (!document.describe(table) || table.columns.empty()) {
        return "";
    }
    const long long limit = record_limit(run, table.columns.size());

    FormatOptions options;
    options.header = run.header;
    options.crlf = run.crlf;
    options.nullText = run.nullText;
    // The table's number columns are as wide as their widest value, which
    // rfxdump measures in a first reading of the records (not for --schema).
    // Batched reading leaves it out, as a host that pulls rows has no first
    // reading, and saves the run a reading of the file.
    std::vector<std::size_t> valueWidths;
    if (!run.schema && !run.batches &&
        !measureValueWidths(space.filter(), handle, decoder, limit, valueWidths)) {
        return "the filter could set up the document once but not twice";
    }
    std::vector<RowSink *> sinks;
    for (auto &output : space.outputs()) {
        output->text.clear();
        options.format = output->format;
        options.valueWidths =
            needsValueWidths(output->format) ? valueWidths : std::vector<std::size_t>();
        // A small buffer, so that values longer than it take the slow paths.
        output->buffer = std::make_unique<OutputBuffer>(&output->text, 4096);
        output->sink = makeFormatSink(options, *output->buffer);
        sinks.push_back(output->sink.get());
    }
    std::unique_ptr<RowSink> sqlite;
    if (run.sqlite) {
        space.removeDatabase();
        SqliteOptions sqliteOptions;
        sqliteOptions.path = space.database();
        sqlite = makeSqliteSink(sqliteOptions);
        sinks.push_back(sqlite.get());
    }

    std::string workbookBytes;
    OutputBuffer workbookOut(&workbookBytes);
    std::unique_ptr<WorkbookSink> workbook;
    if (run.xlsx) {
        workbook = makeXlsxSink(workbookOut, run.selectionJobs);
        sinks.push_back(workbook.get());
    }

    FanOut fanOut(sinks);
    size_t records = 0;
    bool written = false;
    if (run.schema) {
        written = send_schema(table, fanOut, records);
    } else {
        written = run.batches ? send_in_batches(document, table, fanOut, limit)
                              : document.stream(table, fanOut, limit);
        records = fanOut.rows();
        if (static_cast<long long>(records) != document.recordsSent()) {
            return "the sinks got " + std::to_string(records) + " rows of " +
                   std::to_string(document.recordsSent()) + " records sent";
        }
    }
    if (!written) {
        return "a sink failed: " + fanOut.failure();
    }
    if (file->readError != 0) {
        return "the memory file could not be read";
    }

    recordsSeen += records;
    Shape shape;
    shape.columns = run.schema ? 8 : table.columns.size();
    shape.records = records;
    shape.header = run.header;
    shape.crlf = run.crlf;
    shape.nullText = run.nullText;
    for (auto &output : space.outputs()) {
        output->sink.reset();
        output->buffer.reset();
        shape.utf8 = must_be_utf8(output->format, decoder.raw());
        const std::string broken = check_output(output->format, output->text, shape);
        if (!broken.empty()) {
            return broken;
        }
    }
    if (!run.schema && run.readsAgain()) {
        std::string broken = check_selection(space, *file, decoder, encoding, run, table,
                                             static_cast<long long>(records), limit, options);
        if (!broken.empty()) {
            return broken;
        }
    }
    if (workbook) {
        const int sheets = workbook->sheets();
        workbook.reset();
        std::string broken = workbook::check(workbookBytes, sheets, records + 1);
        if (!broken.empty()) {
            return broken;
        }
    }
    if (run.batches) {
        options.valueWidths = valueWidths;
        auto &outputs = space.outputs();
        TextOutput &chosen = *outputs[(records + table.columns.size()) % outputs.size()];
        std::string broken =
            compare_with_jobs(space, *file, decoder, encoding, limit, options, chosen);
        if (!broken.empty()) {
            return broken;
        }
    }
    if (!sqlite) {
        return "";
    }
    sqlite.reset();
    const auto [rows, columns] = sqlite_shape(space.database());
    if (!run.append || run.schema) {
        space.removeDatabase();
    }
    if (rows != static_cast<long long>(records) || columns != static_cast<int>(shape.columns)) {
        return "sqlite: " + std::to_string(rows) + " rows of " + std::to_string(columns) +
               " columns where " + std::to_string(records) + " rows of " +
               std::to_string(shape.columns) + " were due";
    }
    if (run.append && !run.schema) {
        std::string broken = check_append(space, *file, decoder, encoding, run, table,
                                          static_cast<long long>(records), limit);
        space.removeDatabase();
        return broken;
    }
    return "";
}

}  // namespace rfxdump_run

// Runs one input (see the layout above) through rfxdump's path with the
// filter whose VwGetRtns is `getRtns`; returns the first broken rule, or "".
// `recordsSeen`, when given, gets the rows the sinks were sent, summed over
// the encodings.
inline std::string run_rfxdump(const uint8_t *data, size_t size, VwGetRtnsFn getRtns,
                               size_t *recordsSeen = nullptr) {
    static rfxdump_run::Workspace space(getRtns);
    const size_t choices = std::min<size_t>(size, 2);
    const rfxdump_run::RunChoices run =
        rfxdump_run::choices_of(size > 0 ? data[0] : 0, size > 1 ? data[1] : 0);
    if (!space.input().assign(data + choices, size - choices)) {
        return "cannot fill the input's memory file";
    }
    size_t records = 0;
    for (const char *encoding : run.encodings) {
        std::string broken = rfxdump_run::run_encoding(space, run, encoding, records);
        if (recordsSeen != nullptr) {
            *recordsSeen = records;
        }
        if (!broken.empty()) {
            return std::string(encoding) + ": " + broken;
        }
    }
    return "";
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_RFXDUMP_DRIVER_H
