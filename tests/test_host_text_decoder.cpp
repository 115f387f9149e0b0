// The host core's one-pass decoding with the check for a format's special
// bytes: the same UTF-8 as the plain decoding and the same answer as a look
// at every byte, wherever in a 16-byte step a special or a non-ASCII byte
// stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text_decoder.h"

namespace {

using rfxhost::SpecialBytes;
using rfxhost::TextDecoder;

struct Decoded {
    std::string text;
    bool found;
};

Decoded scanning(const TextDecoder &decoder, const std::string &in, const SpecialBytes &special) {
    std::vector<char> out(decoder.decodedBound(in.size()) + 1);
    Decoded d;
    d.text.assign(out.data(),
                  decoder.decodeIntoScanning(in.data(), in.size(), out.data(), special, d.found));
    return d;
}

Decoded plain(const TextDecoder &decoder, const std::string &in, const SpecialBytes &special) {
    std::vector<char> out(decoder.decodedBound(in.size()) + 1);
    Decoded d;
    d.text.assign(out.data(), decoder.decodeInto(in.data(), in.size(), out.data()));
    d.found = special.anyIn(d.text.data(), d.text.size());
    return d;
}

TEST(HostTextDecoder, ScanningDecodesAndFindsAsTheByteByByteForm) {
    const SpecialBytes csv({',', '"', '\n', '\r'});
    const SpecialBytes json({'"', '\\'}, true);
    const SpecialBytes html({'&', '<', '>', '"', '\''});
    // Bytes to plant: specials of each set, CP437 letters, NUL, DEL, a tab.
    const std::string planted = ",\"\n\r\\&<>'\x82\xC9\x01\x7F\t";
    for (const char *encoding : {"CP437", "raw", "CP850"}) {
        TextDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.open(encoding, error)) << error;
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 70u}) {
            const std::string base(length, 'a');
            for (std::size_t at = 0; at < length; ++at) {
                for (char c : planted) {
                    std::string in = base;
                    in[at] = c;
                    if (at + 17 < length) in[at + 17] = '\x94';  // a second stop further on
                    for (const SpecialBytes *special : {&csv, &json, &html}) {
                        const Decoded got = scanning(decoder, in, *special);
                        const Decoded want = plain(decoder, in, *special);
                        ASSERT_EQ(got.text, want.text) << encoding << " at " << at << " " << int(c);
                        ASSERT_EQ(got.found, want.found)
                            << encoding << " at " << at << " byte " << int(c);
                    }
                }
            }
            const Decoded clean = scanning(decoder, base, csv);
            EXPECT_EQ(clean.text, base);
            EXPECT_FALSE(clean.found);
        }
    }
}

TEST(HostTextDecoder, ANulByteBecomesTheReplacementCharacter) {
    TextDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open("CP437", error));
    const std::string in("abcdefghijklmnop\0q\x81", 19);
    const Decoded got = scanning(decoder, in, SpecialBytes({','}));
    EXPECT_EQ(got.text, "abcdefghijklmnop\xEF\xBF\xBDq\xC3\xBC");
    EXPECT_FALSE(got.found);
}

}  // namespace
