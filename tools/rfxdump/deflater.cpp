// The deflater and CRC-32 of the library this build chose; see deflater.h.
#include "deflater.h"

#ifdef RFX_WITH_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

namespace rfxdump {

std::unique_ptr<Deflater> makeDeflater(int level) {
#ifdef RFX_WITH_ISAL
    return makeIsalDeflater(level);
#else
    return makeZlibDeflater(level);
#endif
}

std::uint32_t crc32Of(std::uint32_t crc, const char *bytes, std::size_t n) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes);
#ifdef RFX_WITH_ISAL
    return crc32_gzip_refl(crc, data, static_cast<std::uint64_t>(n));
#else
    // zlib counts in 32 bits: a longer run goes in parts.
    while (n > 0) {
        const uInt part = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        crc = static_cast<std::uint32_t>(crc32(crc, data, part));
        data += part;
        n -= part;
    }
    return crc;
#endif
}

}  // namespace rfxdump
