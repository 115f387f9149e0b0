// Text forms of cell values: the shortest decimal of a double, decimal
// integers, and ISO 8601 dates from Julian day numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rfxhost {

// Room a caller gives each formatter below.
inline constexpr std::size_t kValueChars = 32;

// Writes the shortest decimal that reads back as the same double ("inf",
// "-inf" and "nan" for the non-finite values) into out (at least kValueChars
// bytes, not NUL-terminated); returns the number of bytes written.
std::size_t formatNumber(double value, char *out);

// The same form of a double that is neither zero nor NaN, made with printf
// and strtod alone, for a C++ library without std::to_chars of a double
// (the WebAssembly build's): formatNumber uses it there.
std::size_t formatShortestWithPrintf(double value, char *out);

// Writes value in decimal into out (at least kValueChars bytes); returns the
// number of bytes written.
std::size_t formatInteger(std::int64_t value, char *out);

// Writes the proleptic Gregorian date of the Julian day number julianDay as
// YYYY-MM-DD into out (at least kValueChars bytes); returns the number of
// bytes written. Day 2415021 is 1900-01-01.
std::size_t formatJulianDate(std::int64_t julianDay, char *out);

}  // namespace rfxhost
