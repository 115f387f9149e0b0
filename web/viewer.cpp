// The viewer's side in WebAssembly: the filter, linked in and reached
// through its entry table, driven by the host core over a file the worker
// mounted, and the calls the worker makes of it. Records are fetched by
// number through the data blocks' record counts and saved positions, never
// by reading from the start; a search, an export and the check of what a
// read may leave out each read every record in slices, on a document of
// their own, so that the worker can answer between two slices. Built
// natively as well, for the fuzz target that drives these calls.
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#define EMSCRIPTEN_KEEPALIVE  // a native build exports every extern "C" call
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats.h"
#include "host_core.h"
#include "schema.h"
#include "viewer_calls.h"
#include "warnings.h"

namespace rfxview {

using namespace rfxdump;

// Appends `text` (UTF-8, or any bytes with the raw code page) as a JSON
// string.
void appendJsonString(std::string &out, const std::string &text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

// The bytes of a window of the file the worker reads at once: 64 of them
// at most per handle (4 MB).
constexpr std::uint64_t kWindowBytes = 64 * 1024;

// One file open through its own block handle and document, described.
struct Reading {
    Reading() = default;
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    ~Reading() { close(); }

    // Gives up the document and the file, if any.
    void close() {
        document.reset();
        closeFileBlock(block);
        block = nullptr;
        table = Table();
    }

    // Opens `path` and reads its field descriptions, in place of any file
    // opened before. False when the file cannot be opened or the filter
    // could not set it up (`error` says which).
    bool open(const FilterLibrary &filter, TextDecoder &decoder, const std::string &path,
              const std::string &tableName, std::string &error) {
        close();
        block = openFileBlock(path);
        if (block == nullptr) {
            error = "cannot open '" + path + "': " + std::strerror(errno);
            return false;
        }
        // The worker's files do not map: windows are copies read from them,
        // larger than a native host's, since each read costs a call into
        // the worker's script (whose cache keeps what the browser gave).
        block->mapWindows = false;
        block->copiedWindowSize = kWindowBytes;
        table.decoder = &decoder;
        table.name = tableName;
        document = std::make_unique<Document>(filter, reinterpret_cast<VwBlockHandle>(block));
        if (!document->describe(table)) {
            error = "the filter could not set up '" + path + "'";
            return false;
        }
        return true;
    }

    FileBlock *block = nullptr;
    std::unique_ptr<Document> document;
    Table table;
};

// Gathers the records a fetch asked for as JSON rows: null for an empty
// cell, a string (the text form rfxdump writes) for any other.
class JsonRows : public RowSink {
  public:
    explicit JsonRows(std::string &out) : out_(out) {}
    bool begin(const Table &) override { return true; }
    bool row(const Table &table, const Row &row) override {
        out_ += sent_++ == 0 ? "[" : ",[";
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            if (i > 0) out_ += ',';
            const Cell &cell = row.cells[i];
            if (cell.kind == CellKind::Empty) {
                out_ += "null";
                continue;
            }
            cellText(table, row, cell, text_);
            // A NUL shows as rfxdump's table and CSV show it.
            replaceNul(text_);
            appendJsonString(out_, text_);
        }
        out_ += ']';
        return true;
    }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
    void restart() { sent_ = 0; }

  private:
    std::string &out_;
    std::string text_;
    long long sent_ = 0;
};

// Takes the records of a slice and drops them: the check of what a read may
// leave out needs only the document's counts.
class Discard : public RowSink {
  public:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &) override { return true; }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
};

