// The workbook format; see format_xlsx.h.
#include "format_xlsx.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "text_cells.h"
#include "zip_writer.h"

namespace rfxdump {

namespace {

// The most characters a cell holds, and a sheet's name.
constexpr std::size_t kCellChars = 32767;
constexpr std::size_t kSheetNameChars = 31;
// Columns no wider than this; a column is at least its name wide.
constexpr double kMostWidth = 100;

// The sheet's XML goes to the deflater in pieces of about this size (a
// piece ends with the first record past it), so that memory stays flat.
constexpr std::size_t kPieceBytes = 1 << 20;
// Deflate levels (igzip's, 0 to 3): the sheets at a fast one (most of the
// time of a workbook is its sheets' deflating), the small parts around
// them at the densest.
constexpr int kSheetLevel = 1;
constexpr int kPartLevel = 3;
// Threads that deflate a sheet with -j N: past a few, the thread that
// writes the XML is the bound.
constexpr int kMostDeflaters = 4;

// Dates: a workbook counts days from 1899-12-31 as day 1, and takes 1900
// for a leap year (day 60 is 1900-02-29, a day that never was), so its
// numbers from 1900-03-01 on are days since 1899-12-30. The Julian day
// numbers of 1899-12-30, 1900-01-01, 1900-03-01 and 9999-12-31, the last
// day a workbook shows.
constexpr std::int64_t kDayZero = 2415019;
constexpr std::int64_t kFirstDay = 2415021;
constexpr std::int64_t kFirstMarch1900 = 2415080;
constexpr std::int64_t kLastDay = 5373484;

// The styles of cellXfs in styles.xml: the default, the bold header, then
// for each alignment (left, centre, right) one for values and one for dates.
constexpr int kHeaderStyle = 1;
int styleOf(int alignment, bool date) {
    const int a = alignment == 1 ? 1 : alignment == 2 ? 2 : 0;
    return 2 + 2 * a + (date ? 1 : 0);
}

constexpr const char kXmlDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char kMainNamespace[] =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
constexpr const char kRelationshipsNamespace[] =
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr const char kRelationshipType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char kPreserve[] = " xml:space=\"preserve\">";
constexpr std::size_t kPreserveLength = sizeof kPreserve - 1;

// The byte length of the first `chars` code points of UTF-8 `s`.
std::size_t prefixOfChars(const std::string &s, std::size_t chars) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == chars) break;
    return i;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when `s` holds at `at` a run _xHHHH_, which a workbook reads as the
// character HHHH.
bool escapeRunAt(const std::string &s, std::size_t at) {
    return at + 6 < s.size() && s[at] == '_' && s[at + 1] == 'x' && s[at + 6] == '_' &&
           isHex(s[at + 2]) && isHex(s[at + 3]) && isHex(s[at + 4]) && isHex(s[at + 5]);
}

// `text` (UTF-8) as the content of a workbook's text element, appended to
// `out`: & < > as entities; a control character XML cannot hold (and a
// carriage return, which XML reads as a line feed) and U+FFFE, U+FFFF as
// the workbook's escape _xHHHH_; and the underscore of a run that would
// read as such an escape escaped itself, _x005F_, so that the text reads
// back as it was. What is written is kept within `mostChars` characters,
// an escape counting as the characters it is written with: where it would
// grow past them it ends before the first character that does not fit
// whole. Returns true when the text was cut so.
bool appendXmlText(const std::string &text, std::size_t mostChars, std::string &out) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        char escape[8];
        const char *piece = escape;
        std::size_t bytes = 7, shown = 7, used = 1;
        if (c == '&') {
            piece = "&amp;", bytes = 5, shown = 1;
        } else if (c == '<') {
            piece = "&lt;", bytes = 4, shown = 1;
        } else if (c == '>') {
            piece = "&gt;", bytes = 4, shown = 1;
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            std::snprintf(escape, sizeof escape, "_x%04X_", c);
        } else if (c == '_' && escapeRunAt(text, at)) {
            piece = "_x005F_";
        } else if (c == 0xEF && at + 2 < text.size() && text[at + 1] == '\xBF' &&
                   (text[at + 2] == '\xBE' || text[at + 2] == '\xBF')) {
            piece = text[at + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
            used = 3;
        } else {
            // One character, whole.
            used = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            used = std::min(used, text.size() - at);
            piece = text.data() + at;
            bytes = used;
            shown = 1;
        }
        if (chars + shown > mostChars) return true;
        chars += shown;
        out.append(piece, bytes);
        at += used;
    }
    return false;
}

