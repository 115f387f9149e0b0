// The workbook format; see format_xlsx.h.
#include "format_xlsx.h"

#include <strings.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text_cells.h"

namespace rfxdump {

namespace {

// The most characters a cell holds, and a sheet's name.
constexpr std::size_t kCellChars = 32767;
constexpr std::size_t kSheetNameChars = 31;
// Columns no wider than this; a column is at least its name wide.
constexpr double kMostWidth = 100;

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

// A workbook reads _xHHHH_ in a text as the character HHHH (libxlsxwriter
// writes control characters so): a text that holds such a run itself gets
// its underscore escaped, _x005F_, so that it reads back as it was. The
// escaped text is kept within `mostChars` characters: where it would grow
// past them it ends before the first character that does not fit whole
// with its escape, so that what is left reads back as the text's start and
// no escape is cut in two (which would read as characters of its own).
// Returns true when the text was cut so.
bool escapeEscapes(std::string &text, std::size_t mostChars) {
    std::size_t at = text.find("_x");
    if (at == std::string::npos) return false;
    std::string escaped(text, 0, at);
    std::size_t chars = utf8Length(escaped.data(), escaped.size());
    for (; at < text.size(); ++at) {
        const bool run = text[at] == '_' && at + 6 < text.size() && text[at + 1] == 'x' &&
                         text[at + 6] == '_' &&
                         std::all_of(text.begin() + static_cast<long>(at) + 2,
                                     text.begin() + static_cast<long>(at) + 6, isHex);
        // Only the first byte of a character counts, so a cut falls between characters.
        const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
        const std::size_t adds = (run ? 6 : 0) + (starts ? 1 : 0);
        if (chars + adds > mostChars) {
            text.swap(escaped);
            return true;
        }
        chars += adds;
        if (run) escaped += "_x005F";
        escaped += text[at];
    }
    text.swap(escaped);
    return false;
}

// The largest number of 16 significant digits, as libxlsxwriter writes
// them, that does not read back as an infinity.
constexpr double kLargestWritten = 1.797693134862315e308;

// `number` as libxlsxwriter can write it: to 16 significant digits, with
// the largest doubles (which would round up past the largest and read back
// as infinities) kept at the largest of 16 digits.
double writable(double number) {
    return std::fabs(number) > kLargestWritten ? std::copysign(kLargestWritten, number) : number;
}

// A name as a sheet may have it: none of : \ / ? * [ ], not empty, not
// starting or ending with an apostrophe, not "History" (which the program
// keeps for itself), within 31 characters with the suffix " (N)" of sheet
// N > 1.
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

class XlsxSink : public WorkbookSink {
  public:
    explicit XlsxSink(const std::string &path) : path_(path) {}
    XlsxSink(const XlsxSink &) = delete;
    XlsxSink &operator=(const XlsxSink &) = delete;
    // A workbook that did not end is closed all the same: libxlsxwriter has
    // no other way to free it (its file is then removed by the caller).
    ~XlsxSink() override {
        if (workbook_ != nullptr) workbook_close(workbook_);
    }

    bool begin(const Table &table) override {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.use_zip64 = LXW_TRUE;  // a sheet of long memos may pass 4 GB
        // Its temporary files go where rfxdump's own do.
        const char *tmpdir = std::getenv("TMPDIR");
        if (tmpdir != nullptr && *tmpdir != '\0') tmpdir_ = tmpdir;
        options.tmpdir = tmpdir_.empty() ? nullptr : tmpdir_.data();
        workbook_ = workbook_new_opt(path_.c_str(), &options);
        if (workbook_ == nullptr) return fail("cannot start the workbook");
        tableName_ = table.name;
        header_ = workbook_add_format(workbook_);
        format_set_bold(header_);
        formats_.clear();
        for (const Column &column : table.columns) {
            lxw_format *format = workbook_add_format(workbook_);
            format_set_align(format, column.desc.alignment == 1   ? LXW_ALIGN_CENTER
                                     : column.desc.alignment == 2 ? LXW_ALIGN_RIGHT
                                                                  : LXW_ALIGN_LEFT);
            if (column.kind == CellKind::Date) format_set_num_format(format, "yyyy-mm-dd");
            formats_.push_back(format);
        }
        sheets_ = 0;
        return startSheet(table);
    }

    bool row(const Table &table, const Row &row) override {
        if (row_ > kSheetRecords && !startSheet(table)) return false;
        for (std::size_t i = 0; i < row.cells.size(); ++i)
            if (!writeCell(table, static_cast<lxw_col_t>(i), row, row.cells[i])) return false;
        ++row_;
        return true;
    }

