/*
 * vs_rfx.h - the public interface of libvs_rfx, the document-viewer stream
 * filter for "Reflex 2.0 Database" files.
 *
 * A host loads the library, asks VwGetRtns for its table of entry routines,
 * wraps each document's block I/O handle into a reader with VwLocalUp, binds
 * its output routines with VwSetSoRtn and then drives the document with
 * VwStreamOpen, VwStreamSection and VwStreamRead. Everything the library sends
 * arrives through the output routines; every byte it reads comes through the
 * host's block handle.
 *
 * Words are pointer-sized (VwWord); file offsets and positions are 32-bit.
 * The layouts below are fixed and checked at compile time. The header is
 * plain C11 and can be included from C++.
 */
#ifndef VS_RFX_H
#define VS_RFX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VW_EXPORT __declspec(dllexport)
#else
#define VW_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define VW_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VW_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------ */
/* Words and routine pointers                                               */
/* ------------------------------------------------------------------------ */

/* A word: every argument the interface calls a word, both user words, and the
 * result of every routine that returns a status, a count or a flag. */
typedef intptr_t VwWord;

/* The type of every entry of an entry table and of the output routine table.
 * Cast to the routine's own signature (the *Fn types below) before calling. */
typedef void (*VwRoutine)(void);

/* ------------------------------------------------------------------------ */
/* Output routine IDs and what they receive                                 */
/* ------------------------------------------------------------------------ */

enum {
    SO_BREAK = 13,
    SO_DATA_CELL = 17,
    SO_TEXT_CELL = 18,
    SO_TEXT_CELL_MORE = 19,
    SO_START_FIELDS = 21,
    SO_FIELD_DESC = 23,
    SO_END_FIELDS = 25,
    SO_SECTION_TYPE = 26,
    SO_DATE_BASE = 28
};

/* The range of routine IDs an instance keeps a binding for. */
enum { SO_ROUTINE_FIRST = 1, SO_ROUTINE_LAST = 65, SO_ROUTINE_COUNT = 65 };

/* Break kinds sent through SO_BREAK. */
enum { SO_BREAK_END_OF_DATA = 2, SO_BREAK_END_OF_RECORD = 5 };

/* The section type sent through SO_SECTION_TYPE, and the date base sent
 * through SO_DATE_BASE: the Julian day number of 31 December 1899, so a date
 * cell's day count d is Julian day 2415020 + d and day 1 is 1 January 1900. */
enum { SO_SECTION_TABLE = 2 };
#define SO_DATE_BASE_JULIAN 2415020L

/* Value kinds of a field description. */
enum {
    SO_VALUE_INTEGER32 = 0, /* a 32-bit integer: a date's day count or an integer */
    SO_VALUE_DOUBLE = 4,    /* the 8 bytes of an IEEE 754 double */
    SO_VALUE_EMPTY = 10,    /* every cell is sent empty */
    SO_VALUE_TEXT = 12      /* text, in pieces */
};

/* A field description, sent once per field through SO_FIELD_DESC. */
typedef struct FieldDescRecord {
    uint16_t descSize; /* 60 */
    uint8_t reserved[2];
    int32_t width;
    char name[40]; /* at most 39 bytes as in the file, then a zero byte */
    uint16_t valueKind;
    uint16_t displayKind;
    uint32_t displayFlags;
    uint16_t displayDetail;
    uint16_t alignment; /* 0 left, 1 centre, 2 right */
} FieldDescRecord;

VW_STATIC_ASSERT(sizeof(FieldDescRecord) == 60, "FieldDescRecord is 60 bytes");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, width) == 4, "FieldDescRecord.width");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, name) == 8, "FieldDescRecord.name");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, valueKind) == 48, "FieldDescRecord.valueKind");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, displayKind) == 50, "FieldDescRecord.displayKind");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, displayFlags) == 52, "FieldDescRecord.displayFlags");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, displayDetail) == 56, "FieldDescRecord.displayDetail");
VW_STATIC_ASSERT(offsetof(FieldDescRecord, alignment) == 58, "FieldDescRecord.alignment");