// The check's sink: it drops the records but counts the texts that hold a
// NUL, which rfxdump's CSV (and its table, TSV and HTML) replace, so that the
// check warns of them as rfxdump -f csv does. Texts are decoded byte for
// byte (the viewer's code pages are of one byte a character, or raw), so a
// NUL byte is a NUL character.
class CheckSink : public RowSink, public CellSink {
  public:
    bool begin(const Table &) override { return true; }
    bool row(const Table &, const Row &) override { return true; }  // cells come one by one
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
    CellSink *cellSink() override { return this; }
    long long replacedValues() const override { return replaced_; }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        if (column < table.columns.size() && length > 0 &&
            std::memchr(bytes, '\0', length) != nullptr)
            ++replaced_;
    }
    void numberCell(const Table &, std::size_t, double) override {}
    void integerCell(const Table &, std::size_t, std::int64_t) override {}
    void dateCell(const Table &, std::size_t, std::int64_t) override {}
    void emptyCell(const Table &, std::size_t) override {}
    bool endRecord(const Table &) override { return true; }

  private:
    long long replaced_ = 0;
};

// Appends the lower case of the UTF-8 `text` (as towlower has it, code point
// by code point) to `out`.
void appendFolded(const std::string &text, std::string &out) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead);
            ++i;
            continue;
        }
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 1 || i + static_cast<std::size_t>(length) > n) {
            out += static_cast<char>(lead);  // not UTF-8 (a raw text): compared as it is
            ++i;
            continue;
        }
        std::uint32_t code = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) code = code << 6 | (s[i + k] & 0x3F);
        code = static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(code)));
        char folded[4];
        out.append(folded, rfxhost::encodeUtf8(code, folded));
        i += static_cast<std::size_t>(length);
    }
}

// Finds the records one of whose texts (in the chosen column, or in any
// text column) holds the needle, ignoring case.
class SearchSink : public RowSink, public CellSink {
  public:
    // Numbers the records it is sent from `firstRecord` on (a share of the
    // file that begins further in).
    SearchSink(std::string needle, int column, long long firstRecord)
        : column_(column), record_(firstRecord) {
        appendFolded(needle, needle_);
    }
    bool begin(const Table &table) override {
        // A code page of one byte a character folds through a table made
        // once: each byte's lower case in UTF-8, as decoding and then
        // appendFolded make it. Raw bytes are decoded and folded text by text.
        byTable_ = !table.decoder->raw() && table.decoder->decodesInto();
        for (int b = 0; byTable_ && b < 256; ++b) {
            const char byte = static_cast<char>(b);
            decoded_.clear();
            table.decoder->decode(&byte, 1, decoded_);
            folded_.clear();
            appendFolded(decoded_, folded_);
            Glyph &glyph = fold_[b];
            glyph.length = static_cast<unsigned char>(std::min(folded_.size(), sizeof glyph.bytes));
            std::memcpy(glyph.bytes, folded_.data(), glyph.length);
        }
        return true;
    }
    bool row(const Table &, const Row &) override { return true; }  // cells come one by one
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
    CellSink *cellSink() override { return this; }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        if (found_ || (column_ >= 0 && column != static_cast<std::size_t>(column_))) return;
        if (!byTable_) {
            decoded_.clear();
            table.decoder->decode(bytes, length, decoded_);
            folded_.clear();
            appendFolded(decoded_, folded_);
            found_ = folded_.find(needle_) != std::string::npos;
            return;
        }
        if (room_.size() < length * sizeof(Glyph::bytes))
            room_.resize(length * sizeof(Glyph::bytes));
        char *out = room_.data();
        for (std::size_t i = 0; i < length; ++i) {
            const Glyph &glyph = fold_[static_cast<unsigned char>(bytes[i])];
            std::memcpy(out, glyph.bytes, sizeof glyph.bytes);  // a fixed size: no call
            out += glyph.length;
        }
        found_ = std::string_view(room_.data(), static_cast<std::size_t>(out - room_.data()))
                     .find(needle_) != std::string_view::npos;
    }
    void numberCell(const Table &, std::size_t, double) override {}
    void integerCell(const Table &, std::size_t, std::int64_t) override {}
    void dateCell(const Table &, std::size_t, std::int64_t) override {}
    void emptyCell(const Table &, std::size_t) override {}
    bool endRecord(const Table &) override {
        if (found_) hits.push_back(record_);
        found_ = false;
        ++record_;
        return true;
    }

    std::vector<long long> hits;  // found since the caller last took them

  private:
    std::string needle_;
    int column_;
    long long record_;
    bool found_ = false;
    bool byTable_ = false;
    struct Glyph {
        char bytes[4];  // the lower case of one byte's character, in UTF-8
        unsigned char length;
    };
    Glyph fold_[256] = {};
    std::vector<char> room_;  // a text folded, kept from text to text
    std::string decoded_, folded_;
};

