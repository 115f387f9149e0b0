// The text output formats; see formats.h.
#include "formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host_core.h"

namespace rfxdump {

namespace {

const struct {
    const char *name;
    Format format;
} kFormats[] = {{"table", Format::Table}, {"csv", Format::Csv},   {"tsv", Format::Tsv},
                {"jsonl", Format::Jsonl}, {"json", Format::Json}, {"sql", Format::Sql},
                {"html", Format::Html}};

}  // namespace

const char *formatName(Format format) {
    for (const auto &entry : kFormats)
        if (entry.format == format) return entry.name;
    return "table";
}

bool parseFormat(std::string_view name, Format &format) {
    for (const auto &entry : kFormats) {
        if (name == entry.name) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

namespace {

// Writes the text form of a number, integer or date cell into buf (at least
// kValueChars bytes); returns its length (0 for other kinds).
std::size_t scalarText(const Table &table, const Cell &cell, char *buf) {
    switch (cell.kind) {
        case CellKind::Number:
            return formatNumber(cell.number, buf);
        case CellKind::Integer:
            return formatInteger(cell.integer, buf);
        case CellKind::Date:
            return formatJulianDate(table.dateBase + cell.integer, buf);
        default:
            return 0;
    }
}

}  // namespace

void cellText(const Table &table, const Cell &cell, const char *bytes, std::string &text) {
    text.clear();
    if (cell.kind == CellKind::Text) {
        table.decoder->decode(bytes, cell.textLength, text);
        return;
    }
    char buf[kValueChars];
    text.assign(buf, scalarText(table, cell, buf));
}

void cellText(const Table &table, const Row &row, const Cell &cell, std::string &text) {
    cellText(table, cell, row.textOf(cell), text);
}

const char *sqlTypeOf(CellKind kind) {
    switch (kind) {
        case CellKind::Number:
            return "REAL";
        case CellKind::Integer:
            return "INTEGER";
        default:
            return "TEXT";
    }
}

std::string quoteIdentifier(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

namespace {

// What every text format shares: the output, a scratch buffer for cell
// text, the count of replaced values, and the failure report of a failed
// write. A format that must be UTF-8 (`utf8Only`) repairs what a raw
// decoder passes through.
//
// Every format writes a record cell by cell as the document sends them
// (the cell routines, then endRecord()); a whole row, from a host that
// gathered one, is written the same way. A record's opening is written with
// its first column's cell, or by endRecord() in a table of no columns.
class TextSink : public CellSink, public RowSink {
  public:
    explicit TextSink(OutputBuffer &out, bool utf8Only = false) : out_(out), utf8Only_(utf8Only) {}
    std::string failure() const override {
        return std::string("write error: ") + std::strerror(out_.error());
    }
    long long replacedValues() const override { return replaced_; }
    CellSink *cellSink() override { return this; }

    bool row(const Table &table, const Row &row) final {
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            cell(table, i, row.cells[i], row.textOf(row.cells[i]));
        return endRecord(table);
    }

  protected:
    bool end(const Table &) override { return out_.flush(); }
    bool rowDone() const { return out_.ok(); }

    bool mustRepair(const Table &table) const { return utf8Only_ && table.decoder->raw(); }

    // Leaves the UTF-8 form of a text in text_, repaired (and counted) when
    // the format must be UTF-8 and the decoder passes bytes through.
    void decodeText(const Table &table, const char *bytes, std::size_t length) {
        text_.clear();
        table.decoder->decode(bytes, length, text_);
        if (mustRepair(table) && repairUtf8(text_)) ++replaced_;
    }

    // A name (a column's, the table's) as the format can hold it.
    std::string nameText(const Table &table, const std::string &name) {
        std::string text = name;
        if (mustRepair(table) && repairUtf8(text)) ++replaced_;
        return text;
    }

    // Writes a text cell as its UTF-8 form, between two `quote`s unless
    // that is 0, decoding straight into the output when the decoder can and
    // no byte of the result is in `refused` (nor, where it must be UTF-8,
    // invalid). Returns true when it wrote the cell; otherwise it wrote
    // nothing and left the (repaired) UTF-8 form in text_ for the caller.
    bool writeTextInPlace(const Table &table, const char *bytes, std::size_t size, char quote,
                          const SpecialBytes &refused) {
        const TextDecoder &decoder = *table.decoder;
        const std::size_t quotes = quote != 0 ? 2 : 0;
        char *room =
            decoder.decodesInto() ? out_.reserve(decoder.decodedBound(size) + quotes) : nullptr;
        if (room == nullptr) {
            decodeText(table, bytes, size);
            return false;
        }
        char *text = room + quotes / 2;
        bool refusedFound = false;
        const std::size_t length =
            decoder.decodeIntoScanning(bytes, size, text, refused, refusedFound);
        if (refusedFound || (mustRepair(table) && !isValidUtf8(text, length))) {
            text_.assign(text, length);
            if (mustRepair(table) && repairUtf8(text_)) ++replaced_;
            return false;
        }
        if (quote != 0) {
            room[0] = quote;
            text[length] = quote;
        }
        out_.commit(length + quotes);
        return true;
    }

    // Write the text form of a number, an integer or a date straight into
    // the output.
    void writeNumber(double value) {
        char *room = out_.reserve(kValueChars);
        if (room != nullptr) out_.commit(formatNumber(value, room));
    }
    void writeInteger(std::int64_t value) {
        char *room = out_.reserve(kValueChars);
        if (room != nullptr) out_.commit(formatInteger(value, room));
    }
    void writeDate(const Table &table, std::int64_t days) {
        char *room = out_.reserve(kValueChars);
        if (room != nullptr) out_.commit(formatJulianDate(table.dateBase + days, room));
    }

    OutputBuffer &out_;
    std::string text_;
    long long replaced_ = 0;

  private:
    bool utf8Only_;
};

// A text format that writes every kind of cell through one routine,
// writeCell(), with the cell as a row would hold it.
class WholeCellSink : public TextSink {
  public:
    using TextSink::TextSink;

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) final {
        Cell cell;
        cell.kind = CellKind::Text;
        cell.textLength = static_cast<std::uint32_t>(length);
        writeCell(table, column, cell, bytes);
    }
    void numberCell(const Table &table, std::size_t column, double value) final {
        Cell cell;
        cell.kind = CellKind::Number;
        cell.number = value;
        writeCell(table, column, cell, nullptr);
    }
    void integerCell(const Table &table, std::size_t column, std::int64_t value) final {
        Cell cell;
        cell.kind = CellKind::Integer;
        cell.integer = value;
        writeCell(table, column, cell, nullptr);
    }
    void dateCell(const Table &table, std::size_t column, std::int64_t days) final {
        Cell cell;
        cell.kind = CellKind::Date;
        cell.integer = days;
        writeCell(table, column, cell, nullptr);
    }
    void emptyCell(const Table &table, std::size_t column) final {
        writeCell(table, column, Cell{}, nullptr);
    }

  protected:
    // Writes one cell; `text` holds a text cell's bytes.
    virtual void writeCell(const Table &table, std::size_t column, const Cell &cell,
                           const char *text) = 0;
};

// CSV (RFC 4180): a value holding a comma, a quote or a line break is
// quoted, and its quotes doubled. TSV in its linear form: never quoted; a
// tab, line feed, carriage return or backslash inside a value is written as
// \t, \n, \r or \\, so every record is one line and every tab a column
// break. An empty data cell is written as `nullText` (nothing by default),
// like a text of no characters.
class DelimitedSink : public TextSink {
  public:
    DelimitedSink(OutputBuffer &out, char delimiter, const FormatOptions &options)
        : TextSink(out),
          delimiter_(delimiter),
          escaped_(delimiter == '\t'),
          header_(options.header),
          crlf_(options.crlf),
          null_(options.nullText),
          special_(escaped_ ? SpecialBytes({'\t', '\n', '\r', '\\'})
                            : SpecialBytes({delimiter, '"', '\n', '\r'})) {}

    bool begin(const Table &table) override {
        if (!header_) return true;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            writeField(table.columns[i].name);
        }
        writeLineEnd();
        return rowDone();
    }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        if (column > 0) out_.put(delimiter_);
        const bool written = escaped_ ? writeTextInPlace(table, bytes, length, 0, special_)
                                      : writeCsvTextInPlace(table, bytes, length);
        if (!written) writeField(text_);
    }
    // Numbers, integers and dates never hold a delimiter, a quote, a
    // backslash or a line break.
    void numberCell(const Table &, std::size_t column, double value) override {
        if (column > 0) out_.put(delimiter_);
        writeNumber(value);
    }
    void integerCell(const Table &, std::size_t column, std::int64_t value) override {
        if (column > 0) out_.put(delimiter_);
        writeInteger(value);
    }
    void dateCell(const Table &table, std::size_t column, std::int64_t days) override {
        if (column > 0) out_.put(delimiter_);
        writeDate(table, days);
    }
    void emptyCell(const Table &, std::size_t column) override {
        if (column > 0) out_.put(delimiter_);
        if (!null_.empty()) writeField(null_);
    }

    bool endRecord(const Table &) override {
        writeLineEnd();
        return rowDone();
    }

  private:
    void writeLineEnd() {
        if (crlf_)
            out_.write("\r\n", 2);
        else
            out_.put('\n');
    }

    // CSV: a text cell decoded straight into the output and, when it needs
    // quotes but holds no quote of its own (a name with a comma, a text of
    // several lines), quoted where it lies. Returns false, having written
    // nothing and left its UTF-8 form in text_, when it cannot.
    bool writeCsvTextInPlace(const Table &table, const char *bytes, std::size_t size) {
        const TextDecoder &decoder = *table.decoder;
        char *room = decoder.decodesInto() && !mustRepair(table)
                         ? out_.reserve(decoder.decodedBound(size) + 2)
                         : nullptr;
        if (room == nullptr) {
            decodeText(table, bytes, size);
            return false;
        }
        bool special = false;
        const std::size_t length = decoder.decodeIntoScanning(bytes, size, room, special_, special);
        if (!special) {
            out_.commit(length);
            return true;
        }
        if (std::memchr(room, '"', length) != nullptr) {
            text_.assign(room, length);
            return false;
        }
        std::memmove(room + 1, room, length);
        room[0] = '"';
        room[length + 1] = '"';
        out_.commit(length + 2);
        return true;
    }

    void writeField(std::string_view value) {
        if (!special_.anyIn(value.data(), value.size())) {
            out_.write(value);
        } else if (escaped_) {
            writeEscaped(value);
        } else {
            writeQuoted(value);
        }
    }

    void writeQuoted(std::string_view value) {
        out_.put('"');
        for (char c : value) {
            if (c == '"') out_.put('"');
            out_.put(c);
        }
        out_.put('"');
    }

    void writeEscaped(std::string_view value) {
        for (char c : value) {
            const char escape = c == '\t'   ? 't'
                                : c == '\n' ? 'n'
                                : c == '\r' ? 'r'
                                : c == '\\' ? '\\'
                                            : 0;
            if (escape != 0) {
                out_.put('\\');
                out_.put(escape);
            } else {
                out_.put(c);
            }
        }
    }

    char delimiter_;
    bool escaped_;  // TSV: escapes instead of quotes
    bool header_;
    bool crlf_;
    std::string null_;
    SpecialBytes special_;  // the bytes that make a value need quotes or escapes
};

// The bytes a JSON string cannot hold as they are.
const SpecialBytes kJsonEscaped({'"', '\\'}, true);

// Appends the escape sequence of c, a byte in kJsonEscaped, to out.
template <typename Out>
void writeJsonEscape(Out &out, char c) {
    static const char kHex[] = "0123456789abcdef";
    const auto u = static_cast<unsigned char>(c);
    out.put('\\');
    switch (c) {
        case '"':
            out.put('"');
            break;
        case '\\':
            out.put('\\');
            break;
        case '\n':
            out.put('n');
            break;
        case '\r':
            out.put('r');
            break;
        case '\t':
            out.put('t');
            break;
        default:
            out.write("u00", 3);
            out.put(kHex[u >> 4]);
            out.put(kHex[u & 15]);
    }
}

// Appends s to out (an OutputBuffer or a StringOut) as a JSON string. Runs
// of characters that need no escape are copied whole.
template <typename Out>
void writeJsonString(Out &out, std::string_view s) {
    out.put('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!kJsonEscaped.has(static_cast<unsigned char>(s[i]))) continue;
        out.write(s.data() + plain, i - plain);
        writeJsonEscape(out, s[i]);
        plain = i + 1;
    }
    out.write(s.data() + plain, s.size() - plain);
    out.put('"');
}

// Lets writeJsonString append to a string.
struct StringOut {
    std::string &s;
    void put(char c) { s += c; }
    void write(const char *bytes, std::size_t n) { s.append(bytes, n); }
};

// One JSON object per record, keyed by the column names: on lines of their
// own (JSON lines) or as the elements of one array.
class JsonSink : public TextSink {
  public:
    JsonSink(OutputBuffer &out, bool array) : TextSink(out, true), array_(array) {}

    bool begin(const Table &table) override {
        // Each `,"name":` is escaped once here, not again for every record.
        keys_.clear();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            std::string key = i > 0 ? "," : "";
            StringOut keyOut{key};
            writeJsonString(keyOut, nameText(table, table.columns[i].name));
            key += ':';
            keys_.add(key);
        }
        keys_.seal();
        if (array_) out_.put('[');
        return rowDone();
    }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        writeKey(column);
        if (!writeTextInPlace(table, bytes, length, '"', kJsonEscaped))
            writeJsonString(out_, text_);
    }
    void numberCell(const Table &, std::size_t column, double value) override {
        writeKey(column);
        if (!writeOddNumber(value)) writeNumber(value);
    }
    void integerCell(const Table &, std::size_t column, std::int64_t value) override {
        writeKey(column);
        writeInteger(value);
    }
    void dateCell(const Table &table, std::size_t column, std::int64_t days) override {
        writeKey(column);
        // A date, YYYY-MM-DD, needs no escape.
        char *room = out_.reserve(kValueChars + 2);
        if (room == nullptr) return;
        const std::size_t length = formatJulianDate(table.dateBase + days, room + 1);
        room[0] = '"';
        room[length + 1] = '"';
        out_.commit(length + 2);
    }
    void emptyCell(const Table &, std::size_t column) override {
        writeKey(column);
        out_.write("null", 4);
    }

