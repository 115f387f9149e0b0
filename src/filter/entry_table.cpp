// The entry table: the one routine through which a host reaches the
// document routines of the filter.
#include "filter/filter.h"

namespace {

template <typename Fn>
VwRoutine as_routine(Fn fn) {
    return reinterpret_cast<VwRoutine>(fn);
}

}  // namespace

extern "C" {

// Fills the host's entry table `rtns`: entries 0 to 17 always (15 and 16 are
// null), and entry 18 (VwDoSpecial) only when `entryCount`, taken as an
// unsigned 16-bit value, is 19 or more. Nothing beyond entry 18 is written;
// the table must have room for at least 18 entries.
VW_EXPORT void VwGetRtns(VwRoutine *rtns, VwWord entryCount) {
    rtns[VW_RTN_STREAM_OPEN] = as_routine(&VwStreamOpen);
    rtns[VW_RTN_STREAM_SECTION] = as_routine(&VwStreamSection);
    rtns[VW_RTN_STREAM_READ] = as_routine(&VwStreamRead);
    rtns[VW_RTN_STREAM_TELL] = as_routine(&VwStreamTell);
    rtns[VW_RTN_STREAM_SEEK] = as_routine(&VwStreamSeek);
    rtns[VW_RTN_GET_INFO] = as_routine(&VwGetInfo);
    rtns[VW_RTN_GET_DATA] = as_routine(&VwGetData);
    rtns[VW_RTN_SET_DATA] = as_routine(&VwSetData);
    rtns[VW_RTN_LOCAL_UP] = as_routine(&VwLocalUp);
    rtns[VW_RTN_LOCAL_DOWN] = as_routine(&VwLocalDown);
    rtns[VW_RTN_ALLOC_PROC] = as_routine(&VwAllocProc);
    rtns[VW_RTN_FREE_PROC] = as_routine(&VwFreeProc);
    rtns[VW_RTN_SET_USER] = as_routine(&VwSetUser);
    rtns[VW_RTN_SET_SO_RTN] = as_routine(&VwSetSoRtn);
    rtns[VW_RTN_STREAM_CLOSE] = as_routine(&VwStreamClose);
    rtns[VW_RTN_STREAM_CLOSE + 1] = nullptr;
    rtns[VW_RTN_STREAM_CLOSE + 2] = nullptr;
    rtns[VW_RTN_STREAM_READ_RECORD] = as_routine(&VwStreamReadRecord);
    if (static_cast<uint16_t>(entryCount) >= VW_RTN_ENTRIES) {
        rtns[VW_RTN_DO_SPECIAL] = as_routine(&VwDoSpecial);
    }
}

}  // extern "C"
