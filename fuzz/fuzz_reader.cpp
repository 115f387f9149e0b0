// Fuzz target: the buffered reader and the block adapter, run by a program in
// the input (reader_driver.h), with the library's own get-byte step.
#include "io/io.h"
#include "reader_driver.h"

namespace {

int library_get_byte(VwCharHandle *reader) {
    return rfx::vxgetc(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_reader(data, size, &library_get_byte));
}
