/* cell_count_filter.c - a stand-in filter whose records do not all send one
 * cell per field, for rfxdump's handling of such records: cells beyond the
 * columns dropped, missing ones left empty, the records counted and warned
 * of. Whatever file it is given, it describes three fields, a (text),
 * b (number) and c (integer), and sends four records:
 *   "one", 1.5, 1            three cells
 *   "two"                    one cell
 *   "three", 3.5, 3, "extra" four cells
 *   "four", 4.5, 4           three cells
 * Some texts come in pieces: "four" as "fo" and "ur", and "two" as one
 * piece that says more follows, though the record ends there (a host ends
 * such a text with what it has). It reads nothing of the file. Its state lives in the instance it
 * allocates. */
#include <stdlib.h>
#include <string.h>

#include "vs_rfx.h"

typedef struct FakeProc {
    VwRoutine routines[SO_ROUTINE_COUNT + 1];
    VwWord user1, user2;
    int nextRecord;
} FakeProc;

static FakeProc *fake(RfxProc *proc) {
    return (FakeProc *)(void *)proc;
}

static RfxProc *allocProc(void) {
    return (RfxProc *)calloc(1, sizeof(FakeProc));
}

static void freeProc(RfxProc *proc) {
    free(proc);
}

static void localUp(VwBlockHandle block, VwCharHandle **out, RfxProc *proc) {
    (void)proc;
    *out = (VwCharHandle *)(void *)block; /* never read through */
}

static void localDown(VwCharHandle *handle, VwBlockHandle *out, RfxProc *proc) {
    (void)proc;
    *out = (VwBlockHandle)(void *)handle;
}

static void setSoRtn(VwWord id, VwRoutine routine, RfxProc *proc) {
    if (id >= SO_ROUTINE_FIRST && id <= SO_ROUTINE_LAST) fake(proc)->routines[id] = routine;
}

static void setUser(VwWord user1, VwWord user2, RfxProc *proc) {
    fake(proc)->user1 = user1;
    fake(proc)->user2 = user2;
}

static VwWord streamOpen(VwCharHandle *handle, VwWord a, VwWord b, StreamOpenInfo *info,
                         RfxProc *proc) {
    (void)handle, (void)a, (void)b, (void)info;
    fake(proc)->nextRecord = 0;
    return 0;
}

static void describe(FakeProc *p, const char *name, uint16_t valueKind) {
    FieldDescRecord desc;
    memset(&desc, 0, sizeof desc);
    desc.descSize = sizeof desc;
    desc.width = 8;
    strcpy(desc.name, name);
    desc.valueKind = valueKind;
    ((SOFieldDescFn)p->routines[SO_FIELD_DESC])(&desc, p->user1, p->user2);
}

static VwWord streamSection(VwCharHandle *handle, RfxProc *proc) {
    (void)handle;
    describe(fake(proc), "a", SO_VALUE_TEXT);
    describe(fake(proc), "b", SO_VALUE_DOUBLE);
    describe(fake(proc), "c", SO_VALUE_INTEGER32);
    return 0;
}

static void sendPiece(FakeProc *p, int first, const char *text, VwWord more) {
    ((SOTextCellFn)p->routines[first ? SO_TEXT_CELL : SO_TEXT_CELL_MORE])(
        text, (VwWord)strlen(text), more, p->user1, p->user2);
}

static void sendText(FakeProc *p, const char *text) {
    if (strcmp(text, "four") == 0) {
        sendPiece(p, 1, "fo", 1);
        sendPiece(p, 0, "ur", 0);
        return;
    }
    sendPiece(p, 1, text, strcmp(text, "two") == 0);
}

static void sendNumbers(FakeProc *p, double number, int32_t integer) {
    ((SODataCellFn)p->routines[SO_DATA_CELL])(&number, p->user1, p->user2);
    ((SODataCellFn)p->routines[SO_DATA_CELL])(&integer, p->user1, p->user2);
}

static VwWord streamRead(VwCharHandle *handle, RfxProc *proc) {
    static const char *const kTexts[] = {"one", "two", "three", "four"};
    FakeProc *p = fake(proc);
    const SOBreakFn sendBreak = (SOBreakFn)p->routines[SO_BREAK];
    (void)handle;
    while (p->nextRecord < 4) {
        const int r = p->nextRecord++;
        sendText(p, kTexts[r]);
        if (r != 1) sendNumbers(p, r + 1.5, r + 1);
        if (r == 2) sendText(p, "extra");
        if (sendBreak(SO_BREAK_END_OF_RECORD, (VwWord)r, p->user1, p->user2) != 0) return 0;
    }
    sendBreak(SO_BREAK_END_OF_DATA, 0, p->user1, p->user2);
    return 0;
}

void VwGetRtns(VwRoutine *rtns, VwWord count) {
    memset(rtns, 0, (size_t)count * sizeof *rtns);
    rtns[VW_RTN_ALLOC_PROC] = (VwRoutine)allocProc;
    rtns[VW_RTN_FREE_PROC] = (VwRoutine)freeProc;
    rtns[VW_RTN_LOCAL_UP] = (VwRoutine)localUp;
    rtns[VW_RTN_LOCAL_DOWN] = (VwRoutine)localDown;
    rtns[VW_RTN_SET_SO_RTN] = (VwRoutine)setSoRtn;
    rtns[VW_RTN_SET_USER] = (VwRoutine)setUser;
    rtns[VW_RTN_STREAM_OPEN] = (VwRoutine)streamOpen;
    rtns[VW_RTN_STREAM_SECTION] = (VwRoutine)streamSection;
    rtns[VW_RTN_STREAM_READ] = (VwRoutine)streamRead;
}
