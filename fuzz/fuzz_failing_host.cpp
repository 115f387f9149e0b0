// Fuzz target: the document life of fuzz_document, with the host's read, seek
// and tell failing on the schedule in the input's trailer. The document must
// still end with the end-of-data break, with no crash.
#include "document_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return rfxfuzz::finish_input(rfxfuzz::run_document(data, size, true));
}