// rfxdump's name for the table of FILE: its base name without extension.
std::string tableNameOf(const std::string &fileName) {
    std::string base = fileName.substr(fileName.rfind('/') + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base.empty() ? "data" : base;
}

class Viewer;

// A read of every record in slices: the check, a search or an export.
class Task {
  public:
    enum class Kind { Check, Search, Export };
    // Which part of a read split among workers this task is: the whole
    // file's (or a share read alone), the first share's, whose export
    // writes the format's beginning and, apart from its rows (see end()),
    // its end, or a later share's, whose export writes its records alone,
    // as rows after the first.
    enum class Share { Whole, First, Later };

    Task(Viewer &viewer, Kind kind, Share share) : viewer_(viewer), kind_(kind), share_(share) {}
    // Sets the read up: of every record, or, when `count` is not -1, of the
    // `count` records from record `first` on (a share of the file, found
    // through the viewer's block counts, which must then be known).
    bool begin(const std::string &argument, int column, long long first, long long count,
               std::string &error);
    // Reads up to `records` further records. The result: for an export the
    // bytes they became, else JSON.
    void step(long long records);
    // The export's end, once the first share's records are read (step()
    // leaves it out there, since the later shares' rows come before it).
    void end();
    // What the whole read met, in rfxdump's words (JSON), once it is done:
    // this task's counts with those added by addCounts().
    std::string warnings() const;
    // What this task's read counted so far (JSON: records, mismatched,
    // blocks, replaced), for the task that reads the rest of the file.
    std::string counts() const;
    // Adds the counts of another share of the same file (read by another
    // worker) to what warnings() tells.
    void addCounts(const ReadCounts &other);

    std::string result;  // what the last step() gave
    bool done = false;   // every record read, the sink ended
    long long recordsRead() const { return reading_.document->recordsSent(); }

  private:
    Viewer &viewer_;
    Kind kind_;
    Share share_;
    Reading reading_;
    std::string exported_;
    std::unique_ptr<OutputBuffer> out_;
    std::unique_ptr<RowSink> sink_;
    SearchSink *search_ = nullptr;
    Format format_ = Format::Csv;
    long long limit_ = -1;               // the records of the share, -1 for every record
    long long droppedReplacements_ = 0;  // counted in output that was dropped
    ReadCounts others_;                  // what the other shares counted
};

class Viewer {
  public:
    Viewer() { filter.useLinked(VwGetRtns, "libvs_rfx (linked)"); }

    // Opens the database at `path` in `encoding` and describes it as JSON:
    // the columns, the schema as rfxdump --schema -f json writes it, the
    // warnings its field descriptions give, or the message rfxdump gives for
    // the file. The records are not counted yet ("records": null), so that
    // the first of them can be shown at once: rows() reads them from the
    // start until count() is called.
    void open(const std::string &path, const std::string &encoding, std::string &result);
    // Counts the records through the data blocks' counts (or, where
    // positions find none, by reading them all), from which rows() then
    // seeks; JSON: the count, the data blocks' counts ("blocks", empty when
    // positions find none) and the warnings known before every record is read.
    void count(std::string &result);
    // The records from `first` on, at most `count`, as JSON rows.
    void rows(long long first, int count, std::string &result);

    // Takes the data blocks' record counts (count()'s own, or another
    // viewer's of the same file, for a worker that reads a share of it)
    // and the record count they add up to.
    void useCounts(std::vector<int> counts);

    FilterLibrary filter;
    TextDecoder decoder;
    std::string path;
    std::string fileName;
    std::vector<int> blockCounts;
    long long records = -1;  // -1 until count()
    std::string result;      // what the last call gave

  private:
    // Sets the view's document to read on with record `record`.
    void seek(long long record);

    Reading view_;
    std::unique_ptr<JsonRows> rows_;
    std::string rowsOut_;
    long long next_ = -1;  // the record the view's document reads next, -1 when unknown
};

std::string warningsJson(const Viewer &viewer, const Table &table, const ReadCounts *counts,
                         Format format) {
    std::string out = "[";
    WarningRun run;
    run.input = viewer.fileName;
    run.format = format;
    bool first = true;
    for (const LeftOut &met : whatMayBeLeftOut(table, counts)) {
        const std::string line = leftOutWarning(run, met);
        if (line.empty()) continue;
        if (!first) out += ',';
        first = false;
        appendJsonString(out, line);
    }
    return out + "]";
}

void Viewer::open(const std::string &filePath, const std::string &encoding, std::string &result) {
    // Whatever was open before goes first: its document reads through the
    // decoder opened again here, and its counts are another file's.
    view_.close();
    rows_.reset();
    blockCounts.clear();
    records = -1;
    next_ = -1;
    path = filePath;
    fileName = filePath.substr(filePath.rfind('/') + 1);
    std::string error;
    result.clear();
    // A NUL is kept as rfxdump keeps it: each format writes it as it can
    // (JSON's \u0000, SQL's char(0), U+FFFD elsewhere, counted).
    if (!decoder.open(encoding, error, rfxhost::NulBytes::Keep) ||
        !view_.open(filter, decoder, path, tableNameOf(fileName), error)) {
        result = "{\"error\":";
        appendJsonString(result, "rfxdump: " + error);
        result += "}";
        return;
    }
    Table &table = view_.table;
    if (table.columns.empty()) {
        result = "{\"error\":";
        appendJsonString(result, "rfxdump: '" + fileName +
                                     "' holds no field descriptions: not a Reflex 2.0 "
                                     "database, or damaged");
        result += "}";
        return;
    }
    rows_ = std::make_unique<JsonRows>(rowsOut_);
    view_.document->start(table, *rows_);
    next_ = -1;

    result = "{\"name\":";
    appendJsonString(result, fileName);
    result += ",\"records\":null,\"columns\":[";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const Column &column = table.columns[i];
        static const char *const kKinds[] = {"empty", "number", "integer", "date", "text"};
        if (i > 0) result += ',';
        result += "{\"name\":";
        appendJsonString(result, column.name);
        result += ",\"kind\":\"";
        result += kKinds[static_cast<int>(column.kind)];
        result += "\",\"width\":" + std::to_string(column.desc.width) +
                  ",\"alignment\":" + std::to_string(column.desc.alignment) + "}";
    }
    std::string schema;
    {
        OutputBuffer out(&schema);
        FormatOptions options;
        options.format = Format::Json;
        const std::unique_ptr<RowSink> sink = makeFormatSink(options, out);
        writeSchema(table, *sink);
        out.flush();
    }
    result += "],\"schema\":" + (schema.empty() ? std::string("[]") : schema);
    // What the field descriptions alone tell.
    result += ",\"warnings\":" + warningsJson(*this, table, nullptr, Format::Csv) + "}";
}

