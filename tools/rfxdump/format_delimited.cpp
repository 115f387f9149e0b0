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

}  // namespace

std::unique_ptr<RowSink> makeDelimitedSink(OutputBuffer &out, char delimiter,
                                           const FormatOptions &options) {
    return std::make_unique<DelimitedSink>(out, delimiter, options);
}

}  // namespace rfxdump