/* Output routines. The user words set with VwSetUser always come last. Only
 * SOBreak's answer to an end-of-record break is looked at: nonzero low 16
 * bits stop VwStreamRead after that record. */
typedef VwWord (*SOBreakFn)(VwWord kind, VwWord position, VwWord user1, VwWord user2);
typedef VwWord (*SODataCellFn)(const void *value, VwWord user1, VwWord user2);
typedef VwWord (*SOTextCellFn)(const char *chars, VwWord count, VwWord more, VwWord user1,
                               VwWord user2);
typedef SOTextCellFn SOTextCellMoreFn;
typedef VwWord (*SOStartFieldsFn)(VwWord user1, VwWord user2);
typedef SOStartFieldsFn SOEndFieldsFn;
typedef VwWord (*SOFieldDescFn)(const FieldDescRecord *desc, VwWord user1, VwWord user2);
typedef VwWord (*SOSectionTypeFn)(VwWord type, VwWord user1, VwWord user2);
typedef VwWord (*SODateBaseFn)(VwWord base, VwWord zero, VwWord user1, VwWord user2);

/* ------------------------------------------------------------------------ */
/* The host's block handle                                                  */
/* ------------------------------------------------------------------------ */

typedef struct VwBlockRecord *VwBlockHandle;

typedef VwWord (*VwBlockCloseFn)(VwBlockHandle self);
typedef VwWord (*VwBlockReadFn)(VwBlockHandle self, void *bytes, VwWord wanted, uint32_t *count);
typedef VwWord (*VwBlockSeekFn)(VwBlockHandle self, VwWord whence, int32_t offset);
typedef VwWord (*VwBlockTellFn)(VwBlockHandle self, uint32_t *position);
typedef VwWord (*VwBlockOpenFn)(VwBlockHandle *out, VwWord requestType, const void *nameOrRecord,
                                VwWord one);

/* The seven words a host's block record begins with; the host may keep its
 * own state after them. Every routine returns 0 for success. Words 2 and 5
 * are never used by the library. */
typedef struct VwBlockRecord {
    VwBlockCloseFn close; /* word 0 */
    VwBlockReadFn read;   /* word 1: on success *count holds the bytes delivered */
    VwWord unused2;       /* word 2 */
    VwBlockSeekFn seek;   /* word 3: whence 0 from the start, 2 from the end */
    VwBlockTellFn tell;   /* word 4 */
    VwWord unused5;       /* word 5 */
    VwBlockOpenFn open;   /* word 6: stores the new handle where out points */
} VwBlockRecord;

VW_STATIC_ASSERT(sizeof(VwBlockRecord) == 7 * sizeof(void *), "block record is seven words");
VW_STATIC_ASSERT(offsetof(VwBlockRecord, read) == 1 * sizeof(void *), "word 1 is read");
VW_STATIC_ASSERT(offsetof(VwBlockRecord, seek) == 3 * sizeof(void *), "word 3 is seek");
VW_STATIC_ASSERT(offsetof(VwBlockRecord, tell) == 4 * sizeof(void *), "word 4 is tell");
VW_STATIC_ASSERT(offsetof(VwBlockRecord, open) == 6 * sizeof(void *), "word 6 is open");

/* Open request types made of a host's open routine. */
enum { VW_OPEN_BY_NAME = 1, VW_OPEN_BESIDE = 9 };

/* The record passed with an open request of type 9: open baseName, the last
 * component of a name, relative to the file behind baseHandle. */
typedef struct VwBlockOpenRecord {
    VwBlockHandle baseHandle;
    char baseName[256];
} VwBlockOpenRecord;

/* What VwBlockOpen and VwCharBlockOpen return on failure. */
#define VW_BLOCK_OPEN_FAILED ((VwBlockHandle)(intptr_t)-1)
#define VW_CHAR_OPEN_FAILED ((VwCharHandle *)(intptr_t)-1)

