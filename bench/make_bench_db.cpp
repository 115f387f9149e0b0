// make_bench_db - writes the databases that bench/compare.sh times rfxdump
// on: N records of six fields (customer: text, amount: number, date,
// quantity: integer, city: text, notes: memo), always the same rows for the
// same N; or, with --unequal, those rows in 99 data blocks of 300 to 32767
// records.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_tables.h"

namespace {

// Exit status for a command line that cannot be used; a failed write exits with 1 instead, so a
// calling script can tell the two apart.
constexpr int kExitUsage = 2;

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: make_bench_db --records N -o FILE\n"
                 "       make_bench_db --unequal -o FILE\n"
                 "Writes a database of N records (1 to %lld) of six fields: customer (text),\n"
                 "amount (number), date, quantity (integer), city (text), notes (memo);\n"
                 "with --unequal, 1,636,768 such records in 99 data blocks of 300 to 32767.\n"
                 "The file appears under its name only once it is complete.\n",
                 static_cast<long long>(rfxbench::kMaxRecords));
}

// Accepts only a complete decimal number: "12x" fails because parsing stops at the x, and ""
// because no digit is consumed. On failure `count` keeps its old value. A sign is accepted, so
// "-5" parses and is left to main.
bool parse_count(const char *text, int64_t &count) {
    char *end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        return false;
    }
    count = value;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // With a null flag pointer, getopt_long returns the last member, so long and short spellings
    // share one case below. The all-zero entry ends the table.
    static const option kOptions[] = {{"records", required_argument, nullptr, 'n'},
                                      {"output", required_argument, nullptr, 'o'},
                                      {"unequal", no_argument, nullptr, 'u'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // Negative means no usable count was given, so "--records -5" ends in the usage text, while 0
    // goes on to the writer.
    int64_t records = -1;
    bool unequal = false;
    std::string path;
    int option = 0;
    while ((option = getopt_long(argc, argv, "n:o:uh", kOptions, nullptr)) != -1) {
        switch (option) {
            case 'n':
                if (!parse_count(optarg, records)) {
                    std::fprintf(stderr, "make_bench_db: '%s' is not a record count\n", optarg);
                    return kExitUsage;
                }
                break;
            case 'o':
                path = optarg;
                break;
            case 'u':
                unequal = true;
                break;
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return kExitUsage;
        }
    }
    // Exactly one mode must be chosen: with both, false == false holds, with neither, true ==
    // true, and each is refused; optind short of argc means stray operands.
    if ((records < 0) == !unequal || path.empty() || optind != argc) {
        usage(stderr);
        return kExitUsage;
    }
    std::string error;
    const bool written = unequal ? rfxbench::write_unequal_blocks_database(path, error)
                                 : rfxbench::write_comparison_database(path, records, error);
    if (!written) {
        std::fprintf(stderr, "make_bench_db: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
