// The identification data: the exported table that tells a host which file
// format this filter reads. Only the first of its ten entries is filled.
#include "filter/filter.h"

extern "C" {

const VwRfxIdEntry VwRfxId[VW_RFX_ID_ENTRIES] = {
    {VW_RFX_FILTER_ID, VW_RFX_FORMAT_CODE, "Reflex 2.0 Database"},
};

}  // extern "C"