/* ------------------------------------------------------------------------ */
/* The buffered reader                                                      */
/* ------------------------------------------------------------------------ */

enum { VW_CHAR_BUFFER_SIZE = 2048 };

/* The 2048-byte buffered reader over a block handle. Hosts treat it as
 * opaque; its layout is given so that its size is known. */
typedef struct VwCharHandle {
    int16_t bytesLeft;      /* bytes of the buffer not yet read; negative past the data */
    uint32_t bytesInBuffer; /* bytes the last refill delivered, 0 to 2048 */
    uint32_t bufferOffset;  /* file offset of buffer[0] */
    unsigned char buffer[VW_CHAR_BUFFER_SIZE];
    unsigned char *readPtr; /* the next byte to read */
    VwBlockHandle blockHandle;
} VwCharHandle;

VW_STATIC_ASSERT(offsetof(VwCharHandle, bytesInBuffer) == 4, "VwCharHandle.bytesInBuffer");
VW_STATIC_ASSERT(offsetof(VwCharHandle, bufferOffset) == 8, "VwCharHandle.bufferOffset");
VW_STATIC_ASSERT(offsetof(VwCharHandle, buffer) == 12, "VwCharHandle.buffer");
VW_STATIC_ASSERT(sizeof(void *) != 8 || sizeof(VwCharHandle) == 2080,
                 "VwCharHandle is 2080 bytes with 64-bit pointers");
VW_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(VwCharHandle) == 2068,
                 "VwCharHandle is 2068 bytes with 32-bit pointers");

/* ------------------------------------------------------------------------ */
/* The instance record                                                      */
/* ------------------------------------------------------------------------ */

/* The resumable position: the first 16 bytes of an instance, which the host
 * may keep with VwGetData and give back with VwSetData. */
typedef struct RfxSaveData {
    uint32_t streamPosition; /* reader position recorded by VwStreamTell */
    uint16_t recordsRead;    /* records read since the open */
    int16_t recordInBlock;   /* records read so far in the current data block */
    int16_t blockIndex;      /* index of the current data block */
    uint8_t reserved[2];
    uint32_t cursor; /* blockIndex + recordInBlock * 65536 after the last record */
} RfxSaveData;

VW_STATIC_ASSERT(sizeof(RfxSaveData) == 16, "RfxSaveData is 16 bytes");
VW_STATIC_ASSERT(offsetof(RfxSaveData, recordsRead) == 4, "RfxSaveData.recordsRead");
VW_STATIC_ASSERT(offsetof(RfxSaveData, recordInBlock) == 6, "RfxSaveData.recordInBlock");
VW_STATIC_ASSERT(offsetof(RfxSaveData, blockIndex) == 8, "RfxSaveData.blockIndex");
VW_STATIC_ASSERT(offsetof(RfxSaveData, cursor) == 12, "RfxSaveData.cursor");

/* One data block of the chain. */
typedef struct RfxBlockEntry {
    uint32_t start;      /* file offset of the block */
    int16_t recordCount; /* records in the block */
    int16_t sizeKb;      /* size of the block in units of 1024 bytes */
} RfxBlockEntry;

/* One field of the database. */
typedef struct RfxFieldEntry {
    uint8_t type;  /* type code */
    int16_t width; /* display width */
    uint8_t formatCode;
    uint8_t alignCode;
    uint8_t formatOption;
} RfxFieldEntry;

enum {
    RFX_MAX_FIELDS = 250,
    RFX_BLOCK_TABLE_SIZE = 100, /* 99 data blocks and the zero entry after them */
    RFX_MAX_DATA_BLOCKS = 99,
    RFX_RECORD_BUFFER_SIZE = 1024,
    /* The working part: every field before soRoutines, which VwStreamOpen
     * clears and VwGetInfo item 2 reports. 3884 bytes with 64-bit pointers,
     * 3880 with 32-bit ones (i386, armhf, wasm32); a 64-bit build leaves the
     * 4 bytes of padding before soRoutines out of it. */
    RFX_WORKING_SIZE = sizeof(void *) == 8 ? 3884 : 3880
};