    bool endRecord(const Table &table) override {
        if (table.columns.empty()) openRecord();
        out_.put('}');
        if (!array_) out_.put('\n');
        return rowDone();
    }

    bool end(const Table &table) override {
        if (array_) out_.write(first_ ? "]\n" : "\n]\n");
        return TextSink::end(table);
    }

  private:
    void openRecord() {
        if (array_) out_.write(first_ ? "\n" : ",\n", first_ ? 1 : 2);
        first_ = false;
        out_.put('{');
    }

    // The record's opening before its first cell, then the cell's key.
    void writeKey(std::size_t column) {
        if (column == 0) openRecord();
        keys_.writeTo(out_, column);
    }

    // Writes the numbers JSON has no plain form for: null for an infinity
    // or a NaN (counted as replaced), -0.0 for negative zero (so that a
    // reader keeps it a float, and its sign). Returns false, having written
    // nothing, for any other number.
    bool writeOddNumber(double number) {
        if (!std::isfinite(number)) {
            out_.write("null", 4);
            ++replaced_;
            return true;
        }
        if (number == 0 && std::signbit(number)) {
            out_.write("-0.0", 4);
            return true;
        }
        return false;
    }

    bool array_;
    bool first_ = true;
    PaddedPieces keys_;  // `"name":` for each column, `,` before all but the first
};

