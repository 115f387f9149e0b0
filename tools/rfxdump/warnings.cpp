// The words of rfxdump's warnings; see warnings.h.
#include "warnings.h"

namespace rfxdump {

// Just 1 takes the singular, so 0 gives "0 records". The plural is made by adding an "s", so
// `what` has to be a noun that forms it that way.
std::string counted(long long n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

namespace {

// What the output puts in place of the values it cannot hold.
const char *replacementsOf(const WarningRun &run) {
    // Tested before the format, because `run.format` still holds some text format's value when the
    // output is a database.
    if (run.sqlite) return "U+FFFD for bytes that are not UTF-8";
    switch (run.format) {
        case Format::Json:
        case Format::Jsonl:
            return "null for an infinity or NaN, U+FFFD for bytes that are not UTF-8";
        case Format::Html:
            return "U+FFFD for a NUL or bytes that are not UTF-8";
        case Format::Sql:
            return "U+FFFD for bytes that are not UTF-8";
        case Format::Xlsx:
            return "a blank cell for an infinity or NaN, U+FFFD for a NUL or bytes that are not "
                   "UTF-8, a text cut at 32767 characters";
        default:
            return "U+FFFD for a NUL";
    }
}

}  // namespace

// `count` and `limit` change meaning with the kind: bytes used and bytes available for
// RecordFilled, records and columns for MismatchedRecords, records read and records declared for
// CutShort.
std::string leftOutWarning(const WarningRun &run, const LeftOut &met) {
    const std::string name = quoted(run.input);
    switch (met.kind) {
        case LeftOutKind::MostFields:
            return name + ": " + std::to_string(met.count) +
                   " fields described, the most the filter keeps; the file may hold more";
        case LeftOutKind::RecordFilled:
            return name + ": the fields described fill " + std::to_string(met.count) + " of the " +
                   std::to_string(met.limit) +
                   " bytes of the filter's record; the file declares more fields, left out";
        case LeftOutKind::MostDataBlocks:
            return name + ": records came from " + std::to_string(met.count) +
                   " data blocks, the most the filter reads; the file may hold more";
        case LeftOutKind::NoRecords:
            // A run with a limit of 0 asked for no records, so finding none is no news. The empty
            // string tells the caller to show no line.
            if (run.limit == 0) return {};
            return name + (run.offset > 0
                               ? " holds no records past the first " + std::to_string(run.offset)
                               : std::string(" holds no records"));
        case LeftOutKind::MismatchedRecords:
            return name + ": " + counted(met.count, "record") +
                   " did not send one cell per column (" + std::to_string(met.limit) +
                   "): missing cells were left empty, cells past the last column dropped";
        case LeftOutKind::CutShort:
            // A negative `limit` leaves the table's count out, while 0 is a real count and is
            // printed.
            return name + " is cut short (it ends inside one of its blocks): " +
                   counted(met.count, "record") + " read" +
                   (met.limit >= 0 ? ", its data block table counts " + std::to_string(met.limit)
                                   : std::string());
        case LeftOutKind::ReplacedValues:
            // SQLite is tested here as in replacementsOf(), so that the name and the list of
            // replacements speak of the same output.
            return name + ": " + counted(met.count, "value") + " that " +
                   (!run.sqlite ? formatName(run.format) : "SQLite") + " cannot hold replaced (" +
                   replacementsOf(run) + ")";
    }
    // Reached by a kind without a case above, which then reads as no warning.
    return {};
}

}  // namespace rfxdump
