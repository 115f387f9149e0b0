// The workbook's deflater on zlib, for builds without ISA-L and for the
// tests that hold both to the same result; see deflater.h.
#include <zlib.h>

#include <climits>

#include "deflater.h"

namespace rfxdump {

namespace {

// zlib's raw deflate stream (window bits -15: no zlib wrapper), reset for
// every run. The pieces are at most a few megabytes, within zlib's 32-bit
// counts.
class ZlibDeflater : public Deflater {
  public:
    explicit ZlibDeflater(int level) {
        ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~ZlibDeflater() override {
        if (ready_) deflateEnd(&stream_);
    }
    ZlibDeflater(const ZlibDeflater &) = delete;
    ZlibDeflater &operator=(const ZlibDeflater &) = delete;

    bool ready() const { return ready_; }

    bool run(const std::string &dictionary, const char *in, std::size_t n, bool last,
             std::string &out) override {
        if (n > UINT_MAX || deflateReset(&stream_) != Z_OK) return false;
        if (!dictionary.empty() &&
            deflateSetDictionary(&stream_, reinterpret_cast<const Bytef *>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())) != Z_OK)
            return false;
        stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
        stream_.avail_in = static_cast<uInt>(n);
        int status = Z_OK;
        z_stream &s = stream_;
        return appendDeflated(
            out, n / 4 + kDeflateWindow,
            [&s, &status, last](char *room, std::size_t size) -> long long {
                s.next_out = reinterpret_cast<Bytef *>(room);
                s.avail_out = static_cast<uInt>(size);
                status = deflate(&s, last ? Z_FINISH : Z_SYNC_FLUSH);
                // Z_BUF_ERROR: no progress for want of room, which the next
                // step gives.
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return -1;
                return static_cast<long long>(size - s.avail_out);
            },
            [&s, &status, last](bool roomLeft) {
                return last ? status == Z_STREAM_END : s.avail_in == 0 && roomLeft;
            });
    }

  private:
    z_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<Deflater> makeZlibDeflater(int level) {
    return makeReady<ZlibDeflater>(level);
}

}  // namespace rfxdump
