// Identification and information: the answers of VwGetInfo and the entry
// routines that do nothing. None of them keeps state.
#include <cstring>

#include "filter/filter.h"

namespace {

// The build's own date and time, in the forms "Oct 12 1995" and "17:02:27":
// the build's stamp when it gives one (SOURCE_DATE_EPOCH, for a build that
// gives the same bytes again; cmake/build_stamp.cmake), else the compiler's.
#if defined(RFX_BUILD_DATE) && defined(RFX_BUILD_TIME)
constexpr char kBuildDate[] = RFX_BUILD_DATE;
constexpr char kBuildTime[] = RFX_BUILD_TIME;
#else
constexpr char kBuildDate[] = __DATE__;
constexpr char kBuildTime[] = __TIME__;
#endif
static_assert(sizeof(kBuildDate) == 12 && sizeof(kBuildTime) == 9, "build stamp forms");

constexpr uint16_t kSaveDataSize = sizeof(RfxSaveData);
constexpr uint16_t kInfo4Value = 400;
constexpr uint32_t kInfoMagic = 0x12345678;

void put_u16(void *buffer, uint16_t value) {
    std::memcpy(buffer, &value, sizeof value);
}

// Copies the filter id of every filled entry of the identification table,
// one 16-bit value each, in table order.
void put_filter_ids(void *buffer) {
    auto *out = static_cast<unsigned char *>(buffer);
    for (const VwRfxIdEntry &entry : VwRfxId) {
        if (entry.filterId == 0) {
            break;
        }
        put_u16(out, entry.filterId);
        out += sizeof(uint16_t);
    }
}

uint16_t filled_id_entries() {
    uint16_t count = 0;
    while (count < VW_RFX_ID_ENTRIES && VwRfxId[count].filterId != 0) {
        ++count;
    }
    return count;
}

}  // namespace

extern "C" {

// Answers information query `infoId` (low 16 bits, unsigned) into `buffer`,
// which the host sized for the answer. Returns 1 for ids 1 to 12, and 0,
// without touching `buffer`, for any other id. `proc` is not used.
VW_EXPORT VwWord VwGetInfo(void *buffer, VwWord infoId, RfxProc * /*proc*/) {
    switch (static_cast<uint16_t>(infoId)) {
        case VW_INFO_SAVE_SIZE:
            put_u16(buffer, kSaveDataSize);
            break;
        case VW_INFO_WORKING_SIZE:
            put_u16(buffer, RFX_WORKING_SIZE);
            break;
        case VW_INFO_ZERO_3:
        case VW_INFO_ZERO_10:
        case VW_INFO_ZERO_11:
            put_u16(buffer, 0);
            break;
        case VW_INFO_400:
            put_u16(buffer, kInfo4Value);
            break;
        case VW_INFO_ID_TABLE_SIZE:
            put_u16(buffer, sizeof(VwRfxId));
            break;
        case VW_INFO_ID_COUNT:
            put_u16(buffer, filled_id_entries());
            break;
        case VW_INFO_FILTER_IDS:
            put_filter_ids(buffer);
            break;
        case VW_INFO_BUILD_DATE:
            std::memcpy(buffer, kBuildDate, sizeof kBuildDate);
            break;
        case VW_INFO_BUILD_TIME:
            std::memcpy(buffer, kBuildTime, sizeof kBuildTime);
            break;
        case VW_INFO_MAGIC:
            std::memcpy(buffer, &kInfoMagic, sizeof kInfoMagic);
            break;
        default:
            return 0;
    }
    return 1;
}

// Ends a document's reading: nothing to do, since the instance and the reader
// are released by VwLocalDown and VwFreeProc.
VW_EXPORT void VwStreamClose(VwCharHandle * /*handle*/, RfxProc * /*proc*/) {}

// Special requests: this filter has none.
VW_EXPORT void VwDoSpecial(VwWord, VwWord, VwWord, VwWord, VwWord, VwWord) {}

// Section data: a database has one section and nothing to exchange about it.
VW_EXPORT void VwGetSectionData(void * /*sectionData*/, RfxProc * /*proc*/) {}
VW_EXPORT void VwSetSectionData(void * /*sectionData*/, RfxProc * /*proc*/) {}

}  // extern "C"
