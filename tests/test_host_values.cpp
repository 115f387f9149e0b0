// The host core's text forms of values. Numbers: the short path for
// everyday decimals against std::to_chars, byte for byte, on tricky values
// and a large deterministic sweep. Integers: against std::to_chars at every
// length. Dates: the closed formula against the
// conversion it replaced, for every day a date cell of the usual bases can
// name, and a few days whose dates are known.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "values.h"

namespace {

// Values of each kind the sweep tries; the sanitizer build, unoptimised
// too, tries a tenth as many.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepCount = 50000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kSweepCount = 50000;
#else
constexpr int kSweepCount = 500000;
#endif
#else
constexpr int kSweepCount = 500000;
#endif

std::string formattedNumber(double value) {
    char buf[rfxhost::kValueChars];
    return std::string(buf, rfxhost::formatNumber(value, buf));
}

// What formatNumber must write: the shortest form std::to_chars gives, with
// "nan" for every NaN whatever its sign. Returns its length.
std::size_t referenceNumber(double value, char *out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    return static_cast<std::size_t>(std::to_chars(out, out + rfxhost::kValueChars, value).ptr -
                                    out);
}

double bitsToDouble(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// splitmix64: the same sequence on every machine, so a failing value of the
// sweep can be found again.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    char digit() { return static_cast<char>('0' + below(10)); }
};

// Compares formatNumber with the reference and records the first few
// values that differ, so that a fault in the sweep does not flood the log.
// Checks formatNumber, or the form made with printf alone that a C++
// library without std::to_chars of a double uses (the WebAssembly build's).
class NumberChecker {
  public:
    using Formatter = std::size_t (*)(double, char *);
    explicit NumberChecker(Formatter format = rfxhost::formatNumber) : format_(format) {}

    void check(double value) {
        if (format_ != rfxhost::formatNumber && std::isnan(value)) return;
        char got[rfxhost::kValueChars];
        const std::size_t n = format_(value, got);
        char expected[rfxhost::kValueChars];
        const std::size_t m = referenceNumber(value, expected);
        if ((n == m && std::memcmp(got, expected, n) == 0) || ++failures_ > 10) return;
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        ADD_FAILURE() << "bits 0x" << std::hex << bits << ": \"" << std::string(got, n)
                      << "\", expected \"" << std::string(expected, m) << "\"";
    }
    // The value, its negative and the doubles next to both.
    void checkAround(double value) {
        for (double v : {value, -value}) {
            check(v);
            check(std::nextafter(v, std::numeric_limits<double>::infinity()));
            check(std::nextafter(v, -std::numeric_limits<double>::infinity()));
        }
    }

