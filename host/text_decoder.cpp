// Conversion of the file's text bytes to UTF-8; see text_decoder.h.
#include "text_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "code_pages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system_seam.h"

namespace rfxhost {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kReplacementLength = 3;

// The UTF-8 (at most 64 bytes) that `cd`, reset, makes of `bytes`.
std::string convertFromReset(iconv_t cd, const std::string &bytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *inPtr = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char out[64];
    char *outPtr = out;
    std::size_t outLeft = sizeof out;
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    return std::string(out, static_cast<std::size_t>(outPtr - out));
}

}  // namespace

TextDecoder::~TextDecoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

bool TextDecoder::open(const std::string &encoding, std::string &error, NulBytes nul) {
    // Opened again, the decoder starts afresh: nothing of the encoding it
    // was opened for before (its descriptor, its table, raw) stays.
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    raw_ = tableReady_ = asciiCompatible_ = reopenPerValue_ = false;
    encoding_.clear();
    table_ = {};
    nul_ = nul;
    if (sameIgnoringAsciiCase(encoding, "raw")) {
        raw_ = true;
        return true;
    }
#if defined(RFXHOST_BUILTIN_CODE_PAGES)
    // The C library's iconv converts otherwise than glibc's, or not at all.
    if (const CodePage *page = builtinCodePage(encoding)) {
        openBuiltin(*page);
        return true;
    }
#endif
    cd_ = unlessHostInjected(HostCall::IconvOpen,
                             [&encoding] { return iconv_open("UTF-8", encoding.c_str()); });
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
        // EINVAL is iconv's answer for a name it does not know; anything else
        // (no memory, no descriptors left) is the system's failure.
        const int reason = errno;
        error = (reason == EINVAL ? "unknown encoding '" : "cannot convert from '") + encoding +
                "': " + std::strerror(reason);
        errno = reason;
        return false;
    }
    encoding_ = encoding;
    tableReady_ = buildTable();
    reopenPerValue_ = !tableReady_ && resetKeepsByteOrder();
    return true;
}

// True when a text that starts with a byte order mark changes how the next
// text is read after a reset: the same bytes then convert otherwise than on
// a fresh descriptor.
bool TextDecoder::resetKeepsByteOrder() const {
    static const char *const kMarks[] = {"\xFE\xFF", "\xFF\xFE", "\x00\x00\xFE\xFF",
                                         "\xFF\xFE\x00\x00"};
    static const std::size_t kMarkLengths[] = {2, 2, 4, 4};
    const std::string text("\x00\x41\x00\x42\x41\x00\x42\x00", 8);
    const auto open = [this] { return iconv_open("UTF-8", encoding_.c_str()); };
    const iconv_t fresh = open();
    if (fresh == reinterpret_cast<iconv_t>(-1)) return false;
    const std::string expected = convertFromReset(fresh, text);
    iconv_close(fresh);
    for (std::size_t i = 0; i < std::size(kMarks); ++i) {
        const iconv_t cd = open();
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        convertFromReset(cd, std::string(kMarks[i], kMarkLengths[i]) + text);
        const bool kept = convertFromReset(cd, text) != expected;
        iconv_close(cd);
        if (kept) return true;
    }
    return false;
}

// Converts every byte on its own. A byte that iconv calls incomplete means a
// multi-byte or stateful encoding, for which no table serves.
bool TextDecoder::buildTable() {
    for (int b = 0; b < 256; ++b) {
        Glyph &glyph = table_[static_cast<std::size_t>(b)];
        char in = static_cast<char>(b);
        char *inPtr = &in;
        std::size_t inLeft = 1;
        char *outPtr = glyph.bytes;
        std::size_t outLeft = sizeof glyph.bytes;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
        if (rc != static_cast<std::size_t>(-1))
            rc = iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
        const bool converted = rc != static_cast<std::size_t>(-1) && inLeft == 0;
        if (!converted && errno == EINVAL) return false;
        if (b == 0 && nul_ == NulBytes::Keep) {
            glyph.bytes[0] = '\0';
            outPtr = glyph.bytes + 1;
        } else if (!converted || b == 0 || outPtr == glyph.bytes) {
            std::memcpy(glyph.bytes, kReplacement, kReplacementLength);
            outPtr = glyph.bytes + kReplacementLength;
        }
        glyph.length = static_cast<unsigned char>(outPtr - glyph.bytes);
    }
    asciiCompatible_ = true;
    for (int b = 1; b < 128; ++b) {
        const Glyph &glyph = table_[static_cast<std::size_t>(b)];
        if (glyph.length != 1 || glyph.bytes[0] != static_cast<char>(b)) asciiCompatible_ = false;
    }
    return true;
}

