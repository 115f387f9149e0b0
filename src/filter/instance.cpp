// The instance record: its allocation, the binding of the host's output
// routines and user words, and the save and restore of the reading position.
#include <cstdlib>
#include <cstring>

#include "filter/filter.h"

namespace {

VwRoutine dummy_routine() {
    return reinterpret_cast<VwRoutine>(&SODummy);
}

}  // namespace

extern "C" {

// Returns a new instance, not cleared, or null when memory is exhausted.
VW_EXPORT RfxProc *VwAllocProc(void) {
    return static_cast<RfxProc *>(std::malloc(sizeof(RfxProc)));
}

// Frees an instance; a null `proc` is ignored.
VW_EXPORT void VwFreeProc(RfxProc *proc) {
    std::free(proc);
}

// Wraps the host's block handle into a new reader, stored where
// `charHandleOut` points (null when it cannot be allocated), and binds
// SODummy to every routine ID of `proc`. Nothing else of `proc` changes.
VW_EXPORT void VwLocalUp(VwBlockHandle blockHandle, VwCharHandle **charHandleOut, RfxProc *proc) {
    *charHandleOut = VwBlockToChar(blockHandle);
    for (VwRoutine &routine : proc->soRoutines.routines) {
        routine = dummy_routine();
    }
}

// Frees the reader and hands back, where `blockHandleOut` points, the block
// handle it wrapped. `proc` is not used.
VW_EXPORT void VwLocalDown(VwCharHandle *charHandle, VwBlockHandle *blockHandleOut,
                           RfxProc * /*proc*/) {
    *blockHandleOut = VwCharToBlock(charHandle);
}

// Binds `routine` to `routineId` (low 16 bits, signed); a null routine binds
// SODummy. An ID outside 1 to 65 changes nothing.
VW_EXPORT void VwSetSoRtn(VwWord routineId, VwRoutine routine, RfxProc *proc) {
    const int id = static_cast<int16_t>(routineId);
    if (id < SO_ROUTINE_FIRST || id > SO_ROUTINE_LAST) {
        return;
    }
    proc->soRoutines.routines[id - SO_ROUTINE_FIRST] = routine ? routine : dummy_routine();
}

// Stores the two user words that every output routine call carries last.
VW_EXPORT void VwSetUser(VwWord user1, VwWord user2, RfxProc *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

// Stands in for every output routine the host has not bound. It may be called
// with any arguments, ignores them, and returns 0, so an unbound SOBreak lets
// reading go on to the end of the data.
VW_EXPORT VwWord SODummy(void) {
    return 0;
}

// Copies the 16 bytes of the save data out of `proc` into `saveBuffer`.
VW_EXPORT void VwGetData(void *saveBuffer, RfxProc *proc) {
    std::memcpy(saveBuffer, &proc->save, sizeof proc->save);
}

// Copies 16 bytes from `saveBuffer` into the save data of `proc`.
VW_EXPORT void VwSetData(const void *saveBuffer, RfxProc *proc) {
    std::memcpy(&proc->save, saveBuffer, sizeof proc->save);
}

// Records the reader's position in the save data. Returns 0.
VW_EXPORT VwWord VwStreamTell(VwCharHandle *handle, RfxProc *proc) {
    proc->save.streamPosition = VwCharTell(handle);
    return 0;
}

// Moves the reader back to the position held in the save data. Returns 0, or
// -1 when the host's seek failed.
VW_EXPORT VwWord VwStreamSeek(VwCharHandle *handle, RfxProc *proc) {
    const VwWord result = VwCharSeek(handle, static_cast<int32_t>(proc->save.streamPosition), 0);
    return static_cast<int16_t>(result);
}

// Returns `size` bytes filled with zero bytes, or null when memory is
// exhausted. The second word is ignored; the filter itself never calls this.
VW_EXPORT void *SUAlloc(VwWord size, VwWord /*ignored*/) {
    return std::calloc(1, static_cast<size_t>(size));
}

}  // extern "C"
