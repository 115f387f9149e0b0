// The texts of a batch as Python strs: made from the decoder's UTF-8 (or
// the file's bytes, for raw reads and Python's own codecs), and shared
// within a step where a text recurs, so that a column of city names is
// one str per city rather than one per record.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch.h"

namespace rfxpy {

namespace py = pybind11;

// Makes Python strs of the texts a decoder gave. Through iconv (or the
// table) the texts are UTF-8 already; in raw mode they are the file's bytes,
// which need not be UTF-8 and come through as lone surrogates, as
// os.fsdecode gives them. A text decoded by one of Python's own codecs
// (one iconv lacks) is the file's bytes too, decoded here with the codec,
// a byte that does not decode becoming U+FFFD as through iconv.
class TextMaker {
  public:
    explicit TextMaker(std::string codec = {}) : codec_(std::move(codec)) {}

    // Raises LookupError unless the codec, if any, is one Python knows for
    // texts (not base64, rot13 and the like, which decode bytes to bytes
    // or text to text).
    void checkCodec() const;

    // The str of the text `bytes`. Raises what the codec raises.
    py::object operator()(std::string_view bytes) const;

  private:
    std::string codec_;
};

// The texts of one column met in a step and the str made of each, so that
// a text met again within the step is given the same str, as pandas' own
// CSV reader does: that saves time and memory on the texts that recur
// (cities, short remarks). At most kMaxKnown distinct texts are kept, with
// copies of their bytes, in an open-addressed table of twice as many slots,
// made at the first text and emptied after each step of records.
class KnownTexts {
  public:
    KnownTexts() = default;
    ~KnownTexts() { clear(); }
    KnownTexts(KnownTexts &&other) noexcept
        : slots_(std::move(other.slots_)),
          used_(std::move(other.used_)),
          bytes_(std::move(other.bytes_)) {
        other.used_.clear();
    }
    KnownTexts &operator=(KnownTexts &&) = delete;

    // The str of the text `bytes`, made by `make` when not known yet.
    py::object get(std::string_view bytes, const TextMaker &make);

    // Forgets every text, giving back its str.
    void clear();

  private:
    static constexpr std::size_t kMaxKnown = 4096;
    static constexpr std::size_t kSlots = 2 * kMaxKnown;  // a power of two, never half full
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0;  // of the text's bytes in bytes_
        std::size_t size = 0;
        PyObject *text = nullptr;  // null in an empty slot
    };
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> used_;  // the slots filled, at most kMaxKnown
    ByteBuffer bytes_;                 // the texts known, one after another
};

// The texts of one column of a batch, row after row, as Python strs; the
// texts that recur within the batch share one str (KnownTexts).
class ColumnTexts {
  public:
    // Starts on the first row of `column`, whose strs `make` makes; the
    // texts known are kept (see clear()).
    void start(const ColumnCells &column, const TextMaker &make) {
        column_ = &column;
        make_ = &make;
        row_ = 0;
        start_ = 0;
    }

    // Forgets the texts known, giving back their strs.
    void clear() { known_.clear(); }

    // The next row's text, or None where the record had no cell for it.
    py::object next();

  private:
    const ColumnCells *column_ = nullptr;
    const TextMaker *make_ = nullptr;
    std::size_t row_ = 0;
    std::size_t start_ = 0;
    KnownTexts known_;
};

}  // namespace rfxpy
