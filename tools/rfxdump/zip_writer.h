// A zip archive written front to back, for the workbook: each member's
// local header, its deflated bytes and (for a member of unknown size) a data
// descriptor go out as they are made, and the central directory at the end,
// so that the archive needs no seek and no scratch file and can go to a pipe.
// A member streamed in pieces is deflated a piece at a time, on several
// threads when asked, into one deflate stream (see MemberDeflater).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_buffer.h"

namespace rfxdump {

class Deflater;

// Deflates one member's bytes, given in pieces, into a single raw deflate
// stream written to `out` in order. Each piece is deflated on its own
// (primed with the last 32 KB before it, and ended on a byte boundary by a
// sync flush), so pieces can be deflated at once on `threads` threads of
// its own and their results laid end to end; the bytes written do not
// depend on the number of threads. With one (or none) every piece is
// deflated when it is given, on the caller's thread. Memory stays that of
// one piece per thread and one more: add() waits while that many are still
// being deflated, and pieces written are kept for later ones.
class MemberDeflater {
  public:
    MemberDeflater(OutputBuffer &out, int level, int threads);
    MemberDeflater(const MemberDeflater &) = delete;
    MemberDeflater &operator=(const MemberDeflater &) = delete;
    ~MemberDeflater();

    // Takes the next piece of the member's bytes (leaving `piece` empty, its
    // storage possibly reused). Returns false once deflating failed (zlib
    // out of memory) or `out` failed.
    bool add(std::string &piece);
    // Ends the stream: waits for every piece, writes the stream's end.
    // Returns false as add() does.
    bool finish();
    // Begins the next member's stream (after finish()), with the same
    // threads.
    void restart();

    std::uint32_t crc() const { return crc_; }
    std::uint64_t size() const { return size_; }      // bytes taken
    std::uint64_t packed() const { return packed_; }  // bytes written
    // Why it failed, when it did and `out` did not.
    const std::string &failure() const { return failure_; }

  private:
    struct Piece;
    static bool deflatePiece(Piece &piece, Deflater *deflater);
    bool writeDone(bool wait);
    void work();

    OutputBuffer &out_;
    int level_;
    std::unique_ptr<Deflater> deflater_;  // the caller's thread's
    std::string window_;                  // the last 32 KB given, the next piece's dictionary
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t packed_ = 0;
    bool failed_ = false;
    std::string failure_;

    // With threads: the pieces given and not yet written, in order.
    std::mutex mutex_;
    std::condition_variable workToDo_;
    std::condition_variable pieceDone_;
    std::deque<std::unique_ptr<Piece>> pieces_;
    std::size_t started_ = 0;  // pieces_ before this index have a worker
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::vector<std::unique_ptr<Piece>> free_;  // written pieces, for add() to reuse
};

// The archive. Members are either whole (their bytes at hand, deflated at
// once) or streamed (begun, their deflated bytes written by a
// MemberDeflater on the same output, then ended with their sizes). Offsets
// count from the output's position when the archive was begun. Sizes and
// offsets past 4 GB take the zip64 forms.
class ZipWriter {
  public:
    explicit ZipWriter(OutputBuffer &out);

    // A member of `name` holding `data`, deflated at `level`. Returns false
    // when zlib has no memory for it (nothing is then written).
    bool addWhole(const std::string &name, const std::string &data, int level);
    // Starts a member whose bytes follow; its sizes come in a data
    // descriptor after them.
    void beginStreamed(const std::string &name);
    void endStreamed(std::uint32_t crc, std::uint64_t packed, std::uint64_t size);
    // Writes the central directory. The output is flushed by its owner.
    void finish();

  private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t packed = 0, size = 0, offset = 0;
        bool streamed = false;
    };
    void localHeader(const Entry &entry);
    std::uint64_t position() const;

    OutputBuffer &out_;
    long long start_;
    std::uint16_t dosTime_ = 0, dosDate_ = 0;
    std::vector<Entry> entries_;
};

}  // namespace rfxdump
