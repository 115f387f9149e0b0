// The viewer driver of the page's fuzz target and of its replay test: takes
// one input as a database file and a trailer of calls, and makes those calls
// of the viewer's module (web/viewer.cpp, built natively) as the page's
// worker makes them: open in an encoding, count, rows by record number,
// searches, exports and checks read in slices, whole or split into shares
// among viewers that were given the first one's block counts. What each call
// gives is read back: its JSON with a strict reader (valid UTF-8 unless the
// encoding is raw), rows and hits against the records rfxdump's own path
// reads from the same file, exports byte for byte against what rfxdump
// writes in the format and through the format checks of the rfxdump target
// (rfxdump_checks.h), a split export or search against the whole one.
//
// Input layout: the last byte is P, the length of the calls, which are the
// P bytes before it (fewer when the input is shorter); the rest is the file.
// Calls byte 0: the encoding of the first open (bits 0-2, kEncodings).
// Then each call is an operation byte and its argument bytes (zeros once
// the calls are used up), at most kMaxCalls of them:
//   0 rows        first (low, high: a signed 16-bit number), count (signed)
//   1 count
//   2 search      needle, needle's piece, column, slice, split
//   3 export      format (kExportFormats), slice, split
//   4 check       slice, split
//   5 reopen      encoding (kReopenEncodings, an unknown one among them)
//   6 helper rows first (low, high), count: a second viewer, given the
//                 first's block counts as a share worker is, reads rows
//   7 abandon     kind, slice: a task dropped after one slice
//   8 view        column (-1: record order), descending, filter, first,
//                 count: the column's sort keys read by a task, the view
//                 sorted and filtered (every k-th record), its rows read
//   9 view export format, columns (none, every one last first, the
//                 second alone), ordered, slice: an export of the view's
//                 records in its order, or of every record in theirs
// The operation byte is taken modulo 10.
// A split byte of 0 reads every record in one task; any other splits the
// records into two or three shares at points it gives (see share_bounds),
// read by the first viewer (the first share) and helper viewers (the rest).
//
// Header-only: the fuzz target links the filter statically, the test suite
// the shared library, and both link the viewer's module.
#ifndef RFXFUZZ_VIEWER_DRIVER_H
#define RFXFUZZ_VIEWER_DRIVER_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../web/viewer_calls.h"
#include "rfxdump_checks.h"
#include "rfxdump_driver.h"

namespace rfxfuzz {

namespace viewer_run {

using namespace rfxdump;

// The encodings of the first open: the page's code pages and raw, and two
// that decode through iconv text by text (UTF-8, SHIFT_JIS).
constexpr const char *kEncodings[8] = {"CP437", "raw",   "ISO-8859-1", "CP1252",
                                       "CP850", "CP866", "UTF-8",      "SHIFT_JIS"};
// Those of a later open, with one no decoder knows.
constexpr const char *kReopenEncodings[] = {"CP437", "raw", "CP1252", "UTF-8", "NO-SUCH-CODE"};
// The names an export is asked for: every format rfxdump knows, and names
// it does not.
constexpr const char *kExportFormats[] = {"csv",  "tsv",   "jsonl", "json", "sql",
                                          "html", "table", "xlsx",  "",     "CSV"};
constexpr int kMaxCalls = 10;
constexpr size_t kMostSlices = 64;  // about the most slices a task is read in

// ---- JSON, read back into values ----

// A JSON value as a reader sees it: a string's bytes with its escapes
// undone, a number's text, an array's items, an object's members in order.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text;               // a string's bytes, a number's text, "true" or "false"
    std::vector<Json> items;        // an array's, or an object's values
    std::vector<std::string> keys;  // an object's keys, one per value

    const Json *member(std::string_view key) const {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return &items[i];
        }
        return nullptr;
    }
    bool is(Kind k) const { return kind == k; }
};

// Reads text already found to be strict JSON by JsonReader into values.
class JsonTree {
  public:
    explicit JsonTree(std::string_view s) : s_(s) {}
    Json read() {
        space();
        Json v;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Json::Kind::Object;
            ++i_;
            space();
            while (s_[i_] != '}') {
                std::string key = string();
                space();
                ++i_;  // ':'
                v.keys.push_back(std::move(key));
                v.items.push_back(read());
                space();
                if (s_[i_] == ',') ++i_;
                space();
            }
            ++i_;
        } else if (c == '[') {
            v.kind = Json::Kind::Array;
            ++i_;
            space();
            while (s_[i_] != ']') {
                v.items.push_back(read());
                space();
                if (s_[i_] == ',') ++i_;
                space();
            }
            ++i_;
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (c == 'n') {
            i_ += 4;
        } else if (c == 't' || c == 'f') {
            v.kind = Json::Kind::Bool;
            v.text = c == 't' ? "true" : "false";
            i_ += c == 't' ? 4 : 5;
        } else {
            v.kind = Json::Kind::Number;
            const size_t start = i_;
            while (i_ < s_.size() &&
                   std::string_view("+-.eE0123456789").find(s_[i_]) != std::string_view::npos)
                ++i_;
            v.text = std::string(s_.substr(start, i_ - start));
        }
        return v;
    }

