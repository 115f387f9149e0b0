// Text forms of cell values; see values.h.
#include "values.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace rfxhost {

namespace {

// "00" to "99", so that digits are written two at a time.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char *putTwoDigits(char *out, std::uint32_t value) {
    std::memcpy(out, kTwoDigits + 2 * value, 2);
    return out + 2;
}

// Writes the last `count` decimal digits of value, zero-padded, at out;
// returns the end of what it wrote.
char *putDigits(char *out, std::uint64_t value, int count) {
    char *const end = out + count;
    char *p = end;
    for (; count >= 2; count -= 2) {
        p -= 2;
        putTwoDigits(p, static_cast<std::uint32_t>(value % 100));
        value /= 100;
    }
    if (count == 1) *--p = static_cast<char>('0' + value % 10);
    return end;
}

// The short decimals of everyday amounts (7, 0.5, 123.45, -19.99) are found
// and written here, at a fraction of the cost of the general search for the
// shortest digits; anything else goes to std::to_chars, whose output this
// matches byte for byte. Two distinct decimals of at most 15 significant
// digits never read back as the same normal double. So when a decimal below
// 10^15 reads back as the value, no other decimal of at most 15 digits does:
// the one with the fewest decimals is the shortest decimal of the value, the
// one std::to_chars writes. (The limit is below 2^52 too, as kRoundingBias
// needs.)
constexpr double kShortLimit = 1e15;
// Below this the scientific form is always the shorter one.
constexpr double kShortFloor = 1e-4;
constexpr int kMaxShortDecimals = 8;
constexpr double kPowersOfTen[kMaxShortDecimals + 1] = {1e0, 1e1, 1e2, 1e3, 1e4,
                                                        1e5, 1e6, 1e7, 1e8};
// 10^0 to 10^19, the largest power of ten an unsigned 64-bit integer holds.
constexpr std::uint64_t kIntegerPowersOfTen[] = {1u,
                                                 10u,
                                                 100u,
                                                 1000u,
                                                 10000u,
                                                 100000u,
                                                 1000000u,
                                                 10000000u,
                                                 100000000u,
                                                 1000000000u,
                                                 10000000000u,
                                                 100000000000u,
                                                 1000000000000u,
                                                 10000000000000u,
                                                 100000000000000u,
                                                 1000000000000000u,
                                                 10000000000000000u,
                                                 100000000000000000u,
                                                 1000000000000000000u,
                                                 10000000000000000000u};
// Adding and taking away 2^52 rounds a double from 0 to 2^52 to an integer.
constexpr double kRoundingBias = 4503599627370496.0;
// The search below holds only where every step is rounded to a double
// (FLT_EVAL_METHOD 0). The x87 unit of a 32-bit x86 build without SSE keeps
// more bits and would find decimals that are too short, so there every
// value goes to std::to_chars.
constexpr bool kStepsRoundToDouble = FLT_EVAL_METHOD == 0;

// A positive value as integerPart.fraction, the fraction written with
// `decimals` digits (0 to kMaxShortDecimals), the last of them not 0, and
// zero-padded on the left.
struct ShortDecimal {
    std::uint64_t integerPart;
    std::uint64_t fraction;
    int decimals;
};

// The most decimals a decimal as large as magnitude (below kShortLimit) can
// have with all its digits below kShortLimit: kMaxShortDecimals below 10^7,
// one fewer for each power of ten above.
int roomForDecimals(double magnitude) {
    int decimals = kMaxShortDecimals;
    for (double bound = 1e7; magnitude >= bound; bound *= 10) --decimals;
    return decimals;
}

// Sets digits to magnitude * 10^decimals rounded to an integer and returns
// whether the decimal digits * 10^-decimals reads back as magnitude. The
// reading back is one division, which rounds as parsing the decimal does:
// both operands are exact doubles.
bool readsBack(double magnitude, int decimals, std::uint64_t &digits) {
    const double scaled = magnitude * kPowersOfTen[decimals];
    if (scaled >= kShortLimit) return false;
    const double rounded = (scaled + kRoundingBias) - kRoundingBias;
    digits = static_cast<std::uint64_t>(rounded);
    return rounded / kPowersOfTen[decimals] == magnitude;
}

// Takes `zeros` trailing zeros off digits when it has them and `decimals`
// is at least as many, a few at a time rather than one by one.
template <int zeros>
void stripZeros(std::uint64_t &digits, int &decimals) {
    constexpr std::uint64_t scale = kIntegerPowersOfTen[zeros];
    if (decimals >= zeros && digits % scale == 0) {
        digits /= scale;
        decimals -= zeros;
    }
}