// `s` for an XML attribute between double quotes.
std::string attributeText(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&apos;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The letters of column `index` (from 0): A to Z, AA, ...
std::string columnLetters(std::size_t index) {
    std::string letters;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

// A column of `chars` characters as a workbook's width, which adds the
// padding of the cell (5 pixels of a 7-pixel digit) and keeps 1/256 steps.
double columnWidth(double chars) {
    return std::floor((std::round(chars * 7) + 5) / 7 * 256) / 256;
}

// A name as a sheet may have it: none of : \ / ? * [ ], not empty, not
// starting or ending with an apostrophe, not "History" (which spreadsheet
// programs keep for themselves), within 31 characters with the suffix
// " (N)" of sheet N > 1.
std::string sheetNameOf(std::string name, int sheet) {
    repairUtf8(name);
    for (char &c : name)
        if (std::strchr(":\\/?*[]", c) != nullptr) c = '_';
    while (!name.empty() && name.front() == '\'') name.erase(0, 1);
    if (name.empty()) name = "Sheet";
    if (strcasecmp(name.c_str(), "History") == 0) name += '_';
    const std::string suffix = sheet > 1 ? " (" + std::to_string(sheet) + ")" : "";
    name.resize(prefixOfChars(name, kSheetNameChars - suffix.size()));
    while (!name.empty() && name.back() == '\'') name.pop_back();
    return name + suffix;
}

// The parts of the workbook around its sheets.
std::string contentTypes(int sheets) {
    std::string x = kXmlDeclaration;
    x += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (int n = 1; n <= sheets; ++n)
        x += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(n) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    return x + "</Types>";
}

std::string packageRelationships() {
    return std::string(kXmlDeclaration) +
           "<Relationships "
           "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" +
           kRelationshipType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}

std::string workbookPart(const std::vector<std::string> &names) {
    std::string x = std::string(kXmlDeclaration) + "<workbook " + kMainNamespace + " " +
                    kRelationshipsNamespace + "><bookViews><workbookView/></bookViews><sheets>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        x += "<sheet name=\"" + attributeText(names[i]) + "\" sheetId=\"" + n + "\" r:id=\"rId" +
             n + "\"/>";
    }
    return x + "</sheets></workbook>";
}

std::string workbookRelationships(std::size_t sheets) {
    std::string x = std::string(kXmlDeclaration) +
                    "<Relationships "
                    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 1; i <= sheets; ++i)
        x += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" + kRelationshipType +
             "worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
    x += "<Relationship Id=\"rId" + std::to_string(sheets + 1) + "\" Type=\"" + kRelationshipType +
         "styles\" Target=\"styles.xml\"/>";
    return x + "</Relationships>";
}

std::string stylesPart() {
    std::string x = std::string(kXmlDeclaration) + "<styleSheet " + kMainNamespace +
                    "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
                    "</numFmts><fonts count=\"2\">"
                    "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
                    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
                    "</fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
                    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
                    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/>"
                    "</border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
                    "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs "
                    "count=\"8\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                    "xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" "
                    "xfId=\"0\" applyFont=\"1\"/>";
    for (const char *align : {"left", "center", "right"})
        for (const char *format : {"0", "164"})
            x += std::string("<xf numFmtId=\"") + format +
                 "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"" +
                 (format[0] == '1' ? " applyNumberFormat=\"1\"" : "") +
                 " applyAlignment=\"1\"><alignment horizontal=\"" + align + "\"/></xf>";
    return x +
           "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
           "builtinId=\"0\"/></cellStyles></styleSheet>";
}

// What a sheet's XML is written into before it is deflated: made before
// the sink's other members, which refer to it.
struct SheetBuffer {
    SheetBuffer() : xml(&piece) {}
    std::string piece;  // the XML not yet handed to the deflater
    OutputBuffer xml;
};

