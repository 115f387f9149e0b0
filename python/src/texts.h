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
// (cities, short remarks), over the batches or chunks of a step.
class KnownTexts {
  public:
    KnownTexts() = default;
    ~KnownTexts() { clear(); }
    KnownTexts(KnownTexts &&other) noexcept
        : table_(std::move(other.table_)), texts_(std::move(other.texts_)) {
        other.texts_.clear();
    }
    KnownTexts &operator=(KnownTexts &&) = delete;

    // The str of the text `bytes`, made by `make` when not known yet.
    py::object get(std::string_view bytes, const TextMaker &make);

    // Forgets every text, giving back its str.
    void clear();

  private:
    TextTable table_;
    std::vector<PyObject *> texts_;  // owned; TextTable's values index them
};

// The texts of one column of a batch as Python strs: one str per entry of
// the column, made when first asked for, and shared with the entries of
// other batches of the step that hold the same text (KnownTexts). The strs
// of a worker's entries, which its later chunks count on, are kept for
// each writer (ColumnBatch::keepTexts) until clear().
class ColumnTexts {
  public:
    ColumnTexts() = default;
    ~ColumnTexts() { dropEntries(); }
    ColumnTexts(ColumnTexts &&other) noexcept
        : column_(other.column_),
          make_(other.make_),
          entries_(other.entries_),
          byWriter_(std::move(other.byWriter_)),
          known_(std::move(other.known_)) {
        other.byWriter_.clear();
        other.entries_ = nullptr;
    }
    ColumnTexts &operator=(ColumnTexts &&) = delete;

    // Starts on `column` of a batch whose entries are those of `writer` (0:
    // the batch's own), whose strs `make` makes. A worker's new entries are
    // made at once: its later chunks may count on them.
    void start(const ColumnCells &column, const TextMaker &make, std::uint32_t writer = 0);

    // Forgets the texts shared over the step, giving back their strs; the
    // entries' strs are kept.
    void forgetShared() { known_.clear(); }

    // Forgets every text, giving back the strs.
    void clear() {
        dropEntries();
        known_.clear();
    }

    // Row `row`'s text (a new reference), or None where the record had no
    // cell for it.
    PyObject *at(std::size_t row) {
        const std::uint32_t entry = column_->entries[row];
        if (entry == kNoText) {
            Py_INCREF(Py_None);
            return Py_None;
        }
        PyObject *&text = (*entries_)[entry];
        if (text == nullptr) text = made(entry);
        Py_INCREF(text);
        return text;
    }

  private:
    // The str of `entry` (a new reference).
    PyObject *made(std::uint32_t entry) {
        return known_.get(column_->entryText(entry), *make_).release().ptr();
    }

    void dropEntries();

    const ColumnCells *column_ = nullptr;
    const TextMaker *make_ = nullptr;
    std::vector<PyObject *> *entries_ = nullptr;     // the writer's, in byWriter_
    std::vector<std::vector<PyObject *>> byWriter_;  // owned, null until made
    KnownTexts known_;
};

}  // namespace rfxpy