void Viewer::count(std::string &result) {
    std::string error;
    useCounts(countBlockRecords(*view_.document));
    // No record found through positions: the filter's own loop counts them.
    if (blockCounts.empty()) {
        Reading counting;
        if (counting.open(filter, decoder, path, view_.table.name, error)) {
            Discard discard;
            counting.document->stream(counting.table, discard, -1);
            records = counting.document->recordsSent();
        }
    }
    next_ = -1;  // counting moved the view's document
    // What is known before every record is read: the fields, the blocks, the count.
    ReadCounts counts;
    counts.records = records;
    counts.dataBlocksSeen = static_cast<long>(blockCounts.size());
    result = "{\"records\":" + std::to_string(records) + ",\"blocks\":[";
    for (std::size_t i = 0; i < blockCounts.size(); ++i)
        result += (i > 0 ? "," : "") + std::to_string(blockCounts[i]);
    result += "],\"warnings\":" + warningsJson(*this, view_.table, &counts, Format::Csv) + "}";
}

void Viewer::useCounts(std::vector<int> counts) {
    blockCounts = std::move(counts);
    records = 0;
    for (int count : blockCounts) records += count;
    next_ = -1;
}

// Where record `record` (from 0) stands: its data block and the records
// before it there, by `counts`, which holds at least one block.
std::pair<int, int> positionOf(const std::vector<int> &counts, long long record) {
    int block = 0;
    while (block + 1 < static_cast<int>(counts.size()) &&
           record >= counts[static_cast<std::size_t>(block)])
        record -= counts[static_cast<std::size_t>(block++)];
    return {block, static_cast<int>(record)};
}