// A CREATE TABLE and one INSERT per record, in one transaction, as the
// sqlite3 shell reads them.
class SqlSink : public WholeCellSink {
  public:
    using WholeCellSink::WholeCellSink;

    bool begin(const Table &table) override {
        out_.write("BEGIN TRANSACTION;\nCREATE TABLE ");
        out_.write(quoteIdentifier(table.name));
        out_.write(" (");
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) out_.write(", ");
            out_.write(quoteIdentifier(table.columns[i].sqlName));
            out_.put(' ');
            out_.write(sqlTypeOf(table.columns[i].kind));
        }
        out_.write(");\n");
        insert_ = "INSERT INTO " + quoteIdentifier(table.name) + " VALUES(";
        return rowDone();
    }

    void writeCell(const Table &table, std::size_t column, const Cell &cell,
                   const char *text) override {
        if (column == 0)
            out_.write(insert_);
        else
            out_.put(',');
        writeValue(table, cell, text);
    }

    bool endRecord(const Table &table) override {
        if (table.columns.empty()) out_.write(insert_);
        out_.write(");\n");
        return rowDone();
    }

    bool end(const Table &table) override {
        out_.write("COMMIT;\n");
        return TextSink::end(table);
    }

  private:
    void writeValue(const Table &table, const Cell &cell, const char *text) {
        if (cell.kind == CellKind::Empty ||
            (cell.kind == CellKind::Number && std::isnan(cell.number))) {
            out_.write("NULL");
            return;
        }
        if (cell.kind == CellKind::Number && std::isinf(cell.number)) {
            out_.write(cell.number > 0 ? "9e999" : "-9e999");  // SQLite reads these as infinities
            return;
        }
        cellText(table, cell, text, text_);
        if (cell.kind == CellKind::Number || cell.kind == CellKind::Integer) {
            out_.write(text_);
            return;
        }
        // A carriage return goes in as char(13): the sqlite3 shell drops one
        // that stands before a line feed, even inside a string. A NUL (a raw
        // text may hold one) goes in as char(0): the shell would end the
        // statement at it.
        out_.put('\'');
        for (char c : text_) {
            if (c == '\r' || c == '\0') {
                out_.write(c == '\r' ? "'||char(13)||'" : "'||char(0)||'");
                continue;
            }
            if (c == '\'') out_.put('\'');
            out_.put(c);
        }
        out_.put('\'');
    }

    std::string insert_;
};

