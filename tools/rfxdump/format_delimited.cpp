// CSV and TSV: one record a line, its values between delimiters.
#include <cstring>
#include <string_view>

#include "text_sink.h"

namespace rfxdump {

namespace {

// CSV (RFC 4180): a value holding a comma, a quote or a line break is
// quoted, and its quotes doubled. TSV in its linear form: never quoted; a
// tab, line feed, carriage return or backslash inside a value is written as
// \t, \n, \r or \\, so every record is one line and every tab a column
// break. An empty data cell is written as `nullText` (nothing by default),
// like a text of no characters; in TSV the null text goes out as given
// (`\N`, as databases read it, stays `\N`). In CSV a line that would be
// empty (a one-column record whose value shows as nothing) is written `""`,
// the format's empty string, since CSV readers skip empty lines; TSV has no
// quoting (`""` would be two quote characters), so there it stays an empty
// line, as the format writes an empty text.
class DelimitedSink : public TextSink {
  public:
    DelimitedSink(OutputBuffer &out, char delimiter, const FormatOptions &options)
        : TextSink(out, kNoNul),
          delimiter_(delimiter),
          escaped_(delimiter == '\t'),
          header_(options.header),
          crlf_(options.crlf),
          special_(escaped_ ? SpecialBytes({'\t', '\n', '\r', '\\', '\0'})
                            : SpecialBytes({delimiter, '"', '\n', '\r', '\0'})),
          null_(nullField(options.nullText)) {}

    bool begin(const Table &table) override {
        if (!header_) return true;
        lineStart_ = out_.position();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (i > 0) out_.put(delimiter_);
            writeField(table.columns[i].name);
        }
        endLine(table);
        return rowDone();
    }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        startField(table, column);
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
    void emptyCell(const Table &table, std::size_t column) override {
        startField(table, column);
        out_.write(null_);
    }

    bool endRecord(const Table &table) override {
        endLine(table);
        return rowDone();
    }

  private:
    // The null text as a field: in CSV quoted where it must be; in TSV as
    // given, backslashes included (`\N` is how databases read a missing
    // value), with only a tab or line break escaped, which would break the
    // line's columns.
    std::string nullField(const std::string &text) const {
        std::string field;
        for (char c : text) {
            const char escape = !escaped_   ? 0
                                : c == '\t' ? 't'
                                : c == '\n' ? 'n'
                                : c == '\r' ? 'r'
                                            : 0;
            if (escape != 0) field += '\\';
            field += escape != 0 ? escape : c;
        }
        if (escaped_ || !special_.anyIn(field.data(), field.size())) return field;
        std::string quoted = "\"";
        for (char c : field) quoted.append(c == '"' ? 2 : 1, c);
        return quoted + '"';
    }

    // Before a text or an empty cell, the only ones that may show as
    // nothing: the delimiter, or where a one-column line starts.
    void startField(const Table &table, std::size_t column) {
        if (column > 0)
            out_.put(delimiter_);
        else if (table.columns.size() == 1)
            lineStart_ = out_.position();
    }

    void endLine(const Table &table) {
        if (!escaped_ && table.columns.size() == 1 && out_.position() == lineStart_)
            out_.write("\"\"", 2);
        writeLineEnd();
    }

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
        if (std::memchr(room, '"', length) != nullptr ||
            std::memchr(room, '\0', length) != nullptr) {
            text_.assign(room, length);
            repairText(table);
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
    SpecialBytes special_;      // the bytes that make a value need quotes or escapes
    std::string null_;          // the null text as written
    long long lineStart_ = -1;  // where the line of a one-column table starts
};

}  // namespace

std::unique_ptr<RowSink> makeDelimitedSink(OutputBuffer &out, char delimiter,
                                           const FormatOptions &options) {
    return std::make_unique<DelimitedSink>(out, delimiter, options);
}

}  // namespace rfxdump
