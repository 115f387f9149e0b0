// The aligned text table, for people to read, and the first pass over the
// records that measures its number columns.
#include <algorithm>
#include <vector>

#include "text_sink.h"

namespace rfxdump {

namespace {

// An aligned text table: each column as wide as its description says (and
// at least as wide as its name, and as its widest number, integer or date
// when those were measured, so that no number is ever cut), texts cut with
// a marker rather than wrapped, and aligned left, centred or right as the
// description says. An empty data cell shows as `nullText`.
class AlignedTableSink : public WholeCellSink<AlignedTableSink> {
  public:
    AlignedTableSink(OutputBuffer &out, const FormatOptions &options)
        : WholeCellSink<AlignedTableSink>(out),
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

    void writeCell(const Table &table, std::size_t column, const Cell &cell, const char *text) {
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
