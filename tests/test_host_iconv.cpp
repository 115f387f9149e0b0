// The host core's decoder on its iconv path and on code pages whose bytes
// 1 to 127 are not ASCII: a byte that does not convert in a multi-byte code
// page, a stateful encoding read value after value on one decoder, and an
// EBCDIC code page through the table, plain and scanning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_decoder.h"

namespace {

using rfxhost::SpecialBytes;
using rfxhost::TextDecoder;

std::string decoded(TextDecoder &decoder, const std::string &in) {
    std::string out;
    decoder.decode(in.data(), in.size(), out);
    return out;
}

TextDecoder &opened(TextDecoder &decoder, const char *encoding) {
    std::string error;
    EXPECT_TRUE(decoder.open(encoding, error)) << error;
    return decoder;
}

constexpr const char *kReplacement = "\xEF\xBF\xBD";

// A byte that does not convert becomes one U+FFFD and the bytes after it
// are read on: at the start, in the middle, at the end, and a sequence cut
// short by the value's end.
TEST(HostIconv, AByteThatDoesNotConvertBecomesTheReplacementCharacter) {
    const struct {
        const char *encoding;
        std::string in, want;
    } kCases[] = {
        {"UTF-8",
         "a\xFF"
         "b",
         std::string("a") + kReplacement + "b"},
        {"UTF-8",
         "\xFF"
         "ab",
         std::string(kReplacement) + "ab"},
        {"UTF-8", "ab\xC3", std::string("ab") + kReplacement},
        {"UTF-8", "\xC3\xA9\xFF\xC3\xA9", std::string("\xC3\xA9") + kReplacement + "\xC3\xA9"},
        // SHIFT_JIS: a lead byte with no trail byte, between two characters.
        {"SHIFT_JIS", "\x82\xA0\x82", std::string("\xE3\x81\x82") + kReplacement},
    };
    for (const auto &c : kCases) {
        TextDecoder decoder;
        EXPECT_EQ(decoded(opened(decoder, c.encoding), c.in), c.want) << c.encoding;
        // The next value on the same decoder starts clean.
        EXPECT_EQ(decoded(decoder, "ok"), "ok") << c.encoding;
    }
}

// ISO-2022-JP switches character sets with escape sequences, and iconv
// keeps the set it switched to: a value that ends in the JIS set must not
// make the next value, which starts in ASCII as every value does, be read
// as JIS. "0!" (0x30 0x21) is U+4E9C in the JIS set.
TEST(HostIconv, AStatefulEncodingStartsEveryValueInItsInitialState) {
    TextDecoder decoder;
    opened(decoder, "ISO-2022-JP");
    const std::string jisWithoutReturn = "\x1B$B0!";
    const std::string jisWithReturn = "\x1B$B0!\x1B(B0";
    EXPECT_EQ(decoded(decoder, jisWithoutReturn), "\xE4\xBA\x9C");
    EXPECT_EQ(decoded(decoder, "0!"), "0!");
    EXPECT_EQ(decoded(decoder, jisWithReturn),
              "\xE4\xBA\x9C"
              "0");
    EXPECT_EQ(decoded(decoder, jisWithoutReturn), "\xE4\xBA\x9C");
    EXPECT_EQ(decoded(decoder, ""), "");
    EXPECT_EQ(decoded(decoder, "0!"), "0!");
}

// IBM037 (EBCDIC): 0xC1 is 'A', 0x81 'a', 0x40 a space, 0x6B a comma,
// 0x4B a full stop, 0x41 U+00A0, and 0x2C (a comma in ASCII) is U+008C.
// The table serves it, but no byte below 0x80 may be copied as it is, and
// the special bytes are those of the text made, not of the bytes read.
TEST(HostIconv, ACodePageWhoseLowBytesAreNotAsciiGoesThroughTheTable) {
    TextDecoder decoder;
    opened(decoder, "IBM037");
    ASSERT_TRUE(decoder.decodesInto());
    // Long enough for the scan's 16-byte steps, with the bytes in question
    // in the first step, across its end and in the tail.
    const std::string in =
        "\xC1\x81\x40\x2C\x41\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\xC1\x6B\x4B\x81";
    const std::string want =
        "Aa \xC2\x8C\xC2\xA0"
        "AAAAAAAAAA,.a";
    EXPECT_EQ(decoded(decoder, in), want);
    const SpecialBytes comma({','});
    for (std::size_t n = 0; n <= in.size(); ++n) {
        const std::string part = in.substr(0, n);
        const std::string partWant = decoded(decoder, part);
        std::vector<char> out(decoder.decodedBound(n) + 1);
        EXPECT_EQ(std::string(out.data(), decoder.decodeInto(part.data(), n, out.data())), partWant)
            << n;
        bool found = false;
        const std::size_t length =
            decoder.decodeIntoScanning(part.data(), n, out.data(), comma, found);
        EXPECT_EQ(std::string(out.data(), length), partWant) << n;
        EXPECT_EQ(found, partWant.find(',') != std::string::npos) << n;
    }
}

}  // namespace