void Viewer::seek(long long record) {
    if (record == next_) return;
    if (blockCounts.empty()) {
        // Without positions the records are counted off from the first.
        view_.document->seekRecord(0, 0);
        Discard discard;
        view_.document->start(view_.table, discard);
        view_.document->readBatch(record);
        view_.document->start(view_.table, *rows_);
        next_ = record;
        return;
    }
    const auto [block, before] = positionOf(blockCounts, record);
    view_.document->seekRecord(block, before);
    next_ = record;
}

void Viewer::rows(long long first, int count, std::string &result) {
    result = "[";
    if (rows_ != nullptr && first >= 0 && (records < 0 || first < records) && count > 0) {
        seek(first);
        rows_->restart();
        rowsOut_.clear();
        const long long sent = view_.document->readBatch(count);
        next_ = sent >= 0 ? first + sent : -1;
        result += rowsOut_;
    }
    result += "]";
}

bool Task::begin(const std::string &argument, int column, long long first, long long count,
                 std::string &error) {
    if (count >= 0 && (first < 0 || (first > 0 && viewer_.blockCounts.empty()))) {
        error = "rfxdump: a share of the records needs the data blocks' counts";
        return false;
    }
    // The later shares' rows are written as rows after the first share's,
    // which must therefore hold one (an export's JSON would begin "[,").
    if (share_ == Share::First && count == 0) {
        error = "rfxdump: the first share of a split read holds no record";
        return false;
    }
    if (!reading_.open(viewer_.filter, viewer_.decoder, viewer_.path, tableNameOf(viewer_.fileName),
                       error))
        return false;
    limit_ = count;
    if (count < 0) first = 0;
    switch (kind_) {
        case Kind::Check:
            sink_ = std::make_unique<CheckSink>();
            break;
        case Kind::Search: {
            auto search = std::make_unique<SearchSink>(argument, column, first);
            search_ = search.get();
            sink_ = std::move(search);
            break;
        }
        case Kind::Export: {
            if (!parseFormat(argument, format_)) {
                error = "unknown format '" + argument + "'";
                return false;
            }
            out_ = std::make_unique<OutputBuffer>(&exported_, 1 << 20);
            FormatOptions options;
            options.format = format_;
            sink_ = makeFormatSink(options, *out_);
            if (sink_ == nullptr) {  // a workbook is no text the page can slice
                error = "the page cannot export '" + argument + "': not a text format";
                return false;
            }
            break;
        }
    }
    if (!sink_->begin(reading_.table)) {
        error = sink_->failure();
        return false;
    }
    if (kind_ == Kind::Export && share_ == Share::Later) {
        // As rfxdump's parallel workers do: one row of empty cells, its
        // output dropped with the beginning's, so that the share's records
        // come out as rows after the first (JSON's commas and the like).
        Row empty;
        empty.cells.assign(reading_.table.columns.size(), Cell{});
        if (!sink_->row(reading_.table, empty)) {
            error = sink_->failure();
            return false;
        }
        out_->flush();
        exported_.clear();
        // So are its replacements (names that are not UTF-8): the first
        // share counts them.
        droppedReplacements_ = sink_->replacedValues();
    }
    reading_.document->start(reading_.table, *sink_);
    if (first > 0) {
        const auto [block, before] = positionOf(viewer_.blockCounts, first);
        reading_.document->seekRecord(block, before);
    }
    return true;
}

