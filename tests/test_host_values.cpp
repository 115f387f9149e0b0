// The host core's text forms of dates: the closed formula against the
// conversion it replaced, for every day a date cell of the usual bases can
// name, and a few days whose dates are known.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "values.h"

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
