// HTML: a page holding the table.
#include <string_view>

#include "text_sink.h"

namespace rfxdump {

namespace {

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
// The same and NUL, which a text decoded in place must not hold either.
const SpecialBytes kHtmlRefused({'&', '<', '>', '"', '\'', '\0'});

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
class HtmlSink : public WholeCellSink<HtmlSink> {
  public:
    HtmlSink(OutputBuffer &out, const FormatOptions &options)
        : WholeCellSink<HtmlSink>(out, kUtf8Only | kNoNul), null_(options.nullText) {}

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

    void writeCell(const Table &table, std::size_t column, const Cell &cell, const char *text) {
        if (column == 0) out_.write("<tr>");
        out_.write("<td");
        out_.write(alignClass(table.columns[column].desc.alignment));
        out_.put('>');
        if (cell.kind == CellKind::Empty) {
            writeHtmlText(out_, null_);
        } else if (cell.kind != CellKind::Text) {
            cellText(table, cell, text, text_);
            writeHtmlText(out_, text_);
        } else if (!writeTextInPlace(table, text, cell.textLength, 0, kHtmlRefused)) {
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

}  // namespace

std::unique_ptr<RowSink> makeHtmlSink(OutputBuffer &out, const FormatOptions &options) {
    return std::make_unique<HtmlSink>(out, options);
}

}  // namespace rfxdump
