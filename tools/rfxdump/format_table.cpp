// The aligned text table, for people to read, and the first pass over the
// records that measures its number columns.
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <vector>

#include "text_sink.h"

namespace rfxdump {

namespace {

// The columns a code point takes on a terminal, as wcwidth() says in a
// UTF-8 locale whatever the user's own: 2 for a wide (East Asian)
// character, 0 for a combining mark, 1 for what it does not know.
std::size_t codePointWidth(char32_t c) {
    // Below the combining marks (U+0300), every character is one column
    // wide (wcwidth's -1 for C1 controls counts 1 too): the Latin letters
    // of most texts need no locale switch.
    if (c < 0x300) return 1;
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return 1;
    const locale_t previous = ::uselocale(utf8);
    const int width = ::wcwidth(static_cast<wchar_t>(c));
    ::uselocale(previous);
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

// Reads the character of s that starts at byte i and moves i past it.
// Returns its width: that of its code point when it is well-formed UTF-8,
// 0 for a stray continuation byte and 1 for any other byte (a raw text).
std::size_t nextCharWidth(const std::string &s, std::size_t &i) {
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return codePointWidth(lead);
    if ((lead & 0xC0) == 0x80) return 0;
    const std::size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t c = lead & (0x3F >> more);
    std::size_t j = i;
    for (; j < s.size() && j - i < more && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80; ++j)
        c = (c << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    if (j - i < more || lead >= 0xF8) return 1;
    i = j;
    return codePointWidth(c);
}

// The columns the text s takes on a terminal.
std::size_t displayWidth(const std::string &s) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {  // most bytes: one column each
            ++width;
            ++i;
            continue;
        }
        width += nextCharWidth(s, i);
    }
    return width;
}

// An aligned text table: each column as wide (in terminal columns, wide
// characters taking two) as its description says (and
// at least as wide as its name, and as its widest number, integer or date
// when those were measured, so that no number is ever cut), texts cut with
// a marker rather than wrapped, and aligned left, centred or right as the
// description says. An empty data cell shows as `nullText`.
class AlignedTableSink : public WholeCellSink<AlignedTableSink> {
  public:
    AlignedTableSink(OutputBuffer &out, const FormatOptions &options)
        : WholeCellSink<AlignedTableSink>(out, kNoNul),
          null_(options.nullText),
          valueWidths_(options.valueWidths) {}

    bool begin(const Table &table) override {
        marker_ = table.decoder->raw() ? "~" : "\xE2\x80\xA6";  // U+2026 in UTF-8
        widths_.clear();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column &column = table.columns[i];
            std::size_t width =
                column.desc.width > 0 ? static_cast<std::size_t>(column.desc.width) : 0;
            const std::size_t widest = i < valueWidths_.size() ? valueWidths_[i] : 0;
            width = std::max({width, displayWidth(column.name), widest, std::size_t{1}});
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

    void writeCell(const Table &table, std::size_t column, const Cell &cell, const char *text) {
        if (cell.kind == CellKind::Empty) {
            text_ = null_;
        } else {
            cellText(table, cell, text, text_);
            if (cell.kind == CellKind::Text) repairText(table);
        }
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
        std::size_t length = displayWidth(value);
        if (length > width) {
            value.resize(prefixBytes(value, width - 1, length));
            value += marker_;
            ++length;
        }
        const std::size_t pad = width - length;
        const std::size_t before = alignment == 2 ? pad : alignment == 1 ? pad / 2 : 0;
        line_.append(before, ' ');
        line_ += value;
        line_.append(pad - before, ' ');
    }

    // The bytes of the longest start of s at most `width` columns wide;
    // sets `taken` to its width.
    static std::size_t prefixBytes(const std::string &s, std::size_t width, std::size_t &taken) {
        taken = 0;
        std::size_t end = 0;
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t charWidth = nextCharWidth(s, i);
            if (taken + charWidth > width) break;
            taken += charWidth;
            end = i;
        }
        return end;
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

std::unique_ptr<RowSink> makeTableSink(OutputBuffer &out, const FormatOptions &options) {
    return std::make_unique<AlignedTableSink>(out, options);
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
