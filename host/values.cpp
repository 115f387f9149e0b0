// Text forms of cell values; see values.h.
#include "values.h"

#include <charconv>

namespace rfxhost {

std::size_t formatNumber(double value, char *out) {
    auto result = std::to_chars(out, out + kValueChars, value);
    return static_cast<std::size_t>(result.ptr - out);
}

std::size_t formatInteger(std::int64_t value, char *out) {
    auto result = std::to_chars(out, out + kValueChars, value);
    return static_cast<std::size_t>(result.ptr - out);
}

namespace {

// Writes value as exactly `digits` decimal digits, zero-padded.
char *putPadded(char *out, std::int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

}  // namespace

std::size_t formatJulianDate(std::int64_t julianDay, char *out) {
    // Richards' conversion from a Julian day number to the Gregorian
    // calendar; valid for every day count a date cell can hold.
    const std::int64_t f = julianDay + 1401 + (((4 * julianDay + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t h = 5 * ((e % 1461) / 4) + 2;
    const std::int64_t day = (h % 153) / 5 + 1;
    const std::int64_t month = ((h / 153 + 2) % 12) + 1;
    const std::int64_t year = e / 1461 - 4716 + (14 - month) / 12;

    char *p = out;
    if (year < 0 || year > 9999) {
        auto result = std::to_chars(p, out + kValueChars - 6, year);
        p = result.ptr;
    } else {
        p = putPadded(p, year, 4);
    }
    *p++ = '-';
    p = putPadded(p, month, 2);
    *p++ = '-';
    p = putPadded(p, day, 2);
    return static_cast<std::size_t>(p - out);
}

}  // namespace rfxhost
