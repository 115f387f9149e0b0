// One database driven through the filter: the field descriptions it sends,
// and its records gathered cell by cell into rows for an output format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter_library.h"
#include "text_decoder.h"
#include "vs_rfx.h"

namespace rfxhost {

// What the cells of a field hold, from its description. A column of kind
// Empty is a field whose description names no value kind.
enum class CellKind : std::uint8_t { Empty, Number, Integer, Date, Text };

// One column: the description as the filter sent it, the kind of its cells,
// and two names converted with the table's decoder: `name`, unique among the
// columns (formats whose keys tell case apart: CSV, TSV, JSON, HTML, the
// table), and `sqlName`, unique without regard to ASCII case, as SQL
// identifiers must be.
struct Column {
    FieldDescRecord desc;
    CellKind kind;
    std::string name;
    std::string sqlName;
};

// The table a document describes before its records.
struct Table {
    std::vector<Column> columns;
    long dateBase = SO_DATE_BASE_JULIAN;  // as announced with the section
    std::string name;                     // for SQL: --table or the file's base name
    TextDecoder *decoder = nullptr;       // converts text cells and names to UTF-8
    // The bytes the described fields take in the filter's record of
    // RFX_RECORD_BUFFER_SIZE bytes (the filter describes no field that ends
    // past it), and those all the fields the file declares take, as the
    // filter counts them (in 16 bits): more when fields were left out.
    int recordBytes = 0;
    int declaredRecordBytes = 0;
    // The records the instance's data block table counts (-1 for an
    // instance laid out otherwise), and whether the file is cut short (a
    // download or copy that stopped early): a block of the table runs past
    // its end, or the chain of data blocks names one more block than the
    // open found and the file ends inside a block. Records read from such a
    // file are not all it was meant to hold.
    long long blockRecords = -1;
    bool cutShort = false;
};

// The most bytes one field takes in a record (a memo's); the file's layout
// names it, and document.cpp checks that the two agree.
inline constexpr int kLargestFieldBytes = 14;

// One cell of a record. `kind` is Empty for an empty data cell (a number,
// date or integer the file leaves empty: a missing value) and for a cell the
// record did not send; a text is always of kind Text, a text of no
// characters having textLength 0. A text cell's bytes (still in the file's
// code page) lie in Row::text.
struct Cell {
    CellKind kind = CellKind::Empty;
    double number = 0;
    std::int64_t integer = 0;  // an integer's value, or a date's day count
    std::uint32_t textStart = 0;
    std::uint32_t textLength = 0;
};

// One record: a cell per column, reused from record to record.
struct Row {
    std::vector<Cell> cells;
    std::string text;
    const char *textOf(const Cell &cell) const { return text.data() + cell.textStart; }
};

// Takes each record's cells as the filter sends them, so that nothing is
// gathered into a row first: one of the cell routines is called for every
// column, in column order (a cell the record did not send comes as an empty
// cell; one past the last column never comes), then endRecord(). A text's
// bytes, still in the file's code page, are valid for the call only.
class CellSink {
  public:
    virtual ~CellSink() = default;
    virtual void textCell(const Table &table, std::size_t column, const char *bytes,
                          std::size_t length) = 0;
    virtual void numberCell(const Table &table, std::size_t column, double value) = 0;
    virtual void integerCell(const Table &table, std::size_t column, std::int64_t value) = 0;
    // `days` as the file holds it: table.dateBase + days is the Julian day.
    virtual void dateCell(const Table &table, std::size_t column, std::int64_t days) = 0;
    virtual void emptyCell(const Table &table, std::size_t column) = 0;
    // Ends a record. A false result stops the run, as RowSink::row() does.
    virtual bool endRecord(const Table &table) = 0;