  private:
    Formatter format_;
    int failures_ = 0;
};

// A decimal of up to 17 integer digits (some ending in zeros, as round
// amounts do) and up to 6 decimals (some with leading zeros, down to
// 0.000001).
std::string randomDecimal(Random &random) {
    std::string text;
    const int integerDigits = random.below(18);
    if (integerDigits == 0) {
        text += '0';
    } else {
        text += static_cast<char>('1' + random.below(9));
        for (int i = 1; i < integerDigits; ++i) text += random.digit();
        if (random.below(4) == 0) {
            const int zeros = random.below(integerDigits);
            text.replace(text.size() - static_cast<std::size_t>(zeros),
                         static_cast<std::size_t>(zeros), static_cast<std::size_t>(zeros), '0');
        }
    }
    const int decimals = random.below(7);
    if (decimals > 0) {
        text += '.';
        const int leadingZeros = integerDigits == 0 ? random.below(decimals) : 0;
        text.append(static_cast<std::size_t>(leadingZeros), '0');
        for (int i = leadingZeros; i < decimals; ++i) text += random.digit();
    }
    return text;
}

// The double nearest the decimal text, as a parser reads it.
double parsed(const std::string &text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

TEST(HostNumbers, KnownValues) {
    const struct {
        double value;
        const char *text;
    } kCases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {7, "7"},
        {-19.99, "-19.99"},
        {123.45, "123.45"},
        {0.5, "0.5"},
        {0.07, "0.07"},
        {9.995, "9.995"},
        {0.1 + 0.2, "0.30000000000000004"},
        {100, "100"},
        {100000, "1e+05"},     // the exponent is one character shorter
        {1200000, "1200000"},  // as long as 1.2e+06: fixed wins the tie
        {0.001, "0.001"},      // as long as 1e-03
        {0.0001, "1e-04"},
        {0.00012, "0.00012"},  // as long as 1.2e-04
        {1e15, "1e+15"},
        {999999999999999, "999999999999999"},
        {123456789012345.6, "123456789012345.6"},
        {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 is not a double
        {5e-324, "5e-324"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto &c : kCases) EXPECT_EQ(formattedNumber(c.value), c.text) << c.text;
}

TEST(HostNumbers, TrickyValuesMatchToChars) {
    // Each with its negative and the doubles next to both: where the number
    // of decimals, the choice of fixed or scientific form, or the limits of
    // the short path change.
    const double kValues[] = {0.1,
                              0.2,
                              0.3,
                              0.7,
                              1,
                              2,
                              9,
                              10,
                              0.5,
                              0.25,
                              0.125,
                              0.07,
                              0.01,
                              0.001,
                              0.0001,
                              0.00012,
                              0.000123,
                              0.0009999,
                              1e-5,
                              1.5e-5,
                              1e-6,
                              9.995,
                              1.005,
                              2.675,
                              1.115,
                              0.015,
                              0.045,
                              1234.565,
                              19.99,
                              123.45,
                              12345678.9,
                              0.12345678,
                              0.123456789,
                              1.00000001,
                              99999.5,
                              100000,
                              120000,
                              123000,
                              1000000,
                              1200000,
                              1230000,
                              10000000,
                              1e14,
                              123456789012345,
                              999999999999999,
                              1e15,
                              1e15 + 1,
                              999999999999999.9,
                              1e16,
                              123456789012345.6,
                              12345678901234.56,
                              9007199254740992.0,
                              9007199254740991.0,
                              4503599627370496.0,
                              4503599627370495.5,
                              1e17,
                              1e21,
                              1e22,
                              1e23,
                              5e-324,
                              2.2250738585072014e-308,
                              DBL_MIN,
                              DBL_MAX,
                              1.0 / 3,
                              2.0 / 3,
                              0.1 + 0.2,
                              1e-4 * 3,
                              3.0 * 1.1};
    for (NumberChecker::Formatter format :
         {rfxhost::formatNumber, rfxhost::formatShortestWithPrintf}) {
        NumberChecker checker(format);
        for (double value : kValues) checker.checkAround(value);
    }
}

TEST(HostNumbers, SweepMatchesToChars) {
    for (NumberChecker::Formatter format :
         {rfxhost::formatNumber, rfxhost::formatShortestWithPrintf}) {
        Random random{20261223};
        NumberChecker checker(format);
        // The printf form, a dozen conversions a value, sweeps a tenth as many.
        const int count = format == rfxhost::formatNumber ? kSweepCount : kSweepCount / 10;
        // Decimals as parsed from text, and the doubles next to them.
        for (int i = 0; i < count; ++i) checker.checkAround(parsed(randomDecimal(random)));
        // Any bit pattern: mostly far outside everyday amounts, NaNs and
        // subnormals included.
        for (int i = 0; i < count; ++i) checker.check(bitsToDouble(random.next()));
        // Any double from 2^-14 to 2^50, the range the short path looks at:
        // nearly all have 16 or 17 digits and must be left to the full search.
        for (int i = 0; i < count; ++i) {
            const std::uint64_t exponent = 1023 - 14 + random.next() % 65;
            checker.check(
                bitsToDouble(exponent << 52 | (random.next() >> 12) | (random.next() & 1) << 63));
        }
    }
}

std::string formattedInteger(std::int64_t value) {
    char buf[rfxhost::kValueChars];
    return std::string(buf, rfxhost::formatInteger(value, buf));
}

std::string referenceInteger(std::int64_t value) {
    char buf[rfxhost::kValueChars];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

TEST(HostIntegers, KnownValues) {
    const struct {
        std::int64_t value;
        const char *text;
    } kCases[] = {{0, "0"},
                  {7, "7"},
                  {-7, "-7"},
                  {446, "446"},
                  {-1000, "-1000"},
                  {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
                  {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}};
    for (const auto &c : kCases) EXPECT_EQ(formattedInteger(c.value), c.text) << c.text;
}

TEST(HostIntegers, MatchToCharsAtEveryLength) {
    // Where the digit count changes (the powers of ten and their
    // neighbours), values of every length, and any bit pattern.
    std::vector<std::int64_t> values;
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t v : {power - 1, power, power + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
        if (power > std::numeric_limits<std::int64_t>::max() / 10) break;  // 10^18
    }
    Random random{7};
    for (int length = 1; length <= 19; ++length) {
        for (int i = 0; i < 1000; ++i) {
            // A first digit of 9 could take 19 digits past the largest value.
            std::int64_t v = 1 + random.below(length == 19 ? 8 : 9);
            for (int d = 1; d < length; ++d) v = v * 10 + random.below(10);
            values.push_back(random.below(2) ? v : -v);
        }
    }
    for (int i = 0; i < 100000; ++i) values.push_back(static_cast<std::int64_t>(random.next()));
    for (std::int64_t v : values) {
        if (formattedInteger(v) != referenceInteger(v)) {
            FAIL() << v << ": " << formattedInteger(v);
        }
    }
}

}  // namespace

namespace {

// The conversion formatJulianDate used before the closed formula: Richards'
// algorithm and digit-by-digit padding, kept here as the reference.
std::string referenceDate(std::int64_t julianDay) {
    const std::int64_t f = julianDay + 1401 + (((4 * julianDay + 274277) / 146097) * 3) / 4 - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t h = 5 * ((e % 1461) / 4) + 2;
    const std::int64_t day = (h % 153) / 5 + 1;
    const std::int64_t month = ((h / 153 + 2) % 12) + 1;
    const std::int64_t year = e / 1461 - 4716 + (14 - month) / 12;
    auto padded = [](std::int64_t value, int digits) {
        std::string s(static_cast<std::size_t>(digits), '0');
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            s[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        return s;
    };
    const std::string y = year < 0 || year > 9999 ? std::to_string(year) : padded(year, 4);
    return y + "-" + padded(month, 2) + "-" + padded(day, 2);
}

std::string formatted(std::int64_t julianDay) {
    char buf[rfxhost::kValueChars];
    return std::string(buf, rfxhost::formatJulianDate(julianDay, buf));
}

// 1899-12-30, the day before day 1 of the serial day count in which day
// 2,958,465 is 9999-12-31.
constexpr std::int64_t kSerialDayZero = 2415019;

TEST(HostDates, EveryDayFromOneTo9999MatchesTheReference) {
    for (std::int64_t day = 1; day <= 2958465; ++day) {
        const std::int64_t julianDay = kSerialDayZero + day;
        char buf[rfxhost::kValueChars];
        const std::size_t n = rfxhost::formatJulianDate(julianDay, buf);
        const std::string expected = referenceDate(julianDay);
        if (expected.size() != n || expected.compare(0, n, buf, n) != 0) {
            FAIL() << "day " << day << ": " << std::string(buf, n) << ", expected " << expected;
        }
    }
}

TEST(HostDates, DaysOutsideTheFourDigitYearsMatchTheReference) {
    // Julian days before 0000-03-01 and after 9999-12-31 take the other path.
    for (std::int64_t julianDay = 0; julianDay < 1721200; julianDay += 97)
        EXPECT_EQ(formatted(julianDay), referenceDate(julianDay)) << julianDay;
    for (std::int64_t julianDay = 5373400; julianDay < 5500000; julianDay += 89)
        EXPECT_EQ(formatted(julianDay), referenceDate(julianDay)) << julianDay;
}

TEST(HostDates, KnownDays) {
    const struct {
        std::int64_t julianDay;
        const char *date;
    } kCases[] = {{2415021, "1900-01-01"}, {2415079, "1900-02-28"}, {2415080, "1900-03-01"},
                  {2440588, "1970-01-01"}, {2451604, "2000-02-29"}, {2451605, "2000-03-01"},
                  {2461398, "2026-12-23"}, {5373484, "9999-12-31"}, {5373485, "10000-01-01"},
                  {1721060, "0000-01-01"}, {1721119, "0000-02-29"}, {1721120, "0000-03-01"}};
    for (const auto &c : kCases) EXPECT_EQ(formatted(c.julianDay), c.date) << c.julianDay;
}

}  // namespace
