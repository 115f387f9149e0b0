// make_bench_db - writes the database that bench/compare.sh times rfxdump
// on: N records of six fields (customer: text, amount: number, date,
// quantity: integer, city: text, notes: memo), always the same rows for the
// same N.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_tables.h"

namespace {

constexpr int kExitUsage = 2;

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: make_bench_db --records N -o FILE\n"
                 "Writes a database of N records (1 to %lld) of six fields: customer (text),\n"
                 "amount (number), date, quantity (integer), city (text), notes (memo).\n"
                 "The file appears under its name only once it is complete.\n",
                 static_cast<long long>(rfxbench::kMaxRecords));
}

bool parse_count(const char *text, int64_t &count) {
    char *end = nullptr;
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
    static const option kOptions[] = {{"records", required_argument, nullptr, 'n'},
                                      {"output", required_argument, nullptr, 'o'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    int64_t records = -1;
    std::string path;
    int option = 0;
    while ((option = getopt_long(argc, argv, "n:o:h", kOptions, nullptr)) != -1) {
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
            case 'h':
                usage(stdout);
                return 0;
            default:
                usage(stderr);
                return kExitUsage;
        }
    }
    if (records < 0 || path.empty() || optind != argc) {
        usage(stderr);
        return kExitUsage;
    }
    std::string error;
    if (!rfxbench::write_comparison_database(path, records, error)) {
        std::fprintf(stderr, "make_bench_db: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}
