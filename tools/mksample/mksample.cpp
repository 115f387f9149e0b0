// mksample: writes the sample database that `make demo` prints: a small
// address book that uses every kind of field (text, number, date, integer,
// memo), with accented names in the CP437 code page, memos of one and of
// several pieces, empty cells, and two chained data blocks.
//
// Usage: mksample OUT.rfx
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rfx_writer.h"

using rfxtest::FieldSpec;
using rfxtest::MemoForm;
using rfxtest::Record;
using rfxtest::Value;

namespace {

FieldSpec field(const char *name, uint8_t type, uint8_t width, uint8_t alignCode,
                uint8_t formatCode = 0) {
    return rfxtest::make_field(name, type, width, formatCode, 0, alignCode);
}

struct Person {
    const char *name;  // CP437
    const char *city;  // CP437; empty for none
    uint16_t born;     // days from 1899-12-31; 0 for none
    double balance;    // NaN-free; see hasBalance
    bool hasBalance;
    int16_t visits;  // -32768 for none
    std::string notes;
};

const std::string kLongNote =
    "Met at the 1987 trade fair in Hannover. Orders every spring and autumn, "
    "always by post; prefers invoices in D-Mark. Asked us to keep the old "
    "Reflex file because the new system lost his delivery addresses twice. "
    "Second address: Gartenstra\xE1"
    "e 4, 30159 Hannover. Do not call before ten.";

const std::vector<Person> kPeople = {
    {"Anna Berg", "Stockholm", 25204, 1520.75, true, 12, "Pays on time."},
    {"J\x81rgen Wei\xE1", "M\x81nchen", 22457, -85.5, true, 3, kLongNote},
    {"Chlo\x82 Martin", "Gen\x8Ave", 29587, 0, true, 27, "Wants the catalogue in French."},
    {"Ole Svensson", "\x8Frhus", 20000, 310, true, -32768, ""},
    {"Mar\xA1"
     "a Garc\xA1"
     "a",
     "M\xA0laga", 0, 0, false, 5, "Phone only."},
    {"Fran\x87ois Dupont", "Paris", 26300, 12.5, true, 1, "Moved in 1989; new address pending."},
    {"Zo\x89 M\x81ller", "Z\x81rich", 31000, 999.99, true, 44, "VIP"},
    {"Bj\x94rn Lund", "", 24500, 75.25, true, 0, ""},
    {"Ana\x8Bs Caron", "Lyon", 27777, 2048, true, 9,
     "Box \xDA\xC4\xC4\xBF drawings \xB3ok\xB3 \xC0\xC4\xC4\xD9 sent by fax."},
    {"Pat O'Brien", "Cork", 23111, 250000.5, true, 101, "Largest account, see the memo file."},
    {"S\x94ren Kj\x91r", "Odense", 28888, -0.25, true, 2, "Owes 25\x9B for stamps."},
    {"Mei Chen", "Vancouver", 30500, 560.4, true, 18, "Prefers e-mail, \"if possible\"."},
};

}  // namespace

int main(int argc, char **argv) {
    const std::string out = argc == 2 ? argv[1] : "";
    if (out == "-h" || out == "--help") {
        std::cout << "usage: mksample OUT.rfx\nWrites the sample database to OUT.rfx.\n";
        return 0;
    }
    // A name that starts with '-' is taken for an option, not made a file.
    if (argc != 2 || out.empty() || out[0] == '-') {
        std::cerr << "usage: mksample OUT.rfx\n";
        return 2;
    }
    rfxtest::TableSpec table;
    table.fields = {field("Name", rfxtest::kTypeText, 18, 0),
                    field("City", rfxtest::kTypeText, 10, 0),
                    field("Born", rfxtest::kTypeDate, 10, 0, 49),
                    field("Balance", rfxtest::kTypeNumeric, 9, 2, 34),
                    field("Visits", rfxtest::kTypeInteger, 6, 2),
                    field("Notes", rfxtest::kTypeMemo, 30, 0)};
    std::vector<Record> records;
    for (const Person &p : kPeople) {
        records.push_back({Value::text(p.name), *p.city ? Value::text(p.city) : Value::empty(),
                           Value::date(p.born),
                           p.hasBalance ? Value::number(p.balance) : Value::empty(),
                           Value::integer(p.visits), Value::memo(p.notes)});
    }
    rfxtest::Layout layout;
    layout.recordsPerBlock = 7;  // two data blocks, the second first in the file
    layout.chainOrder = rfxtest::ChainOrder::Reversed;
    try {
        rfxtest::write_database_file(argv[1], table, rfxtest::RecordSource::of(records), layout);
    } catch (const std::exception &e) {
        std::cerr << "mksample: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
