/*
 * minimal_host.c - the least a host needs to show a Reflex database: load
 * libvs_rfx.so, hand it a file through a block handle, bind the output
 * routines and print every record as one line of tab-separated values.
 *
 * Usage: minimal_host LIBRARY FILE     e.g. minimal_host ./libvs_rfx.so data.rfx
 * Text is printed as the file's bytes (its code page), unconverted.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "vs_rfx.h"

/* The block handle: the seven words first, then the host's own state. */
typedef struct {
    VwBlockRecord words;
    FILE *fp;
} FileHandle;

static VwWord file_close(VwBlockHandle h) {
    return fclose(((FileHandle *)h)->fp);
}
static VwWord file_read(VwBlockHandle h, void *bytes, VwWord wanted, uint32_t *count) {
    *count = (uint32_t)fread(bytes, 1, (size_t)wanted, ((FileHandle *)h)->fp);
    return ferror(((FileHandle *)h)->fp) ? -1 : 0;
}
static VwWord file_seek(VwBlockHandle h, VwWord whence, int32_t offset) {
    long where = whence == 2 ? (long)offset : (long)(uint32_t)offset;
    return fseek(((FileHandle *)h)->fp, where, whence == 2 ? SEEK_END : SEEK_SET) ? -1 : 0;
}
static VwWord file_tell(VwBlockHandle h, uint32_t *position) {
    *position = (uint32_t)ftell(((FileHandle *)h)->fp);
    return 0;
}
static VwWord file_open(VwBlockHandle *out, VwWord type, const void *name, VwWord one) {
    (void)out, (void)type, (void)name, (void)one;
    return -1; /* this host opens no second file */
}

/* What the output routines need between calls: the kinds of the fields, and
 * where the current record stands. */
typedef struct {
    FieldDescRecord fields[RFX_MAX_FIELDS];
    int fieldCount, column;
    long dateBase;
} Printer;

static void next_column(Printer *p) {
    if (p->column++ > 0) putchar('\t');
}
static VwWord on_field(const FieldDescRecord *desc, VwWord user1, VwWord user2) {
    Printer *p = (Printer *)user1;
    (void)user2;
    if (p->fieldCount < RFX_MAX_FIELDS) p->fields[p->fieldCount++] = *desc;
    return 0;
}
static VwWord on_date_base(VwWord base, VwWord zero, VwWord user1, VwWord user2) {
    (void)zero, (void)user2;
    ((Printer *)user1)->dateBase = (long)base;
    return 0;
}
static VwWord on_data(const void *value, VwWord user1, VwWord user2) {
    Printer *p = (Printer *)user1;
    const FieldDescRecord *f = p->column < p->fieldCount ? &p->fields[p->column] : NULL;
    int32_t n;
    double d;
    (void)user2;
    next_column(p);
    if (value == NULL || f == NULL) return 0; /* an empty cell */
    if (f->valueKind == SO_VALUE_DOUBLE) {
        memcpy(&d, value, sizeof d);
        printf("%.15g", d);
    } else if (f->valueKind == SO_VALUE_INTEGER32 && f->displayKind == 6) {
        /* a day count against the date base, a Julian day number */
        long j = p->dateBase + (long)*(const uint32_t *)value;
        long a = j + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
        long e = (4 * c + 3) / 1461, g = c - 1461 * e / 4, m = (5 * g + 2) / 153;
        printf("%04ld-%02ld-%02ld", 100 * b + e - 4800 + m / 10, m + 3 - 12 * (m / 10),
               g - (153 * m + 2) / 5 + 1);
    } else if (f->valueKind == SO_VALUE_INTEGER32) {
        memcpy(&n, value, sizeof n);
        printf("%ld", (long)n);
    }
    return 0;
}
static VwWord on_text(const char *chars, VwWord count, VwWord more, VwWord user1, VwWord user2) {
    (void)more, (void)user2;
    next_column((Printer *)user1);
    fwrite(chars, 1, (size_t)count, stdout);
    return 0;
}
static VwWord on_text_more(const char *chars, VwWord count, VwWord more, VwWord user1,
                           VwWord user2) {
    (void)more, (void)user1, (void)user2;
    fwrite(chars, 1, (size_t)count, stdout);
    return 0;
}
static VwWord on_break(VwWord kind, VwWord position, VwWord user1, VwWord user2) {
    (void)position, (void)user2;
    if (kind == SO_BREAK_END_OF_RECORD) {
        putchar('\n');
        ((Printer *)user1)->column = 0;
    }
    return 0; /* go on reading */
}

int main(int argc, char **argv) {
    static Printer printer;
    VwRoutine rtns[VW_RTN_ENTRIES];
    FileHandle file = {{file_close, file_read, 0, file_seek, file_tell, 0, file_open}, NULL};
    StreamOpenInfo info;
    VwCharHandle *doc;
    VwBlockHandle back;
    VwGetRtnsFn get_rtns;
    void *lib, *sym;

    if (argc != 3) return fprintf(stderr, "usage: minimal_host LIBRARY FILE\n"), 2;
    if (!(lib = dlopen(argv[1], RTLD_NOW)) || !(sym = dlsym(lib, "VwGetRtns")))
        return fprintf(stderr, "minimal_host: %s\n", dlerror()), 1;
    if (!(file.fp = fopen(argv[2], "rb"))) return perror(argv[2]), 1;
    memcpy(&get_rtns, &sym, sizeof get_rtns); /* a function pointer from dlsym */
    get_rtns(rtns, VW_RTN_ENTRIES);

    RfxProc *proc = ((VwAllocProcFn)rtns[VW_RTN_ALLOC_PROC])();
    ((VwLocalUpFn)rtns[VW_RTN_LOCAL_UP])((VwBlockHandle)&file, &doc, proc);
    VwSetSoRtnFn bind = (VwSetSoRtnFn)rtns[VW_RTN_SET_SO_RTN];
    bind(SO_FIELD_DESC, (VwRoutine)on_field, proc);
    bind(SO_DATE_BASE, (VwRoutine)on_date_base, proc);
    bind(SO_DATA_CELL, (VwRoutine)on_data, proc);
    bind(SO_TEXT_CELL, (VwRoutine)on_text, proc);
    bind(SO_TEXT_CELL_MORE, (VwRoutine)on_text_more, proc);
    bind(SO_BREAK, (VwRoutine)on_break, proc);
    ((VwSetUserFn)rtns[VW_RTN_SET_USER])((VwWord)&printer, 0, proc);

    ((VwStreamOpenFn)rtns[VW_RTN_STREAM_OPEN])(doc, 0, 0, &info, proc);
    ((VwStreamSectionFn)rtns[VW_RTN_STREAM_SECTION])(doc, proc);
    ((VwStreamReadFn)rtns[VW_RTN_STREAM_READ])(doc, proc); /* to the end of the data */

    ((VwLocalDownFn)rtns[VW_RTN_LOCAL_DOWN])(doc, &back, proc);
    ((VwFreeProcFn)rtns[VW_RTN_FREE_PROC])(proc);
    back->close(back); /* the host closes its own handle */
    dlclose(lib);
    return 0;
}