// The CSS class that aligns a column as its description says.
const char *alignClass(std::uint16_t alignment) {
    switch (alignment) {
        case 1:
            return " class=\"c\"";
        case 2:
            return " class=\"r\"";
        default:
            return "";
    }
}

// The characters HTML text cannot hold as they are.
const SpecialBytes kHtmlEscaped({'&', '<', '>', '"', '\''});

void writeHtmlText(OutputBuffer &out, std::string_view s) {
    if (!kHtmlEscaped.anyIn(s.data(), s.size())) {
        out.write(s);
        return;
    }
    for (char c : s) {
        switch (c) {
            case '&':
                out.write("&amp;", 5);
                break;
            case '<':
                out.write("&lt;", 4);
                break;
            case '>':
                out.write("&gt;", 4);
                break;
            case '"':
                out.write("&quot;", 6);
                break;
            case '\'':
                out.write("&#39;", 5);
                break;
            default:
                out.put(c);
        }
    }
}

// A self-contained HTML page holding the table. An empty data cell shows
// as `nullText` (nothing by default), like a text of no characters.
class HtmlSink : public WholeCellSink {
  public:
    HtmlSink(OutputBuffer &out, const FormatOptions &options)
        : WholeCellSink(out, true), null_(options.nullText) {}

    bool begin(const Table &table) override {
        out_.write("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>");
        // The title comes from the file's name, which may be any bytes.
        std::string title = table.name;
        if (repairUtf8(title)) ++replaced_;
        writeHtmlText(out_, title);
        out_.write(
            "</title>\n<style>\n"
            "table { border-collapse: collapse; font-family: sans-serif; }\n"
            "th, td { border: 1px solid #bbb; padding: 2px 6px; vertical-align: top;"
            " text-align: left; white-space: pre-wrap; }\n"
            "th { background: #eee; }\n"
            ".c { text-align: center; }\n.r { text-align: right; }\n"
            "</style>\n</head>\n<body>\n<table>\n<thead>\n<tr>");
        for (const Column &column : table.columns) {
            out_.write("<th");
            out_.write(alignClass(column.desc.alignment));
            out_.put('>');
            writeHtmlText(out_, nameText(table, column.name));
            out_.write("</th>");
        }
        out_.write("</tr>\n</thead>\n<tbody>\n");
        return rowDone();
    }

