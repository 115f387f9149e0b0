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
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats.h"
#include "host_core.h"
#include "schema.h"
#include "selection.h"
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
    long long sent() const { return sent_; }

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

// A sink that takes the records' cells one by one, and nothing else of them.
class CellByCell : public RowSink, public CellSink {
  public:
    bool row(const Table &, const Row &) override { return true; }
    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }
    CellSink *cellSink() override { return this; }
};

// Finds the records one of whose texts (in the chosen column, or in any
// text column) holds the needle, ignoring case.
class SearchSink : public CellByCell {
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

// The first code point of the UTF-8 `text` (0 when it is empty).
std::uint32_t firstCodePoint(const std::string &text) {
    if (text.empty()) return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const int length = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 1;
    if (length == 1 || text.size() < static_cast<std::size_t>(length)) return s[0];
    std::uint32_t code = s[0] & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = code << 6 | (s[k] & 0x3F);
    return code;
}

// What a sort orders one column's records by: for each record (by its
// number) a 64-bit key whose unsigned order is the values' order, and for a
// text longer than the key holds the rest of it, in the same ranks, in an
// arena. A text's characters are ranked by their lower case (as the
// search folds them) in code point order, one byte each, from 1 up, so that
// a shorter text that begins another comes first. Texts equal over their
// first kMostChars characters are equal to the sort (their records then
// keep their order): the keys of a column of long memos stay small.
struct SortKeys {
    static constexpr std::size_t kPrefixChars = 8;
    static constexpr std::size_t kMostChars = 64;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // tail: the record has no value

    struct Entry {
        std::uint64_t prefix;
        std::uint32_t tail;  // 0 none, kEmpty no value, else an offset into the arena
        std::uint32_t record;
    };

    int column = -1;
    std::uint32_t base = 0;               // the record the first entry added is of
    std::vector<Entry> entries;           // by record, until sortOnce() sorts them
    std::vector<unsigned char> arena{0};  // [length][ranks...] per long text; offset 0 unused
    std::size_t firstEmpty = 0;           // once sorted: the first entry with no value
    std::vector<std::size_t> runs;        // the ends of the runs of entries sorted so far

    // The order of the sort: by value, those without one last, equal
    // values in record order.
    bool before(const Entry &a, const Entry &b) const {
        const bool ea = a.tail == kEmpty, eb = b.tail == kEmpty;
        if (ea || eb) return ea == eb ? a.record < b.record : eb;
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a.record < b.record;
    }

    // Below zero, zero or above as a's value comes before, with or after
    // b's (both with a value).
    int compare(const Entry &a, const Entry &b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        if (a.tail == b.tail) return 0;
        if (a.tail == 0 || b.tail == 0) return a.tail == 0 ? -1 : 1;
        const std::size_t na = arena[a.tail], nb = arena[b.tail];
        const int c = std::memcmp(&arena[a.tail + 1], &arena[b.tail + 1], std::min(na, nb));
        if (c != 0) return c;
        return na == nb ? 0 : na < nb ? -1 : 1;
    }

    // Adds the entries another worker read of a later share of the records
    // (`count` of them, after every record of this one), with their texts'
    // rest in `rest` (`restBytes`, its first byte unused, as arena's).
    void addShare(const Entry *from, std::size_t count, const unsigned char *rest,
                  std::size_t restBytes) {
        const auto shift = static_cast<std::uint32_t>(arena.size() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            Entry entry = from[i];
            if (entry.tail != 0 && entry.tail != kEmpty) entry.tail += shift;
            entries.push_back(entry);
        }
        if (restBytes > 1) arena.insert(arena.end(), rest + 1, rest + restBytes);
        runs.push_back(entries.size());  // a share's keys come sorted (sortRun)
    }