void Task::step(long long records) {
    Document &document = *reading_.document;
    exported_.clear();  // what the last step gave, swapped out of result
    if (limit_ >= 0) records = std::min(records, limit_ - document.recordsSent());
    if (!done && records > 0) document.readBatch(records);
    if (!done && (document.atEnd() || (limit_ >= 0 && document.recordsSent() >= limit_))) {
        // A share's export ends with its rows: the first share's end is
        // written by end(), once the later shares' rows are placed.
        if (kind_ != Kind::Export || share_ == Share::Whole) sink_->end(reading_.table);
        done = true;
    }
    if (kind_ == Kind::Export) {
        out_->flush();
        result.swap(exported_);
        return;
    }
    result = "{\"records\":" + std::to_string(document.recordsSent()) +
             ",\"done\":" + (done ? "true" : "false");
    if (search_ != nullptr) {
        result += ",\"hits\":[";
        for (std::size_t i = 0; i < search_->hits.size(); ++i)
            result += (i > 0 ? "," : "") + std::to_string(search_->hits[i]);
        result += "]";
        search_->hits.clear();
    }
    result += "}";
}

void Task::end() {
    exported_.clear();
    if (kind_ == Kind::Export && share_ == Share::First && done) {
        sink_->end(reading_.table);
        out_->flush();
    }
    result.swap(exported_);
}

// What `document` and `sink` counted, leaving out the `dropped` replacements
// of output that was not kept.
ReadCounts countsOf(const Document &document, const RowSink &sink, long long dropped) {
    ReadCounts counts;
    counts.records = document.recordsSent();
    counts.mismatchedRecords = document.mismatchedRecords();
    counts.dataBlocksSeen = document.dataBlocksSeen();
    counts.replacedValues = sink.replacedValues() - dropped;
    return counts;
}

std::string Task::warnings() const {
    ReadCounts counts = countsOf(*reading_.document, *sink_, droppedReplacements_);
    counts.records += others_.records;
    counts.mismatchedRecords += others_.mismatchedRecords;
    counts.dataBlocksSeen = std::max(counts.dataBlocksSeen, others_.dataBlocksSeen);
    counts.replacedValues += others_.replacedValues;
    return warningsJson(viewer_, reading_.table, &counts, format_);
}

std::string Task::counts() const {
    const ReadCounts counts = countsOf(*reading_.document, *sink_, droppedReplacements_);
    return "{\"records\":" + std::to_string(counts.records) +
           ",\"mismatched\":" + std::to_string(counts.mismatchedRecords) +
           ",\"blocks\":" + std::to_string(counts.dataBlocksSeen) +
           ",\"replaced\":" + std::to_string(counts.replacedValues) + "}";
}

void Task::addCounts(const ReadCounts &other) {
    others_.records += other.records;
    others_.mismatchedRecords += other.mismatchedRecords;
    others_.dataBlocksSeen = std::max(others_.dataBlocksSeen, other.dataBlocksSeen);
    others_.replacedValues += other.replacedValues;
}

}  // namespace rfxview