void TextDecoder::openBuiltin(const CodePage &page) {
    for (std::size_t b = 0; b < 256; ++b) {
        const std::uint32_t code = b == 0     ? (nul_ == NulBytes::Keep ? 0 : 0xFFFD)
                                   : b < 0x80 ? b
                                              : page.upperHalf[b - 0x80];
        Glyph &glyph = table_[b];
        glyph.length = static_cast<unsigned char>(encodeUtf8(code, glyph.bytes));
    }
    encoding_ = page.name;
    asciiCompatible_ = true;
    tableReady_ = true;
}

// Hands the UTF-8 form of the bytes to append(pointer, length) piece by
// piece, through the table.
template <typename Append>
void TextDecoder::decodeByTable(const char *bytes, std::size_t n, Append &&append) const {
    std::size_t i = 0;
    while (i < n) {
        // Runs of printable ASCII are the bulk of most texts: copy them whole.
        if (asciiCompatible_) {
            std::size_t run = i;
            while (run < n && static_cast<unsigned char>(bytes[run]) - 1u < 0x7Fu) ++run;
            append(bytes + i, run - i);
            i = run;
            if (i == n) break;
        }
        const Glyph &glyph = table_[static_cast<unsigned char>(bytes[i])];
        append(glyph.bytes, glyph.length);
        ++i;
    }
}

void TextDecoder::decode(const char *bytes, std::size_t n, std::string &out) {
    if (raw_) {
        out.append(bytes, n);
        return;
    }
    if (!tableReady_) {
        decodeWithIconv(bytes, n, out);
        return;
    }
    decodeByTable(bytes, n,
                  [&out](const char *piece, std::size_t length) { out.append(piece, length); });
}

std::size_t TextDecoder::decodeInto(const char *bytes, std::size_t n, char *out) const {
    if (raw_) {
        std::memcpy(out, bytes, n);
        return n;
    }
    char *end = out;
    decodeByTable(bytes, n, [&end](const char *piece, std::size_t length) {
        std::memcpy(end, piece, length);
        end += length;
    });
    return static_cast<std::size_t>(end - out);
}

SpecialBytes::SpecialBytes(std::initializer_list<char> chars, bool controls) : controls_(controls) {
    for (char c : chars) {
        if (count_ < kMaxChars) chars_[count_++] = c;
        table_[static_cast<unsigned char>(c)] = 1;
    }
    inRows_ = chars.size() <= kMaxChars;
    if (controls)
        for (int c = 0; c < 0x20; ++c) table_[static_cast<std::size_t>(c)] = 1;
    for (std::size_t k = 0; k < kMaxChars; ++k)
        std::memset(splats_[k], chars_[k < count_ ? k : 0], sizeof splats_[k]);
}

bool SpecialBytes::anyIn(const char *s, std::size_t n) const {
    unsigned char found = 0;
    for (std::size_t i = 0; i < n; ++i) found |= table_[static_cast<unsigned char>(s[i])];
    return found != 0;
}

namespace {

#if defined(__SSE2__)
static_assert(SpecialBytes::kMaxChars == 6, "specialMask compares six rows");

// The bits of the 16 bytes of v that are special, one bit per byte.
inline unsigned specialMask(__m128i v, const SpecialBytes &special) {
    if (!special.inRows()) {
        alignas(16) unsigned char bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(bytes), v);
        unsigned mask = 0;
        for (unsigned k = 0; k < 16; ++k) mask |= unsigned{special.has(bytes[k])} << k;
        return mask;
    }
    __m128i hits = _mm_setzero_si128();
    if (special.charCount() != 0) {
        const auto *rows = reinterpret_cast<const __m128i *>(special.splats());
        const __m128i pair01 = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_load_si128(rows)),
                                            _mm_cmpeq_epi8(v, _mm_load_si128(rows + 1)));
        const __m128i pair23 = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_load_si128(rows + 2)),
                                            _mm_cmpeq_epi8(v, _mm_load_si128(rows + 3)));
        const __m128i pair45 = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_load_si128(rows + 4)),
                                            _mm_cmpeq_epi8(v, _mm_load_si128(rows + 5)));
        hits = _mm_or_si128(pair01, _mm_or_si128(pair23, pair45));
    }
    if (special.controls())  // v <= 0x1F, unsigned
        hits = _mm_or_si128(
            hits, _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1F)), _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// The last `left` (fewer than 16) bytes of a text at s in the low lanes of