/* The output routine table: entry id - 1 holds the routine bound to id. */
typedef struct SoRoutineTable {
    VwRoutine routines[SO_ROUTINE_COUNT];
} SoRoutineTable;

/* Everything the library knows about one open document. */
typedef struct RfxProc {
    RfxSaveData save;
    int16_t fieldCount;
    uint32_t fieldBlockStart;
    uint32_t blockStart;
    uint32_t blockEnd;
    uint32_t scanStart;
    int16_t bufPos;
    int16_t stopFlag;
    int16_t nextBlockId;
    int16_t widthBlockId;
    uint16_t inRead;
    int16_t recordLength;
    VwCharHandle *charHandle;
    RfxBlockEntry blocks[RFX_BLOCK_TABLE_SIZE];
    int16_t blockCount;
    int16_t memoRemaining;
    RfxFieldEntry fields[RFX_MAX_FIELDS];
    unsigned char recordBuf[RFX_RECORD_BUFFER_SIZE];
    SoRoutineTable soRoutines;
    VwWord user1;
    VwWord user2;
} RfxProc;

VW_STATIC_ASSERT(sizeof(RfxBlockEntry) == 8, "RfxBlockEntry is 8 bytes");
VW_STATIC_ASSERT(sizeof(RfxFieldEntry) == 8, "RfxFieldEntry is 8 bytes");
VW_STATIC_ASSERT(sizeof(void *) == 8 || sizeof(void *) == 4,
                 "RfxProc's layout is fixed for 64-bit and 32-bit pointers");
VW_STATIC_ASSERT(offsetof(RfxProc, recordBuf) + RFX_RECORD_BUFFER_SIZE == RFX_WORKING_SIZE,
                 "the working part of RfxProc ends with recordBuf");
VW_STATIC_ASSERT(sizeof(void *) != 8 || offsetof(RfxProc, soRoutines) == 3888,
                 "with 64-bit pointers soRoutines follows the 3884-byte working part "
                 "and 4 bytes of padding");
VW_STATIC_ASSERT(sizeof(void *) != 4 || offsetof(RfxProc, soRoutines) == 3880,
                 "with 32-bit pointers soRoutines follows the 3880-byte working part at once");

/* ------------------------------------------------------------------------ */
/* Identification                                                           */
/* ------------------------------------------------------------------------ */

typedef struct VwRfxIdEntry {
    uint16_t filterId;  /* 1209 */
    uint8_t formatCode; /* 122 */
    char name[41];      /* "Reflex 2.0 Database" */
} VwRfxIdEntry;

VW_STATIC_ASSERT(sizeof(VwRfxIdEntry) == 44, "an identification entry is 44 bytes");

enum { VW_RFX_ID_ENTRIES = 10, VW_RFX_FILTER_ID = 1209, VW_RFX_FORMAT_CODE = 122 };

/* The record a host passes to VwStreamOpen, which fills it in. */
typedef struct StreamOpenInfo {
    uint16_t fileFormat; /* 122 */
    uint16_t count;      /* 1 */
    char formatName[20]; /* "Reflex 2.0 Database"; a host may give more room */
} StreamOpenInfo;

VW_STATIC_ASSERT(offsetof(StreamOpenInfo, formatName) == 4, "StreamOpenInfo.formatName");

/* Information ids answered by VwGetInfo. */
enum {
    VW_INFO_SAVE_SIZE = 1,
    VW_INFO_WORKING_SIZE = 2,
    VW_INFO_ZERO_3 = 3,
    VW_INFO_400 = 4,
    VW_INFO_ID_TABLE_SIZE = 5,
    VW_INFO_ID_COUNT = 6,
    VW_INFO_FILTER_IDS = 7,
    VW_INFO_BUILD_DATE = 8,
    VW_INFO_BUILD_TIME = 9,
    VW_INFO_ZERO_10 = 10,
    VW_INFO_ZERO_11 = 11,
    VW_INFO_MAGIC = 12
};

