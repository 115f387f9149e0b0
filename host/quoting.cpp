// File names quoted for messages; see quoting.h.
#include "quoting.h"

#include <cstddef>
#include <cstdint>

namespace rfxhost {

namespace {

// The length of the UTF-8 sequence at `s[i]` if it is a valid one that
// shows as a character (no C0 or C1 control, no DEL), else 0.
std::size_t printableLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    // Bytes 0x80 to 0xC1 cannot start a sequence: they are continuation bytes or would only encode
    // ASCII in two bytes.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > s.size()) return 0;
    // Keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and the loop makes it (3 << 6) |
    // 0x29 = 0xE9.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length, the smallest code that needs that many bytes; E0 80 80 decodes to 0,
    // below 0x800, and is refused as overlong.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool valid =
        code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return valid && !(code >= 0x80 && code <= 0x9F) ? length : 0;
}

// A byte as C writes it inside $'...': \n, \t and their kind, else octal.
void appendEscape(std::string &out, unsigned char c) {
    static const char kNamed[] = "abtnvfr";  // 7 to 13
    out += '\\';
    if (c >= 7 && c <= 13) {
        out += kNamed[c - 7];
        return;
    }
    // Three digits hold any byte: 0x1B becomes \033, 0xFF \377.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

// False at the first byte that needs an escape; the flags then cover only the part before it, so
// they count only when this returns true.
bool plain(std::string_view name, bool &singleQuote, bool &shellSpecial) {
    singleQuote = shellSpecial = false;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = printableLength(name, i);
        if (length == 0) return false;
        singleQuote = singleQuote || name[i] == '\'';
        shellSpecial = shellSpecial || name[i] == '"' || name[i] == '$' || name[i] == '`' ||
                       name[i] == '\\' || name[i] == '!';
        i += length;
    }
    return true;
}

}  // namespace

std::string quoted(std::string_view name) {
    bool singleQuote, shellSpecial;
    if (plain(name, singleQuote, shellSpecial)) {
        if (!singleQuote) return "'" + std::string(name) + "'";
        if (!shellSpecial) return "\"" + std::string(name) + "\"";
    }
    enum class Run { None, Quoted, Escaped } run = Run::None;
    std::string out;
    // Closes the open run and opens the next; staying in the same run adds nothing, so
    // neighbouring bytes share one pair of quotes.
    const auto enter = [&](Run next) {
        if (run == next) return;
        if (run != Run::None) out += '\'';
        if (next == Run::Quoted) out += '\'';
        if (next == Run::Escaped) out += "$'";
        run = next;
    };
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = printableLength(name, i);
        if (length == 0) {
            enter(Run::Escaped);
            // Steps one byte only, so what follows a broken sequence is judged afresh: C3 41 gives
            // \303, then a quoted A.
            appendEscape(out, static_cast<unsigned char>(name[i++]));
        } else if (name[i] == '\'') {
            // Single quotes allow no escape inside, so the run is closed first: a'$b becomes
            // 'a'\''$b'.
            enter(Run::None);
            out += "\\'";
            ++i;
        } else {
            enter(Run::Quoted);
            out.append(name.substr(i, length));
            i += length;
        }
    }
    if (run != Run::None) out += '\'';
    return out.empty() ? "''" : out;
}

}  // namespace rfxhost
