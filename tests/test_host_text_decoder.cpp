// The host core's one-pass decoding with the check for a format's special
// bytes: the same UTF-8 as the plain decoding and the same answer as a look
// at every byte, wherever in a 16-byte step a special or a non-ASCII byte
// stands.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "code_pages.h"
#include "text_decoder.h"

namespace {

using rfxhost::SpecialBytes;
using rfxhost::TextDecoder;

struct Decoded {
    std::string text;
    bool found;
};

// The text is followed in memory by special and non-ASCII bytes of every
// set, which a scan must not take for part of it.
Decoded scanning(const TextDecoder &decoder, const std::string &in, const SpecialBytes &special) {
    static const char kAfter[] = ",\"\n\r\\&<>'\x82\x01\0;~|#$";
    const std::string followed = in + std::string(kAfter, sizeof kAfter - 1);
    std::vector<char> out(decoder.decodedBound(in.size()) + 1);
    Decoded d;
    d.text.assign(out.data(), decoder.decodeIntoScanning(followed.data(), in.size(), out.data(),
                                                         special, d.found));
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
    const SpecialBytes full({';', '|', '#', '$', '%', '~'});  // every compare row in use
    const SpecialBytes controlsOnly({}, true);
    // More than the compare rows hold: the bytes past the sixth still count.
    const SpecialBytes wide({',', '"', '\n', '\r', '&', '<', '>', '#'});
    // Bytes to plant: specials of each set, CP437 letters, NUL, DEL, a tab.
    const std::string planted = ",\"\n\r\\&<>'\x82\xC9\x01\x7F\t;~#";
    std::vector<std::size_t> lengths;  // every length around the 16-byte steps, and longer
    for (std::size_t length = 0; length <= 40; ++length) lengths.push_back(length);
    lengths.insert(lengths.end(), {47, 48, 49, 70});
    for (const char *encoding : {"CP437", "raw", "CP850"}) {
        TextDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.open(encoding, error)) << error;
        for (std::size_t length : lengths) {
            const std::string base(length, 'a');
            for (std::size_t at = 0; at < length; ++at) {
                for (char c : planted) {
                    std::string in = base;
                    in[at] = c;
                    if (at + 17 < length) in[at + 17] = '\x94';  // a second stop further on
                    for (const SpecialBytes *special :
                         {&csv, &json, &html, &full, &controlsOnly, &wide}) {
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

// Two pages of which the second cannot be touched: a load or a store past
// `guard` ends the test.
class GuardedPage {
  public:
    GuardedPage() : size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
        void *pages =
            ::mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pages, MAP_FAILED);
        pages_ = static_cast<char *>(pages);
        EXPECT_EQ(::mprotect(guard(), size_, PROT_NONE), 0);
    }
    ~GuardedPage() { ::munmap(pages_, 2 * size_); }
    char *guard() const { return pages_ + size_; }

  private:
    std::size_t size_;
    char *pages_;
};

TEST(HostTextDecoder, ScanningStaysWithinATextThatEndsAtAPageEndAndItsRoom) {
    // The text ends where its page ends, and so does the room the decoder is
    // given: it must read nothing past the one and write nothing past the
    // other, whatever the text's length and last byte.
    GuardedPage input, output;
    const SpecialBytes csv({','});
    for (const char *encoding : {"CP437", "raw"}) {
        TextDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.open(encoding, error)) << error;
        for (std::size_t n = 1; n <= 40; ++n) {
            for (const char last : {',', 'y', '\x82'}) {
                std::string text(n, 'x');
                text[n - 1] = last;
                char *at = input.guard() - n;
                std::copy(text.begin(), text.end(), at);
                const Decoded want = plain(decoder, text, csv);
                char *room = output.guard() - decoder.decodedBound(n);
                bool found = false;
                const std::size_t length = decoder.decodeIntoScanning(at, n, room, csv, found);
                ASSERT_EQ(std::string(room, length), want.text) << encoding << " " << n;
                EXPECT_EQ(found, last == ',') << encoding << " " << n;
            }
        }
    }
}

// A NUL becomes U+FFFD or, when the caller keeps it, U+0000, on every path:
// the table of a single-byte code page (the plain, the scanning and the
// string forms), and iconv for the others.
TEST(HostTextDecoder, ANulByteBecomesWhatTheCallerChose) {
    using rfxhost::NulBytes;
    const struct {
        const char *encoding;
        std::string in, replaced, kept;
    } kCases[] = {
        // The NUL past the first 16-byte step, and one in a short text.
        {"CP437", std::string("abcdefghijklmnop\0q\x81", 19),
         "abcdefghijklmnop\xEF\xBF\xBDq\xC3\xBC", std::string("abcdefghijklmnop\0q\xC3\xBC", 20)},
        {"CP437", std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b",
         std::string("a\0b", 3)},
        {"UTF-8", std::string("n\0l\xC3\xA9", 5), "n\xEF\xBF\xBDl\xC3\xA9",
         std::string("n\0l\xC3\xA9", 5)},
        {"UTF-16LE", std::string("A\0\0\0B\0", 6),
         "A\xEF\xBF\xBD"
         "B",
         std::string("A\0B", 3)},
        {"SHIFT_JIS", std::string("\x82\xA0\0x", 4), "\xE3\x81\x82\xEF\xBF\xBDx",
         std::string("\xE3\x81\x82\0x", 5)},
    };
    for (const auto &c : kCases) {
        for (const NulBytes nul : {NulBytes::Replace, NulBytes::Keep}) {
            const std::string &want = nul == NulBytes::Keep ? c.kept : c.replaced;
            TextDecoder decoder;
            std::string error;
            ASSERT_TRUE(decoder.open(c.encoding, error, nul)) << error;
            EXPECT_EQ(decoder.decodesInto(), std::string(c.encoding) == "CP437") << c.encoding;
            std::string out = "before:";
            decoder.decode(c.in.data(), c.in.size(), out);
            EXPECT_EQ(out, "before:" + want) << c.encoding;
            EXPECT_TRUE(rfxhost::isValidUtf8(out.data(), out.size())) << c.encoding;
            if (!decoder.decodesInto()) continue;
            const SpecialBytes comma({','});
            EXPECT_EQ(plain(decoder, c.in, comma).text, want) << c.encoding;
            const Decoded scanned = scanning(decoder, c.in, comma);
            EXPECT_EQ(scanned.text, want) << c.encoding;
            EXPECT_FALSE(scanned.found);
            // A set that counts control bytes finds the kept NUL.
            EXPECT_EQ(scanning(decoder, c.in, SpecialBytes({}, true)).found, nul == NulBytes::Keep)
                << c.encoding;
        }
    }
}

std::string replaced(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xEF\xBF\xBD";
    return s;
}

TEST(HostTextDecoder, WhatIconvPassesThroughIsStillWholeUtf8) {
    // Through iconv (no table for these), bytes that are no UTF-8 to a
    // reader, among them the old five- and six-byte forms of code points
    // past U+10FFFF (one U+FFFD a byte: no part of them starts a sequence),
    // become U+FFFD as on the table path.
    const struct {
        const char *encoding;
        std::string in, want;
    } kCases[] = {
        {"UTF-8", std::string("a\xFC\xA4\xA4\xA4\xA4\xA4z", 8), "a" + replaced(6) + "z"},
        {"UTF-8", std::string("a\xF8\x88\x80\x80\x80z", 7), "a" + replaced(5) + "z"},
        {"UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : kCases) {
        TextDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.open(c.encoding, error)) << error;
        std::string out = "before:";
        decoder.decode(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, "before:" + c.want) << c.encoding;
        EXPECT_TRUE(rfxhost::isValidUtf8(out.data(), out.size())) << c.encoding;
    }
}

TEST(HostTextDecoder, BuiltinCodePagesDecodeEveryByteAsIconv) {
    // The tables of a build without glibc's iconv (the WebAssembly viewer)
    // must give what rfxdump gives, byte for byte, or the two disagree on
    // the same file.
    std::size_t count = 0;
    const rfxhost::CodePage *pages = rfxhost::builtinCodePages(count);
    ASSERT_EQ(count, 7u);
    for (std::size_t p = 0; p < count; ++p) {
        TextDecoder byIconv, builtin;
        std::string error;
        ASSERT_TRUE(byIconv.open(pages[p].name, error)) << error;
        builtin.openBuiltin(pages[p]);
        EXPECT_EQ(rfxhost::builtinCodePage(pages[p].name), &pages[p]);
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            std::string want, got;
            byIconv.decode(&byte, 1, want);
            builtin.decode(&byte, 1, got);
            EXPECT_EQ(got, want) << pages[p].name << " byte " << b;
        }
    }
    EXPECT_EQ(rfxhost::builtinCodePage("cp437"), rfxhost::builtinCodePage("CP437"));
    EXPECT_EQ(rfxhost::builtinCodePage("CP999"), nullptr);
}

TEST(HostTextDecoder, EncodesEachCodePointInTheShortestUtf8) {
    using namespace std::string_view_literals;
    struct Case {
        std::uint32_t code;
        std::string_view utf8;
    };
    // The last code point of each length, and the first of the next.
    const Case cases[] = {{0x00, "\0"sv},
                          {0x7F, "\x7F"sv},
                          {0x80, "\xC2\x80"sv},
                          {0x7FF, "\xDF\xBF"sv},
                          {0x800, "\xE0\xA0\x80"sv},
                          {0xFFFD, "\xEF\xBF\xBD"sv},
                          {0x10000, "\xF0\x90\x80\x80"sv},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"sv}};
    for (const Case &c : cases) {
        char out[4];
        const std::size_t length = rfxhost::encodeUtf8(c.code, out);
        EXPECT_EQ(std::string_view(out, length), c.utf8) << std::hex << c.code;
    }
}

}  // namespace

// A decoder opened again decodes as the last encoding it was given says,
// whichever came before: raw, a code page, an iconv conversion (the viewer
// opens its decoder anew for each file). Under the sanitizers the
// descriptors of the conversions replaced must not leak either.
TEST(HostTextDecoder, OpenedAgainDecodesAsTheLastEncodingAlone) {
    const std::string text = "caf\x82 \x94";  // CP437: é and ö
    const struct {
        const char *first;
        const char *then;
        std::string want;
    } kCases[] = {
        {"raw", "CP437", "caf\xC3\xA9 \xC3\xB6"},
        {"CP437", "raw", text},
        {"UTF-16LE", "CP437", "caf\xC3\xA9 \xC3\xB6"},
        {"CP437", "ISO-8859-1", "caf\xC2\x82 \xC2\x94"},
        {"CP437", "CP437", "caf\xC3\xA9 \xC3\xB6"},
    };
    for (const auto &c : kCases) {
        TextDecoder decoder;
        std::string error;
        ASSERT_TRUE(decoder.open(c.first, error)) << error;
        ASSERT_TRUE(decoder.open(c.then, error)) << error;
        std::string out;
        decoder.decode(text.data(), text.size(), out);
        EXPECT_EQ(out, c.want) << c.first << " then " << c.then;
        EXPECT_EQ(decoder.raw(), std::string(c.then) == "raw") << c.first << " then " << c.then;
    }
}
