// The records of a batch gathered column by column; see batch.h.
#include "batch.h"

#include <limits>
#include <new>

namespace rfxpy {

namespace {

// No byte is looked for when a text is decoded into a batch: the scan of
// TextDecoder::decodeIntoScanning serves only for its speed here.
const rfxhost::SpecialBytes kNoSpecialBytes({});

}  // namespace

void ColumnBatch::setUp(const rfxhost::Table &table, const std::vector<std::size_t> &chosen) {
    chosen_ = chosen;
    columns_.clear();
    columns_.resize(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i)
        columns_[i].kind = table.columns[chosen[i]].kind;
}

void ColumnBatch::clear() {
    rows_ = 0;
    for (ColumnCells &column : columns_) {
        column.numbers.clear();
        column.wholes.clear();
        column.present.clear();
        column.text.clear();
        column.textEnds.clear();
    }
}

void ColumnBatch::writeChunk(std::string &chunk) const {
    for (const ColumnCells &column : columns_) {
        putVector(chunk, column.numbers);
        putVector(chunk, column.wholes);
        putVector(chunk, column.present);
        putVector(chunk, column.text);
        putVector(chunk, column.textEnds);
    }
}

bool ColumnBatch::appendChunk(const std::string &chunk, std::size_t records) {
    try {
        const char *at = chunk.data();
        for (ColumnCells &column : columns_) {
            const std::size_t textBefore = column.text.size();
            const std::size_t endsBefore = column.textEnds.size();
            at = takeVector(at, column.numbers);
            at = takeVector(at, column.wholes);
            at = takeVector(at, column.present);
            at = takeVector(at, column.text);
            at = takeVector(at, column.textEnds);
            for (std::size_t i = endsBefore; i < column.textEnds.size(); ++i)
                column.textEnds[i] += textBefore;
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
            add(columns_[i], *table.decoder, row, row.cells[chosen_[i]]);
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

void ColumnBatch::add(ColumnCells &column, rfxhost::TextDecoder &decoder, const rfxhost::Row &row,
                      const rfxhost::Cell &cell) {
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
            if (present) decodeText(decoder, row.textOf(cell), cell.textLength, column.text);
            column.textEnds.push_back(column.text.size());
            column.present.push_back(present ? 1 : 0);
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
