// The records of a batch gathered column by column; see batch.h.
#include "batch.h"

#include <limits>
#include <new>

namespace rfxpy {

namespace {

// No byte is looked for when a text is decoded into a batch: the scan of
// TextDecoder::decodeIntoScanning serves only for its speed here.
const rfxhost::SpecialBytes kNoSpecialBytes({});

// A hash of a short text, for TextTable: a few loads and multiplications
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
    // A product's low bits depend on its factors' low bits alone: the high
    // half, which depends on every byte, is folded into the low bits the
    // slots are picked by, and mixed again.
    h ^= h >> 32;
    h *= kMultiplier;
    return h ^ (h >> 32);
}

}  // namespace

const std::uint32_t *TextTable::find(std::string_view bytes, Place &place) {
    if (slots_.empty()) {
        slots_.resize(kFirstSlots);
        used_.reserve(kMaxTexts);
    }
    const char *text = bytes.data();
    const std::size_t n = bytes.size();
    place.hash = textHash(text, n);
    place.head = 0;
    std::memcpy(&place.head, text, std::min<std::size_t>(n, 8));
    const auto hash = static_cast<std::uint32_t>(place.hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(place.hash) & mask;; at = (at + 1) & mask) {
        const Slot &slot = slots_[at];
        if (!slot.used) {
            place.slot = at;
            return nullptr;
        }
        if (slot.hash == hash && slot.size == n && slot.head == place.head &&
            (n <= 8 || sameAfterHead(bytes_.data() + slot.offset, text, n)))
            return &slot.value;
    }
}

bool TextTable::sameAfterHead(const char *kept, const char *text, std::size_t n) {
    // By 8 bytes, the last 8 overlapping those before where n is not a
    // multiple of 8 (the first 8 are equal already).
    const auto word = [](const char *at) {
        std::uint64_t value;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    for (std::size_t i = 8; i + 8 < n; i += 8)
        if (word(kept + i) != word(text + i)) return false;
    return word(kept + n - 8) == word(text + n - 8);
}

bool TextTable::add(std::string_view bytes, const Place &place, std::uint32_t value) {
    if (used_.size() == kMaxTexts || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    std::size_t slot = place.slot;
    if (2 * (used_.size() + 1) > slots_.size()) {
        grow();
        slot = freeSlot(place.hash);
    }
    const std::size_t offset = bytes_.size();
    bytes_.append(bytes.data(), bytes.size());
    slots_[slot] = Slot{place.head,
                        offset,
                        static_cast<std::uint32_t>(place.hash),
                        static_cast<std::uint32_t>(bytes.size()),
                        value,
                        true};
    used_.push_back(static_cast<std::uint32_t>(slot));
    return true;
}

std::size_t TextTable::freeSlot(std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at].used) at = (at + 1) & mask;
    return at;
}

void TextTable::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (std::uint32_t &at : used_) {
        const Slot &slot = old[at];
        // The hash's low half picks the slot of a table of at most 2^32.
        at = static_cast<std::uint32_t>(freeSlot(slot.hash));
        slots_[at] = slot;
    }
}

void TextTable::clear() {
    for (const std::uint32_t at : used_) slots_[at] = Slot{};
    used_.clear();
    bytes_.clear();
}

void ColumnBatch::setUp(const rfxhost::Table &table, const std::vector<std::size_t> &chosen) {
    chosen_ = chosen;
    columns_.clear();
    columns_.resize(chosen.size());
    known_.clear();
    known_.resize(chosen.size());
    sent_.assign(chosen.size(), 0);
    for (std::size_t i = 0; i < chosen.size(); ++i)
        columns_[i].kind = table.columns[chosen[i]].kind;
}

void ColumnBatch::clear() {
    rows_ = 0;
    entriesOf_ = 0;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        ColumnCells &column = columns_[c];
        column.numbers.clear();
        column.wholes.clear();
        column.present.clear();
        column.entries.clear();
        column.firstEntry = 0;
        if (writer_ != 0 && column.textEnds.size() < kKeptEntries &&
            column.text.size() < kKeptTextBytes) {
            sent_[c] = static_cast<std::uint32_t>(column.textEnds.size());
            continue;
        }
        // Begun afresh: the next chunk's entries count from 0 again.
        sent_[c] = 0;
        column.text.clear();
        column.textEnds.clear();
        known_[c].clear();
    }
}

