// Choosing the columns rfxdump writes; see selection.h.
#include "selection.h"

#include <algorithm>

namespace rfxdump {

namespace {

// Turns a comma-separated column list into column indexes, and puts a sink in front of another one
// that passes on just those columns. chooseColumns splits the list, resolves each item to an index
// and stops at the first bad one with an error that ends in the table's column names. The indexes
// keep the order of the list, and chosenTable, chosenEntries and ChoosingSink apply them in that
// order, so that columns, per-column values and cells stay aligned. A ChoosingSink given no
// indexes hands tables and rows on as they come.
bool allDigits(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty items, so that chooseColumns can report them: "a,,b" gives "a", "" and "b", and an
// empty list gives one empty item.
std::vector<std::string> splitAtCommas(const std::string &list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        items.push_back(list.substr(start, comma - start));
    items.push_back(list.substr(start));
    return items;
}

const std::string &nameOf(const Column &column, ColumnNames names) {
    return names == ColumnNames::Sql ? column.sqlName : column.name;
}

// "the columns are: 'a', 'b' (or 1 to 2)".
std::string columnNames(const Table &table, ColumnNames kind) {
    std::string names;
    for (const Column &column : table.columns)
        names += (names.empty() ? "'" : ", '") + nameOf(column, kind) + "'";
    return "the columns are " + names + " (or 1 to " + std::to_string(table.columns.size()) + ")";
}

// The index of the column `item` names, or columns.size() when none.
std::size_t findColumn(const Table &table, const std::string &item, ColumnNames names) {
    const std::size_t count = table.columns.size();
    // An item of digits only is taken as a position, so a column whose name is all digits can be
    // chosen only by its number.
    if (allDigits(item)) {
        // Leading zeros are allowed; a number too long to be a column is out of range.
        const std::size_t significant = item.find_first_not_of('0');
        // At most nine significant digits reach stoul, so it cannot overflow: "007" is read as 7
        // and gives index 6, while "0" has no significant digit and counts as not found.
        if (significant == std::string::npos || item.size() - significant > 9) return count;
        const std::size_t number = std::stoul(item.substr(significant));
        return number >= 1 && number <= count ? number - 1 : count;
    }
    // Only the chosen output's names: where the SQL names differ from the
    // others' (made unique without regard to case), a name of the other
    // kind may be another column's there.
    for (std::size_t i = 0; i < count; ++i)
        if (nameOf(table.columns[i], names) == item) return i;
    return count;
}

class ChoosingSink : public RowSink {
  public:
    ChoosingSink(RowSink &inner, std::vector<std::size_t> chosen, Progress *progress)
        : inner_(inner), chosen_(std::move(chosen)), progress_(progress) {
        row_.cells.resize(chosen_.size());
    }

    bool begin(const Table &table) override {
        if (chosen_.empty()) return inner_.begin(table);
        // table_ has to be filled before the first row, because row() and end() pass it on in
        // place of the table they are given.
        table_ = chosenTable(table, chosen_);
        return inner_.begin(table_);
    }
    bool row(const Table &table, const Row &row) override {
        if (progress_ != nullptr) progress_->advance();
        if (chosen_.empty()) return inner_.row(table, row);
        // The texts stay where they are in the row's text; only the cells move.
        for (std::size_t i = 0; i < chosen_.size(); ++i) row_.cells[i] = row.cells[chosen_[i]];
        row_.text.assign(row.text);
        return inner_.row(table_, row_);
    }
    bool end(const Table &table) override { return inner_.end(chosen_.empty() ? table : table_); }
    std::string failure() const override { return inner_.failure(); }
    long long replacedValues() const override { return inner_.replacedValues(); }

  private:
    RowSink &inner_;
    Table table_;
    std::vector<std::size_t> chosen_;
    Progress *progress_;
    Row row_;
};

}  // namespace

bool chooseColumns(const Table &table, const std::string &list, ColumnNames names,
                   std::vector<std::size_t> &chosen, std::string &error) {
    chosen.clear();
    for (const std::string &item : splitAtCommas(list)) {
        const std::size_t index = findColumn(table, item, names);
        // Tested before the index: an empty item is not a number and would otherwise be reported
        // as a missing name.
        if (item.empty())
            error = "an empty item in the column list '" + list + "'";
        else if (index == table.columns.size())
            error = (allDigits(item) ? "no column number " : "no column named '") + item +
                    (allDigits(item) ? "" : "'");
        else if (std::find(chosen.begin(), chosen.end(), index) != chosen.end())
            error = "column '" + nameOf(table.columns[index], names) + "' is chosen twice";
        // A non-empty error is what marks a failure here, so the caller has to pass it in empty.
        // On failure `chosen` still holds the items accepted before the bad one.
        if (!error.empty()) {
            error += "; " + columnNames(table, names);
            return false;
        }
        chosen.push_back(index);
    }
    return true;
}

Table chosenTable(const Table &full, const std::vector<std::size_t> &chosen) {
    Table table;
    table.dateBase = full.dateBase;
    table.name = full.name;
    table.decoder = full.decoder;
    for (std::size_t index : chosen) table.columns.push_back(full.columns[index]);
    return table;
}

std::vector<std::size_t> chosenEntries(const std::vector<std::size_t> &perColumn,
                                       const std::vector<std::size_t> &chosen) {
    std::vector<std::size_t> entries;
    // An empty list has nothing to index; any other needs an entry for every chosen index.
    if (perColumn.empty()) return entries;
    for (std::size_t index : chosen) entries.push_back(perColumn[index]);
    return entries;
}

std::unique_ptr<RowSink> makeChoosingSink(RowSink &inner, std::vector<std::size_t> chosen,
                                          Progress *progress) {
    return std::make_unique<ChoosingSink>(inner, std::move(chosen), progress);
}

}  // namespace rfxdump