    // Hands `cell` (with its text bytes at `text`, for a text) to the
    // routine of its kind.
    void cell(const Table &table, std::size_t column, const Cell &cell, const char *text) {
        switch (cell.kind) {
            case CellKind::Text:
                textCell(table, column, text, cell.textLength);
                break;
            case CellKind::Number:
                numberCell(table, column, cell.number);
                break;
            case CellKind::Integer:
                integerCell(table, column, cell.integer);
                break;
            case CellKind::Date:
                dateCell(table, column, cell.integer);
                break;
            case CellKind::Empty:
                emptyCell(table, column);
                break;
        }
    }
};

// Takes a table and its rows, in order. A false result stops the run; the
// sink then says why in failure().
class RowSink {
  public:
    virtual ~RowSink() = default;
    virtual bool begin(const Table &table) = 0;
    virtual bool row(const Table &table, const Row &row) = 0;
    virtual bool end(const Table &table) = 0;
    virtual std::string failure() const = 0;
    // Values the sink could not write as they are and replaced (an infinity
    // where the format has none, bytes that are not UTF-8 where it must be).
    virtual long long replacedValues() const { return 0; }
    // A sink that takes cells one by one as well returns itself here: the
    // document then sends it each record's cells as they come, and never
    // calls row(). Null (the default) for a sink that wants whole rows.
    virtual CellSink *cellSink() { return nullptr; }
};

// Drives one database through the filter: open, section, records.
class Document {
  public:
    Document(const FilterLibrary &filter, VwBlockHandle file);
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    // Gives the block handle back and frees the instance; does not close the
    // handle (its owner does).
    ~Document();

    // Opens the database and reads its field descriptions into `table`
    // (columns and date base; names converted with table.decoder). Returns
    // false when the filter could not set up the document.
    bool describe(Table &table);

    // Sends every record, or the first `limit` records when limit >= 0, to
    // `sink` (begin, rows, end). Returns false when the sink failed.
    bool stream(Table &table, RowSink &sink, long long limit);

    // Reading in batches, for a host that pulls rows: start() binds `sink`
    // (without calling its begin), then each readBatch() sends at most
    // `maxRows` further records to sink.row() and returns how many it sent,
    // or -1 when the sink failed. The filter is stopped after the last row of
    // a batch by the end-of-record break, and the next batch goes on with the
    // record after it, so memory stays that of one row. atEnd() is true once
    // the filter has reported the end of the data (or the sink failed).
    void start(Table &table, RowSink &sink);
    long long readBatch(long long maxRows);
    bool atEnd() const { return ended_ || sinkFailed_; }

    long long recordsSent() const { return recordsSent_; }
    // Records whose cell count differed from the column count: their
    // missing cells were left empty, and cells past the last column dropped.
    long long mismatchedRecords() const { return mismatchedRecords_; }
    // The number of data blocks the records sent so far came from, as the
    // end-of-record breaks tell it (the block index in the position's low
    // 16 bits): the last block index seen plus one, 0 before any record.
    long dataBlocksSeen() const { return dataBlocksSeen_; }

    // Direct positions, for a host that splits the records among several
    // instances. A record is named by its data block (its index in the
    // chain) and the number of records before it in that block.
    //
    // recordExists() reads that one record on its own (VwStreamReadRecord)
    // without handing its cells to a sink, and returns whether the filter
    // found it: a position that names no record sends nothing. It moves the
    // instance's position; call seekRecord() before reading on.
    bool recordExists(int block, int recordsBefore);
    // Makes the next readBatch() go on with the named record (VwSetData of
    // the position a break after the record before it would have left).
    void seekRecord(int block, int recordsBefore);

  private:
    static VwWord onBreak(VwWord kind, VwWord position, VwWord user1, VwWord user2);
    static VwWord onDataCell(const void *value, VwWord user1, VwWord user2);
    static VwWord onTextCell(const char *chars, VwWord count, VwWord more, VwWord user1,
                             VwWord user2);
    static VwWord onTextCellMore(const char *chars, VwWord count, VwWord more, VwWord user1,
                                 VwWord user2);
    static VwWord onFieldDesc(const FieldDescRecord *desc, VwWord user1, VwWord user2);
    static VwWord onDateBase(VwWord base, VwWord zero, VwWord user1, VwWord user2);
    static VwWord onNoArgument(VwWord user1, VwWord user2);
    static VwWord onSectionType(VwWord type, VwWord user1, VwWord user2);

