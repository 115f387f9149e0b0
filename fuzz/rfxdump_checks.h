// What rfxdump's outputs must look like whatever the database held, read
// back with small readers of each format: CSV and TSV as one header row and
// one row per record with one value per column; JSON and JSON lines as valid
// JSON, one object per record with one key per column; HTML with exactly the
// page's own tags; SQL with one INSERT per record and every literal closed;
// the aligned table with one line per record. Each check returns an empty
// string when the output keeps every rule, else what it broke.
//
// Header-only and free of the fuzz build, so the fuzz target and the
// ordinary test suite run the same checks.
#ifndef RFXFUZZ_RFXDUMP_CHECKS_H
#define RFXFUZZ_RFXDUMP_CHECKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace rfxfuzz {

// What an output is checked against: the table's shape as the driver saw it
// sent to the sinks, and the options it was written with.
struct Shape {
    size_t columns = 0;
    size_t records = 0;
    bool header = true;         // CSV and TSV: a header row
    bool crlf = false;          // CSV and TSV: lines end in CR LF
    bool utf8 = true;           // the whole output must be valid UTF-8
    std::string nullText = {};  // CSV, TSV: what an empty data cell is written as (--null)
};

namespace checks {

inline std::string counted(const char *what, size_t got, size_t want) {
    return std::string(what) + ": " + std::to_string(got) + " where " + std::to_string(want) +
           " were due";
}

// A set of byte values to look bytes up in: the checks run over every byte
// of every output, so they test a table rather than compare a byte with
// each member in turn.
struct ByteSet {
    bool has[256] = {};
    constexpr ByteSet(std::string_view members) {
        for (char c : members) {
            has[static_cast<unsigned char>(c)] = true;
        }
    }
    bool operator()(char c) const { return has[static_cast<unsigned char>(c)]; }
};

// The position of the first byte of s from `from` on that is in `set`, or
// s.size().
inline size_t find_in(std::string_view s, size_t from, const ByteSet &set) {
    while (from < s.size() && !set(s[from])) {
        ++from;
    }
    return from;
}

// True when s holds `word` at `at` (compared here, not by memcmp, which the
// sanitizer intercepts at a cost far above a few bytes' worth).
inline bool holds_at(std::string_view s, size_t at, std::string_view word) {
    if (at > s.size() || s.size() - at < word.size()) {
        return false;
    }
    for (size_t k = 0; k < word.size(); ++k) {
        if (s[at + k] != word[k]) {
            return false;
        }
    }
    return true;
}

// The length of the valid UTF-8 sequence at s[i], or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a code
// point beyond U+10FFFF, a sequence cut short).
inline size_t utf8_sequence(std::string_view s, size_t i) {
    const auto at = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    if (b < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > s.size() || at(i + 1) < low || at(i + 1) > high) {
        return 0;
    }
    for (size_t k = 2; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

inline bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII are the bulk of every output.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = utf8_sequence(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

inline std::string utf8_rule(const char *format, std::string_view out, const Shape &shape) {
    if (shape.utf8 && !valid_utf8(out)) {
        return std::string(format) + ": output is not valid UTF-8";
    }
    return "";
}

// Splits `out` into lines ending in `eol`; false when the last line has no
// end (an output of no lines is empty).
inline bool split_lines(std::string_view out, std::string_view eol,
                        std::vector<std::string_view> &lines) {
    lines.clear();
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find(eol, start);
        if (end == std::string_view::npos) {
            return false;
        }
        lines.push_back(out.substr(start, end - start));
        start = end + eol.size();
    }
    return true;
}

// Every line holds one value per column, and there is one line per record
// plus the header.
inline std::string row_counts(const char *format, const std::vector<size_t> &fields,
                              const Shape &shape) {
    const size_t want = shape.records + (shape.header ? 1 : 0);
    if (fields.size() != want) {
        return counted((std::string(format) + " rows").c_str(), fields.size(), want);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != shape.columns) {
            return counted((std::string(format) + " values in row " + std::to_string(i)).c_str(),
                           fields[i], shape.columns);
        }
    }
    return "";
}

}  // namespace checks

// CSV as RFC 4180 reads it: a value is either plain (no delimiter, quote,
// CR or LF) or quoted, with inner quotes doubled and nothing after its
// closing quote but the delimiter or the end of the line; lines end in LF,
// or CR LF.
inline std::string check_quoted_delimited(const char *format, char delimiter, std::string_view out,
                                          const Shape &shape) {
    const std::string_view eol = shape.crlf ? "\r\n" : "\n";
    const char ends[] = {delimiter, '"', '\r', '\n'};
    const checks::ByteSet plainEnds(std::string_view(ends, sizeof ends));
    std::vector<size_t> fields;
    size_t i = 0, values = 0;
    while (i < out.size()) {
        // One value, then the delimiter or the end of its line.
        if (out[i] == '"') {
            while (true) {
                const size_t quote = out.find('"', i + 1);
                if (quote == std::string_view::npos) {
                    return std::string(format) + ": a quoted value is never closed";
                }
                i = quote + 1;
                if (i < out.size() && out[i] == '"') {
                    continue;
                }
                break;
            }
        } else {
            i = checks::find_in(out, i, plainEnds);
        }
        ++values;
        if (i < out.size() && out[i] == delimiter) {
            ++i;
            continue;
        }
        if (!checks::holds_at(out, i, eol)) {
            return std::string(format) +
                   ": a value ends in neither a delimiter nor the line's end, at byte " +
                   std::to_string(i);
        }
        i += eol.size();
        fields.push_back(values);
        values = 0;
    }
    std::string broken = checks::row_counts(format, fields, shape);
    return broken.empty() ? checks::utf8_rule(format, out, shape) : broken;
}

inline std::string check_csv(std::string_view out, const Shape &shape) {
    return check_quoted_delimited("csv", ',', out, shape);
}

// TSV in its linear form: no quoting; values split by tabs, lines by LF (or
// CR LF); a tab, line feed, carriage return or backslash inside a value is
// written \t, \n, \r or \\, so no other byte follows a backslash and no bare
// CR is left. The null text alone goes out as given (`\N`), with only its
// tabs and line breaks escaped.
inline std::string check_tsv(std::string_view out, const Shape &shape) {
    std::string null;
    for (const char c : shape.nullText) {
        const char escape = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : 0;
        null += escape != 0 ? std::string{'\\', escape} : std::string(1, c);
    }
    std::vector<std::string_view> lines;
    if (!checks::split_lines(out, shape.crlf ? "\r\n" : "\n", lines)) {
        return "tsv: the last line has no end";
    }
    std::vector<size_t> fields;
    fields.reserve(lines.size());
    for (const std::string_view line : lines) {
        size_t values = 1;
        for (size_t i = 0; i < line.size(); ++i) {
            const bool valueStart = i == 0 || line[i - 1] == '\t';
            if (valueStart && !null.empty() && line.substr(i, null.size()) == null &&
                (i + null.size() == line.size() || line[i + null.size()] == '\t')) {
                i += null.size() - 1;
                continue;
            }
            const char c = line[i];
            if (c == '\t') {
                ++values;
            } else if (c == '\r' || c == '\n') {
                return "tsv: a bare line break inside a line";
            } else if (c == '\\') {
                const char next = i + 1 < line.size() ? line[i + 1] : '\0';
                if (next != 't' && next != 'n' && next != 'r' && next != '\\') {
                    return "tsv: a backslash that starts no escape";
                }
                ++i;
            }
        }
        fields.push_back(values);
    }
    std::string broken = checks::row_counts("tsv", fields, shape);
    return broken.empty() ? checks::utf8_rule("tsv", out, shape) : broken;
}

// A strict JSON reader (RFC 8259) that counts the members of the objects it
// reads at the top or one level down.
class JsonReader {
  public:
    JsonReader(std::string_view text, bool utf8) : s_(text), utf8_(utf8) {}