// The calls the worker makes. A string result stays valid until the next
// call on the same viewer or task.
extern "C" {

EMSCRIPTEN_KEEPALIVE rfxview::Viewer *rfxview_new() {
    return new rfxview::Viewer;
}

EMSCRIPTEN_KEEPALIVE void rfxview_delete(rfxview::Viewer *viewer) {
    delete viewer;
}

// JSON: the file's description, or {"error": MESSAGE}.
EMSCRIPTEN_KEEPALIVE const char *rfxview_open(rfxview::Viewer *viewer, const char *path,
                                              const char *encoding) {
    viewer->open(path, encoding, viewer->result);
    return viewer->result.c_str();
}

// JSON: the record count and the warnings it brings (see Viewer::count).
EMSCRIPTEN_KEEPALIVE const char *rfxview_count(rfxview::Viewer *viewer) {
    viewer->count(viewer->result);
    return viewer->result.c_str();
}

// JSON: an array of rows, each an array of cells (null: an empty cell).
EMSCRIPTEN_KEEPALIVE const char *rfxview_rows(rfxview::Viewer *viewer, double first, int count) {
    viewer->rows(static_cast<long long>(first), count, viewer->result);
    return viewer->result.c_str();
}

// A task of `kind` (0 the check, 1 a search for `argument` in `column` or,
// when column is -1, in every text column, 2 an export in the format named
// `argument`) over every record, or over the `count` records from `first`
// on unless count is -1; `share` tells which part of a read split among
// workers it is (0 the whole, 1 the first share, 2 a later one: see
// Task::Share). Null with the reason in the viewer's result.
EMSCRIPTEN_KEEPALIVE rfxview::Task *rfxview_task(rfxview::Viewer *viewer, int kind,
                                                 const char *argument, int column, double first,
                                                 double count, int share) {
    auto task = std::make_unique<rfxview::Task>(*viewer, static_cast<rfxview::Task::Kind>(kind),
                                                static_cast<rfxview::Task::Share>(share));
    viewer->result.clear();
    if (!task->begin(argument, column, static_cast<long long>(first), static_cast<long long>(count),
                     viewer->result))
        return nullptr;
    return task.release();
}

// Gives `viewer` the record counts of the file's `blocks` data blocks,
// as another viewer's count() found them.
EMSCRIPTEN_KEEPALIVE void rfxview_use_counts(rfxview::Viewer *viewer, const int *counts,
                                             int blocks) {
    viewer->useCounts(std::vector<int>(counts, counts + blocks));
}

// Reads up to `records` more records: JSON progress ({"records", "done",
// "hits"}), or, for an export, the bytes they became (rfxview_step_size long).
EMSCRIPTEN_KEEPALIVE const char *rfxview_step(rfxview::Task *task, int records) {
    task->step(records);
    return task->result.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t rfxview_step_size(rfxview::Task *task) {
    return task->result.size();
}

// For the first share of an export that is done: the format's end
// (rfxview_step_size long); nothing for any other task.
EMSCRIPTEN_KEEPALIVE const char *rfxview_task_end(rfxview::Task *task) {
    task->end();
    return task->result.data();
}

// Whether the task has read every record, and how many it has read.
EMSCRIPTEN_KEEPALIVE int rfxview_task_done(rfxview::Task *task) {
    return task->done ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double rfxview_task_records(rfxview::Task *task) {
    return static_cast<double>(task->recordsRead());
}

// The viewer's last result: the reason a task could not begin.
EMSCRIPTEN_KEEPALIVE const char *rfxview_result(rfxview::Viewer *viewer) {
    return viewer->result.c_str();
}

// JSON: an array of warning lines, for a task that is done.
EMSCRIPTEN_KEEPALIVE const char *rfxview_task_warnings(rfxview::Task *task) {
    task->result = task->warnings();
    return task->result.c_str();
}

// JSON: what the task counted so far (see Task::counts).
EMSCRIPTEN_KEEPALIVE const char *rfxview_task_counts(rfxview::Task *task) {
    task->result = task->counts();
    return task->result.c_str();
}

// Adds what another share of the file counted to the task's warnings.
EMSCRIPTEN_KEEPALIVE void rfxview_task_add_counts(rfxview::Task *task, double records,
                                                  double mismatched, double blocks,
                                                  double replaced) {
    rfxhost::ReadCounts other;
    other.records = static_cast<long long>(records);
    other.mismatchedRecords = static_cast<long long>(mismatched);
    other.dataBlocksSeen = static_cast<long>(blocks);
    other.replacedValues = static_cast<long long>(replaced);
    task->addCounts(other);
}

EMSCRIPTEN_KEEPALIVE void rfxview_task_delete(rfxview::Task *task) {
    delete task;
}

}  // extern "C"