    void writeCell(const Table &table, std::size_t column, const Cell &cell,
                   const char *text) override {
        if (column == 0) out_.write("<tr>");
        out_.write("<td");
        out_.write(alignClass(table.columns[column].desc.alignment));
        out_.put('>');
        if (cell.kind == CellKind::Empty) {
            writeHtmlText(out_, null_);
        } else if (cell.kind != CellKind::Text) {
            cellText(table, cell, text, text_);
            writeHtmlText(out_, text_);
        } else if (!writeTextInPlace(table, text, cell.textLength, 0, kHtmlEscaped)) {
            writeHtmlText(out_, text_);
        }
        out_.write("</td>");
    }

    bool endRecord(const Table &table) override {
        if (table.columns.empty()) out_.write("<tr>");
        out_.write("</tr>\n");
        return rowDone();
    }

    bool end(const Table &table) override {
        out_.write("</tbody>\n</table>\n</body>\n</html>\n");
        return TextSink::end(table);
    }

  private:
    std::string null_;
};

// An aligned text table: each column as wide as its description says (and
// at least as wide as its name, and as its widest number, integer or date
// when those were measured, so that no number is ever cut), texts cut with
// a marker rather than wrapped, and aligned left, centred or right as the
// description says. An empty data cell shows as `nullText`.
class AlignedTableSink : public WholeCellSink {
  public:
    AlignedTableSink(OutputBuffer &out, const FormatOptions &options)
        : WholeCellSink(out), null_(options.nullText), valueWidths_(options.valueWidths) {}