    // Sorts the entries added since the last run as a run of their own (a
    // share's, while the other shares are still read).
    void sortRun() {
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(runs.empty() ? 0 : runs.back()),
                  entries.end(), [&](const Entry &a, const Entry &b) { return before(a, b); });
        runs.push_back(entries.size());
    }

    // Sorts the entries once, by value, those without one last, equal
    // values in record order; `records` is the file's count, to which
    // records the read did not reach are added as having no value.
    void sortOnce(std::size_t records) {
        // The records the read did not reach, in order, have no value: a
        // run already sorted.
        if (runs.empty() || runs.back() != entries.size()) sortRun();
        while (entries.size() < records) addEmpty();
        if (runs.back() != entries.size()) runs.push_back(entries.size());
        // The runs (the shares' in record order) merged into one.
        for (std::size_t i = 1; i < runs.size(); ++i)
            std::inplace_merge(entries.begin(),
                               entries.begin() + static_cast<std::ptrdiff_t>(runs[i - 1]),
                               entries.begin() + static_cast<std::ptrdiff_t>(runs[i]),
                               [&](const Entry &a, const Entry &b) { return before(a, b); });
        runs.clear();
        firstEmpty = entries.size();
        while (firstEmpty > 0 && entries[firstEmpty - 1].tail == kEmpty) --firstEmpty;
    }

    // The records of the sorted entries that `keep` holds (every record
    // when null), ascending or descending, those without a value last,
    // equal values in record order either way: a walk over the entries,
    // with no sort again.
    void arrange(std::vector<std::uint32_t> &out, bool descending,
                 const std::vector<bool> *keep) const {
        out.clear();
        const auto take = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                if (keep == nullptr || (*keep)[entries[i].record]) out.push_back(entries[i].record);
        };
        if (!descending) {
            take(0, firstEmpty);
        } else {
            // Runs of equal values from the last, each in record order.
            for (std::size_t end = firstEmpty; end > 0;) {
                std::size_t start = end - 1;
                while (start > 0 && compare(entries[start - 1], entries[end - 1]) == 0) --start;
                take(start, end);
                end = start;
            }
        }
        take(firstEmpty, entries.size());
    }

    void addEmpty() { add(0, kEmpty); }
    void addNumber(double value) {
        std::uint64_t bits;
        if (value != value) {
            bits = ~std::uint64_t{0};  // NaN after every number
        } else {
            if (value == 0) value = 0;  // -0 and 0 are equal
            std::memcpy(&bits, &value, sizeof bits);
            bits = (bits >> 63) != 0 ? ~bits : bits | std::uint64_t{1} << 63;
        }
        add(bits, 0);
    }
    void addInteger(std::int64_t value) {
        add(static_cast<std::uint64_t>(value) ^ std::uint64_t{1} << 63, 0);
    }
    // `ranks`, `length` of them (at most kMostChars), each from 1.
    void addText(const unsigned char *ranks, std::size_t length) {
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < kPrefixChars; ++i) key = key << 8 | (i < length ? ranks[i] : 0);
        if (length <= kPrefixChars) return add(key, 0);
        add(key, static_cast<std::uint32_t>(arena.size()));
        arena.push_back(static_cast<unsigned char>(length - kPrefixChars));
        arena.insert(arena.end(), ranks + kPrefixChars, ranks + length);
    }

  private:
    void add(std::uint64_t prefix, std::uint32_t tail) {
        entries.push_back({prefix, tail, base + static_cast<std::uint32_t>(entries.size())});
    }
};

