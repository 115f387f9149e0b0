// The workbook's deflater on ISA-L's igzip; see deflater.h.
#include <isa-l/igzip_lib.h>

#include <new>

#include "deflater.h"

namespace rfxdump {

namespace {

// igzip's stream, begun anew for every run, and the level's buffer.
class IsalDeflater : public Deflater {
  public:
    // The buffer size depends on the level: 0 and 1 take the level 1 default, 2 and above the
    // level 3 one. levelBufferSize_ must stay declared before levelBuffer_, since members are
    // initialised in declaration order and the allocation reads it.
    explicit IsalDeflater(int level)
        : level_(level),
          levelBufferSize_(level <= 1 ? ISAL_DEF_LVL1_DEFAULT : ISAL_DEF_LVL3_DEFAULT),
          levelBuffer_(new (std::nothrow) std::uint8_t[levelBufferSize_]),
          stream_(new (std::nothrow) isal_zstream) {}

    // Either allocation may have given null; makeReady checks this before handing the object out,
    // because run() dereferences both unchecked.
    bool ready() const { return levelBuffer_ && stream_; }

    bool run(const std::string &dictionary, const char *in, std::size_t n, bool last,
             std::string &out) override {
        isal_zstream &s = *stream_;
        // Init puts the stream's fields back to their defaults, so the settings and the dictionary
        // have to come after it, on every run.
        isal_deflate_init(&s);
        s.level = static_cast<std::uint32_t>(level_);
        s.level_buf = levelBuffer_.get();
        s.level_buf_size = static_cast<std::uint32_t>(levelBufferSize_);
        s.gzip_flag = IGZIP_DEFLATE;
        s.flush = SYNC_FLUSH;
        s.end_of_stream = last ? 1 : 0;
        if (!dictionary.empty() &&
            isal_deflate_set_dict(
                &s, reinterpret_cast<std::uint8_t *>(const_cast<char *>(dictionary.data())),
                static_cast<std::uint32_t>(dictionary.size())) != COMP_OK)
            return false;
        s.next_in = reinterpret_cast<std::uint8_t *>(const_cast<char *>(in));
        s.avail_in = static_cast<std::uint32_t>(n);
        // Room per step: for n = 1,000,000 it is 250,000 + 32,768 = 282,768 bytes; output that
        // needs more takes further steps.
        return appendDeflated(
            out, n / 4 + kDeflateWindow,
            [&s](char *room, std::size_t size) -> long long {
                s.next_out = reinterpret_cast<std::uint8_t *>(room);
                s.avail_out = static_cast<std::uint32_t>(size);
                if (isal_deflate(&s) != COMP_OK) return -1;
                return static_cast<long long>(size - s.avail_out);
            },
            [&s, last](bool roomLeft) {
                // Consumed input alone doesn't end a run: a final block may still have its end to
                // write, and a completely filled room may mean flush output is still pending.
                return last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && roomLeft;
            });
    }

  private:
    int level_;
    std::size_t levelBufferSize_;
    std::unique_ptr<std::uint8_t[]> levelBuffer_;
    std::unique_ptr<isal_zstream> stream_;
};

}  // namespace

std::unique_ptr<Deflater> makeIsalDeflater(int level) {
    return makeReady<IsalDeflater>(level);
}

}  // namespace rfxdump