    // Reads one value at the position; false with a reason on error.
    bool value(int depth = 0) {
        space();
        if (depth > 64) {
            return fail("nested too deeply");
        }
        if (i_ >= s_.size()) {
            return fail("a value is missing");
        }
        switch (s_[i_]) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"':
                return string(nullptr);
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }

    // Reads an object and gives its keys (views into the text); false with
    // a reason on error.
    bool object_keys(std::vector<std::string_view> &keys) {
        keys.clear();
        space();
        if (i_ >= s_.size() || s_[i_] != '{') {
            return expect('{');
        }
        return object(0, &keys);
    }

    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    bool expect(char c) {
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return fail(std::string("'") + c + "' expected");
    }
    bool at_end() const { return i_ == s_.size(); }
    size_t position() const { return i_; }
    const std::string &error() const { return error_; }

  private:
    bool fail(const std::string &why) {
        if (error_.empty()) {
            error_ = why + " at byte " + std::to_string(i_);
        }
        return false;
    }

    bool word(std::string_view w) {
        if (!checks::holds_at(s_, i_, w)) {
            return fail("not a JSON value");
        }
        i_ += w.size();
        return true;
    }

    bool digits() {
        const size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
            ++i_;
        }
        return i_ > start;
    }

    bool number() {
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return fail("not a JSON value");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (!digits()) {
                return fail("a fraction without digits");
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
                ++i_;
            }
            if (!digits()) {
                return fail("an exponent without digits");
            }
        }
        return true;
    }

    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // Reads a string; its raw bytes (escapes left as they are) go to `out`
    // when given, which is enough to tell keys apart.
    bool string(std::string_view *out) {
        if (!expect('"')) {
            return false;
        }
        const size_t start = i_;
        while (true) {
            if (i_ >= s_.size()) {
                return fail("a string is never closed");
            }
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                break;
            }
            if (c < 0x20) {
                return fail("a control character inside a string");
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
                continue;
            }
            if (c >= 0x80 && utf8_) {
                const size_t n = checks::utf8_sequence(s_, i_);
                if (n == 0) {
                    return fail("a string that is not UTF-8");
                }
                i_ += n;
                continue;
            }
            ++i_;
        }
        if (out != nullptr) {
            *out = s_.substr(start, i_ - start);
        }
        ++i_;
        return true;
    }

    bool escape() {
        ++i_;
        if (i_ >= s_.size()) {
            return fail("a string is never closed");
        }
        const char c = s_[i_++];
        if (c == 'u') {
            for (int k = 0; k < 4; ++k, ++i_) {
                if (i_ >= s_.size() || !hex(s_[i_])) {
                    return fail("a \\u escape without four hex digits");
                }
            }
            return true;
        }
        if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
            return fail("an unknown escape");
        }
        return true;
    }

    // Reads the object whose '{' stands at the position, values nested
    // `depth` deep; its keys go to `keys` when given.
    bool object(int depth, std::vector<std::string_view> *keys = nullptr) {
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return true;
        }
        while (true) {
            space();
            std::string_view key;
            if (!string(keys != nullptr ? &key : nullptr)) {
                return false;
            }
            if (keys != nullptr) {
                keys->push_back(key);
            }
            space();
            if (!expect(':') || !value(depth + 1)) {
                return false;
            }
            space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            return expect('}');
        }
    }

    bool array(int depth) {
        ++i_;
        space();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return true;
        }
        while (true) {
            if (!value(depth + 1)) {
                return false;
            }
            space();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            return expect(']');
        }
    }

    std::string_view s_;
    bool utf8_;
    size_t i_ = 0;
    std::string error_;
};

