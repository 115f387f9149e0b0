// The texts of a batch as Python strs; see texts.h.
#include "texts.h"

#include <cstring>
#include <stdexcept>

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
    TextTable::Place place;
    if (const std::uint32_t *known = table_.find(bytes, place))
        return py::reinterpret_borrow<py::object>(texts_[*known]);
    py::object text = make(bytes);
    texts_.reserve(texts_.size() + 1);  // before the table points at it
    if (table_.add(bytes, place, static_cast<std::uint32_t>(texts_.size())))
        texts_.push_back(text.inc_ref().ptr());
    return text;
}

void KnownTexts::clear() {
    for (PyObject *text : texts_) Py_DECREF(text);
    texts_.clear();
    table_.clear();
}

void ColumnTexts::start(const ColumnCells &column, const TextMaker &make, std::uint32_t writer) {
    column_ = &column;
    make_ = &make;
    if (byWriter_.size() <= writer) byWriter_.resize(writer + 1);
    entries_ = &byWriter_[writer];
    std::vector<PyObject *> &entries = *entries_;
    // As many as the worker sent before (none for a batch's own entries, or
    // a worker's begun afresh): its chunks come in the order made.
    if (entries.size() < column.firstEntry)
        throw std::logic_error("a worker's texts came out of their order");
    for (std::size_t e = column.firstEntry; e < entries.size(); ++e) Py_XDECREF(entries[e]);
    entries.resize(column.firstEntry);
    entries.resize(column.firstEntry + column.textEnds.size(), nullptr);
    if (writer == 0) return;
    for (std::uint32_t e = column.firstEntry; e < entries.size(); ++e) entries[e] = made(e);
}

void ColumnTexts::dropEntries() {
    for (std::vector<PyObject *> &entries : byWriter_)
        for (PyObject *text : entries) Py_XDECREF(text);
    byWriter_.clear();
    entries_ = nullptr;
}

void TextMaker::checkCodec() const {
    if (codec_.empty()) return;
    const py::object info = py::module_::import("codecs").attr("lookup")(codec_);
    if (!py::getattr(info, "_is_text_encoding", py::bool_(true)).cast<bool>())
        raise(PyExc_LookupError,
              "'" + codec_ + "' is not a text encoding: the texts of a file need a code page");
}

}  // namespace rfxpy
