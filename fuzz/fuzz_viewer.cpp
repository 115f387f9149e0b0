// Fuzz target: one input is a database file and a trailer of calls; the
// viewer's module (web/viewer.cpp, built natively) gets those calls as the
// page's worker makes them, and what each gives is checked against
// rfxdump's own path (viewer_driver.h).
#include "fuzz_host.h"
#include "viewer_driver.h"

// As fuzz_rfxdump's: a run allocates a few megabytes at most.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_viewer(data, size, &VwGetRtns));
}