namespace checks {

// One record's object: one key per column, the same keys in the same order
// as the first record's, and no key twice.
class RecordKeys {
  public:
    std::string check(const char *format, const std::vector<std::string_view> &keys,
                      size_t columns) {
        if (keys.size() != columns) {
            return counted(
                (std::string(format) + " keys of record " + std::to_string(records_)).c_str(),
                keys.size(), columns);
        }
        if (records_++ == 0) {
            first_ = keys;
            std::vector<std::string_view> sorted = keys;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
                return std::string(format) + ": a key appears twice in an object";
            }
            return "";
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].size() != first_[i].size() || !holds_at(keys[i], 0, first_[i])) {
                return std::string(format) + ": a record's keys differ from the first record's";
            }
        }
        return "";
    }
    size_t records() const { return records_; }

  private:
    size_t records_ = 0;
    std::vector<std::string_view> first_;  // into the output, which outlives the check
};

}  // namespace checks

// JSON lines: every line one object, one line per record.
inline std::string check_jsonl(std::string_view out, const Shape &shape) {
    std::vector<std::string_view> lines;
    if (!checks::split_lines(out, "\n", lines)) {
        return "jsonl: the last line has no end";
    }
    checks::RecordKeys records;
    std::vector<std::string_view> keys;
    for (const std::string_view line : lines) {
        JsonReader reader(line, shape.utf8);
        if (!reader.object_keys(keys) || !reader.at_end()) {
            return "jsonl: line " + std::to_string(records.records()) + ": " +
                   (reader.error().empty() ? "more after the object" : reader.error());
        }
        std::string broken = records.check("jsonl", keys, shape.columns);
        if (!broken.empty()) {
            return broken;
        }
    }
    if (records.records() != shape.records) {
        return checks::counted("jsonl records", records.records(), shape.records);
    }
    // The reader took UTF-8 inside strings and nothing but ASCII outside.
    return "";
}