// Reads one column's values into SortKeys, for the records it is sent.
class KeySink : public CellByCell {
  public:
    KeySink(SortKeys &keys, std::size_t column) : keys_(keys), column_(column) {}
    bool begin(const Table &table) override {
        // Each byte's rank: the order of its character's lower case among
        // those of the 256 bytes (a raw text's bytes fold as ASCII). A code
        // page read other than byte by byte ranks the folded UTF-8 bytes.
        byTable_ = table.decoder->raw() || table.decoder->decodesInto();
        std::uint32_t folded[256];
        for (int b = 0; b < 256; ++b) {
            if (!byTable_ || table.decoder->raw()) {
                folded[b] = static_cast<std::uint32_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
                continue;
            }
            const char byte = static_cast<char>(b);
            decoded_.clear();
            table.decoder->decode(&byte, 1, decoded_);
            folded_.clear();
            appendFolded(decoded_, folded_);
            folded[b] = firstCodePoint(folded_);
        }
        std::vector<std::uint32_t> distinct(folded, folded + 256);
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (int b = 0; b < 256; ++b) {
            const auto at = std::lower_bound(distinct.begin(), distinct.end(), folded[b]);
            rank_[b] = static_cast<unsigned char>(
                std::min<std::ptrdiff_t>(255, 1 + (at - distinct.begin())));
        }
        return true;
    }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        if (column != column_) return;
        seen_ = true;
        if (length == 0) return keys_.addEmpty();
        unsigned char ranks[SortKeys::kMostChars];
        std::size_t n = 0;
        if (byTable_) {
            for (; n < length && n < SortKeys::kMostChars; ++n)
                ranks[n] = rank_[static_cast<unsigned char>(bytes[n])];
        } else {
            decoded_.clear();
            table.decoder->decode(bytes, length, decoded_);
            folded_.clear();
            appendFolded(decoded_, folded_);
            for (; n < folded_.size() && n < SortKeys::kMostChars; ++n)
                ranks[n] = static_cast<unsigned char>(
                    std::min(255, 1 + static_cast<unsigned char>(folded_[n])));
        }
        keys_.addText(ranks, n);
    }
    void numberCell(const Table &, std::size_t column, double value) override {
        if (column != column_) return;
        seen_ = true;
        keys_.addNumber(value);
    }
    void integerCell(const Table &, std::size_t column, std::int64_t value) override {
        addWhole(column, value);
    }
    void dateCell(const Table &, std::size_t column, std::int64_t days) override {
        addWhole(column, days);
    }
    void emptyCell(const Table &, std::size_t column) override {
        if (column != column_) return;
        seen_ = true;
        keys_.addEmpty();
    }
    bool endRecord(const Table &) override {
        if (!seen_) keys_.addEmpty();  // a record that lacked the column
        seen_ = false;
        return true;
    }

  private:
    void addWhole(std::size_t column, std::int64_t value) {
        if (column != column_) return;
        seen_ = true;
        keys_.addInteger(value);
    }

    SortKeys &keys_;
    std::size_t column_;
    bool seen_ = false;
    bool byTable_ = true;
    unsigned char rank_[256] = {};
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

// A read of every record in slices: the check, a search, an export, or
// the reading of one column's sort keys; an export may instead read the
// records of the viewer's view, in its order.
class Task {
  public:
    enum class Kind { Check, Search, Export, Keys };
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
    // A Keys task's keys (null once handed to the viewer), for the worker
    // that reads the first share (addKeys) and, with endKeys(), sorts them
    // and hands them to the viewer.
    SortKeys *keys() { return keys_.get(); }
    void addKeys(const SortKeys::Entry *entries, std::size_t count, const unsigned char *rest,
                 std::size_t restBytes) {
        if (keys_ != nullptr) keys_->addShare(entries, count, rest, restBytes);
    }
    void endKeys();
    // Before begin(): an export writes only the columns `chosen` (indexes,
    // in their order; all of them when empty), and, with `ordered`, the
    // records of the viewer's view in its order (of its positions `first`
    // on, `count` of them or to its end when count is -1) rather than of
    // the file.
    void choose(std::vector<std::size_t> chosen, bool ordered) {
        chosen_ = std::move(chosen);
        ordered_ = ordered;
    }

