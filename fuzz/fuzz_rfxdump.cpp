// Fuzz target: one input is a choice byte and a database file; rfxdump's
// whole path runs on it in process, into every output format, and each
// output is read back and checked (rfxdump_driver.h).
#include "fuzz_host.h"
#include "rfxdump_driver.h"

// A run allocates a few megabytes at most, so a smaller quarantine still
// holds every block freed during it, and reusing memory spares the page
// faults of fresh memory that cost more than the run itself; the 0xBE fill
// of new blocks is left out for speed (an uninitialised read is what the
// checks of the outputs would see).
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_rfxdump(data, size, &VwGetRtns));
}
