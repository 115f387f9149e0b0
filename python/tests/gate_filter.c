/* gate_filter.c - the filter with a gate before its reads of records, for
 * the thread tests: a reader that is inside a read of records waits there
 * until another thread opens the gate, so a test can prove that the reader
 * lets other threads run meanwhile.
 *
 * Every entry is the real filter's (RFX_REAL_FILTER, loaded when the table
 * is asked for), except VwStreamRead. While the environment names a gate,
 * RFX_GATE_FD (the read end of a pipe) and RFX_GATE_INSIDE_FD (the write
 * end of another), a read of records that finds the gate shut writes "i" to
 * the second pipe ("I am inside") and waits up to kGateSeconds for a byte
 * or the end of the first. A wait that runs out writes "T" there and reads
 * on, so a reader that keeps others from running fails the test, not hangs
 * it. Once the gate's write end is closed, reads pass at once. */
#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vs_rfx.h"

enum { kGateSeconds = 20 };

static VwStreamReadFn realRead;

static int descriptorFrom(const char *name) {
    const char *value = getenv(name);
    return value != NULL && value[0] != '\0' ? atoi(value) : -1;
}

/* True when the gate has a byte or its end to give at once. */
static int gateOpen(int gate) {
    struct pollfd p = {gate, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

static void note(int fd, const char *what) {
    if (write(fd, what, 1) != 1) abort();
}

static VwWord gatedRead(VwCharHandle *handle, RfxProc *proc) {
    const int gate = descriptorFrom("RFX_GATE_FD");
    const int inside = descriptorFrom("RFX_GATE_INSIDE_FD");
    if (gate >= 0 && inside >= 0 && !gateOpen(gate)) {
        note(inside, "i");
        struct pollfd p = {gate, POLLIN, 0};
        if (poll(&p, 1, kGateSeconds * 1000) <= 0) note(inside, "T");
    }
    if (gate >= 0 && gateOpen(gate)) {
        char byte;
        if (read(gate, &byte, 1) < 0) abort();
    }
    return realRead(handle, proc);
}

VW_EXPORT void VwGetRtns(VwRoutine *rtns, VwWord entryCount) {
    void *real = dlopen(RFX_REAL_FILTER, RTLD_NOW | RTLD_LOCAL);
    void *symbol = real != NULL ? dlsym(real, "VwGetRtns") : NULL;
    if (symbol == NULL) abort();
    VwGetRtnsFn getRtns;
    memcpy(&getRtns, &symbol, sizeof getRtns);
    getRtns(rtns, entryCount);
    realRead = (VwStreamReadFn)rtns[VW_RTN_STREAM_READ];
    rtns[VW_RTN_STREAM_READ] = (VwRoutine)gatedRead;
}