    std::string result;  // what the last step() gave
    bool done = false;   // every record read, the sink ended
    long long recordsRead() const {
        return ordered_ ? static_cast<long long>(at_) : reading_.document->recordsSent();
    }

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
    long long limit_ = -1;                 // the records of the share, -1 for every record
    long long droppedReplacements_ = 0;    // counted in output that was dropped
    ReadCounts others_;                    // what the other shares counted
    std::unique_ptr<SortKeys> keys_;       // a Keys task's, handed to the viewer once done
    std::unique_ptr<RowSink> formatSink_;  // an export's own, behind the choosing sink
    std::vector<std::size_t> chosen_;
    bool ordered_ = false;
    std::vector<std::uint32_t> order_;  // an ordered export's records
    std::size_t at_ = 0;                // of which those before are read

    void takeOrder(long long first, long long count);
    void seek(std::uint32_t record);
    void stepOrdered(long long records);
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

    // The view: the records the table shows, in the order it shows them
    // (every record, in record order, until a filter or a sort is set).
    // setFilter() keeps only `hits` (`count` record numbers from 0, in
    // record order), or every record again when `hits` is null; the sort
    // set stays.
    void setFilter(const std::uint32_t *hits, long long count);
    // Orders the view by the values of `column` (see SortKeys::sort), or
    // by record again when column is -1. False, with nothing changed, when
    // the column's keys have not been read: a Keys task reads them (and
    // hands them over through keepKeys()), after which sort() does it.
    bool sort(int column, bool descending);
    void keepKeys(std::unique_ptr<SortKeys> keys) { keys_ = std::move(keys); }
    // Hands over the keys kept, emptied, for another column's (their
    // memory serves again: the module's memory never shrinks, and a fresh
    // allocation would add to it). The view stays as it is until the next
    // setFilter() or sort(), which no longer sorts by their column.
    std::unique_ptr<SortKeys> takeKeys() {
        sortColumn_ = -1;
        std::unique_ptr<SortKeys> keys =
            keys_ != nullptr ? std::move(keys_) : std::make_unique<SortKeys>();
        keys->entries.clear();
        keys->arena.resize(1);
        keys->firstEmpty = 0;
        keys->base = 0;
        keys->runs.clear();
        return keys;
    }
    long long viewSize() const {
        return ordered_ ? static_cast<long long>(order_.size()) : std::max(records, 0LL);
    }
    // Where record `record` stands in the view, -1 when it is not in it.
    long long positionInView(long long record) const {
        if (!ordered_) return record >= 0 && record < records ? record : -1;
        const auto at = std::find(order_.begin(), order_.end(), static_cast<std::uint32_t>(record));
        return at == order_.end() ? -1 : at - order_.begin();
    }
    // The view's record numbers, when it is other than every record in
    // record order (null then).
    const std::vector<std::uint32_t> *order() const { return ordered_ ? &order_ : nullptr; }
    // The records at the view's positions `first` on (`count` of them at
    // most) as JSON: {"records": their numbers from 0, "rows": as rows()}.
    void viewRows(long long first, int count, std::string &result);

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

