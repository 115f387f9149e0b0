// Fuzz target: one input is a database file with a trailer of choices; it is
// driven through the whole life of a document by the entry table with a host
// that never fails (document_driver.h).
#include "document_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_document(data, size, false));
}
