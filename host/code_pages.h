// Built-in tables of the single-byte code pages a viewer offers (CP437,
// CP850, CP852, CP865, CP866, CP1252, ISO-8859-1), for a build whose C
// library has no iconv that converts them as glibc's does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rfxhost {

// A code page's upper half: the code point of each byte from 0x80 to 0xFF
// (U+FFFD for a byte the code page leaves undefined). Byte 0 is U+FFFD and
// bytes 1 to 0x7F stand for themselves in every page.
struct CodePage {
    const char *name;  // as iconv names it: "CP437", "ISO-8859-1"
    const std::uint16_t *upperHalf;
};

// The built-in page of that name (ASCII case ignored), or null.
const CodePage *builtinCodePage(std::string_view name);

// True when `a` and `b` are one name, ASCII case ignored (as iconv and
// rfxdump compare the names of encodings and formats).
bool sameIgnoringAsciiCase(std::string_view a, std::string_view b);

// Every built-in page, and how many there are.
const CodePage *builtinCodePages(std::size_t &count);

}  // namespace rfxhost
