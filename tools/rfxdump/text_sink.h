// What the text output formats share (with the text form of a cell, in
// text_cells.h): the sink they are all built on
// (TextSink: the output, a scratch buffer for cell text, the count of
// replaced values, texts decoded straight into the output), the base of the
// formats that take every kind of cell through one routine (WholeCellSink),
// and the maker of each format, one format to a file (format_NAME.cpp).
// Nothing here or in the formats touches rfxdump's files, signals or SQLite,
// so that they build for another host too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "formats.h"
#include "host_core.h"
#include "output_buffer.h"

namespace rfxdump {

// What a text format cannot hold, for TextSink: bytes that are not UTF-8
// (JSON, HTML, which repair what a raw decoder passes through) and NUL (CSV,
// TSV, the table, HTML: readers take it for the end of a text, or refuse
// it). Either becomes U+FFFD, and the value counts as replaced.
enum TextLimits : unsigned { kAnyBytes = 0, kUtf8Only = 1, kNoNul = 2 };

// What every text format shares: the output, a scratch buffer for cell
// text, the count of replaced values, and the failure report of a failed
// write. `limits` (TextLimits) say what the format cannot hold.
//
// Every format writes a record cell by cell as the document sends them
// (the cell routines, then endRecord()); a whole row, from a host that
// gathered one, is written the same way. A record's opening is written with
// its first column's cell, or by endRecord() in a table of no columns.
class TextSink : public CellSink, public RowSink {
  public:
    TextSink(OutputBuffer &out, unsigned limits)
        : out_(out), utf8Only_((limits & kUtf8Only) != 0), noNul_((limits & kNoNul) != 0) {}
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

    // Makes the text in text_ one the format can hold (see TextLimits),
    // counting it once when anything in it was replaced.
    void repairText(const Table &table) {
        bool replaced = mustRepair(table) && repairUtf8(text_);
        if (noNul_ && replaceNul(text_)) replaced = true;
        if (replaced) ++replaced_;
    }

    // Leaves the UTF-8 form of a text in text_, as the format can hold it.
    void decodeText(const Table &table, const char *bytes, std::size_t length) {
        text_.clear();
        table.decoder->decode(bytes, length, text_);
        repairText(table);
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
    // A format that holds no NUL has it among the `refused`.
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
            repairText(table);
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
    bool noNul_;
};

// A text format that writes every kind of cell through one routine,
// writeCell(), with the cell as a row would hold it. `Format`, the format's
// own sink, derives from it and has a public
//   void writeCell(const Table &, std::size_t column, const Cell &, const char *text)
// (`text`: a text cell's bytes), called directly, not through the vtable.
template <typename Format>
class WholeCellSink : public TextSink {
  public:
    using TextSink::TextSink;

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) final {
        Cell cell;
        cell.kind = CellKind::Text;
        cell.textLength = static_cast<std::uint32_t>(length);
        format().writeCell(table, column, cell, bytes);
    }
    void numberCell(const Table &table, std::size_t column, double value) final {
        Cell cell;
        cell.kind = CellKind::Number;
        cell.number = value;
        format().writeCell(table, column, cell, nullptr);
    }
    void integerCell(const Table &table, std::size_t column, std::int64_t value) final {
        Cell cell;
        cell.kind = CellKind::Integer;
        cell.integer = value;
        format().writeCell(table, column, cell, nullptr);
    }
    void dateCell(const Table &table, std::size_t column, std::int64_t days) final {
        Cell cell;
        cell.kind = CellKind::Date;
        cell.integer = days;
        format().writeCell(table, column, cell, nullptr);
    }
    void emptyCell(const Table &table, std::size_t column) final {
        format().writeCell(table, column, Cell{}, nullptr);
    }

  private:
    Format &format() { return static_cast<Format &>(*this); }
};

// The makers of the text formats, one in each format's file
// (format_NAME.cpp), for makeFormatSink(). Each sink writes to `out`.

// CSV (delimiter ',') or TSV ('\t'): format_delimited.cpp.
std::unique_ptr<RowSink> makeDelimitedSink(OutputBuffer &out, char delimiter,
                                           const FormatOptions &options);
// JSON lines, or one JSON array when `array`: format_json.cpp.
std::unique_ptr<RowSink> makeJsonSink(OutputBuffer &out, bool array);
// SQL statements: format_sql.cpp.
std::unique_ptr<RowSink> makeSqlSink(OutputBuffer &out);
// An HTML page: format_html.cpp.
std::unique_ptr<RowSink> makeHtmlSink(OutputBuffer &out, const FormatOptions &options);
// The aligned table: format_table.cpp.
std::unique_ptr<RowSink> makeTableSink(OutputBuffer &out, const FormatOptions &options);

}  // namespace rfxdump