// a vector. One load of 16 serves when those 16 lie in one page: the bytes
// past the text are then in memory that can be read, and are masked off by
// the caller, but the address sanitizer would report them. Only a text
// that ends within 15 bytes of a page's end (1 in 270 or so) is copied
// first.
__attribute__((no_sanitize_address)) inline __m128i loadTail(const char *s, std::size_t left) {
    if ((reinterpret_cast<std::uintptr_t>(s) & 4095) <= 4096 - 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    alignas(16) char tail[16] = {};
    std::memcpy(tail, s, left);
    return _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
}

// The bits, one per byte, of the `valid` bytes of v that are special and
// of those that need their glyph (above 0x7F and NUL, unless raw).
struct Classes {
    unsigned special;
    unsigned stops;
};

inline Classes classify(__m128i v, unsigned valid, const SpecialBytes &special, bool raw) {
    const unsigned stops = raw ? 0u
                               : static_cast<unsigned>(_mm_movemask_epi8(
                                     _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
    return {specialMask(v, special) & valid, stops & valid};
}
#endif

}  // namespace

std::size_t TextDecoder::decodeIntoScanning(const char *bytes, std::size_t n, char *out,
                                            const SpecialBytes &special, bool &found) const {
#if defined(__SSE2__)
    // Most texts are names and places of a few plain bytes: one step and
    // done, without the set-up of the whole form.
    if (n != 0 && n < 16 && (raw_ || asciiCompatible_)) {
        const __m128i v = loadTail(bytes, n);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        const Classes classes = classify(v, (1u << n) - 1, special, raw_);
        if (classes.stops == 0) {
            found = classes.special != 0;
            return n;
        }
    }
#endif
    return scanAndDecode(bytes, n, out, special, found);
}

// decodeIntoScanning for any text. Out of line, so that the short texts
// that end in decodeIntoScanning itself save none of the registers this
// needs.
__attribute__((noinline)) std::size_t TextDecoder::scanAndDecode(const char *bytes, std::size_t n,
                                                                 char *out,
                                                                 const SpecialBytes &special,
                                                                 bool &found) const {
    if (!raw_ && !asciiCompatible_) {
        const std::size_t length = decodeInto(bytes, n, out);
        found = special.anyIn(out, length);
        return length;
    }
    // Bytes that stand for themselves are copied; the others (above 0x7F
    // and NUL, unless raw) are replaced by their glyphs. Every step stores
    // 16 bytes and keeps those before the first that needs its glyph (or
    // past the text's end): while a byte of text is left, the room left is
    // at least that byte's worst case plus kScanSlack, so 16 bytes, and a
    // glyph's 7, fit.
    char *o = out;
    std::size_t i = 0;
    unsigned hit = 0;
#if defined(__SSE2__)
    while (i < n) {
        const std::size_t left = n - i;
        const __m128i v = left >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i))
                                     : loadTail(bytes + i, left);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        const Classes classes = classify(v, left >= 16 ? 0xFFFFu : (1u << left) - 1, special, raw_);
        const unsigned stops = classes.stops;
        const std::size_t plain = stops == 0 ? std::min<std::size_t>(left, 16)
                                             : static_cast<unsigned>(__builtin_ctz(stops));
        hit |= classes.special & ((1u << plain) - 1);
        i += plain;
        o += plain;
        if (stops == 0) continue;
        const Glyph &glyph = table_[static_cast<unsigned char>(bytes[i++])];
        std::memcpy(o, glyph.bytes, sizeof glyph.bytes);
        for (unsigned k = 0; k < glyph.length; ++k)
            hit |= special.has(static_cast<unsigned char>(glyph.bytes[k]));
        o += glyph.length;
    }
#endif
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (raw_ || c - 1u < 0x7Fu) {
            *o++ = static_cast<char>(c);
            hit |= special.has(c);
            continue;
        }
        const Glyph &glyph = table_[c];
        std::memcpy(o, glyph.bytes, glyph.length);
        for (unsigned k = 0; k < glyph.length; ++k)
            hit |= special.has(static_cast<unsigned char>(glyph.bytes[k]));
        o += glyph.length;
    }
    found = hit != 0;
    return static_cast<std::size_t>(o - out);
}

