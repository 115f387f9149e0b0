// Replays, in the ordinary test suite, every input a fuzzer ever failed on
// (fuzz/regressions/), the corpus the campaigns kept (fuzz/corpus/) and the
// whole seed corpus, through the same drivers the fuzz targets use: each must
// keep every rule of the driver, and in the sanitizer build it must also read
// nothing outside what it was given. The host-side target's inputs run
// rfxdump's whole path and its output checks, on the shared library.
//
// A regression file's name starts with its target: document-, failing_host-,
// reader-, rfxdump-, blocks- or viewer-. The host-side targets' (rfxdump,
// blocks, and viewer, the page's calls) are replayed where rfxdump is built
// (RFX_WITH_RFXDUMP; a 32-bit build without SQLite has none).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/document_driver.h"
#include "../fuzz/reader_driver.h"
#ifdef RFX_WITH_RFXDUMP
#include "../fuzz/block_driver.h"
#include "../fuzz/rfxdump_driver.h"
#include "../fuzz/viewer_driver.h"
#endif
#include "../fuzz/seed_corpus.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;

const char *const kTargets[] = {"document", "failing_host",
                                "reader",
#ifdef RFX_WITH_RFXDUMP
                                "rfxdump",  "blocks",
                                "viewer"
#endif
};

struct Case {
    std::string target;  // document, failing_host, reader, rfxdump, blocks or viewer
    std::string name;
    std::vector<uint8_t> bytes;
};

fs::path fuzz_dir() {
    return fs::path(RFX_SOURCE_DIR) / "fuzz";
}

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The target a regression file belongs to, from the start of its name.
std::string target_of(const std::string &fileName) {
    for (const char *target : kTargets) {
        if (fileName.rfind(std::string(target) + "-", 0) == 0) {
            return target;
        }
    }
    return "";
}

// The files of `dir`, sorted by name; `targetOf` gives each file's target
// (an empty one skips the file).
template <typename TargetOf>
std::vector<Case> file_cases(const fs::path &dir, TargetOf targetOf) {
    std::vector<Case> cases;
    if (!fs::is_directory(dir)) {
        return cases;
    }
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !targetOf(name).empty()) {
            cases.push_back({targetOf(name), name, read_file(entry.path())});
        }
    }
    std::sort(cases.begin(), cases.end(),
              [](const Case &a, const Case &b) { return a.name < b.name; });
    return cases;
}

std::vector<Case> regression_cases() {
    return file_cases(fuzz_dir() / "regressions", target_of);
}

// The corpus the campaigns keep, one folder per target.
std::vector<Case> corpus_cases() {
    std::vector<Case> cases;
    for (const char *target : kTargets) {
        auto found = file_cases(fuzz_dir() / "corpus" / target,
                                [target](const std::string &) { return std::string(target); });
        cases.insert(cases.end(), found.begin(), found.end());
    }
    return cases;
}

std::vector<Case> seed_cases() {
    std::vector<Case> cases;
    for (const char *target : kTargets) {
        for (auto &seed : rfxfuzz::seeds_for(target)) {
            cases.push_back({target, seed.name, std::move(seed.bytes)});
        }
    }
    return cases;
}

// What the fuzz target of `c.target` would report for its input.
std::string run_case(const Case &c) {
    const uint8_t *data = c.bytes.data();
    if (c.target == "reader") {
        return rfxfuzz::run_reader(data, c.bytes.size(), &rfxtest::host_get_byte);
    }
#ifdef RFX_WITH_RFXDUMP
    if (c.target == "rfxdump") {
        return rfxfuzz::run_rfxdump(data, c.bytes.size(), &VwGetRtns);
    }
    if (c.target == "blocks") {
        return rfxfuzz::run_blocks(data, c.bytes.size(), &VwGetRtns);
    }
    if (c.target == "viewer") {
        return rfxfuzz::run_viewer(data, c.bytes.size(), &VwGetRtns);
    }
#endif
    return rfxfuzz::run_document(data, c.bytes.size(), c.target == "failing_host");
}

// Runs every case; a broken rule is reported with the case it came from.
void expect_every_rule_kept(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        EXPECT_EQ("", run_case(c)) << c.target << " input " << c.name;
    }
}

// One test per group, so the seeds are built and the files read once per run.
TEST(FuzzRegressions, EveryKeptFailingInputKeepsEveryRule) {
    ASSERT_TRUE(fs::is_directory(fuzz_dir() / "regressions")) << fuzz_dir();
    expect_every_rule_kept(regression_cases());
}

TEST(FuzzSeeds, EverySeedKeepsEveryRule) {
    expect_every_rule_kept(seed_cases());
}

TEST(FuzzCorpus, EveryKeptCorpusEntryKeepsEveryRule) {
    expect_every_rule_kept(corpus_cases());
}

}  // namespace