/* ------------------------------------------------------------------------ */
/* The entry table                                                          */
/* ------------------------------------------------------------------------ */

enum {
    VW_RTN_STREAM_OPEN = 0,
    VW_RTN_STREAM_SECTION = 1,
    VW_RTN_STREAM_READ = 2,
    VW_RTN_STREAM_TELL = 3,
    VW_RTN_STREAM_SEEK = 4,
    VW_RTN_GET_INFO = 5,
    VW_RTN_GET_DATA = 6,
    VW_RTN_SET_DATA = 7,
    VW_RTN_LOCAL_UP = 8,
    VW_RTN_LOCAL_DOWN = 9,
    VW_RTN_ALLOC_PROC = 10,
    VW_RTN_FREE_PROC = 11,
    VW_RTN_SET_USER = 12,
    VW_RTN_SET_SO_RTN = 13,
    VW_RTN_STREAM_CLOSE = 14,
    VW_RTN_STREAM_READ_RECORD = 17,
    VW_RTN_DO_SPECIAL = 18,
    VW_RTN_MIN_ENTRIES = 18, /* a host's table has room for at least this many */
    VW_RTN_ENTRIES = 19      /* room for VwDoSpecial as well */
};

typedef VwWord (*VwStreamOpenFn)(VwCharHandle *charHandle, VwWord unused1, VwWord unused2,
                                 StreamOpenInfo *openInfo, RfxProc *proc);
typedef VwWord (*VwStreamSectionFn)(VwCharHandle *handle, RfxProc *proc);
typedef VwWord (*VwStreamReadFn)(VwCharHandle *handle, RfxProc *proc);
typedef VwWord (*VwStreamTellFn)(VwCharHandle *handle, RfxProc *proc);
typedef VwWord (*VwStreamSeekFn)(VwCharHandle *handle, RfxProc *proc);
typedef VwWord (*VwGetInfoFn)(void *buffer, VwWord infoId, RfxProc *proc);
typedef void (*VwGetDataFn)(void *saveBuffer, RfxProc *proc);
typedef void (*VwSetDataFn)(const void *saveBuffer, RfxProc *proc);
typedef void (*VwLocalUpFn)(VwBlockHandle blockHandle, VwCharHandle **charHandleOut, RfxProc *proc);
typedef void (*VwLocalDownFn)(VwCharHandle *charHandle, VwBlockHandle *blockHandleOut,
                              RfxProc *proc);
typedef RfxProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(RfxProc *proc);
typedef void (*VwSetUserFn)(VwWord user1, VwWord user2, RfxProc *proc);
typedef void (*VwSetSoRtnFn)(VwWord routineId, VwRoutine routine, RfxProc *proc);
typedef void (*VwStreamCloseFn)(VwCharHandle *handle, RfxProc *proc);
typedef void (*VwStreamReadRecordFn)(VwCharHandle *handle, VwWord position, RfxProc *proc);
typedef void (*VwDoSpecialFn)(VwWord a, VwWord b, VwWord c, VwWord d, VwWord e, VwWord f);
typedef void (*VwGetRtnsFn)(VwRoutine *rtns, VwWord entryCount);

/* ------------------------------------------------------------------------ */
/* Exported routines                                                        */
/* ------------------------------------------------------------------------ */

/* Entry table and identification */
VW_EXPORT void VwGetRtns(VwRoutine *rtns, VwWord entryCount);
VW_EXPORT VwWord VwGetInfo(void *buffer, VwWord infoId, RfxProc *proc);
VW_EXPORT void VwStreamClose(VwCharHandle *handle, RfxProc *proc);
VW_EXPORT void VwDoSpecial(VwWord a, VwWord b, VwWord c, VwWord d, VwWord e, VwWord f);
VW_EXPORT void VwGetSectionData(void *sectionData, RfxProc *proc);
VW_EXPORT void VwSetSectionData(void *sectionData, RfxProc *proc);
VW_EXPORT extern const VwRfxIdEntry VwRfxId[VW_RFX_ID_ENTRIES];

