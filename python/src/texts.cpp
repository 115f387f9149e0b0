// The texts of a batch as Python strs; see texts.h.
#include "texts.h"

#include <cstring>

#include "errors.h"

namespace rfxpy {

namespace {

// True when the n bytes at `bytes` are all ASCII: looked at 8 bytes at a
// time, as most texts are a few plain bytes.
bool isAscii(const char *bytes, std::size_t n) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(bytes[i]);
    return (high & kHighBits) == 0;
}

// A hash of a short text, for KnownTexts: a few loads and multiplications
// for the names and places most texts are, every 8 bytes mixed in for a
// longer one. Equal texts always hash alike; the table compares the bytes.
std::uint64_t textHash(const char *bytes, std::size_t n) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
    const auto load = [bytes](std::size_t at, std::size_t size) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, size);
        return word;
    };
    std::uint64_t h = n * kMultiplier;
    if (n < 8) {
        // Up to 7 bytes: as two 4-byte loads where they overlap, or bytes.
        std::uint64_t word;
        if (n >= 4)
            word = load(0, 4) | load(n - 4, 4) << 32;
        else if (n > 0)
            word = load(0, 1) | load(n / 2, 1) << 8 | load(n - 1, 1) << 16;
        else
            word = 0;
        h = (h ^ word) * kMultiplier;
    } else {
        std::size_t i = 0;
        for (; i + 8 < n; i += 8) h = (h ^ load(i, 8)) * kMultiplier;
        h = (h ^ load(n - 8, 8)) * kMultiplier;  // the last 8, which may overlap
    }
    return h ^ (h >> 29);
}

}  // namespace

py::object TextMaker::operator()(std::string_view bytes) const {
    const auto n = static_cast<Py_ssize_t>(bytes.size());
    // UTF-8 of ASCII bytes alone is those bytes, so the str is made of
    // them at once, without the decoder's checks: the same str as
    // PyUnicode_DecodeUTF8 makes (compact, of kind 1, marked ASCII). A
    // text of one character is left to it, which gives the str Python
    // keeps for that character.
    if (codec_.empty() && n > 1 && isAscii(bytes.data(), bytes.size())) {
        PyObject *text = PyUnicode_New(n, 127);
        if (text == nullptr) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(text), bytes.data(), bytes.size());
        return py::reinterpret_steal<py::object>(text);
    }
    PyObject *text = codec_.empty() ? PyUnicode_DecodeUTF8(bytes.data(), n, "surrogateescape")
                                    : PyUnicode_Decode(bytes.data(), n, codec_.c_str(), "replace");
    if (text == nullptr && !codec_.empty() && PyErr_ExceptionMatches(PyExc_UnicodeError)) {
        // A codec that takes no "replace" (idna) may still decode the text.
        PyErr_Clear();
        text = PyUnicode_Decode(bytes.data(), n, codec_.c_str(), "strict");
    }
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object KnownTexts::get(std::string_view bytes, const TextMaker &make) {
    if (slots_.empty()) {
        slots_.resize(kSlots);
        used_.reserve(kMaxKnown);
    }
    const std::uint64_t hash = textHash(bytes.data(), bytes.size());
    std::size_t at = static_cast<std::size_t>(hash) & (kSlots - 1);
    for (;; at = (at + 1) & (kSlots - 1)) {
        Slot &slot = slots_[at];
        if (slot.text == nullptr) break;
        if (slot.hash == hash && slot.size == bytes.size() &&
            (bytes.empty() ||
             std::memcmp(bytes_.data() + slot.offset, bytes.data(), bytes.size()) == 0))
            return py::reinterpret_borrow<py::object>(slot.text);
    }
    py::object text = make(bytes);
    if (used_.size() < kMaxKnown) {
        const std::size_t offset = bytes_.size();
        bytes_.append(bytes.data(), bytes.size());
        slots_[at] = Slot{hash, offset, bytes.size(), text.inc_ref().ptr()};
        used_.push_back(static_cast<std::uint32_t>(at));
    }
    return text;
}

void KnownTexts::clear() {
    for (const std::uint32_t at : used_) {
        Py_DECREF(slots_[at].text);
        slots_[at] = Slot{};
    }
    used_.clear();
    bytes_.clear();
}

py::object ColumnTexts::next() {
    const std::size_t row = row_++;
    const std::size_t end = column_->textEnds[row];
    const std::string_view bytes(column_->text.data() + start_, end - start_);
    start_ = end;
    if (!column_->present[row]) return py::none();
    return known_.get(bytes, *make_);
}

void TextMaker::checkCodec() const {
    if (codec_.empty()) return;
    const py::object info = py::module_::import("codecs").attr("lookup")(codec_);
    if (!py::getattr(info, "_is_text_encoding", py::bool_(true)).cast<bool>())
        raise(PyExc_LookupError,
              "'" + codec_ + "' is not a text encoding: the texts of a file need a code page");
}

}  // namespace rfxpy