class XlsxSink : private SheetBuffer, public WorkbookSink, public CellSink {
  public:
    XlsxSink(OutputBuffer &out, int threads)
        : out_(out), threads_(std::max(1, std::min(threads, kMostDeflaters))) {}

    bool begin(const Table &table) override {
        tableName_ = table.name;
        names_.clear();
        pieces_.clear();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column &column = table.columns[i];
            const std::string style =
                "\" s=\"" +
                std::to_string(styleOf(column.desc.alignment, column.kind == CellKind::Date)) +
                "\"";
            pieces_.add("<c r=\"" + columnLetters(i));
            pieces_.add(style + "><v>");
            pieces_.add(style + " t=\"inlineStr\"><is><t");
            pieces_.add(style + "/>");
        }
        pieces_.seal();
        zip_ = std::make_unique<ZipWriter>(out_);
        deflater_ = std::make_unique<MemberDeflater>(out_, kSheetLevel, threads_);
        return startSheet(table);
    }

    bool row(const Table &table, const Row &row) override {
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            cell(table, i, row.cells[i], row.textOf(row.cells[i]));
        return endRecord(table);
    }

    CellSink *cellSink() override { return this; }

    void textCell(const Table &table, std::size_t column, const char *bytes,
                  std::size_t length) override {
        openCell(table, column, Part::Text);
        if (!writeTextInPlace(table, bytes, length)) {
            bool replaced = table.decoder->raw() && repairUtf8(text_);
            if (replaceNul(text_)) replaced = true;
            if (writeText(text_)) replaced = true;
            if (replaced) ++replaced_;
        }
        xml.write("</t></is></c>", 13);
    }

    void numberCell(const Table &table, std::size_t column, double value) override {
        // A workbook has no infinity or NaN: left blank.
        if (!std::isfinite(value)) {
            ++replaced_;
            emptyCell(table, column);
            return;
        }
        openCell(table, column, Part::Number);
        // Negative zero as -0.0, as JSON writes it, so that a reader that
        // takes "-0" for the integer 0 still gets the double.
        char *room = xml.reserve(kValueChars);
        if (value == 0 && std::signbit(value))
            xml.write("-0.0", 4);
        else if (room != nullptr)
            xml.commit(formatNumber(value, room));
        xml.write("</v></c>", 8);
    }

    void integerCell(const Table &table, std::size_t column, std::int64_t value) override {
        openCell(table, column, Part::Number);
        char *room = xml.reserve(kValueChars);
        if (room != nullptr) xml.commit(formatInteger(value, room));
        xml.write("</v></c>", 8);
    }

    // A date a workbook shows (1900-01-01 to 9999-12-31) as its day number
    // in a date-formatted cell; another as its ISO 8601 text.
    void dateCell(const Table &table, std::size_t column, std::int64_t days) override {
        const std::int64_t julian = table.dateBase + days;
        char buf[kValueChars];
        if (julian < kFirstDay || julian > kLastDay) {
            openCell(table, column, Part::Text);
            xml.put('>');
            xml.write(buf, formatJulianDate(julian, buf));
            xml.write("</t></is></c>", 13);
            return;
        }
        const std::int64_t serial = julian - kDayZero - (julian < kFirstMarch1900 ? 1 : 0);
        openCell(table, column, Part::Number);
        xml.write(buf, formatInteger(serial, buf));
        xml.write("</v></c>", 8);
    }

    // A blank cell is left out of its row (its column's style stands for
    // it, as for every cell past the records)...
    void emptyCell(const Table &, std::size_t) override {}

    bool endRecord(const Table &table) override {
        // ... but a record of blank cells alone keeps its first, so that its
        // row is there for a reader that counts rows by their cells.
        if (!inRecord_ && !table.columns.empty()) openCell(table, 0, Part::Blank);
        openRecord(table);
        xml.write("</row>", 6);
        inRecord_ = false;
        ++sheetRecords_;
        if (static_cast<std::size_t>(xml.position() - pieceStart_) >= kPieceBytes && !handOver())
            return false;
        return !failed_;
    }

    bool end(const Table &) override {
        if (!endSheet()) return false;
        const bool parts =
            zip_->addWhole("[Content_Types].xml", contentTypes(static_cast<int>(names_.size())),
                           kPartLevel) &&
            zip_->addWhole("_rels/.rels", packageRelationships(), kPartLevel) &&
            zip_->addWhole("xl/workbook.xml", workbookPart(names_), kPartLevel) &&
            zip_->addWhole("xl/_rels/workbook.xml.rels", workbookRelationships(names_.size()),
                           kPartLevel) &&
            zip_->addWhole("xl/styles.xml", stylesPart(), kPartLevel);
        if (!parts) return fail("cannot deflate the workbook: out of memory");
        zip_->finish();
        return out_.flush();
    }

    std::string failure() const override {
        if (!failure_.empty()) return failure_;
        return std::strerror(out_.error());
    }
    long long replacedValues() const override { return replaced_; }
    int sheets() const override { return static_cast<int>(names_.size()); }
    std::string sheetName(int n) const override { return sheetNameOf(tableName_, n); }

  private:
    // A column's pieces of XML, kPartsPerColumn of them in pieces_: "<c
    // r=\"B" before the row number, and what follows it for a number, a
    // text (up to its text element's '>') and a blank cell.
    enum Part : std::size_t { Head, Number, Text, Blank, kPartsPerColumn };

    bool fail(const std::string &why) {
        failure_ = why;
        failed_ = true;
        return false;
    }

    // Starts the record's row when its first cell comes (or its end, in a
    // table of no columns), on a new sheet when this one is full.
    void openRecord(const Table &table) {
        if (inRecord_) return;
        if (sheetRecords_ == kSheetRecords && !(endSheet() && startSheet(table))) failed_ = true;
        inRecord_ = true;
        writeRowStart(sheetRecords_ + 2);
    }

    void openCell(const Table &table, std::size_t column, Part tail) {
        openRecord(table);
        pieces_.writeTo(xml, column * kPartsPerColumn + Head);
        xml.writePadded(rowNumber_, rowDigits_);
        pieces_.writeTo(xml, column * kPartsPerColumn + tail);
    }

    void writeRowStart(long long number) {
        rowDigits_ = formatInteger(number, rowNumber_);
        xml.write("<row r=\"", 8);
        xml.write(rowNumber_, rowDigits_);
        xml.write("\">", 2);
    }

    // A text cell's text decoded straight into the sheet (with the '>' of
    // its text element before it, or the element's keeping of spaces) when
    // the decoder can and it needs no escape nor repair. Returns false,
    // having written nothing and left its UTF-8 form in text_, when not.
    bool writeTextInPlace(const Table &table, const char *bytes, std::size_t size) {
        const TextDecoder &decoder = *table.decoder;
        // A code page's byte is one character: a text of no more bytes than
        // a cell's characters fits it.
        char *room = !decoder.raw() && decoder.decodesInto() && size <= kCellChars
                         ? xml.reserve(decoder.decodedBound(size) + kPreserveLength)
                         : nullptr;
        if (room == nullptr) {
            text_.clear();
            table.decoder->decode(bytes, size, text_);
            return false;
        }
        bool special = false;
        const std::size_t length =
            decoder.decodeIntoScanning(bytes, size, room + 1, plain_, special);
        if (special) {
            text_.assign(room + 1, length);
            return false;
        }
        if (length > 0 && (room[1] == ' ' || room[length] == ' ')) {
            std::memmove(room + kPreserveLength, room + 1, length);
            std::memcpy(room, kPreserve, kPreserveLength);
            xml.commit(length + kPreserveLength);
        } else {
            room[0] = '>';
            xml.commit(length + 1);
        }
        return true;
    }

    // Writes `text` (UTF-8) as the text of a cell whose "<t" is written, cut
    // to a cell's characters. Returns true when it was cut.
    bool writeText(const std::string &text) {
        escaped_.clear();
        const bool cut = appendXmlText(text, kCellChars, escaped_);
        auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
        const bool keep =
            !escaped_.empty() && (isSpace(escaped_.front()) || isSpace(escaped_.back()));
        if (keep)
            xml.write(kPreserve, kPreserveLength);
        else
            xml.put('>');
        xml.write(escaped_);
        return cut;
    }

    // A new sheet: its member of the archive, the widths, the frozen pane,
    // and the header row (bold) before the records from its second row.
    // Its dimension, which comes first, is the most rows a sheet holds: the
    // records it will hold are not known yet, and a reader may take the
    // dimension for a bound (openpyxl reads no row past it) or, without
    // one, read the whole sheet an extra time to find how large it is.
    bool startSheet(const Table &table) {
        names_.push_back(sheetNameOf(tableName_, static_cast<int>(names_.size()) + 1));
        zip_->beginStreamed("xl/worksheets/sheet" + std::to_string(names_.size()) + ".xml");
        deflater_->restart();
        pieceStart_ = xml.position();
        std::string x = std::string(kXmlDeclaration) + "<worksheet " + kMainNamespace + " " +
                        kRelationshipsNamespace + "><dimension ref=\"A1:" +
                        columnLetters(std::max<std::size_t>(table.columns.size(), 1) - 1) +
                        std::to_string(kSheetRecords + 1) + "\"/><sheetViews><sheetView " +
                        (names_.size() == 1 ? "tabSelected=\"1\" " : "") +
                        "workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
                        "activePane=\"bottomLeft\" state=\"frozen\"/><selection "
                        "pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView>"
                        "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
        if (!table.columns.empty()) {
            x += "<cols>";
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                const Column &column = table.columns[i];
                double width = std::max<double>(column.desc.width,
                                                utf8Length(column.name.data(), column.name.size()));
                if (column.kind == CellKind::Date) width = std::max(width, 10.0);
                width = std::min(width + 1, kMostWidth);
                char number[32];
                std::snprintf(number, sizeof number, "%.10g", columnWidth(width));
                const std::string n = std::to_string(i + 1);
                x += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + number + "\" style=\"" +
                     std::to_string(styleOf(column.desc.alignment, column.kind == CellKind::Date)) +
                     "\" customWidth=\"1\"/>";
            }
            x += "</cols>";
        }
        x += "<sheetData>";
        xml.write(x);
        writeRowStart(1);
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            text_ = table.columns[i].name;
            if (repairUtf8(text_)) ++replaced_;
            pieces_.writeTo(xml, i * kPartsPerColumn + Head);
            xml.write(rowNumber_, rowDigits_);
            xml.write("\" s=\"" + std::to_string(kHeaderStyle) + "\" t=\"inlineStr\"><is><t");
            writeText(text_);
            xml.write("</t></is></c>", 13);
        }
        xml.write("</row>", 6);
        sheetRecords_ = 0;
        return true;
    }

    // Hands the XML written so far to the deflater.
    bool handOver() {
        xml.flush();
        pieceStart_ = xml.position();
        if (deflater_->add(piece)) return true;
        if (!deflater_->failure().empty()) fail(deflater_->failure());
        failed_ = true;
        return false;
    }

    // Ends the sheet's XML, its deflate stream and its member.
    bool endSheet() {
        xml.write("</sheetData></worksheet>");
        if (!handOver()) return false;
        if (!deflater_->finish()) {
            if (!deflater_->failure().empty()) fail(deflater_->failure());
            return failed_ = true, false;
        }
        zip_->endStreamed(deflater_->crc(), deflater_->packed(), deflater_->size());
        return out_.ok() || (failed_ = true, false);
    }

    OutputBuffer &out_;
    int threads_;
    std::string tableName_;
    std::vector<std::string> names_;  // the sheets begun
    PaddedPieces pieces_;             // every column's parts
    std::unique_ptr<ZipWriter> zip_;
    std::unique_ptr<MemberDeflater> deflater_;  // the sheets', one after another
    long long pieceStart_ = 0;                  // xml.position() of the piece's start
    long long sheetRecords_ = 0;                // the records on this sheet
    bool inRecord_ = false;
    char rowNumber_[kValueChars] = {};  // the row's number, for its cells' references
    std::size_t rowDigits_ = 0;
    // What a text decoded in place must not hold: what XML escapes, an
    // underscore (which may start a run that reads as an escape) and the
    // control characters (line breaks, which keep spaces, among them).
    SpecialBytes plain_{{'<', '>', '&', '_'}, true};
    std::string text_;
    std::string escaped_;
    long long replaced_ = 0;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace

std::unique_ptr<WorkbookSink> makeXlsxSink(OutputBuffer &out, int threads) {
    return std::make_unique<XlsxSink>(out, threads);
}

}  // namespace rfxdump