/* Instance, binding and position */
VW_EXPORT RfxProc *VwAllocProc(void);
VW_EXPORT void VwFreeProc(RfxProc *proc);
VW_EXPORT void VwLocalUp(VwBlockHandle blockHandle, VwCharHandle **charHandleOut, RfxProc *proc);
VW_EXPORT void VwLocalDown(VwCharHandle *charHandle, VwBlockHandle *blockHandleOut, RfxProc *proc);
VW_EXPORT void VwSetSoRtn(VwWord routineId, VwRoutine routine, RfxProc *proc);
VW_EXPORT void VwSetUser(VwWord user1, VwWord user2, RfxProc *proc);
VW_EXPORT void VwGetData(void *saveBuffer, RfxProc *proc);
VW_EXPORT void VwSetData(const void *saveBuffer, RfxProc *proc);
VW_EXPORT VwWord VwStreamTell(VwCharHandle *handle, RfxProc *proc);
VW_EXPORT VwWord VwStreamSeek(VwCharHandle *handle, RfxProc *proc);
VW_EXPORT void *SUAlloc(VwWord size, VwWord ignored);
VW_EXPORT VwWord SODummy(void);

/* Stream routines */
VW_EXPORT VwWord VwStreamOpen(VwCharHandle *charHandle, VwWord unused1, VwWord unused2,
                              StreamOpenInfo *openInfo, RfxProc *proc);
VW_EXPORT VwWord VwStreamSection(VwCharHandle *handle, RfxProc *proc);
VW_EXPORT VwWord VwStreamRead(VwCharHandle *handle, RfxProc *proc);
VW_EXPORT void VwStreamReadRecord(VwCharHandle *handle, VwWord position, RfxProc *proc);

/* Reader */
VW_EXPORT VwCharHandle *VwBlockToChar(VwBlockHandle blockHandle);
VW_EXPORT VwBlockHandle VwCharToBlock(VwCharHandle *charHandle);
VW_EXPORT VwWord VwCharSeek(VwCharHandle *charHandle, int32_t offset, VwWord whence);
VW_EXPORT uint32_t VwCharTell(VwCharHandle *charHandle);
VW_EXPORT int vxfilbuf(VwCharHandle *charHandle);
VW_EXPORT uint16_t fget_short(RfxProc *proc);

/* Block I/O adapter and second-file open */
VW_EXPORT VwWord VwBlockRead(VwBlockHandle blockHandle, void *buffer, VwWord size,
                             uint16_t *countOut);
VW_EXPORT VwWord VwBlockSeek(VwBlockHandle blockHandle, int32_t offset, VwWord whence);
VW_EXPORT VwWord VwBlockTell(VwBlockHandle blockHandle);
VW_EXPORT VwWord VwBlockClose(VwBlockHandle blockHandle);
VW_EXPORT VwBlockHandle VwBlockOpen(VwBlockHandle blockHandle, const char *name, VwWord mode);
VW_EXPORT VwCharHandle *VwCharBlockOpen(VwCharHandle *charHandle, const char *name, VwWord mode);
VW_EXPORT VwWord VwCharBlockClose(VwCharHandle *charHandle);

/* The format's own routines */
VW_EXPORT int find_block(int blockId, RfxProc *proc);
VW_EXPORT void get_data_header(RfxProc *proc);
VW_EXPORT void SetUpCellWidths(RfxProc *proc);
VW_EXPORT uint16_t fget_buff_short(RfxProc *proc);
VW_EXPORT int numeric_cell(RfxProc *proc);
VW_EXPORT int date_cell(RfxProc *proc);
VW_EXPORT void integer_cell(RfxProc *proc);
VW_EXPORT void text_cell(RfxProc *proc);
VW_EXPORT int memo_cell(RfxProc *proc);

#ifdef __cplusplus
}
#endif

#endif /* VS_RFX_H */
