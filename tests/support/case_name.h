// Readable names for the rows of parameterised tests, so that a failing row
// says which case it is instead of printing the raw bytes of its parameter.
#ifndef RFXTEST_CASE_NAME_H
#define RFXTEST_CASE_NAME_H

#include <cctype>
#include <cstdint>
#include <string>

namespace rfxtest {

// Turns a description such as "a count beyond the block" into a test name,
// "ACountBeyondTheBlock": letters and digits kept, each word capitalised,
// everything else dropped. A description with no letter or digit gives "Case".
inline std::string case_name(const std::string &what) {
    std::string name;
    bool wordStart = true;
    for (char ch : what) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) == 0) {
            wordStart = true;
            continue;
        }
        name += static_cast<char>(wordStart ? std::toupper(c) : c);
        wordStart = false;
    }
    return name.empty() ? "Case" : name;
}

// Bytes in hex, two digits each, for names made from raw values.
inline std::string hex_name(const uint8_t *bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string name;
    for (size_t i = 0; i < size; ++i) {
        name += kDigits[bytes[i] >> 4];
        name += kDigits[bytes[i] & 15];
    }
    return name;
}

}  // namespace rfxtest

#endif  // RFXTEST_CASE_NAME_H