    void bindOutputRoutines();
    // True when the filter's instance is laid out as RfxProc up to its
    // record buffer, as VwGetInfo's working size tells.
    bool holdsFieldTable() const;
    // Fills table.recordBytes and table.declaredRecordBytes from the
    // instance's field table (its layout is part of the interface), which
    // tells what the descriptions do not: a memo from a short text. Both
    // stay 0 for an instance laid out otherwise.
    void measureRecord(Table &table) const;
    // Fills table.blockRecords and table.cutShort from the instance's data
    // block table, reading through the block handle (a block's last byte,
    // the file's block headers), whose position it gives back as it found it.
    void measureBlocks(Table &table) const;
    // The cell for the next value: cell i of a record belongs to column i,
    // by position alone (the filter sends exactly one cell per field, in
    // field order). Null for a cell past the last column, which is dropped.
    // A text still open (its last piece never came) ends here, with what it
    // has. Defined here, as sendCell() is, so that the callbacks inline them.
    Cell *nextCell() {
        if (openText_ != nullptr) sendOpenText();
        const std::size_t index = nextColumn_++;
        return index < row_.cells.size() ? &row_.cells[index] : nullptr;
    }
    // Hands a finished cell, the one of column nextColumn_ - 1, to a sink
    // that takes cells; a sink that wants rows finds it in the row at the
    // record's end.
    void sendCell(const Cell &cell, const char *text) {
        if (cells_ != nullptr) cells_->cell(*table_, nextColumn_ - 1, cell, text);
    }
    // The cells of a record the filter did not send, to a sink that takes cells.
    void sendMissingCells() {
        for (; nextColumn_ < row_.cells.size(); ++nextColumn_)
            cells_->emptyCell(*table_, nextColumn_);
    }
    void sendOpenText();
    void putNumber(std::size_t column, Cell &cell, double value);
    void putInteger(std::size_t column, Cell &cell, std::int64_t value);
    void putDate(std::size_t column, Cell &cell, std::int64_t days);
    VwWord endRecord(VwWord position);
    void clearRow();

    const FilterLibrary &filter_;
    VwBlockHandle file_;
    RfxProc *proc_ = nullptr;
    VwCharHandle *reader_ = nullptr;

    std::vector<FieldDescRecord> descs_;
    long dateBase_ = SO_DATE_BASE_JULIAN;

    Table *table_ = nullptr;
    RowSink *sink_ = nullptr;
    CellSink *cells_ = nullptr;  // the sink's cell interface, when it has one
    Row row_;
    std::size_t nextColumn_ = 0;  // cells this record has sent, past the columns too
    Cell *openText_ = nullptr;    // the text cell that further pieces extend
    long long limit_ = -1;        // records still wanted in this batch, -1 for all
    long long recordsSent_ = 0;
    long long mismatchedRecords_ = 0;
    long dataBlocksSeen_ = 0;
    long long breaksSeen_ = 0;  // end-of-record breaks, with or without a sink
    bool ended_ = false;
    bool stopped_ = false;
    bool sinkFailed_ = false;
};

// Unique column names from the fields' names (already in UTF-8), compared
// exactly or, with `ignoreCase`, without regard to ASCII case. A name that
// is the first of its kind is kept as it is; an empty name becomes "fieldN"
// (N counting from 1), and a later copy of a name gets a suffix "_2", "_3",
// ...; a generated name never takes a name that any field really has.
std::vector<std::string> uniqueNames(const std::vector<std::string> &names, bool ignoreCase);

// The kind of the cells of a field with this description.
CellKind cellKindOf(const FieldDescRecord &desc);

}  // namespace rfxhost
