// Text forms of cell values; see values.h.
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace rfxhost {

std::size_t formatNumber(double value, char *out) {
    // A NaN's sign means nothing, and "-nan" reads back in few places.
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    auto result = std::to_chars(out, out + kValueChars, value);
    return static_cast<std::size_t>(result.ptr - out);
}

std::size_t formatInteger(std::int64_t value, char *out) {
    auto result = std::to_chars(out, out + kValueChars, value);
    return static_cast<std::size_t>(result.ptr - out);
}

namespace {

// "00" to "99", so a date's fields take one copy per two digits.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char *putTwoDigits(char *out, std::uint32_t value) {
    std::memcpy(out, kTwoDigits + 2 * value, 2);
    return out + 2;
}

// Writes value as exactly `digits` decimal digits, zero-padded.
char *putPadded(char *out, std::int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

struct CivilDate {
    std::int64_t year;
    std::uint32_t month;
    std::uint32_t day;
};

// The Julian day numbers of 0000-03-01 and 9999-12-31: the days whose dates
// civilFromDays gives, four-digit years all.
constexpr std::int64_t kFirstFastDay = 1721120;
constexpr std::int64_t kLastFastDay = 5373484;
constexpr std::int64_t kJulianDayOfUnixEpoch = 2440588;  // 1970-01-01

// Neri and Schneider's conversion of a day count to the Gregorian calendar
// ("Euclidean affine functions and their application to calendar
// algorithms", 2022): a few multiplications and shifts in 32-bit unsigned
// arithmetic, without a branch. The day count is shifted by 82 eras of 400
// years so that every value is unsigned; days counts from 1970-01-01, and
// any day from kFirstFastDay to kLastFastDay is in range.
CivilDate civilFromDays(std::int32_t days) {
    constexpr std::uint32_t kEras = 82;
    constexpr std::uint32_t kShift = 719468 + 146097 * kEras;
    const std::uint32_t n = static_cast<std::uint32_t>(days) + kShift;
    const std::uint32_t n1 = 4 * n + 3;
    const std::uint32_t century = n1 / 146097;
    const std::uint32_t dayOfCentury = n1 % 146097 / 4;
    const std::uint32_t n2 = 4 * dayOfCentury + 3;
    const std::uint64_t p2 = std::uint64_t{2939745} * n2;
    const auto yearOfCentury = static_cast<std::uint32_t>(p2 >> 32);
    const std::uint32_t dayOfYear = static_cast<std::uint32_t>(p2) / 2939745 / 4;
    const std::uint32_t n3 = 2141 * dayOfYear + 197913;
    const std::uint32_t month = n3 >> 16;
    const std::uint32_t day = (n3 & 0xFFFF) / 2141;
    const std::uint32_t afterFebruary = dayOfYear >= 306;  // the year starts in March
    return {static_cast<std::int64_t>(100 * century + yearOfCentury + afterFebruary) - 400 * kEras,
            afterFebruary ? month - 12 : month, day + 1};
}

// Richards' conversion from a Julian day number to the Gregorian calendar:
// slower, but right for every day count a date cell can hold, including the
// years before 0 and after 9999.
CivilDate richardsFromJulianDay(std::int64_t julianDay) {
    const std::int64_t f = julianDay + 1401 + (((4 * julianDay + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t h = 5 * ((e % 1461) / 4) + 2;
    const auto day = static_cast<std::uint32_t>((h % 153) / 5 + 1);
    const auto month = static_cast<std::uint32_t>(((h / 153 + 2) % 12) + 1);
    const std::int64_t year = e / 1461 - 4716 + (14 - month) / 12;
    return {year, month, day};
}

}  // namespace

std::size_t formatJulianDate(std::int64_t julianDay, char *out) {
    const bool fast = julianDay >= kFirstFastDay && julianDay <= kLastFastDay;
    const CivilDate date =
        fast ? civilFromDays(static_cast<std::int32_t>(julianDay - kJulianDayOfUnixEpoch))
             : richardsFromJulianDay(julianDay);
    char *p = out;
    if (date.year < 0 || date.year > 9999) {
        p = std::to_chars(p, out + kValueChars - 6, date.year).ptr;
    } else if (fast) {
        p = putTwoDigits(p, static_cast<std::uint32_t>(date.year / 100));
        p = putTwoDigits(p, static_cast<std::uint32_t>(date.year % 100));
    } else {
        p = putPadded(p, date.year, 4);
    }
    *p++ = '-';
    p = putTwoDigits(p, date.month);
    *p++ = '-';
    p = putTwoDigits(p, date.day);
    return static_cast<std::size_t>(p - out);
}

}  // namespace rfxhost