namespace {

// Makes what `out` holds from `from` on whole UTF-8, with NUL bytes only
// where `nul` keeps them, as the table path gives: iconv passes NUL
// through, and glibc's passes the five- and six-byte sequences of code
// points past U+10FFFF (which no reader takes for UTF-8) through a UTF-8
// input unchanged.
void makeWholeFrom(std::string &out, std::size_t from, NulBytes nul) {
    const char *tail = out.data() + from;
    const std::size_t n = out.size() - from;
    const bool nulsFine = nul == NulBytes::Keep || std::memchr(tail, '\0', n) == nullptr;
    if (isValidUtf8(tail, n) && nulsFine) return;
    std::string rest = out.substr(from);
    repairUtf8(rest);
    out.resize(from);
    for (char c : rest) {
        if (c == '\0' && nul == NulBytes::Replace)
            out.append(kReplacement, kReplacementLength);
        else
            out += c;
    }
}

}  // namespace

void TextDecoder::decodeWithIconv(const char *bytes, std::size_t n, std::string &out) {
    const std::size_t from = out.size();
    if (reopenPerValue_) {
        const iconv_t fresh = iconv_open("UTF-8", encoding_.c_str());
        if (fresh != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(cd_);
            cd_ = fresh;
        }
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char *inPtr = const_cast<char *>(bytes);
    std::size_t inLeft = n;
    char chunk[1024];
    while (true) {
        char *outPtr = chunk;
        std::size_t outLeft = sizeof chunk;
        std::size_t rc = inLeft == 0 ? iconv(cd_, nullptr, nullptr, &outPtr, &outLeft)
                                     : iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
        const int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(chunk, static_cast<std::size_t>(outPtr - chunk));
        if (err == E2BIG) continue;
        if (err == EILSEQ || err == EINVAL) {
            // Not convertible, or cut off at the end: one replacement per
            // byte that could not be read, and on with the rest.
            out.append(kReplacement, kReplacementLength);
            ++inPtr;
            --inLeft;
            continue;
        }
        if (inLeft == 0 && err == 0) break;
    }
    makeWholeFrom(out, from, nul_);
}

namespace {

// The length of the valid UTF-8 sequence at s (n bytes left), or, for an
// invalid one, minus the length of its maximal invalid part (at least 1).
int utf8Sequence(const unsigned char *s, std::size_t n) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= n) return -i;
        const unsigned char c = s[i];
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return -i;
    }
    return length;
}

}  // namespace

bool isValidUtf8(const char *text, std::size_t n) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8Sequence(s + i, n - i);
        if (length < 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

bool repairUtf8(std::string &text) {
    if (isValidUtf8(text.data(), text.size())) return false;
    std::string repaired;
    repaired.reserve(text.size() + 8);
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const int length = utf8Sequence(s + i, text.size() - i);
        if (length > 0) {
            repaired.append(text, i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            repaired += "\xEF\xBF\xBD";  // U+FFFD
            i += static_cast<std::size_t>(-length);
        }
    }
    text.swap(repaired);
    return true;
}

std::size_t utf8Length(const char *s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return count;
}

std::size_t encodeUtf8(std::uint32_t code, char *out) {
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    if (code < 0x80) {
        bytes[0] = static_cast<unsigned char>(code);
        return 1;
    }
    std::size_t length = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t k = length - 1; k > 0; --k, code >>= 6)
        bytes[k] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    bytes[0] = static_cast<unsigned char>(kLead[length] | code);
    return length;
}

}  // namespace rfxhost