void ColumnBatch::writeChunk(std::string &chunk) const {
    const auto putWord = [&chunk](std::uint64_t word) {
        chunk.append(reinterpret_cast<const char *>(&word), sizeof word);
    };
    putWord(writer_);
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const ColumnCells &column = columns_[c];
        putVector(chunk, column.numbers);
        putVector(chunk, column.wholes);
        putVector(chunk, column.present);
        // The entries not sent before, their ends counted from the first.
        const std::uint32_t first = sent_[c];
        const std::size_t start = first == 0 ? 0 : column.textEnds[first - 1];
        putWord(first);
        putWord(column.text.size() - start);
        chunk.append(column.text.data() + start, column.text.size() - start);
        putWord(column.textEnds.size() - first);
        for (std::size_t e = first; e < column.textEnds.size(); ++e) {
            const std::size_t end = column.textEnds[e] - start;
            chunk.append(reinterpret_cast<const char *>(&end), sizeof end);
        }
        putVector(chunk, column.entries);
    }
}

bool ColumnBatch::appendChunk(const std::string &chunk, std::size_t records) {
    try {
        const char *at = chunk.data();
        const auto takeWord = [&at] {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            at += sizeof word;
            return word;
        };
        entriesOf_ = static_cast<std::uint32_t>(takeWord());
        for (ColumnCells &column : columns_) {
            const std::size_t textBefore = column.text.size();
            const std::size_t endsBefore = column.textEnds.size();
            at = takeVector(at, column.numbers);
            at = takeVector(at, column.wholes);
            at = takeVector(at, column.present);
            column.firstEntry = static_cast<std::uint32_t>(takeWord());
            at = takeVector(at, column.text);
            const std::size_t rowsBefore = column.entries.size();
            at = takeVector(at, column.textEnds);
            at = takeVector(at, column.entries);
            // The chunk's entries follow those of the batch (a worker's that
            // keeps its texts come to an empty batch).
            if (endsBefore != 0) {
                for (std::size_t i = endsBefore; i < column.textEnds.size(); ++i)
                    column.textEnds[i] += textBefore;
                for (std::size_t i = rowsBefore; i < column.entries.size(); ++i)
                    if (column.entries[i] != kNoText)
                        column.entries[i] += static_cast<std::uint32_t>(endsBefore);
            }
        }
    } catch (const std::bad_alloc &) {
        outOfMemory_ = true;
        return false;
    }
    rows_ += records;
    return true;
}

bool ColumnBatch::row(const rfxhost::Table &table, const rfxhost::Row &row) {
    try {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            add(columns_[i], known_[i], *table.decoder, row, row.cells[chosen_[i]]);
    } catch (const std::bad_alloc &) {
        outOfMemory_ = true;
        return false;
    }
    ++rows_;
    return true;
}

void ColumnBatch::decodeText(rfxhost::TextDecoder &decoder, const char *bytes, std::size_t n,
                             ByteBuffer &out) {
    if (decoder.decodesInto()) {
        char *to = out.room(decoder.decodedBound(n));
        bool found;
        out.grow(decoder.decodeIntoScanning(bytes, n, to, kNoSpecialBytes, found));
        return;
    }
    scratch_.clear();
    decoder.decode(bytes, n, scratch_);
    out.append(scratch_.data(), scratch_.size());
}

std::uint32_t ColumnBatch::entryOf(ColumnCells &column, TextTable &known,
                                   rfxhost::TextDecoder &decoder, const char *bytes,
                                   std::size_t n) {
    const std::string_view raw(bytes, n);
    TextTable::Place place;
    if (const std::uint32_t *entry = known.find(raw, place)) return *entry;
    const auto entry = static_cast<std::uint32_t>(column.textEnds.size());
    decodeText(decoder, bytes, n, column.text);
    column.textEnds.push_back(column.text.size());
    known.add(raw, place, entry);  // not kept once the table is full
    return entry;
}

void ColumnBatch::add(ColumnCells &column, TextTable &known, rfxhost::TextDecoder &decoder,
                      const rfxhost::Row &row, const rfxhost::Cell &cell) {
    const bool present = cell.kind == column.kind;
    switch (column.kind) {
        case CellKind::Number:
            column.numbers.push_back(present ? cell.number
                                             : std::numeric_limits<double>::quiet_NaN());
            column.present.push_back(present ? 1 : 0);
            break;
        case CellKind::Integer:
        case CellKind::Date:
            column.wholes.push_back(present ? cell.integer : 0);
            column.present.push_back(present ? 1 : 0);
            break;
        case CellKind::Text:
            // A text of no characters is an empty text; only a record
            // that carried no cell for the field leaves it missing.
            column.entries.push_back(
                present ? entryOf(column, known, decoder, row.textOf(cell), cell.textLength)
                        : kNoText);
            break;
        case CellKind::Empty:
            break;
    }
}

bool ColumnChunkWriter::takeChunk(rfxhost::Chunk &chunk) {
    if (batch_.outOfMemory()) return false;
    try {
        chunk.clear();
        batch_.writeChunk(chunk);
    } catch (const std::bad_alloc &) {
        return false;
    }
    batch_.clear();
    return true;
}

}  // namespace rfxpy