// JSON: one array holding one object per record, and nothing after it but
// white space.
inline std::string check_json(std::string_view out, const Shape &shape) {
    JsonReader reader(out, shape.utf8);
    checks::RecordKeys records;
    std::vector<std::string_view> keys;
    const auto broken = [&reader](const std::string &why) {
        return "json: " + (reader.error().empty() ? why : reader.error());
    };
    reader.space();
    if (!reader.expect('[')) {
        return broken("no array");
    }
    reader.space();
    bool more = !(reader.position() < out.size() && out[reader.position()] == ']');
    while (more) {
        if (!reader.object_keys(keys)) {
            return broken("");
        }
        std::string wrong = records.check("json", keys, shape.columns);
        if (!wrong.empty()) {
            return wrong;
        }
        reader.space();
        more = reader.position() < out.size() && out[reader.position()] == ',';
        if (more && !reader.expect(',')) {
            return broken("");
        }
    }
    if (!reader.expect(']')) {
        return broken("");
    }
    reader.space();
    if (!reader.at_end()) {
        return "json: more after the array";
    }
    if (records.records() != shape.records) {
        return checks::counted("json records", records.records(), shape.records);
    }
    // The reader took UTF-8 inside strings and nothing but ASCII outside.
    return "";
}

namespace checks {

enum class Tag { Other, Void, Tbody, Tr, Th, Td, Container };

// The page's own tags by name: the void ones (no closing tag), the table's
// parts the check counts, the other containers; Other for any other name.
inline Tag page_tag(std::string_view name) {
    static const struct {
        std::string_view name;
        Tag tag;
    } kTags[] = {{"td", Tag::Td},           {"tr", Tag::Tr},          {"th", Tag::Th},
                 {"tbody", Tag::Tbody},     {"!DOCTYPE", Tag::Void},  {"meta", Tag::Void},
                 {"html", Tag::Container},  {"head", Tag::Container}, {"title", Tag::Container},
                 {"style", Tag::Container}, {"body", Tag::Container}, {"table", Tag::Container},
                 {"thead", Tag::Container}};
    for (const auto &known : kTags) {
        if (known.name.size() == name.size() && holds_at(name, 0, known.name)) {
            return known.tag;
        }
    }
    return Tag::Other;
}

// The entities the page writes for the characters a value may not show as
// they are.
inline bool is_entity_at(std::string_view out, size_t i) {
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    const std::string_view entity = next == 'a'   ? "&amp;"
                                    : next == 'l' ? "&lt;"
                                    : next == 'g' ? "&gt;"
                                    : next == 'q' ? "&quot;"
                                    : next == '#' ? "&#39;"
                                                  : "";
    return !entity.empty() && holds_at(out, i, entity);
}

}  // namespace checks