// Looks for the decimal of fewest decimals (at most kMaxShortDecimals) and
// below kShortLimit that reads back as magnitude (positive, at least
// kShortFloor, below kShortLimit); true and found set when there is one.
bool findShortDecimal(double magnitude, ShortDecimal &found) {
    // One try with the most decimals turns away at once the many values
    // that are no short decimal (1/3, 0.1 + 0.2): any decimal with fewer
    // that reads back reads back with trailing zeros as well.
    //
    // And the digits with the most decimals hold the one with fewest, with
    // zeros after it: a decimal of k decimals that reads back lies within
    // half a unit in the last place of magnitude, and so, times 10^room,
    // within about 0.11 of magnitude * 10^room (below 10^15, where that
    // unit is below 0.22), which the product itself misses by at most 0.11
    // more; rounding that to the nearest integer gives the decimal's digits
    // followed by room - k zeros. Taking the zeros off finds it.
    const int room = roomForDecimals(magnitude);
    std::uint64_t digits = 0;
    if (!readsBack(magnitude, room, digits)) return false;
    int decimals = room;
    stripZeros<8>(digits, decimals);
    stripZeros<4>(digits, decimals);
    stripZeros<2>(digits, decimals);
    stripZeros<1>(digits, decimals);
    // The decimal lies within half a unit in the last place of the double,
    // and no whole number lies between the two, so the integer parts agree;
    // the check only guards that reasoning.
    const auto integerPart = static_cast<std::uint64_t>(magnitude);
    const std::uint64_t scale = kIntegerPowersOfTen[decimals];
    const std::uint64_t fraction = digits - integerPart * scale;
    if (fraction >= scale) return false;  // as when the subtraction wraps
    found = {integerPart, fraction, decimals};
    return true;
}

// The number of decimal digits of value (1 for 0): from its bit length,
// 1233 / 4096 being just under log10(2), a first count that is right or one
// too few.
int digitCount(std::uint64_t value) {
    const std::uint64_t nonZero = value | 1;  // the same count
    const int guess = (std::bit_width(nonZero) * 1233) >> 12;
    return guess + (nonZero >= kIntegerPowersOfTen[guess] ? 1 : 0);
}

int trailingZeros(std::uint64_t value) {
    int count = 0;
    for (; value % 10 == 0; value /= 10) ++count;
    return count;
}

// The length of the scientific form (d.ddde+XX) of a decimal of
// significantDigits digits whose exponent has two digits, as every value
// below kShortLimit and at least kShortFloor has.
int scientificLength(int significantDigits) {
    return significantDigits + (significantDigits > 1 ? 1 : 0) + 4;
}

// Writes the fixed form of the decimal (without sign) into out and returns
// its length, or returns 0 when the scientific form is shorter and std::to_chars
// would write that instead.
std::size_t putFixed(const ShortDecimal &decimal, char *out) {
    if (decimal.integerPart == 0) {
        // 0.00ddd, the zeros after the point being the fraction's padding
        const int length = 2 + decimal.decimals;
        if (scientificLength(digitCount(decimal.fraction)) < length) return 0;
        out[0] = '0';
        out[1] = '.';
        putDigits(out + 2, decimal.fraction, decimal.decimals);
        return static_cast<std::size_t>(length);
    }
    const int integerDigits = digitCount(decimal.integerPart);
    if (decimal.decimals == 0) {
        // Only from six digits on can an exponent be shorter: 100000 is 1e+05.
        if (integerDigits > 5 &&
            scientificLength(integerDigits - trailingZeros(decimal.integerPart)) < integerDigits)
            return 0;
        return static_cast<std::size_t>(putDigits(out, decimal.integerPart, integerDigits) - out);
    }
    // ddd.dd: one character more than its digits, where the scientific
    // form takes at least five more.
    char *p = putDigits(out, decimal.integerPart, integerDigits);
    *p++ = '.';
    return static_cast<std::size_t>(putDigits(p, decimal.fraction, decimal.decimals) - out);
}

// Writes value the way std::to_chars does when it is a short decimal of
// fixed form; returns its length, or 0 when value is left to std::to_chars.
std::size_t putShortNumber(double value, char *out) {
    const double magnitude = std::fabs(value);
    ShortDecimal decimal{};
    if (!kStepsRoundToDouble) return 0;
    if (!(magnitude >= kShortFloor && magnitude < kShortLimit)) return 0;
    if (!findShortDecimal(magnitude, decimal)) return 0;
    const std::size_t sign = value < 0 ? 1 : 0;
    const std::size_t length = putFixed(decimal, out + sign);
    if (length == 0) return 0;
    if (sign) out[0] = '-';
    return sign + length;
}

}  // namespace

