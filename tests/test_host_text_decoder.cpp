// The host core's one-pass decoding with the check for a format's special
// bytes: the same UTF-8 as the plain decoding and the same answer as a look
// at every byte, wherever in a 16-byte step a special or a non-ASCII byte
// stands.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

TEST(HostTextDecoder, ATextThatEndsAtAPageEndIsReadWithinIt) {
    // The page after the text cannot be read: a load past the text's end
    // into it would end the test.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void *pages =
        ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char *guard = static_cast<char *>(pages) + page;
    ASSERT_EQ(::mprotect(guard, page, PROT_NONE), 0);
    TextDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open("CP437", error));
    for (std::size_t n = 1; n < 40; ++n) {
        std::string text(n, 'x');
        text[n - 1] = ',';
        char *at = guard - n;
        std::copy(text.begin(), text.end(), at);
        const Decoded got = scanning(decoder, std::string(at, n), SpecialBytes({','}));
        std::vector<char> out(decoder.decodedBound(n));
        bool found = false;
        const std::size_t length =
            decoder.decodeIntoScanning(at, n, out.data(), SpecialBytes({','}), found);
        EXPECT_EQ(std::string(out.data(), length), text);
        EXPECT_TRUE(found) << n;
        EXPECT_EQ(got.text, text);
    }
    ::munmap(pages, 2 * page);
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