    bool end(const Table &) override {
        lxw_workbook *workbook = workbook_;
        workbook_ = nullptr;
        errno = 0;
        const lxw_error error = workbook_close(workbook);
        if (error == LXW_NO_ERROR) return true;
        return fail(std::string("cannot write the workbook: ") + lxw_strerror(error) +
                    (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    }

    std::string failure() const override { return failure_; }
    long long replacedValues() const override { return replaced_; }
    int sheets() const override { return sheets_; }
    std::string sheetName(int n) const override { return sheetNameOf(tableName_, n); }

  private:
    bool fail(const std::string &why) {
        failure_ = why;
        return false;
    }

    bool failed(lxw_error error) {
        return error != LXW_NO_ERROR && !fail(std::string("workbook: ") + lxw_strerror(error));
    }

    // A new sheet with the widths, the header row (bold, frozen) and the
    // records that follow it from its second row.
    bool startSheet(const Table &table) {
        ++sheets_;
        sheet_ = workbook_add_worksheet(workbook_, sheetNameOf(tableName_, sheets_).c_str());
        if (sheet_ == nullptr) return fail("cannot add a sheet to the workbook");
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const Column &column = table.columns[i];
            const lxw_col_t col = static_cast<lxw_col_t>(i);
            double width = std::max<double>(column.desc.width,
                                            utf8Length(column.name.data(), column.name.size()));
            if (column.kind == CellKind::Date) width = std::max(width, 10.0);
            width = std::min(width + 1, kMostWidth);
            if (failed(worksheet_set_column(sheet_, col, col, width, formats_[i]))) return false;
        }
        worksheet_freeze_panes(sheet_, 1, 0);
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            text_ = table.columns[i].name;
            if (repairUtf8(text_)) ++replaced_;
            escapeEscapes(text_, kCellChars);
            if (failed(worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(i), text_.c_str(),
                                              header_)))
                return false;
        }
        row_ = 1;
        return true;
    }

    bool writeCell(const Table &table, lxw_col_t col, const Row &row, const Cell &cell) {
        lxw_format *format = formats_[col];
        switch (cell.kind) {
            case CellKind::Empty:
                return true;  // a blank cell
            case CellKind::Number:
                // A workbook has no infinity or NaN: left blank.
                if (!std::isfinite(cell.number)) return ++replaced_, true;
                return !failed(
                    worksheet_write_number(sheet_, row_, col, writable(cell.number), format));
            case CellKind::Integer:
                return !failed(worksheet_write_number(sheet_, row_, col,
                                                      static_cast<double>(cell.integer), format));
            case CellKind::Date:
                return writeDate(table, col, cell, format);
            case CellKind::Text:
                break;
        }
        cellText(table, row, cell, text_);
        if (text_.empty())
            return !failed(worksheet_write_formula_str(sheet_, row_, col, "=\"\"", format, ""));
        bool replaced = table.decoder->raw() && repairUtf8(text_);
        if (replaceNul(text_)) replaced = true;
        if (utf8Length(text_.data(), text_.size()) > kCellChars) {
            text_.resize(prefixOfChars(text_, kCellChars));
            replaced = true;
        }
        // A text within the limit may pass it once its escapes are escaped:
        // it is cut then too, and counted.
        if (escapeEscapes(text_, kCellChars)) replaced = true;
        if (replaced) ++replaced_;
        return !failed(worksheet_write_string(sheet_, row_, col, text_.c_str(), format));
    }

    // A date from 1900 on as a date; an earlier one (or one past 9999),
    // which a workbook cannot show, as its ISO 8601 text.
    bool writeDate(const Table &table, lxw_col_t col, const Cell &cell, lxw_format *format) {
        char buf[kValueChars];
        const std::size_t length = scalarText(table, cell, buf);
        buf[length] = '\0';
        lxw_datetime date{};
        const bool iso = length == 10 && buf[4] == '-' && buf[7] == '-';
        if (iso) {
            date.year = std::atoi(buf);
            date.month = std::atoi(buf + 5);
            date.day = std::atoi(buf + 8);
        }
        if (!iso || date.year < 1900)
            return !failed(worksheet_write_string(sheet_, row_, col, buf, format));
        return !failed(worksheet_write_datetime(sheet_, row_, col, &date, format));
    }

    std::string path_;
    std::string tmpdir_;
    std::string tableName_;
    lxw_workbook *workbook_ = nullptr;
    lxw_worksheet *sheet_ = nullptr;
    lxw_format *header_ = nullptr;
    std::vector<lxw_format *> formats_;  // each column's: alignment, date format
    lxw_row_t row_ = 0;                  // the next row of the sheet
    int sheets_ = 0;
    long long replaced_ = 0;
    std::string text_;
    std::string failure_;
};

}  // namespace

std::unique_ptr<WorkbookSink> makeXlsxSink(const std::string &path) {
    return std::make_unique<XlsxSink>(path);
}

}  // namespace rfxdump