    bool begin(const Table &table) override {
        marker_ = table.decoder->raw() ? "~" : "\xE2\x80\xA6";  // U+2026 in UTF-8
        widths_.clear();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column &column = table.columns[i];
            std::size_t width =
                column.desc.width > 0 ? static_cast<std::size_t>(column.desc.width) : 0;
            const std::size_t widest = i < valueWidths_.size() ? valueWidths_[i] : 0;
            width = std::max({width, utf8Length(column.name.data(), column.name.size()), widest,
                              std::size_t{1}});
            widths_.push_back(width);
        }
        line_.clear();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            text_ = table.columns[i].name;
            addCell(i, text_, table.columns[i].desc.alignment);
        }
        endLine();
        for (std::size_t i = 0; i < widths_.size(); ++i) {
            if (i > 0) line_ += "-+-";
            line_.append(widths_[i], '-');
        }
        endLine();
        return rowDone();
    }

    void writeCell(const Table &table, std::size_t column, const Cell &cell,
                   const char *text) override {
        if (cell.kind == CellKind::Empty)
            text_ = null_;
        else
            cellText(table, cell, text, text_);
        addCell(column, text_, table.columns[column].desc.alignment);
    }

    bool endRecord(const Table &) override {
        endLine();
        return rowDone();
    }

  private:
    void addCell(std::size_t column, std::string &value, std::uint16_t alignment) {
        if (column > 0) line_ += " | ";
        // A table line never breaks: control characters show as spaces.
        for (char &c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        const std::size_t width = widths_[column];
        std::size_t length = utf8Length(value.data(), value.size());
        if (length > width) {
            value.resize(prefixBytes(value, width - 1));
            value += marker_;
            length = width;
        }
        const std::size_t pad = width - length;
        const std::size_t before = alignment == 2 ? pad : alignment == 1 ? pad / 2 : 0;
        line_.append(before, ' ');
        line_ += value;
        line_.append(pad - before, ' ');
    }

    // The bytes of the first `codePoints` code points of s.
    static std::size_t prefixBytes(const std::string &s, std::size_t codePoints) {
        std::size_t i = 0;
        for (std::size_t seen = 0; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == codePoints) break;
        }
        return i;
    }

    void endLine() {
        while (!line_.empty() && line_.back() == ' ') line_.pop_back();
        line_ += '\n';
        out_.write(line_);
        line_.clear();
    }

    std::string null_;
    std::vector<std::size_t> valueWidths_;
    std::vector<std::size_t> widths_;
    std::string line_;
    const char *marker_ = "";
};