    // Makes order_ what the filter and the sort say.
    void arrange();
    std::unique_ptr<SortKeys> keys_;  // of the column last sorted by
    bool filtered_ = false;
    std::vector<std::uint32_t> hits_;
    int sortColumn_ = -1;
    bool descending_ = false;
    bool ordered_ = false;  // order_ is the view (else every record in order)
    std::vector<std::uint32_t> order_;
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

void Viewer::setFilter(const std::uint32_t *hits, long long count) {
    filtered_ = hits != nullptr;
    if (filtered_) {
        hits_.assign(hits, hits + count);
    } else {
        hits_.clear();
        hits_.shrink_to_fit();
    }
    arrange();
}

bool Viewer::sort(int column, bool descending) {
    if (column >= 0 && (keys_ == nullptr || keys_->column != column)) return false;
    sortColumn_ = column;
    descending_ = descending;
    arrange();
    return true;
}

void Viewer::arrange() {
    ordered_ = filtered_ || sortColumn_ >= 0;
    if (!ordered_) {
        order_.clear();
        order_.shrink_to_fit();
        return;
    }
    if (sortColumn_ < 0 && filtered_) {
        order_ = hits_;
    } else if (sortColumn_ < 0) {
        order_.resize(static_cast<std::size_t>(std::max(records, 0LL)));
        std::iota(order_.begin(), order_.end(), 0u);
    }
    if (sortColumn_ < 0) return;
    std::vector<bool> keep;
    if (filtered_) {
        keep.assign(keys_->entries.size(), false);
        for (const std::uint32_t hit : hits_)
            if (hit < keep.size()) keep[hit] = true;
    }
    keys_->arrange(order_, descending_, filtered_ ? &keep : nullptr);
}

void Viewer::viewRows(long long first, int count, std::string &result) {
    if (!ordered_) {
        // Every record in order: the view's positions are the records' numbers.
        std::string shown;
        rows(first, count, shown);
        const long long sent = shown.size() > 2 ? rows_->sent() : 0;
        result = "{\"records\":[";
        for (long long i = 0; i < sent; ++i)
            result += (i > 0 ? "," : "") + std::to_string(first + i);
        result += "],\"rows\":" + shown + "}";
        return;
    }
    const auto size = static_cast<long long>(order_.size());
    const long long end = first < 0 ? first : std::min(size, first + std::max(count, 0));
    result = "{\"records\":[";
    for (long long i = first; i < end; ++i)
        result += (i > first ? "," : "") + std::to_string(order_[static_cast<std::size_t>(i)]);
    result += "],\"rows\":[";
    if (rows_ != nullptr) {
        rows_->restart();
        rowsOut_.clear();
        // A run of consecutive records is read with one seek.
        for (long long i = first; i < end;) {
            const long long record = order_[static_cast<std::size_t>(i)];
            long long run = 1;
            while (i + run < end && order_[static_cast<std::size_t>(i + run)] == record + run)
                ++run;
            seek(record);
            const long long sent = view_.document->readBatch(run);
            next_ = sent >= 0 ? record + sent : -1;
            i += run;
        }
        result += rowsOut_;
    }
    result += "]}";
}

bool Task::begin(const std::string &argument, int column, long long first, long long count,
                 std::string &error) {
    if (ordered_) {
        takeOrder(first, count);
        first = 0;
        count = -1;
    }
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
            if (!chosen_.empty()) {
                // As rfxdump -c writes them: the chosen columns of each row.
                formatSink_ = std::move(sink_);
                sink_ = makeChoosingSink(*formatSink_, chosen_, nullptr);
            }
            break;
        }
        case Kind::Keys:
            if (column < 0 || static_cast<std::size_t>(column) >= reading_.table.columns.size()) {
                error = "rfxdump: no column " + std::to_string(column + 1) + " to sort by";
                return false;
            }
            keys_ = viewer_.takeKeys();
            keys_->column = column;
            keys_->base = static_cast<std::uint32_t>(first);
            keys_->entries.reserve(static_cast<std::size_t>(std::max(viewer_.records, 0LL)));
            sink_ = std::make_unique<KeySink>(*keys_, static_cast<std::size_t>(column));
            break;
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

void Task::endKeys() {
    if (keys_ == nullptr) return;
    keys_->sortOnce(static_cast<std::size_t>(std::max(viewer_.records, 0LL)));
    viewer_.keepKeys(std::move(keys_));
}

void Task::takeOrder(long long first, long long count) {
    const std::vector<std::uint32_t> *view = viewer_.order();
    const long long size = viewer_.viewSize();
    first = std::max(0LL, std::min(first, size));
    const long long end = count < 0 ? size : std::min(size, first + count);
    if (view != nullptr) {
        order_.assign(view->begin() + first, view->begin() + end);
    } else {
        order_.resize(static_cast<std::size_t>(end - first));
        std::iota(order_.begin(), order_.end(), static_cast<std::uint32_t>(first));
    }
}

// Goes to record `record` of the task's document, through the block counts
// (or, where positions find none, by reading the records before it).
void Task::seek(std::uint32_t record) {
    Document &document = *reading_.document;
    if (viewer_.blockCounts.empty()) {
        document.seekRecord(0, 0);
        Discard discard;
        document.start(reading_.table, discard);
        document.readBatch(record);
        document.start(reading_.table, *sink_);
        return;
    }
    const auto [block, before] = positionOf(viewer_.blockCounts, record);
    document.seekRecord(block, before);
}

void Task::stepOrdered(long long records) {
    Document &document = *reading_.document;
    // A run of consecutive records is read with one seek.
    for (long long n = 0; n < records && at_ < order_.size();) {
        const std::uint32_t record = order_[at_];
        std::size_t run = 1;
        while (at_ + run < order_.size() && static_cast<long long>(run) < records - n &&
               order_[at_ + run] == record + run)
            ++run;
        if (at_ == 0 || order_[at_ - 1] + 1 != record) seek(record);
        if (document.readBatch(static_cast<long long>(run)) <= 0) break;
        at_ += run;
        n += static_cast<long long>(run);
    }
    if (!done && (at_ >= order_.size() || document.atEnd())) {
        at_ = order_.size();
        sink_->end(reading_.table);
        done = true;
    }
}

void Task::step(long long records) {
    Document &document = *reading_.document;
    exported_.clear();  // what the last step gave, swapped out of result
    if (ordered_) {
        stepOrdered(records);
        out_->flush();
        result.swap(exported_);
        return;
    }
    if (limit_ >= 0) records = std::min(records, limit_ - document.recordsSent());
    if (!done && records > 0) document.readBatch(records);
    if (!done && (document.atEnd() || (limit_ >= 0 && document.recordsSent() >= limit_))) {
        // A share's export ends with its rows: the first share's end is
        // written by end(), once the later shares' rows are placed.
        if (kind_ != Kind::Export || share_ == Share::Whole) sink_->end(reading_.table);
        done = true;
        // A share's keys wait for the others' (see addKeys(), endKeys()).
        if (kind_ == Kind::Keys && share_ == Share::Whole) endKeys();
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
// `argument`, 3 the reading of `column`'s sort keys, which the viewer keeps
// once the task is done) over every record, or over the `count` records from `first`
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

// An export in the format named `format` of the columns `columns` (their
// indexes from 0 separated by commas, in the order to write them; every
// column when empty), as rfxview_task makes one otherwise; with `ordered`,
// of the records of the view's positions `first` on (`count` of them, or
// to its end when count is -1), in the view's order, by this worker alone.
EMSCRIPTEN_KEEPALIVE rfxview::Task *rfxview_export_task(rfxview::Viewer *viewer, const char *format,
                                                        const char *columns, double first,
                                                        double count, int share, int ordered) {
    auto task = std::make_unique<rfxview::Task>(*viewer, rfxview::Task::Kind::Export,
                                                static_cast<rfxview::Task::Share>(share));
    std::vector<std::size_t> chosen;
    for (const char *at = columns; *at != '\0';) {
        char *end = nullptr;
        chosen.push_back(static_cast<std::size_t>(std::strtoul(at, &end, 10)));
        at = *end == ',' ? end + 1 : end;
        if (end == at && *at != '\0') ++at;  // not a number: passed over
    }
    task->choose(std::move(chosen), ordered != 0);
    viewer->result.clear();
    if (!task->begin(format, -1, static_cast<long long>(first), static_cast<long long>(count),
                     viewer->result))
        return nullptr;
    return task.release();
}

// A Keys task's share of the keys, read by a helper, for the worker that
// reads the first: `part` 0 their entries (16 bytes each), 1 their texts'
// rest; rfxview_step_size tells the bytes.
EMSCRIPTEN_KEEPALIVE const unsigned char *rfxview_keys_part(rfxview::Task *task, int part) {
    rfxview::SortKeys *keys = task->keys();
    task->result.clear();
    if (keys == nullptr) return nullptr;
    const auto *bytes = part == 0 ? reinterpret_cast<const unsigned char *>(keys->entries.data())
                                  : keys->arena.data();
    const std::size_t size =
        part == 0 ? keys->entries.size() * sizeof(rfxview::SortKeys::Entry) : keys->arena.size();
    task->result.assign(reinterpret_cast<const char *>(bytes), size);
    return reinterpret_cast<const unsigned char *>(task->result.data());
}

// Adds to the first share's Keys task a later share's keys as
// rfxview_keys_part gave them (`entryBytes` of entries, `restBytes` of
// texts' rest); shares are added in record order.
EMSCRIPTEN_KEEPALIVE void rfxview_keys_add(rfxview::Task *task, const unsigned char *entries,
                                           double entryBytes, const unsigned char *rest,
                                           double restBytes) {
    std::vector<rfxview::SortKeys::Entry> taken(static_cast<std::size_t>(entryBytes) /
                                                sizeof(rfxview::SortKeys::Entry));
    if (!taken.empty()) std::memcpy(taken.data(), entries, taken.size() * sizeof taken[0]);
    task->addKeys(taken.data(), taken.size(), rest, static_cast<std::size_t>(restBytes));
}

// Sorts the keys a Keys task has read of its share as one run, while the
// other shares are read (before rfxview_keys_part, in a helper).
EMSCRIPTEN_KEEPALIVE void rfxview_keys_sort_share(rfxview::Task *task) {
    if (task->keys() != nullptr) task->keys()->sortRun();
}

// Sorts the keys of a Keys task read in shares, once every share's are
// added, and hands them to the viewer (see rfxview_sort).
EMSCRIPTEN_KEEPALIVE void rfxview_keys_end(rfxview::Task *task) {
    task->endKeys();
}

// Keeps in the view only the records `hits` (`count` record numbers from 0,
// ascending), or every record again when count is -1. The view's size.
EMSCRIPTEN_KEEPALIVE double rfxview_set_filter(rfxview::Viewer *viewer, const std::uint32_t *hits,
                                               double count) {
    // No hit is an empty view, also when the caller's array of none is null.
    static const std::uint32_t kNoHit = 0;
    viewer->setFilter(count < 0 ? nullptr : hits != nullptr ? hits : &kNoHit,
                      static_cast<long long>(count));
    return static_cast<double>(viewer->viewSize());
}

// Orders the view by `column`'s values (descending unless `descending` is
// 0), or by record when column is -1: 1 when done, 0 when the column's keys
// must first be read by a task of kind 3 over `column` (see rfxview_task),
// once done with which this call does it.
EMSCRIPTEN_KEEPALIVE int rfxview_sort(rfxview::Viewer *viewer, int column, int descending) {
    return viewer->sort(column, descending != 0) ? 1 : 0;
}

// Where record `record` (from 0) stands in the view, -1 when it is not in it.
EMSCRIPTEN_KEEPALIVE double rfxview_view_position(rfxview::Viewer *viewer, double record) {
    return static_cast<double>(viewer->positionInView(static_cast<long long>(record)));
}

EMSCRIPTEN_KEEPALIVE double rfxview_view_size(rfxview::Viewer *viewer) {
    return static_cast<double>(viewer->viewSize());
}

// JSON: {"records": [...], "rows": [...]}, the records at the view's
// positions `first` on (see Viewer::viewRows).
EMSCRIPTEN_KEEPALIVE const char *rfxview_view_rows(rfxview::Viewer *viewer, double first,
                                                   int count) {
    viewer->viewRows(static_cast<long long>(first), count, viewer->result);
    return viewer->result.c_str();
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
