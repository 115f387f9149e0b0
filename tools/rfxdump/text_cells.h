// The text form of one cell, as every output writes it: the routines the
// text formats and the SQLite writer share, inline so that each format's
// loop over its cells keeps them.
#pragma once

#include <cstddef>
#include <string>

#include "host_core.h"

namespace rfxdump {

// Writes the text form of a number, integer or date cell into buf (at least
// kValueChars bytes); returns its length (0 for other kinds).
inline std::size_t scalarText(const Table &table, const Cell &cell, char *buf) {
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

// Writes the text form of a cell that is not empty into `text` (replacing
// what it held): a number as the shortest decimal that reads back the same,
// an integer in decimal, a date as YYYY-MM-DD, a text converted to UTF-8.
// `bytes` are the text's bytes when it is a text.
inline void cellText(const Table &table, const Cell &cell, const char *bytes, std::string &text) {
    text.clear();
    if (cell.kind == CellKind::Text) {
        table.decoder->decode(bytes, cell.textLength, text);
        return;
    }
    char buf[kValueChars];
    text.assign(buf, scalarText(table, cell, buf));
}

// The same for a cell of a gathered row.
inline void cellText(const Table &table, const Row &row, const Cell &cell, std::string &text) {
    cellText(table, cell, row.textOf(cell), text);
}

// Replaces every NUL in `text` by U+FFFD. Returns true when it held one.
// One pass, so that a text of many NULs costs no more than its length.
inline bool replaceNul(std::string &text) {
    std::size_t at = text.find('\0');
    if (at == std::string::npos) return false;
    std::string replaced(text, 0, at);
    for (; at < text.size(); ++at) {
        if (text[at] == '\0')
            replaced += "\xEF\xBF\xBD";
        else
            replaced += text[at];
    }
    text.swap(replaced);
    return true;
}

}  // namespace rfxdump
