// The workbook's deflaters, zlib's and (where it is built) igzip's: runs
// primed with the bytes before them and laid end to end must inflate, with
// zlib's inflate, to exactly the bytes given, whatever the pieces hold.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "deflater.h"

namespace {

using rfxdump::Deflater;
using rfxdump::kDeflateWindow;

struct Library {
    const char *name;
    std::function<std::unique_ptr<Deflater>(int)> make;
};

std::vector<Library> libraries() {
    std::vector<Library> all{{"zlib", rfxdump::makeZlibDeflater}};
#ifdef RFX_WITH_ISAL
    all.push_back({"igzip", rfxdump::makeIsalDeflater});
#endif
    return all;
}

// Inflates a raw deflate stream; "" and a failure when it is not one whole
// stream with nothing after it.
bool inflateRaw(const std::string &packed, std::string &out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

// Deflates `bytes` cut into pieces of `piece` bytes, each primed with the
// 32 KB before it, and ends the stream with an empty last run, as the
// workbook's members are made.
std::string deflateInPieces(Deflater &deflater, const std::string &bytes, std::size_t piece) {
    std::string packed;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t from = at > kDeflateWindow ? at - kDeflateWindow : 0;
        const std::string dictionary = bytes.substr(from, at - from);
        const std::size_t n = std::min(piece, bytes.size() - at);
        EXPECT_TRUE(deflater.run(dictionary, bytes.data() + at, n, false, packed));
    }
    EXPECT_TRUE(deflater.run(std::string(), nullptr, 0, true, packed));
    return packed;
}

// Bytes that do not compress: the growing of the output is needed.
std::string noise(std::size_t n) {
    std::string s(n, '\0');
    unsigned seed = 2463534242u;
    for (char &c : s) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string sheetLike(std::size_t rows) {
    std::string s;
    for (std::size_t r = 1; r <= rows; ++r)
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
             "\" t=\"inlineStr\"><is><t>" + std::to_string(r * 7919 % 100003) +
             "</t></is></c></row>";
    return s;
}

TEST(RfxdumpDeflater, PiecesLaidEndToEndInflateToTheBytes) {
    struct Case {
        const char *what;
        std::string bytes;
        std::size_t piece;
    };
    const std::vector<Case> cases{
        {"nothing", "", 1 << 20},
        {"one byte", "x", 1 << 20},
        {"sheet XML in 1 MiB pieces", sheetLike(60000), 1 << 20},
        {"sheet XML in pieces shorter than the window", sheetLike(3000), 5000},
        {"pieces of exactly the window", sheetLike(5000), kDeflateWindow},
        {"noise, larger deflated than a quarter", noise(300000), 100000},
        {"noise then text", noise(70000) + sheetLike(2000), 65536},
    };
    for (const Library &library : libraries())
        for (int level : {1, 3})
            for (const Case &c : cases) {
                const std::unique_ptr<Deflater> deflater = library.make(level);
                ASSERT_NE(deflater, nullptr);
                const std::string packed = deflateInPieces(*deflater, c.bytes, c.piece);
                std::string back;
                EXPECT_TRUE(inflateRaw(packed, back)) << library.name << ": " << c.what;
                EXPECT_TRUE(back == c.bytes)
                    << library.name << " level " << level << ": " << c.what << ": " << back.size()
                    << " bytes back of " << c.bytes.size();
            }
}

TEST(RfxdumpDeflater, ARunReachesIntoItsDictionary) {
    // A piece that repeats the last 16 KB of the window before it deflates
    // to a few hundred bytes when primed with the window, and to many
    // kilobytes when not: the dictionary is used, and the stream inflates
    // to the piece given the window.
    const std::string window = noise(kDeflateWindow);
    const std::string piece = window.substr(kDeflateWindow / 2);
    for (const Library &library : libraries()) {
        const std::unique_ptr<Deflater> deflater = library.make(1);
        std::string primed, unprimed;
        ASSERT_TRUE(deflater->run(window, piece.data(), piece.size(), true, primed));
        ASSERT_TRUE(deflater->run(std::string(), piece.data(), piece.size(), true, unprimed));
        EXPECT_LT(primed.size(), 1000u) << library.name;
        EXPECT_GT(unprimed.size(), 16000u) << library.name;
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        ASSERT_EQ(inflateSetDictionary(&z, reinterpret_cast<const Bytef *>(window.data()),
                                       static_cast<uInt>(window.size())),
                  Z_OK);
        std::string back(piece.size() + 1, '\0');
        z.next_in = reinterpret_cast<Bytef *>(primed.data());
        z.avail_in = static_cast<uInt>(primed.size());
        z.next_out = reinterpret_cast<Bytef *>(back.data());
        z.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << library.name;
        back.resize(back.size() - z.avail_out);
        inflateEnd(&z);
        EXPECT_TRUE(back == piece) << library.name;
    }
}

TEST(RfxdumpDeflater, TheCrcIsZipsWhateverTheLength) {
    const std::string bytes = sheetLike(20000);
    const auto expected = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
    EXPECT_EQ(rfxdump::crc32Of(0, bytes.data(), bytes.size()), expected);
    // Taken in two parts, carried over.
    const std::uint32_t first = rfxdump::crc32Of(0, bytes.data(), 1000);
    EXPECT_EQ(rfxdump::crc32Of(first, bytes.data() + 1000, bytes.size() - 1000), expected);
    EXPECT_EQ(rfxdump::crc32Of(0, "123456789", 9), 0xCBF43926u);
}

}  // namespace