// HTML: every `<` opens one of the page's own tags, and those tags make one
// header row of one cell per column and one row per record of one cell per
// column; every `&` starts an entity and no `>` stands outside a tag, so no
// value's markup reaches the page as it was.
inline std::string check_html(std::string_view out, const Shape &shape) {
    static const checks::ByteSet kMarkup("<>&");
    static const checks::ByteSet kTagEnds("<>");
    static const checks::ByteSet kNameEnds(" <>");
    size_t rows = 0, headerCells = 0, cells = 0, cellsInRow = 0;
    bool inBody = false;
    int depth = 0;  // open tags not yet closed, leaving out the void ones
    for (size_t i = checks::find_in(out, 0, kMarkup); i < out.size();
         i = checks::find_in(out, i + 1, kMarkup)) {
        if (out[i] == '&') {
            if (!checks::is_entity_at(out, i)) {
                return "html: an '&' that starts no entity, at byte " + std::to_string(i);
            }
            continue;
        }
        if (out[i] == '>') {
            return "html: a '>' outside a tag, at byte " + std::to_string(i);
        }
        const size_t close = checks::find_in(out, i + 1, kTagEnds);
        if (close == out.size() || out[close] != '>') {
            return "html: a '<' that opens no tag, at byte " + std::to_string(i);
        }
        const bool closing = out[i + 1] == '/';
        const size_t nameStart = i + 1 + (closing ? 1 : 0);
        const std::string_view name =
            out.substr(nameStart, checks::find_in(out, nameStart, kNameEnds) - nameStart);
        const checks::Tag tag = checks::page_tag(name);
        if (tag == checks::Tag::Other) {
            return "html: a tag that is not the page's own: <" + std::string(name) + ">";
        }
        depth += tag == checks::Tag::Void ? 0 : closing ? -1 : 1;
        if (depth < 0) {
            return "html: a tag closed that was never opened";
        }
        if (tag == checks::Tag::Tbody) {
            inBody = !closing;
        } else if (tag == checks::Tag::Th && !closing) {
            ++headerCells;
        } else if (tag == checks::Tag::Td && !closing) {
            if (!inBody) {
                return "html: a data cell outside the body";
            }
            ++cells;
            ++cellsInRow;
        } else if (tag == checks::Tag::Tr && inBody) {
            if (closing && cellsInRow != shape.columns) {
                return checks::counted(("html cells in row " + std::to_string(rows)).c_str(),
                                       cellsInRow, shape.columns);
            }
            rows += closing ? 1 : 0;
            cellsInRow = 0;
        }
        i = close;
    }
    if (depth != 0) {
        return "html: tags left open at the end";
    }
    if (headerCells != shape.columns) {
        return checks::counted("html header cells", headerCells, shape.columns);
    }
    if (rows != shape.records || cells != shape.records * shape.columns) {
        return checks::counted("html rows", rows, shape.records);
    }
    return checks::utf8_rule("html", out, shape);
}

// SQL: statements split at semicolons outside literals and quoted names;
// one CREATE TABLE of one column per field, one INSERT per record with one
// value per column (commas outside literals, at the first level of the
// VALUES list), and no literal or name left open at the end.
inline std::string check_sql(std::string_view out, const Shape &shape) {
    size_t inserts = 0, creates = 0, items = 1, depth = 0;
    size_t statementStart = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\'' || c == '"') {
            // A literal or a quoted name: the quote doubled stands for itself.
            while (true) {
                const size_t end = out.find(c, i + 1);
                if (end == std::string_view::npos) {
                    return std::string("sql: a ") + (c == '\'' ? "string literal" : "quoted name") +
                           " is never closed";
                }
                i = end;
                if (i + 1 < out.size() && out[i + 1] == c) {
                    ++i;
                    continue;
                }
                break;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth-- == 0) {
                return "sql: a ')' that closes nothing";
            }
        } else if (c == ',' && depth == 1) {
            ++items;
        } else if (c == ';') {
            if (depth != 0) {
                return "sql: a statement ends inside parentheses";
            }
            std::string_view statement = out.substr(statementStart, i - statementStart);
            statement.remove_prefix(std::min(statement.find_first_not_of(" \n"), statement.size()));
            const bool insert = statement.substr(0, 12) == "INSERT INTO ";
            const bool create = statement.substr(0, 13) == "CREATE TABLE ";
            if ((insert || create) && items != shape.columns) {
                return checks::counted(insert ? "sql values of an INSERT" : "sql columns created",
                                       items, shape.columns);
            }
            inserts += insert ? 1 : 0;
            creates += create ? 1 : 0;
            items = 1;
            statementStart = i + 1;
        }
    }
    if (out.substr(statementStart).find_first_not_of(" \n") != std::string_view::npos) {
        return "sql: text after the last statement";
    }
    if (creates != 1) {
        return checks::counted("sql CREATE TABLE statements", creates, 1);
    }
    if (inserts != shape.records) {
        return checks::counted("sql INSERT statements", inserts, shape.records);
    }
    return checks::utf8_rule("sql", out, shape);
}

// The aligned table: a line of names, a rule, one line per record; control
// characters never break a line.
inline std::string check_table(std::string_view out, const Shape &shape) {
    size_t lines = 0;
    for (const char *p = out.data(), *end = p + out.size();
         (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p) {
        ++lines;
    }
    if (out.empty() || out.back() != '\n') {
        return "table: the last line has no end";
    }
    if (lines != shape.records + 2) {
        return checks::counted("table lines", lines, shape.records + 2);
    }
    return checks::utf8_rule("table", out, shape);
}

}  // namespace rfxfuzz

#endif  // RFXFUZZ_RFXDUMP_CHECKS_H
