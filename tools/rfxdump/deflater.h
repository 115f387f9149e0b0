// The raw deflate (no zlib or gzip wrapper: a zip member holds bare deflate
// data) that the workbook's members are made with, a piece at a time, and
// the CRC-32 their headers carry. Two libraries can do it: ISA-L's igzip,
// several times as fast, and zlib, which every Debian architecture has;
// which one rfxdump uses is chosen when it is configured
// (RFX_XLSX_DEFLATE), and the zlib one is always built so that tests can
// hold either to the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace rfxdump {

// A deflate window: what a piece may refer back to in the bytes before it.
constexpr std::size_t kDeflateWindow = 32768;

class Deflater {
  public:
    virtual ~Deflater() = default;
    // Deflates `n` bytes at `in` as a run of its own, primed with
    // `dictionary` (at most kDeflateWindow bytes, those just before `in`),
    // appending the result to `out`; the stream ends (`last`: a final
    // block) or is flushed to a byte boundary (a sync flush) so that the
    // next run's output can be laid after it. Returns false when there was
    // no memory for it.
    virtual bool run(const std::string &dictionary, const char *in, std::size_t n, bool last,
                     std::string &out) = 0;
};

// A new deflater of kind `D` at `level`, or null when there is no memory
// for it or for what it needs (`D::ready()` false).
template <class D>
std::unique_ptr<Deflater> makeReady(int level) {
    std::unique_ptr<D> deflater(new (std::nothrow) D(level));
    if (!deflater || !deflater->ready()) return nullptr;
    return deflater;
}

// The deflater of the library chosen for this build, at `level` (1 fast ..
// 9 small; igzip knows 0 to 3). Null when there is no memory for it.
std::unique_ptr<Deflater> makeDeflater(int level);
// zlib's, whatever the build chose.
std::unique_ptr<Deflater> makeZlibDeflater(int level);
#ifdef RFX_WITH_ISAL
// igzip's (built only where ISA-L is).
std::unique_ptr<Deflater> makeIsalDeflater(int level);
#endif

// The CRC-32 (zip's) of what `crc` was taken of followed by `n` bytes at
// `bytes`.
std::uint32_t crc32Of(std::uint32_t crc, const char *bytes, std::size_t n);

// Appends to `out` the output of `step(room, size)`, which fills up to
// `size` bytes at `room` and returns how many it filled, or -1 on failure;
// `done()` says, after each step, whether the stream is complete. `out`
// grows by `grow` bytes for each step that leaves it unfinished. Returns
// false when a step failed.
template <class Step, class Done>
bool appendDeflated(std::string &out, std::size_t grow, Step step, Done done) {
    std::size_t used = out.size();
    for (;;) {
        out.resize(used + grow);
        const long long filled = step(out.data() + used, grow);
        if (filled < 0) {
            out.resize(used);
            return false;
        }
        used += static_cast<std::size_t>(filled);
        if (done(static_cast<std::size_t>(filled) < grow)) break;
    }
    out.resize(used);
    return true;
}

}  // namespace rfxdump
