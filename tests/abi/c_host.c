/*
 * A minimal host written in C11 against the public header alone: it loads
 * nothing but vs_rfx.h and the library, drives one document through the entry
 * table, and exits nonzero when an answer is not what the interface promises.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vs_rfx.h"

/* A block handle over bytes in memory: the seven words, then the file. */
typedef struct MemoryFile {
    /* The callbacks cast the block handle they receive straight to MemoryFile, which works only
       while this record stays the first member. */
    VwBlockRecord record;
    const unsigned char *bytes;
    uint32_t size;
    uint32_t position;
} MemoryFile;

static VwWord file_close(VwBlockHandle self) {
    (void)self;
    return 0;
}

/* Copies at most what is left and still returns 0 on a short read, so the caller learns of the end
   from the count alone. With 4096 bytes, position 4000 and 512 wanted, it copies 96; at or past
   the end it copies none. */
static VwWord file_read(VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count) {
    MemoryFile *file = (MemoryFile *)self;
    uint32_t left = file->position < file->size ? file->size - file->position : 0;
    uint32_t take = (uint32_t)wanted < left ? (uint32_t)wanted : left;
    memcpy(bytes, file->bytes + file->position, take);
    file->position += take;
    *count = take;
    return 0;
}

static VwWord file_seek(VwBlockHandle self, VwWord whence, int32_t offset) {
    MemoryFile *file = (MemoryFile *)self;
    /* The sum is formed in 64 bits so that a move before the start shows as negative instead of
       wrapping: from position 4000, an offset of -5000 gives -1000 and is refused with the
       position unchanged. */
    int64_t base = whence == 2 ? (int64_t)file->size : whence == 1 ? (int64_t)file->position : 0;
    /* An offset from the start is read back as unsigned, because positions of 2 GB and more arrive
       as negative int32_t values: -2147483648 means 2147483648 here. */
    int64_t target = whence == 0 ? (int64_t)(uint32_t)offset : base + offset;
    if (target < 0) {
        return 1;
    }
    /* A target past the end is accepted; the next read from there yields a count of 0. */
    file->position = (uint32_t)target;
    return 0;
}

static VwWord file_tell(VwBlockHandle self, uint32_t *position) {
    *position = ((MemoryFile *)self)->position;
    return 0;
}

/* Refuses every request and leaves the out handle untouched, so the document has to be read
   through the one block alone. */
static VwWord file_open(VwBlockHandle *out, VwWord requestType, const void *name, VwWord one) {
    (void)out;
    (void)requestType;
    (void)name;
    (void)one;
    return 1;
}

/* What the host saw of the document. */
typedef struct Seen {
    long breaks;
    long endOfData;
    long fieldDescs;
    VwWord user2;
} Seen;

static VwWord on_break(VwWord kind, VwWord position, VwWord user1, VwWord user2) {
    /* The first user word carries the address of main's Seen, which must therefore outlive the
       last callback. */
    Seen *seen = (Seen *)user1;
    (void)position;
    seen->breaks++;
    if (kind == SO_BREAK_END_OF_DATA) {
        seen->endOfData++;
    }
    seen->user2 = user2;
    return 0;
}

static VwWord on_field_desc(const FieldDescRecord *desc, VwWord user1, VwWord user2) {
    (void)desc;
    (void)user2;
    ((Seen *)user1)->fieldDescs++;
    return 0;
}

static int failures = 0;

/* Counts a failure and carries on, so one run reports every answer that is wrong. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_host: %s\n", what);
        failures++;
    }
}

int main(void) {
    static unsigned char bytes[4096]; /* zeros: blocks of 1 KB, every id 0 */
    MemoryFile file = {
        {file_close, file_read, 0, file_seek, file_tell, 0, file_open}, bytes, sizeof bytes, 0};
    VwRoutine rtns[VW_RTN_ENTRIES];
    uint16_t answer = 0;
    struct {
        StreamOpenInfo info;
        char spare[32];
    } openInfo;
    Seen seen = {0, 0, 0, 0};
    VwCharHandle *reader = NULL;
    VwBlockHandle back = NULL;
    RfxProc *proc;
    int calls;

    VwGetRtns(rtns, VW_RTN_ENTRIES);
    expect(rtns[VW_RTN_DO_SPECIAL] != NULL, "entry 18 is VwDoSpecial");
    expect(((VwGetInfoFn)rtns[VW_RTN_GET_INFO])(&answer, VW_INFO_SAVE_SIZE, NULL) == 1,
           "info 1 is answered");
    expect(answer == 16, "the save data is 16 bytes");
    expect(VwRfxId[0].filterId == VW_RFX_FILTER_ID && VwRfxId[0].formatCode == VW_RFX_FORMAT_CODE,
           "the identification table names the filter");

    proc = ((VwAllocProcFn)rtns[VW_RTN_ALLOC_PROC])();
    expect(proc != NULL, "an instance is allocated");
    /* Every later call takes the instance, so this failure ends the run at once. */
    if (proc == NULL) {
        return 1;
    }
    ((VwLocalUpFn)rtns[VW_RTN_LOCAL_UP])(&file.record, &reader, proc);
    expect(reader != NULL, "a reader is made");
    ((VwSetSoRtnFn)rtns[VW_RTN_SET_SO_RTN])(SO_BREAK, (VwRoutine)on_break, proc);
    ((VwSetSoRtnFn)rtns[VW_RTN_SET_SO_RTN])(SO_FIELD_DESC, (VwRoutine)on_field_desc, proc);
    ((VwSetUserFn)rtns[VW_RTN_SET_USER])((VwWord)&seen, (VwWord)-2, proc);

    ((VwStreamOpenFn)rtns[VW_RTN_STREAM_OPEN])(reader, 0, 0, &openInfo.info, proc);
    expect(openInfo.info.fileFormat == 122, "the open reports format 122");
    expect(strcmp(openInfo.info.formatName, "Reflex 2.0 Database") == 0,
           "the open reports the format's name");
    ((VwStreamSectionFn)rtns[VW_RTN_STREAM_SECTION])(reader, proc);
    /* The bound of 1000 reads turns a reader that never reports the end into a failed check rather
       than a hang. */
    for (calls = 0; calls < 1000 && seen.endOfData == 0; ++calls) {
        ((VwStreamReadFn)rtns[VW_RTN_STREAM_READ])(reader, proc);
    }
    expect(seen.endOfData == 1, "the data ends with one end-of-data break");
    /* Seen starts with 0 in this word, so -2 can only have come through a break callback. */
    expect(seen.user2 == (VwWord)-2, "the second user word arrives unchanged");

    ((VwStreamCloseFn)rtns[VW_RTN_STREAM_CLOSE])(reader, proc);
    ((VwLocalDownFn)rtns[VW_RTN_LOCAL_DOWN])(reader, &back, proc);
    expect(back == &file.record, "the block handle comes back");
    ((VwFreeProcFn)rtns[VW_RTN_FREE_PROC])(proc);

    if (failures == 0) {
        printf("c_host: %ld breaks, %ld field descriptions, all as expected\n", seen.breaks,
               seen.fieldDescs);
    }
    /* Any number of failures becomes 1, since an exit status keeps only its low bits on common
       systems and a count of 256 would read as success. */
    return failures == 0 ? 0 : 1;
}
