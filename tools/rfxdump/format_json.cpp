// JSON: one object per record, on lines of their own or in one array.
#include <cmath>
#include <string_view>

#include "text_sink.h"

namespace rfxdump {

namespace {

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
    JsonSink(OutputBuffer &out, bool array) : TextSink(out, kUtf8Only), array_(array) {}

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

}  // namespace

std::unique_ptr<RowSink> makeJsonSink(OutputBuffer &out, bool array) {
    return std::make_unique<JsonSink>(out, array);
}

}  // namespace rfxdump
