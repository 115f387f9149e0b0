// Shows that the public header compiles as C++ (C++11 and later, pedantic)
// and that its names have C linkage: this program links against the library
// with nothing but the header, and checks a few answers.
#include <cstdio>
#include <cstring>

#include "vs_rfx.h"

int main() {
    VwRoutine rtns[VW_RTN_ENTRIES] = {};
    VwGetRtns(rtns, VW_RTN_ENTRIES);
    const VwGetInfoFn getInfo = reinterpret_cast<VwGetInfoFn>(rtns[VW_RTN_GET_INFO]);
    uint16_t size = 0;
    const bool ok = getInfo == &VwGetInfo && getInfo(&size, VW_INFO_WORKING_SIZE, nullptr) == 1 &&
                    size == RFX_WORKING_SIZE &&
                    std::strcmp(VwRfxId[0].name, "Reflex 2.0 Database") == 0 && SODummy() == 0;
    std::printf("cxx_header: %s\n", ok ? "as expected" : "unexpected answers");
    return ok ? 0 : 1;
}