  private:
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    unsigned hex4() {
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        return code;
    }
    std::string string() {
        std::string out;
        ++i_;  // the opening quote
        while (s_[i_] != '"') {
            if (s_[i_] != '\\') {
                out += s_[i_++];
                continue;
            }
            ++i_;
            const char e = s_[i_++];
            static const std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
            if (e != 'u') {
                out += kTo[kFrom.find(e)];
                continue;
            }
            std::uint32_t code = hex4();
            if (code >= 0xD800 && code < 0xDC00 && s_.substr(i_, 2) == "\\u") {
                i_ += 2;
                code = 0x10000 + ((code - 0xD800) << 10) + (hex4() - 0xDC00);
            }
            char bytes[4];
            out.append(bytes, rfxhost::encodeUtf8(code, bytes));
        }
        ++i_;
        return out;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// Reads `text`, the result of the call `what`, as JSON (strictly, and as
// UTF-8 when `utf8`) into `value`; returns what broke, or "".
inline std::string parse_json(const char *what, std::string_view text, bool utf8, Json &value) {
    JsonReader reader(text, utf8);
    if (!reader.value()) return std::string(what) + ": not JSON: " + reader.error();
    reader.space();
    if (!reader.at_end()) return std::string(what) + ": more after the JSON value";
    value = JsonTree(text).read();
    return "";
}

// A whole number member `key` of `object`, or -2 when there is none.
inline long long number_member(const Json &object, std::string_view key) {
    const Json *value = object.member(key);
    if (value == nullptr || !value->is(Json::Kind::Number)) return -2;
    return std::strtoll(value->text.c_str(), nullptr, 10);
}

// Whether `value` is an array of strings (the warnings' form).
inline bool string_array(const Json *value) {
    return value != nullptr && value->is(Json::Kind::Array) &&
           std::all_of(value->items.begin(), value->items.end(),
                       [](const Json &item) { return item.is(Json::Kind::String); });
}

// ---- the reference: the records as rfxdump's path reads them ----

// A record's cells in their text form (none for an empty cell), and which
// of them are texts (what a search looks in).
struct Record {
    std::vector<std::optional<std::string>> cells;
    std::vector<bool> texts;
};

// Keeps each record a document sends it.
class Keep : public RowSink {
  public:
    explicit Keep(std::vector<Record> &records) : records_(records) {}
    bool begin(const Table &) override { return true; }
    bool row(const Table &table, const Row &row) override {
        Record record;
        for (const Cell &cell : row.cells) {
            record.texts.push_back(cell.kind == CellKind::Text);
            if (cell.kind == CellKind::Empty) {
                record.cells.emplace_back();
                continue;
            }
            cellText(table, row, cell, text_);
            record.cells.emplace_back(text_);
        }
        records_.push_back(std::move(record));
        return true;
    }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }

  private:
    std::vector<Record> &records_;
    std::string text_;
};

// The decoder of `encoding` that keeps a NUL as the page's does (each
// format then writes it as it can), opened once for the run of inputs.
inline TextDecoder &keeping_decoder(const std::string &encoding) {
    static std::vector<std::pair<std::string, std::unique_ptr<TextDecoder>>> decoders;
    for (auto &[name, decoder] : decoders) {
        if (name == encoding) return *decoder;
    }
    auto decoder = std::make_unique<TextDecoder>();
    std::string error;
    if (!decoder->open(encoding, error, NulBytes::Keep)) {
        std::fprintf(stderr, "viewer fuzz: %s\n", error.c_str());
        std::abort();
    }
    decoders.emplace_back(encoding, std::move(decoder));
    return *decoders.back().second;
}

// A cell's text as the page's rows show it: a NUL as U+FFFD, as rfxdump's
// table and CSV show it.
inline std::string as_shown(const std::string &text) {
    std::string shown = text;
    replaceNul(shown);
    return shown;
}

// The cells one input reads at most (as the rfxdump target's budget): a
// few kilobytes can declare 250 fields over thousands of records. Past
// this, the tasks read the first records only, as a share of them.
constexpr long long kCellBudget = 8192;
constexpr size_t kTextBudget = 64 * 1024;

// What rfxdump's path reads from the file in one encoding.
struct Reference {
    bool described = false;  // the filter set the document up and it has fields
    std::vector<std::string> names;
    std::vector<CellKind> kinds;
    std::vector<Record> records;
    long long budget = 0;  // the records a task reads at most
    bool cut = false;      // the file holds more records than the budget
    bool raw = false;
    std::string encoding;
    std::vector<std::pair<std::string, std::string>> exports;  // by format, kept once made
};

// The run's state: the file (a memory file, reached through a link whose
// name a table name comes from), the viewers, the reference.
class Run {
  public:
    Run(rfxdump_run::Workspace &space, const std::string &path)
        : space_(space), path_(path), main_(rfxview_new()) {}
    ~Run() {
        for (rfxview::Viewer *helper : helpers_) rfxview_delete(helper);
        rfxview_delete(main_);
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    std::string open(const char *encoding);
    std::string count();
    std::string rows(rfxview::Viewer *viewer, long long first, int count);
    std::string helperRows(long long first, int count);
    std::string task(int kind, const std::string &argument, int column, std::string needleNote,
                     int slice, uint8_t split);
    std::string abandon(int kind, int slice);
    std::string view(int column, bool descending, uint8_t filter, long long first, int count);
    std::string viewExport(const char *format, uint8_t columns, bool ordered, int slice);
    std::string needle(uint8_t choice, uint8_t piece, std::string &needle) const;
    bool opened() const { return opened_; }
    const Reference &reference() const { return ref_; }

  private:
    std::string reference(const char *encoding);
    std::string referenceExport(const std::string &format, std::string &out,
                                const std::vector<size_t> &columns = {});
    rfxview::Viewer *helper();
    struct Share {
        long long first, count;
        int share;
    };
    std::vector<Share> shares(uint8_t split) const;
    std::string readTask(rfxview::Viewer *viewer, int kind, const std::string &argument, int column,
                         const Share &share, int slice, std::string &exported,
                         std::vector<long long> &hits, rfxview::Task *&kept, ReadCounts &counted);
    std::string expectedHits(const std::string &needle, int column, long long first,
                             long long count, std::vector<long long> &hits) const;

    rfxdump_run::Workspace &space_;
    std::string path_;
    rfxview::Viewer *main_;
    std::vector<rfxview::Viewer *> helpers_;
    Reference ref_;
    bool opened_ = false;
    bool counted_ = false;
    std::vector<int> blocks_;
};

// The table name rfxdump and the page give the file: its base name without
// the extension.
inline std::string table_name_of(const std::string &path) {
    std::string base = path.substr(path.rfind('/') + 1);
    return base.substr(0, base.rfind('.'));
}

inline std::string Run::reference(const char *encoding) {
    ref_ = Reference();
    ref_.encoding = encoding;
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(openFileBlock(path_), closeFileBlock);
    if (!file) return "reference: cannot open the input's file";
    TextDecoder *decoder = nullptr;
    if (std::string(encoding) != "NO-SUCH-CODE") decoder = &keeping_decoder(encoding);
    if (decoder == nullptr) return "";
    ref_.raw = decoder->raw();
    Table table;
    table.decoder = decoder;
    table.name = table_name_of(path_);
    Document document(space_.filter(), reinterpret_cast<VwBlockHandle>(file.get()));
    if (!document.describe(table) || table.columns.empty()) return "";
    ref_.described = true;
    for (const Column &column : table.columns) {
        ref_.names.push_back(column.name);
        ref_.kinds.push_back(column.kind);
    }
    ref_.budget = std::max(1LL, kCellBudget / static_cast<long long>(table.columns.size()));
    Keep keep(ref_.records);
    document.stream(table, keep, ref_.budget + 1);
    ref_.cut = static_cast<long long>(ref_.records.size()) > ref_.budget;
    if (ref_.cut) ref_.records.resize(static_cast<size_t>(ref_.budget));
    // Memos of thousands of characters named by every record make megabytes
    // of every format from a file of a few kilobytes: past kTextBudget bytes
    // of text the tasks stop too.
    size_t bytes = 0;
    for (size_t r = 0; r < ref_.records.size(); ++r) {
        for (const auto &cell : ref_.records[r].cells) bytes += cell ? cell->size() : 0;
        if (bytes > kTextBudget && r + 1 < ref_.records.size()) {
            ref_.budget = static_cast<long long>(r + 1);
            ref_.records.resize(r + 1);
            ref_.cut = true;
            break;
        }
    }
    return "";
}

// What rfxdump writes in `format` for the records a task reads.
inline std::string Run::referenceExport(const std::string &format, std::string &out,
                                        const std::vector<size_t> &columns) {
    std::string key = format;
    for (size_t c : columns) key += "," + std::to_string(c);
    for (const auto &[name, bytes] : ref_.exports) {
        if (name == key) {
            out = bytes;
            return "";
        }
    }
    std::unique_ptr<FileBlock, void (*)(FileBlock *)> file(openFileBlock(path_), closeFileBlock);
    if (!file) return "reference: cannot open the input's file";
    Table table;
    table.decoder = &keeping_decoder(ref_.encoding);
    table.name = table_name_of(path_);
    Document document(space_.filter(), reinterpret_cast<VwBlockHandle>(file.get()));
    if (!document.describe(table)) return "reference: the document is set up once but not twice";
    FormatOptions options;
    parseFormat(format, options.format);
    out.clear();
    OutputBuffer buffer(&out);
    const std::unique_ptr<RowSink> sink = makeFormatSink(options, buffer);
    // As rfxdump -c writes the columns chosen.
    const std::unique_ptr<RowSink> chosen =
        columns.empty() ? nullptr : makeChoosingSink(*sink, columns, nullptr);
    if (!document.stream(table, chosen ? *chosen : *sink, ref_.cut ? ref_.budget : -1) ||
        !buffer.flush())
        return "reference: rfxdump's " + format + " failed: " + sink->failure();
    ref_.exports.emplace_back(key, out);
    return "";
}

inline std::string Run::open(const char *encoding) {
    std::string broken = reference(encoding);
    if (!broken.empty()) return broken;
    opened_ = false;
    counted_ = false;
    blocks_.clear();
    Json info;
    const std::string text = rfxview_open(main_, path_.c_str(), encoding);
    broken = parse_json("open", text, !ref_.raw, info);
    if (!broken.empty()) return broken;
    if (!ref_.described) {
        const Json *error = info.member("error");
        return error != nullptr && error->is(Json::Kind::String) && info.keys.size() == 1
                   ? ""
                   : "open: a file rfxdump cannot describe gave no error: " + text;
    }
    if (info.member("error") != nullptr) return "open: rfxdump describes the file, the page not";
    const Json *columns = info.member("columns");
    if (columns == nullptr || columns->items.size() != ref_.names.size())
        return "open: other columns than rfxdump's";
    static const char *const kKinds[] = {"empty", "number", "integer", "date", "text"};
    for (size_t i = 0; i < ref_.names.size(); ++i) {
        const Json *name = columns->items[i].member("name");
        const Json *kind = columns->items[i].member("kind");
        if (name == nullptr || name->text != ref_.names[i] || kind == nullptr ||
            kind->text != kKinds[static_cast<int>(ref_.kinds[i])])
            return "open: column " + std::to_string(i) + " differs from rfxdump's";
    }
    const Json *schema = info.member("schema");
    if (schema == nullptr || !schema->is(Json::Kind::Array) ||
        schema->items.size() != ref_.names.size())
        return "open: the schema has not one entry per column";
    const Json *records = info.member("records");
    if (records == nullptr || !records->is(Json::Kind::Null))
        return "open: the records are counted before count()";
    if (!string_array(info.member("warnings"))) return "open: the warnings are no list of lines";
    opened_ = true;
    return "";
}

inline std::string Run::count() {
    if (!opened_) return "";
    Json counted;
    std::string broken = parse_json("count", rfxview_count(main_), !ref_.raw, counted);
    if (!broken.empty()) return broken;
    const long long records = number_member(counted, "records");
    const Json *blocks = counted.member("blocks");
    if (blocks == nullptr || !blocks->is(Json::Kind::Array) ||
        !string_array(counted.member("warnings")))
        return "count: no blocks or warnings";
    const long long known = static_cast<long long>(ref_.records.size());
    if (ref_.cut ? records <= known : records != known)
        return "count: " + std::to_string(records) + " records where rfxdump reads " +
               std::to_string(known) + (ref_.cut ? " and more" : "");
    blocks_.clear();
    long long sum = 0;
    for (const Json &block : blocks->items) {
        blocks_.push_back(static_cast<int>(std::strtol(block.text.c_str(), nullptr, 10)));
        sum += blocks_.back();
    }
    if (!blocks_.empty() && sum != records)
        return "count: the blocks' counts add up to " + std::to_string(sum) + " of " +
               std::to_string(records);
    counted_ = true;
    return "";
}

// Checks rows(first, count) of `viewer` against the reference's records.
inline std::string Run::rows(rfxview::Viewer *viewer, long long first, int count) {
    if (!opened_) return "";
    if (viewer == nullptr) viewer = main_;
    Json rows;
    std::string broken = parse_json("rows", rfxview_rows(viewer, static_cast<double>(first), count),
                                    !ref_.raw, rows);
    if (!broken.empty()) return broken;
    if (!rows.is(Json::Kind::Array)) return "rows: not an array";
    const long long known = static_cast<long long>(ref_.records.size());
    const std::string call = "rows(" + std::to_string(first) + ", " + std::to_string(count) + "): ";
    if (first < 0 || count <= 0 || (first >= known && !ref_.cut)) {
        return rows.items.empty() ? "" : call + "rows where none are";
    }
    const long long due = std::min<long long>(count, std::max(0LL, known - first));
    if (static_cast<long long>(rows.items.size()) < due ||
        static_cast<long long>(rows.items.size()) > count ||
        (!ref_.cut && static_cast<long long>(rows.items.size()) != due))
        return call + std::to_string(rows.items.size()) + " rows where " + std::to_string(due) +
               " are due";
    for (size_t i = 0; i < rows.items.size(); ++i) {
        const Json &row = rows.items[i];
        if (row.items.size() != ref_.names.size()) return call + "a row of other columns";
        if (static_cast<long long>(i) + first >= known) continue;  // past what rfxdump read
        const Record &record = ref_.records[static_cast<size_t>(first) + i];
        for (size_t c = 0; c < row.items.size(); ++c) {
            const Json &cell = row.items[c];
            const bool same = record.cells[c] ? cell.is(Json::Kind::String) &&
                                                    cell.text == as_shown(*record.cells[c])
                                              : cell.is(Json::Kind::Null);
            if (!same)
                return call + "record " + std::to_string(first + static_cast<long long>(i)) +
                       " column " + std::to_string(c) + " differs from rfxdump's";
        }
    }
    return "";
}

// A viewer of the same file, opened as a share worker's is; with the first
// viewer's block counts once count() has found them.
inline rfxview::Viewer *Run::helper() {
    rfxview::Viewer *viewer = rfxview_new();
    helpers_.push_back(viewer);
    rfxview_open(viewer, path_.c_str(), ref_.encoding.c_str());
    if (counted_) rfxview_use_counts(viewer, blocks_.data(), static_cast<int>(blocks_.size()));
    return viewer;
}

inline std::string Run::helperRows(long long first, int count) {
    if (!opened_ || !counted_) return "";
    std::string broken = rows(helper(), first, count);
    return broken.empty() ? "" : "helper " + broken;
}

// The shares a split byte makes of the records a task reads: none (one
// task of every record) for 0, else two or three, cut at eighths of the
// records or at the data blocks' edges, any of them possibly empty.
inline std::vector<Run::Share> Run::shares(uint8_t split) const {
    const long long records = static_cast<long long>(ref_.records.size());
    if (split == 0 || !counted_ || records == 0) return {{0, ref_.cut ? ref_.budget : -1, 0}};
    std::vector<long long> cuts;
    const int count = 2 + (split & 1);
    const bool atBlocks = (split & 2) != 0 && !blocks_.empty();
    for (int k = 0, bits = split >> 2; k < count - 1; ++k, bits >>= 3) {
        long long at = (bits & 7) * records / 8;
        if (atBlocks) {
            long long edge = 0;
            for (size_t b = 0; b < blocks_.size() && edge + blocks_[b] <= at; ++b)
                edge += blocks_[b];
            at = edge;
        }
        cuts.push_back(at);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(records);
    std::vector<Share> out;
    long long from = 0;
    for (size_t k = 0; k < cuts.size(); ++k) {
        out.push_back({from, cuts[k] - from, k == 0 ? 1 : 2});
        from = cuts[k];
    }
    return out;
}

// The records from `first` (`count` of them, -1 for all read) where a
// search finds `needle` in `column` (-1: any text column): a text holding
// it once both are folded code point by code point through towlower.
inline std::string Run::expectedHits(const std::string &needle, int column, long long first,
                                     long long count, std::vector<long long> &hits) const {
    const auto fold = [](const std::string &text, std::string &out) {
        out.clear();
        for (size_t i = 0; i < text.size();) {
            const size_t n = checks::utf8_sequence(text, i);
            if (n == 0) return false;
            const auto *s = reinterpret_cast<const unsigned char *>(text.data() + i);
            std::uint32_t code = n == 1 ? s[0] : s[0] & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) code = code << 6 | (s[k] & 0x3F);
            char bytes[4];
            out.append(
                bytes,
                rfxhost::encodeUtf8(
                    static_cast<std::uint32_t>(std::towlower(static_cast<wint_t>(code))), bytes));
            i += n;
        }
        return true;
    };
    std::string foldedNeedle, folded;
    if (!fold(needle, foldedNeedle)) return "";
    const long long end = count < 0 ? static_cast<long long>(ref_.records.size()) : first + count;
    for (long long r = first; r < end; ++r) {
        const Record &record = ref_.records[static_cast<size_t>(r)];
        for (size_t c = 0; c < record.cells.size(); ++c) {
            if (!record.texts[c] || (column >= 0 && c != static_cast<size_t>(column))) continue;
            if (!fold(*record.cells[c], folded))
                return "a text decoded from " + ref_.encoding + " is not UTF-8";
            if (folded.find(foldedNeedle) != std::string::npos) {
                hits.push_back(r);
                break;
            }
        }
    }
    return "";
}

// A needle to search for: a piece of a text of the file (a choice below
// 0x80: the record and the piece say which, whole code points, the ASCII
// letters' case turned with bit 6), or one of a few fixed ones. Returns
// what broke, or "".
inline std::string Run::needle(uint8_t choice, uint8_t piece, std::string &needle) const {
    static const char *const kFixed[] = {
        "", "a", "\xC3\x89", "\xC3\xA9", "\xC4\xB0", "\xC3\x9F", "\xEF\xBF\xBD", "1", "-", "  "};
    needle = kFixed[choice % std::size(kFixed)];
    if (choice >= 0x80 || ref_.records.empty()) return "";
    const Record &record = ref_.records[(choice & 0x3F) % ref_.records.size()];
    for (size_t c = 0; c < record.cells.size(); ++c) {
        if (!record.texts[c]) continue;
        const std::string &text = *record.cells[c];
        std::vector<size_t> starts;  // the code points' starts, and the end
        for (size_t i = 0; i < text.size();) {
            starts.push_back(i);
            const size_t n = checks::utf8_sequence(text, i);
            i += n == 0 ? 1 : n;
        }
        starts.push_back(text.size());
        const size_t from = std::min<size_t>(piece & 15, starts.size() - 1);
        const size_t to = std::min<size_t>(from + 1 + (piece >> 4), starts.size() - 1);
        needle = text.substr(starts[from], starts[to] - starts[from]);
        break;
    }
    needle.resize(std::min(needle.size(), needle.find('\0')));  // the page's needle is a C string
    if ((choice & 0x40) != 0) {
        for (char &ch : needle) {
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) ch ^= 0x20;
        }
    }
    return "";
}

// Reads one task to its end in slices of `slice` records; its exported
// bytes or hits go to `exported` and `hits`. The task is deleted unless
// `kept` is to take it (the first share, whose end comes last).
inline std::string Run::readTask(rfxview::Viewer *viewer, int kind, const std::string &argument,
                                 int column, const Share &share, int slice, std::string &exported,
                                 std::vector<long long> &hits, rfxview::Task *&kept,
                                 ReadCounts &counted) {
    const std::string name = std::string(kind == 0   ? "check"
                                         : kind == 1 ? "search"
                                                     : "export") +
                             " [" + std::to_string(share.first) + ", +" +
                             std::to_string(share.count) + "): ";
    rfxview::Task *task =
        rfxview_task(viewer, kind, argument.c_str(), column, static_cast<double>(share.first),
                     static_cast<double>(share.count), share.share);
    if (task == nullptr) {
        Format format;
        const bool unknown =
            kind == 2 && (!parseFormat(argument, format) || format == Format::Xlsx);
        const std::string reason = rfxview_result(viewer);
        return unknown && !reason.empty() ? "" : name + "refused: " + reason;
    }
    std::unique_ptr<rfxview::Task, void (*)(rfxview::Task *)> owned(task, rfxview_task_delete);
    const long long due =
        share.count < 0 ? static_cast<long long>(ref_.records.size()) : share.count;
    long long read = 0;
    while (rfxview_task_done(task) == 0) {
        const char *bytes = rfxview_step(task, slice);
        const std::string_view result(bytes, rfxview_step_size(task));
        const long long now = static_cast<long long>(rfxview_task_records(task));
        if (now < read || now - read > slice) return name + "a slice read too many records";
        if (now == read && rfxview_task_done(task) == 0)
            return name + "a slice read nothing and the task is not done";
        read = now;
        if (kind == 2) {
            exported.append(result);
            continue;
        }
        Json progress;
        std::string broken = parse_json("step", result, true, progress);
        if (!broken.empty()) return name + broken;
        const Json *done = progress.member("done");
        if (number_member(progress, "records") != now || done == nullptr ||
            done->text != (rfxview_task_done(task) != 0 ? "true" : "false"))
            return name + "a slice's progress is not the task's";
        const Json *found = progress.member("hits");
        if (kind == 1 && (found == nullptr || !found->is(Json::Kind::Array)))
            return name + "a search's slice has no hits";
        for (size_t i = 0; kind == 1 && i < found->items.size(); ++i)
            hits.push_back(std::strtoll(found->items[i].text.c_str(), nullptr, 10));
    }
    if (ref_.cut ? read > due : read != due)
        return name + std::to_string(read) + " records read of " + std::to_string(due);
    Json warnings;
    std::string broken =
        parse_json("task warnings", rfxview_task_warnings(task), !ref_.raw, warnings);
    if (!broken.empty()) return name + broken;
    if (!string_array(&warnings)) return name + "the warnings are no list of lines";
    Json counts;
    broken = parse_json("task counts", rfxview_task_counts(task), true, counts);
    if (!broken.empty()) return name + broken;
    if (number_member(counts, "records") != read) return name + "its counts are not its reading";
    counted.records = read;
    counted.mismatchedRecords = number_member(counts, "mismatched");
    counted.dataBlocksSeen = static_cast<long>(number_member(counts, "blocks"));
    counted.replacedValues = number_member(counts, "replaced");
    if (counted.mismatchedRecords < 0 || counted.dataBlocksSeen < 0 || counted.replacedValues < 0)
        return name + "its counts are not whole numbers";
    if (share.share == 1) {
        kept = owned.release();
    } else if (kind == 2) {
        rfxview_task_end(task);
        if (rfxview_step_size(task) != 0) return name + "an end where none is due";
    }
    return "";
}

// Reads a task of `kind` whole or split (see shares) and checks what it gave.
inline std::string Run::task(int kind, const std::string &argument, int column,
                             std::string needleNote, int slice, uint8_t split) {
    if (!opened_) return "";
    std::string exported;
    std::vector<long long> hits;
    std::unique_ptr<rfxview::Task, void (*)(rfxview::Task *)> first(nullptr, rfxview_task_delete);
    std::vector<Share> parts = shares(split);
    // A slice of a few records meets the edges of slices, shares and blocks;
    // a file of thousands of records takes slices of more, so that a task
    // is some 64 slices at most (the page's own slices are of thousands).
    slice += static_cast<int>(ref_.records.size() / kMostSlices);
    if (parts.size() > 1 && parts[0].count == 0) {
        // The later shares' rows are written as rows after the first's: a
        // first share of no record is refused, not made into "[,".
        rfxview::Task *empty = rfxview_task(main_, kind, argument.c_str(), column, 0, 0, 1);
        if (empty == nullptr) return "";
        rfxview_task_delete(empty);
        return "a first share of no record was taken";
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        rfxview::Viewer *viewer = k == 0 ? main_ : helper();
        std::vector<long long> found;
        rfxview::Task *kept = nullptr;
        ReadCounts counted;
        std::string broken = readTask(viewer, kind, argument, column, parts[k], slice, exported,
                                      found, kept, counted);
        if (kept != nullptr) first.reset(kept);
        if (broken.empty() && k > 0 && first != nullptr)
            rfxview_task_add_counts(first.get(), static_cast<double>(counted.records),
                                    static_cast<double>(counted.mismatchedRecords),
                                    static_cast<double>(counted.dataBlocksSeen),
                                    static_cast<double>(counted.replacedValues));
        if (!broken.empty()) return broken;
        // Raw texts are compared byte by byte as the page folds them, which
        // only the page's own folding tells.
        if (kind == 1 && !ref_.raw && !ref_.cut) {
            std::vector<long long> due;
            broken = expectedHits(argument, column, parts[k].first, parts[k].count, due);
            if (!broken.empty()) return broken;
            if (found != due)
                return "search for '" + needleNote + "' in column " + std::to_string(column) +
                       " found other records than the texts hold";
        }
        hits.insert(hits.end(), found.begin(), found.end());
    }
    if (first != nullptr) {
        // The shares' warnings, told by the first once it has the others'
        // counts, are those of one task over the same records.
        const std::string told = rfxview_task_warnings(first.get());
        const char *end = rfxview_task_end(first.get());
        exported.append(end, rfxview_step_size(first.get()));
        first.reset();
        const double all = ref_.cut ? static_cast<double>(ref_.budget) : -1;
        rfxview::Task *again = rfxview_task(main_, kind, argument.c_str(), column, 0, all, 0);
        while (again != nullptr && rfxview_task_done(again) == 0) rfxview_step(again, 1 << 20);
        const std::string wholeWarnings = again != nullptr ? rfxview_task_warnings(again) : "";
        if (again != nullptr) rfxview_task_delete(again);
        if (told != wholeWarnings)
            return "the shares' warnings differ from one task's: " + told + " against " +
                   wholeWarnings;
    }
    if (kind == 1 && !std::is_sorted(hits.begin(), hits.end())) return "search: hits out of order";
    if (kind != 2) return "";
    Format format;
    if (!parseFormat(argument, format) || format == Format::Xlsx) return "";
    std::string due;
    std::string broken = referenceExport(argument, due);
    if (!broken.empty()) return broken;
    const std::string how = "export " + argument + (parts.size() > 1 ? " in shares" : "");
    if (exported != due) return how + " wrote other bytes than rfxdump";
    Shape shape;
    shape.columns = ref_.names.size();
    shape.records = ref_.records.size();
    shape.utf8 = rfxdump_run::must_be_utf8(format, ref_.raw);
    broken = rfxdump_run::check_output(format, exported, shape);
    return broken.empty() ? "" : how + ": " + broken;
}

// A task read for one slice and deleted: what it holds must go with it.
inline std::string Run::abandon(int kind, int slice) {
    if (!opened_) return "";
    rfxview::Task *task = rfxview_task(main_, kind, kind == 2 ? "json" : "a", -1, 0, -1, 0);
    if (task == nullptr) return "a task of every record was refused";
    rfxview_step(task, slice);
    rfxview_task_delete(task);
    return "";
}

// Reads a task to its end in slices of `slice` records, as readTask does
// for the other kinds; its bytes go to `out`. False when it never ends.
inline bool read_to_end(rfxview::Task *task, int slice, std::string *out) {
    for (int steps = 0; rfxview_task_done(task) == 0; ++steps) {
        const char *bytes = rfxview_step(task, slice);
        if (out != nullptr) out->append(bytes, rfxview_step_size(task));
        if (steps > (1 << 20)) return false;
    }
    return true;
}

// The value of a number, integer or date cell as a number that orders as
// the cells do, from its text form.
inline double order_value(CellKind kind, const std::string &text) {
    if (kind != CellKind::Date || text.size() < 8) return std::strtod(text.c_str(), nullptr);
    // YYYY-MM-DD, the year possibly negative or longer than four digits.
    const size_t month = text.rfind('-', text.size() - 4);
    return std::strtod(text.substr(0, month).c_str(), nullptr) * 10000 +
           std::strtod(text.substr(month + 1, 2).c_str(), nullptr) * 100 +
           std::strtod(text.substr(text.size() - 2).c_str(), nullptr);
}

// Sorts the view by `column` (its keys read by a task first), keeps every
// k-th record of it when `filter` says so, and checks the rows of the view
// it then shows: records of the view, the values rfxdump reads for them,
// where the view says they stand, and for a column of numbers, integers or
// dates their values in order.
inline std::string Run::view(int column, bool descending, uint8_t filter, long long first,
                             int count) {
    if (!opened_ || !counted_) return "";
    const long long known = static_cast<long long>(ref_.records.size());
    if (column >= 0) {
        rfxview::Task *keys = rfxview_task(main_, 3, "", column, 0,
                                           ref_.cut ? static_cast<double>(ref_.budget) : -1, 0);
        if (keys == nullptr) return "view: the sort keys of a column were refused";
        const bool ended = read_to_end(keys, 1 + static_cast<int>(known / kMostSlices), nullptr);
        rfxview_task_delete(keys);
        if (!ended) return "view: the sort keys' task never ends";
    }
    if (rfxview_sort(main_, column, descending ? 1 : 0) != 1)
        return "view: the view is not sorted once the keys are read";
    std::vector<std::uint32_t> hits;
    const long long every = filter & 7;
    if (every != 0) {
        for (long long r = (filter >> 3) % every; r < known; r += every)
            hits.push_back(static_cast<std::uint32_t>(r));
        rfxview_set_filter(main_, hits.data(), static_cast<double>(hits.size()));
    } else {
        rfxview_set_filter(main_, nullptr, -1);
    }
    const long long size = static_cast<long long>(rfxview_view_size(main_));
    if (every != 0 ? size != static_cast<long long>(hits.size())
        : ref_.cut ? size <= known
                   : size != known)
        return "view: " + std::to_string(size) + " records in a view of " +
               std::to_string(every != 0 ? hits.size() : ref_.records.size());
    Json shown;
    std::string broken = parse_json(
        "view rows", rfxview_view_rows(main_, static_cast<double>(first), count), !ref_.raw, shown);
    if (!broken.empty()) return broken;
    const Json *records = shown.member("records");
    const Json *rows = shown.member("rows");
    if (records == nullptr || rows == nullptr || records->items.size() != rows->items.size())
        return "view rows: not one row per record";
    const long long due =
        first < 0 || count <= 0 ? 0 : std::max(0LL, std::min<long long>(count, size - first));
    if (static_cast<long long>(records->items.size()) != due)
        return "view rows: " + std::to_string(records->items.size()) + " rows where " +
               std::to_string(due) + " are due";
    std::vector<bool> seen(static_cast<size_t>(std::max(size, known)) + 1);
    const CellKind kind = column >= 0 ? ref_.kinds[static_cast<size_t>(column)] : CellKind::Empty;
    const bool ordered =
        kind == CellKind::Number || kind == CellKind::Integer || kind == CellKind::Date;
    std::optional<double> last;
    long long lastRecord = -1;
    for (size_t i = 0; i < records->items.size(); ++i) {
        const long long record = std::strtoll(records->items[i].text.c_str(), nullptr, 10);
        if (record < 0 || record >= static_cast<long long>(seen.size()) ||
            seen[static_cast<size_t>(record)])
            return "view rows: a record outside the file, or twice";
        seen[static_cast<size_t>(record)] = true;
        if (every != 0 &&
            !std::binary_search(hits.begin(), hits.end(), static_cast<std::uint32_t>(record)))
            return "view rows: a record the filter left out";
        if (column < 0 && record <= lastRecord) return "view rows: records out of their order";
        lastRecord = record;
        if (static_cast<long long>(rfxview_view_position(main_, static_cast<double>(record))) !=
            first + static_cast<long long>(i))
            return "view rows: a record stands elsewhere than the view says";
        if (record >= known) continue;  // past what rfxdump read
        const Record &expected = ref_.records[static_cast<size_t>(record)];
        const Json &row = rows->items[i];
        if (row.items.size() != expected.cells.size()) return "view rows: a row of other columns";
        for (size_t c = 0; c < row.items.size(); ++c) {
            const bool same = expected.cells[c]
                                  ? row.items[c].is(Json::Kind::String) &&
                                        row.items[c].text == as_shown(*expected.cells[c])
                                  : row.items[c].is(Json::Kind::Null);
            if (!same)
                return "view rows: record " + std::to_string(record) + " differs from rfxdump's";
        }
        const auto &cell = expected.cells[static_cast<size_t>(std::max(column, 0))];
        if (!ordered || !cell) continue;
        const double value = order_value(kind, *cell);
        if (last && (descending ? value > *last : value < *last))
            return "view rows: sorted by column " + std::to_string(column) + ", out of order";
        last = value;
    }
    for (long long r = 0; every != 0 && r < known; ++r) {
        const bool kept =
            std::binary_search(hits.begin(), hits.end(), static_cast<std::uint32_t>(r));
        if (!kept && rfxview_view_position(main_, static_cast<double>(r)) != -1)
            return "view: a record the filter left out has a place in it";
    }
    return "";
}

// An export of chosen columns, of every record in record order (which must
// be what rfxdump -c writes) or of the view's records in its order (which
// must read back as the format's whole output of the view's size).
inline std::string Run::viewExport(const char *format, uint8_t columnChoice, bool ordered,
                                   int slice) {
    if (!opened_ || (ordered && !counted_)) return "";
    Format parsed;
    if (!parseFormat(format, parsed) || parsed == Format::Xlsx) return "";
    const size_t count = ref_.names.size();
    std::vector<size_t> columns;
    if (columnChoice % 3 == 1) {
        for (size_t c = count; c-- > 0;) columns.push_back(c);
    } else if (columnChoice % 3 == 2 && count > 1) {
        columns.push_back(1);
    }
    std::string list;
    for (size_t c : columns) list += (list.empty() ? "" : ",") + std::to_string(c);
    const double all = ref_.cut ? static_cast<double>(ref_.budget) : -1;
    rfxview::Task *task =
        rfxview_export_task(main_, format, list.c_str(), 0, ordered ? -1 : all, 0, ordered ? 1 : 0);
    if (task == nullptr) return std::string("export of columns ") + list + " refused";
    std::string exported;
    const bool ended =
        read_to_end(task, slice + static_cast<int>(ref_.records.size() / kMostSlices), &exported);
    rfxview_task_delete(task);
    if (!ended) return "an export of the view never ends";
    Shape shape;
    shape.columns = columns.empty() ? count : columns.size();
    shape.utf8 = rfxdump_run::must_be_utf8(parsed, ref_.raw);
    if (ordered) {
        if (ref_.cut) return "";  // the view may hold records past what rfxdump read
        shape.records = static_cast<size_t>(rfxview_view_size(main_));
    } else {
        std::string due;
        std::string broken = referenceExport(format, due, columns);
        if (!broken.empty()) return broken;
        if (exported != due)
            return std::string("export ") + format + " -c " + list +
                   " wrote other bytes than rfxdump";
        shape.records = ref_.records.size();
    }
    const std::string broken = rfxdump_run::check_output(parsed, exported, shape);
    return broken.empty() ? "" : std::string("export of the view: ") + broken;
}

}  // namespace viewer_run