// The first pass of the table: the widest text form of the numbers,
// integers and dates of each column.
class ValueWidthSink : public RowSink {
  public:
    explicit ValueWidthSink(std::vector<std::size_t> &widths) : widths_(widths) {}

    bool begin(const Table &table) override {
        widths_.assign(table.columns.size(), 0);
        return true;
    }

    bool row(const Table &table, const Row &row) override {
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            char buf[kValueChars];
            widths_[i] = std::max(widths_[i], scalarText(table, row.cells[i], buf));
        }
        return true;
    }

    bool end(const Table &) override { return true; }
    std::string failure() const override { return {}; }

  private:
    std::vector<std::size_t> &widths_;
};

}  // namespace

std::unique_ptr<RowSink> makeFormatSink(const FormatOptions &options, OutputBuffer &out) {
    switch (options.format) {
        case Format::Csv:
            return std::make_unique<DelimitedSink>(out, ',', options);
        case Format::Tsv:
            return std::make_unique<DelimitedSink>(out, '\t', options);
        case Format::Jsonl:
            return std::make_unique<JsonSink>(out, false);
        case Format::Json:
            return std::make_unique<JsonSink>(out, true);
        case Format::Sql:
            return std::make_unique<SqlSink>(out);
        case Format::Html:
            return std::make_unique<HtmlSink>(out, options);
        case Format::Table:
            break;
    }
    return std::make_unique<AlignedTableSink>(out, options);
}

bool needsValueWidths(Format format) {
    return format == Format::Table;
}

bool measureValueWidths(const FilterLibrary &filter, VwBlockHandle file, TextDecoder &decoder,
                        long long limit, std::vector<std::size_t> &widths, long long offset) {
    // A second document over the same file: the records are read twice, once
    // for the widths and once for the lines. Keeping every row until the
    // widths are known would hold the whole table in memory; reading twice
    // keeps memory that of one row, and costs the table format (a view for
    // people, not for bulk output) one more read of the file.
    Document document(filter, file);
    Table table;
    table.decoder = &decoder;
    if (!document.describe(table)) return false;
    if (offset > 0) {
        const bool direct = canReadInParallel(filter);
        const std::vector<int> counts = direct ? countBlockRecords(document) : std::vector<int>();
        skipRecords(document, table, direct ? &counts : nullptr, offset);
    }
    ValueWidthSink sink(widths);
    return document.stream(table, sink, limit);
}

}  // namespace rfxdump
