// --schema: the field descriptions as a table; see schema.h.
#include "schema.h"

#include <algorithm>
#include <cstring>

#include "host_core.h"

namespace rfxdump {

namespace {

// Empty has no return of its own in the switch: it breaks out to the last line, and so does a
// value outside the enumerators.
const char *kindName(CellKind kind) {
    switch (kind) {
        case CellKind::Number:
            return "number";
        case CellKind::Integer:
            return "integer";
        case CellKind::Date:
            return "date";
        case CellKind::Text:
            return "text";
        case CellKind::Empty:
            break;
    }
    return "empty";
}

// Codes 1 and 2 are the ones told apart; 0 and every other value read as left, so an unexpected
// code in a source column still gives a printable word.
const char *alignmentName(std::uint16_t alignment) {
    switch (alignment) {
        case 1:
            return "centre";
        case 2:
            return "right";
        default:
            return "left";
    }
}

// The other fields keep the values of an empty Column; desc.width stays so until fitWidths() has
// seen the rows. The same text serves as plain and SQL name, so a sink finds the column under
// either.
Column schemaColumn(const char *name, CellKind kind, std::uint16_t alignment) {
    Column column{};
    column.kind = kind;
    column.name = name;
    column.sqlName = name;
    column.desc.valueKind = kind == CellKind::Text ? SO_VALUE_TEXT : SO_VALUE_INTEGER32;
    column.desc.alignment = alignment;
    return column;
}

// Cells hold an offset and a length into the row's one text, not pointers, so they stay right when
// the string grows and moves. The offset must be taken before the append: after "ID", the kind
// "integer" gets start 2 and length 7.
void addText(Row &row, std::size_t i, const std::string &text) {
    Cell &cell = row.cells[i];
    cell.kind = CellKind::Text;
    cell.textStart = static_cast<std::uint32_t>(row.text.size());
    cell.textLength = static_cast<std::uint32_t>(text.size());
    row.text += text;
}

void addInteger(Row &row, std::size_t i, std::int64_t value) {
    row.cells[i].kind = CellKind::Integer;
    row.cells[i].integer = value;
}

// The widest value of each column, so the table form fits its content.
void fitWidths(Table &schema, const std::vector<Row> &rows) {
    // Reads cells[i] of each row unchecked, so every row needs a cell for each column. Without
    // rows, each width becomes 0.
    for (std::size_t i = 0; i < schema.columns.size(); ++i) {
        std::size_t width = 0;
        std::string text;
        for (const Row &row : rows) {
            if (row.cells[i].kind == CellKind::Text) {
                width = std::max<std::size_t>(
                    width, utf8Length(row.textOf(row.cells[i]), row.cells[i].textLength));
            } else {
                // A cell that is not text is taken to be an integer, which holds for the rows
                // describeSchema() builds.
                char buf[kValueChars];
                width = std::max(width, formatInteger(row.cells[i].integer, buf));
            }
        }
        schema.columns[i].desc.width = static_cast<std::int32_t>(width);
    }
}

}  // namespace

void describeSchema(const Table &source, TextDecoder &passThrough, Table &schema,
                    std::vector<Row> &rows) {
    schema.name = source.name;
    schema.dateBase = source.dateBase;
    schema.decoder = &passThrough;
    // The position of a column here is the cell index used in the loop below, 0 to 7. A column
    // added or moved must change in both places, or values land under the wrong heading.
    schema.columns = {schemaColumn("name", CellKind::Text, 0),
                      schemaColumn("kind", CellKind::Text, 0),
                      schemaColumn("valueKind", CellKind::Integer, 2),
                      schemaColumn("width", CellKind::Integer, 2),
                      schemaColumn("displayKind", CellKind::Integer, 2),
                      schemaColumn("displayFlags", CellKind::Integer, 2),
                      schemaColumn("displayDetail", CellKind::Integer, 2),
                      schemaColumn("alignment", CellKind::Text, 0)};
    rows.clear();
    for (const Column &column : source.columns) {
        Row row;
        // The cells must exist before the add calls, which index into them and do not grow the
        // vector.
        row.cells.assign(schema.columns.size(), Cell{});
        addText(row, 0, column.name);
        addText(row, 1, kindName(column.kind));
        addInteger(row, 2, column.desc.valueKind);
        addInteger(row, 3, column.desc.width);
        addInteger(row, 4, column.desc.displayKind);
        addInteger(row, 5, column.desc.displayFlags);
        addInteger(row, 6, column.desc.displayDetail);
        addText(row, 7, alignmentName(column.desc.alignment));
        rows.push_back(std::move(row));
    }
    fitWidths(schema, rows);
}

bool writeSchema(const Table &source, RowSink &sink) {
    TextDecoder passThrough;
    std::string unused;
    passThrough.open("raw", unused);
    Table schema;
    std::vector<Row> rows;
    describeSchema(source, passThrough, schema, rows);
    // The schema points to the local decoder, so both are valid for the sink only until this
    // function returns. The first failure stops the run without calling end().
    if (!sink.begin(schema)) return false;
    for (const Row &row : rows)
        if (!sink.row(schema, row)) return false;
    return sink.end(schema);
}

}  // namespace rfxdump