// Makes the calls of one input (see the layout above); returns the first
// broken rule, or "".
inline std::string run_viewer(const uint8_t *data, size_t size, VwGetRtnsFn getRtns) {
    static rfxdump_run::Workspace space(getRtns);
    // The file is reached through a link whose name holds quotes and markup,
    // as the table name the exports carry. The link is in the workspace's
    // folder, which another driver's workspace in the same process (the
    // replay test's) makes afresh: it is made again when it has gone.
    const std::string database = space.database();
    const std::string path = database.substr(0, database.rfind('/')) + "/it's \"a\" <t>&.rfx";
    if (::access(path.c_str(), F_OK) != 0 &&
        ::symlink(space.input().path().c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    const size_t callBytes = size == 0 ? 0 : std::min<size_t>(data[size - 1], size - 1);
    const size_t fileSize = size == 0 ? 0 : size - 1 - callBytes;
    if (!space.input().assign(data, fileSize)) return "cannot fill the input's memory file";
    Choices calls(data + fileSize, callBytes);

    viewer_run::Run run(space, path);
    std::string broken = run.open(viewer_run::kEncodings[calls.byte() & 7]);
    for (int k = 0; broken.empty() && k < viewer_run::kMaxCalls && !calls.usedUp(); ++k) {
        const uint8_t op = calls.byte() % 10;
        switch (op) {
            case 0:
            case 6: {
                const uint8_t low = calls.byte();
                const auto count = static_cast<int8_t>(calls.byte());
                const auto first = static_cast<int16_t>(low | calls.byte() << 8);
                broken = op == 0 ? run.rows(nullptr, first, count) : run.helperRows(first, count);
                break;
            }
            case 1:
                broken = run.count();
                break;
            case 2: {
                const uint8_t choice = calls.byte(), piece = calls.byte();
                const size_t columns = run.reference().names.size();
                const int column =
                    static_cast<int>(calls.below(static_cast<uint32_t>(columns + 2))) - 1;
                std::string needle;
                broken = run.needle(choice, piece, needle);
                if (broken.empty())
                    broken = run.task(1, needle, column, needle, 1 + calls.below(16), calls.byte());
                break;
            }
            case 3: {
                const char *format =
                    viewer_run::kExportFormats[calls.below(std::size(viewer_run::kExportFormats))];
                broken = run.task(2, format, -1, "", 1 + calls.below(16), calls.byte());
                break;
            }
            case 4:
                broken = run.task(0, "", -1, "", 1 + calls.below(16), calls.byte());
                break;
            case 5:
                broken = run.open(viewer_run::kReopenEncodings[calls.below(
                    std::size(viewer_run::kReopenEncodings))]);
                break;
            case 7:
                broken = run.abandon(static_cast<int>(calls.below(3)), 1 + calls.below(4));
                break;
            case 8: {
                const size_t columns = run.reference().names.size();
                const int column =
                    static_cast<int>(calls.below(static_cast<uint32_t>(columns + 1))) - 1;
                const bool descending = (calls.byte() & 1) != 0;
                const uint8_t filter = calls.byte();
                const long long first = calls.byte();
                const auto count = static_cast<int8_t>(calls.byte());
                broken = run.view(column, descending, filter, first, count);
                break;
            }
            case 9: {
                const char *format =
                    viewer_run::kExportFormats[calls.below(std::size(viewer_run::kExportFormats))];
                const uint8_t columns = calls.byte();
                const bool ordered = (calls.byte() & 1) != 0;
                broken = run.viewExport(format, columns, ordered, 1 + calls.below(16));
                break;
            }
        }
    }
    return broken;
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_VIEWER_DRIVER_H