std::size_t formatNumber(double value, char *out) {
    // A NaN's sign means nothing, and "-nan" reads back in few places.
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (value == 0 && !std::signbit(value)) {
        out[0] = '0';
        return 1;
    }
    if (const std::size_t length = putShortNumber(value, out)) return length;
#if defined(__cpp_lib_to_chars)
    auto result = std::to_chars(out, out + kValueChars, value);
    return static_cast<std::size_t>(result.ptr - out);
#else
    return formatShortestWithPrintf(value, out);
#endif
}

std::size_t formatShortestWithPrintf(double value, char *out) {
    if (std::isinf(value)) {
        const char *text = value < 0 ? "-inf" : "inf";
        std::memcpy(out, text, std::strlen(text));
        return std::strlen(text);
    }
    // The fewest significant digits that read back as the same double:
    // printf rounds correctly, so the first precision that reads back gives
    // the nearest of the shortest decimals.
    char scientific[kValueChars];
    for (int precision = 0; precision < 17; ++precision) {
        std::snprintf(scientific, sizeof scientific, "%.*e", precision, value);
        if (std::strtod(scientific, nullptr) == value) break;
    }
    // d[.ddd]e[+-]XX: the digits without the point, and the exponent.
    const char *p = scientific;
    std::string_view sign;
    if (*p == '-') {
        sign = "-";
        ++p;
    }
    char digits[kValueChars];
    std::size_t count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    while (count > 1 && digits[count - 1] == '0') --count;
    const int exponent = std::atoi(p + 1);
    // The two forms std::to_chars chooses between: the shorter, fixed on a tie.
    char fixed[2 * kValueChars + 320];
    std::size_t fixedLength = 0;
    if (exponent >= static_cast<int>(count) - 1) {
        // A whole number in fixed form shows all its digits, exact, as
        // std::to_chars writes it: 1e23 is 99999999999999991611392.
        fixedLength =
            static_cast<std::size_t>(std::snprintf(fixed, sizeof fixed, "%.0f", std::fabs(value)));
    } else if (exponent >= 0) {
        for (int i = 0; i < static_cast<int>(count); ++i) {
            if (i == exponent + 1) fixed[fixedLength++] = '.';
            fixed[fixedLength++] = digits[i];
        }
    } else {
        fixed[fixedLength++] = '0';
        fixed[fixedLength++] = '.';
        for (int i = -1; i > exponent; --i) fixed[fixedLength++] = '0';
        for (std::size_t i = 0; i < count; ++i) fixed[fixedLength++] = digits[i];
    }
    char exact[kValueChars];
    std::size_t exactLength = 0;
    exact[exactLength++] = digits[0];
    if (count > 1) {
        exact[exactLength++] = '.';
        for (std::size_t i = 1; i < count; ++i) exact[exactLength++] = digits[i];
    }
    exactLength += static_cast<std::size_t>(
        std::snprintf(exact + exactLength, sizeof exact - exactLength, "e%c%02d",
                      exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent));
    const bool useFixed = fixedLength <= exactLength;
    const char *chosen = useFixed ? fixed : exact;
    const std::size_t length = useFixed ? fixedLength : exactLength;
    // An empty sign's data() may be null, which memcpy must never be given.
    if (!sign.empty()) std::memcpy(out, sign.data(), sign.size());
    std::memcpy(out + sign.size(), chosen, length);
    return sign.size() + length;
}

std::size_t formatInteger(std::int64_t value, char *out) {
    // Negated as unsigned, so that the most negative value has a magnitude.
    const auto bits = static_cast<std::uint64_t>(value);
    const std::uint64_t magnitude = value < 0 ? 0 - bits : bits;
    char *p = out;
    if (value < 0) *p++ = '-';
    p = putDigits(p, magnitude, digitCount(magnitude));
    return static_cast<std::size_t>(p - out);
}

namespace {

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
        p = putDigits(p, static_cast<std::uint64_t>(date.year), 4);
    }
    *p++ = '-';
    p = putTwoDigits(p, date.month);
    *p++ = '-';
    p = putTwoDigits(p, date.day);
    return static_cast<std::size_t>(p - out);
}

}  // namespace rfxhost
