// Conversion of the file's text bytes (in its code page) to UTF-8.
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>

namespace rfxhost {

struct CodePage;

// The ASCII bytes an output format must treat apart in a text (its
// delimiter, quotes, line breaks, escapes), looked for 16 bytes at a time
// by TextDecoder::decodeIntoScanning.
class SpecialBytes {
  public:
    // `chars`: bytes below 0x80 (a scan compares 16 bytes at once with up
    // to kMaxChars of them, and looks up each byte for a longer set); with
    // `controls`, every byte below 0x20 as well.
    SpecialBytes(std::initializer_list<char> chars, bool controls = false);

    bool has(unsigned char c) const { return table_[c] != 0; }
    // True when any of the n bytes at s is special.
    bool anyIn(const char *s, std::size_t n) const;

    static constexpr std::size_t kMaxChars = 6;
    const char *chars() const { return chars_.data(); }
    std::size_t charCount() const { return count_; }
    bool controls() const { return controls_; }
    // False for a set of more than kMaxChars bytes, which the rows cannot hold.
    bool inRows() const { return inRows_; }
    // kMaxChars rows of 16 bytes: row k is chars()[k] 16 times, and the
    // rows past charCount() repeat the first, so a scan compares 16 bytes
    // with every row and needs no count. Made once here rather than for
    // every text scanned.
    const char *splats() const { return splats_[0]; }

  private:
    std::array<char, kMaxChars> chars_{};
    std::size_t count_ = 0;
    bool controls_;
    bool inRows_ = true;
    std::array<unsigned char, 256> table_{};
    alignas(16) char splats_[kMaxChars][16] = {};
};

// What a NUL in a text becomes. Replace gives U+FFFD, for outputs that end a
// text at a NUL byte or refuse one; Keep gives U+0000, which is valid UTF-8
// and which outputs that count their bytes (a Python str, a value bound with
// its length) hold as it is.
enum class NulBytes : bool { Replace, Keep };

// Converts text from one code page to UTF-8 with iconv. A byte that does not
// convert becomes U+FFFD, and a NUL byte becomes U+FFFD or U+0000 as the
// caller chose, so the output is always whole, valid UTF-8 (except in raw
// mode, which passes bytes through, NUL included). Single-byte
// code pages (CP437 and its kin) are converted through a 256-entry table that
// iconv fills once; other encodings go through iconv for every value.
class TextDecoder {
  public:
    TextDecoder() = default;
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;
    ~TextDecoder();

    // Prepares conversion from `encoding` (an iconv name, or "raw" for no
    // conversion), with NUL made into what `nul` says, in place of the
    // encoding it was opened for before, if any. Returns false, with a
    // message in `error`, when iconv does not know the encoding (errno
    // EINVAL) or cannot open a conversion (errno says why: ENOMEM, EMFILE).
    bool open(const std::string &encoding, std::string &error, NulBytes nul = NulBytes::Replace);

    // Prepares conversion through a built-in code page (see code_pages.h),
    // without iconv. A build defining RFXHOST_BUILTIN_CODE_PAGES opens the
    // pages it has this way.
    void openBuiltin(const CodePage &page);

    // True when bytes pass through unconverted.
    bool raw() const { return raw_; }
    // What a NUL in a text becomes, as open() was told.
    NulBytes nulBytes() const { return nul_; }

    // Appends the UTF-8 form of the n bytes at `bytes` to `out`.
    void decode(const char *bytes, std::size_t n, std::string &out);

    // True when decodeInto() serves: raw mode or a single-byte code page.
    bool decodesInto() const { return raw_ || tableReady_; }
    // The room decodeInto() and decodeIntoScanning() need for n bytes of
    // text: the most bytes of UTF-8 they make of them, plus kScanSlack.
    std::size_t decodedBound(std::size_t n) const {
        return (raw_ ? n : n * sizeof(Glyph::bytes)) + kScanSlack;
    }
    // Writes the UTF-8 form of the n bytes at `bytes` to `out`, which has
    // room for decodedBound(n) bytes; returns the number of bytes written.
    // Only when decodesInto(): it spares the caller a copy through a string.
    std::size_t decodeInto(const char *bytes, std::size_t n, char *out) const;
    // The same in one pass that also sets `found` to whether the result
    // holds a byte of `special`. Plain ASCII is checked and copied 16 bytes
    // at a time; only the bytes above 0x7F (and NUL) go through the table.
    // The room past the result may be overwritten (by up to kScanSlack
    // bytes more than the result's worst case), never past decodedBound(n).
    std::size_t decodeIntoScanning(const char *bytes, std::size_t n, char *out,
                                   const SpecialBytes &special, bool &found) const;

    // The bytes past the longest result that decodeIntoScanning() may
    // write: it stores 16 bytes at a time while any byte of the text is
    // left, so even a short text's end is stored whole, not byte by byte.
    static constexpr std::size_t kScanSlack = 15;

  private:
    struct Glyph {
        char bytes[7];
        unsigned char length;
    };

    // decodeIntoScanning for texts of any length and content.
    std::size_t scanAndDecode(const char *bytes, std::size_t n, char *out,
                              const SpecialBytes &special, bool &found) const;
    bool buildTable();
    bool resetKeepsByteOrder() const;
    template <typename Append>
    void decodeByTable(const char *bytes, std::size_t n, Append &&append) const;
    void decodeWithIconv(const char *bytes, std::size_t n, std::string &out);

    bool raw_ = false;
    bool tableReady_ = false;
    bool asciiCompatible_ = false;  // bytes 1 to 127 stand for themselves
    // The conversion keeps the byte order of a byte order mark it met, even
    // across a reset (glibc's UTF-16 and UTF-32): each value then gets a
    // descriptor of its own, so that no text is read in another's order.
    bool reopenPerValue_ = false;
    NulBytes nul_ = NulBytes::Replace;
    std::string encoding_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    std::array<Glyph, 256> table_{};
};

// True when the n bytes at `text` are valid UTF-8.
bool isValidUtf8(const char *text, std::size_t n);

// Replaces in `text` every byte sequence that is not valid UTF-8 by U+FFFD
// (one for each maximal invalid part, as Unicode advises). Returns true when
// anything was replaced.
bool repairUtf8(std::string &text);

// Writes the UTF-8 form of the code point `code` (at most U+10FFFF) into
// `out`, which has room for 4 bytes. Returns the bytes written, 1 to 4.
std::size_t encodeUtf8(std::uint32_t code, char *out);

// The number of code points in the UTF-8 text s (its width in a table).
std::size_t utf8Length(const char *s, std::size_t n);

}  // namespace rfxhost
