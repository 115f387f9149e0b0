// Fuzz target: one input is a program of seeks and reads and a database
// file; the host core's block handles over a buffer and over a host's read
// and seek must read as the one over a file does (block_driver.h).
#include "block_driver.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_blocks(data, size, &VwGetRtns));
}
