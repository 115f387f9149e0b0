// A zip archive written front to back; see zip_writer.h.
#include "zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "deflater.h"

namespace rfxdump {

namespace {

// The signatures and fields of the zip format.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint32_t kZip64EndOfCentral = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kSizesFollow = 0x0008;  // general purpose flag bit 3
constexpr std::uint16_t kVersion = 20;          // deflate
constexpr std::uint16_t kVersionZip64 = 45;
// All ones in a 32-bit field tells a zip reader to look for the value in the zip64 data. The value
// 0xFFFFFFFF itself therefore cannot be stored plainly, which is why the tests below use >= and
// not >.
constexpr std::uint32_t kMost32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMost16 = 0xFFFF;

// Little-endian fields appended to a header being built.
void put16(std::string &s, std::uint32_t v) {
    // Bits above the low 16 are dropped, so the caller must pass a value that fits.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string &s, std::uint32_t v) {
    // The low half goes first: 0x04034b50 comes out as the bytes 50 4b 03 04.
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string &s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v & kMost32));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}
// The CRC-32 of what `crc` was taken of followed by `bytes`.
std::uint32_t crcOf(std::uint32_t crc, const std::string &bytes) {
    return crc32Of(crc, bytes.data(), bytes.size());
}

std::uint32_t clamp32(std::uint64_t v) {
    return v >= kMost32 ? kMost32 : static_cast<std::uint32_t>(v);
}

}  // namespace

// A piece has one user at a time, so its strings need no lock: add() fills `in` and `dictionary`,
// whoever deflates it fills `out`, and writeDone() reads `out` after seeing `done`. With workers,
// `done` and `ok` are set under the mutex, which makes that handover visible.
struct MemberDeflater::Piece {
    std::string in;
    std::string dictionary;
    std::string out;
    bool last = false;
    bool done = false;
    bool ok = false;
};

MemberDeflater::MemberDeflater(OutputBuffer &out, int level, int threads)
    : out_(out), level_(level), deflater_(makeDeflater(level)) {
    // With one thread or none, `workers_` stays empty, which add() takes as the sign to deflate on
    // the caller's thread. The workers start in the body because work() uses the mutex and the
    // queue at once, and these must be constructed by then.
    if (threads > 1)
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

MemberDeflater::~MemberDeflater() {
    {
        // Set under the lock, so that a worker which has just tested its condition but is not yet
        // asleep cannot miss the change. Pieces no worker has begun are abandoned; one being
        // deflated is completed before join() returns.
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    workToDo_.notify_all();
    for (std::thread &worker : workers_) worker.join();
}

bool MemberDeflater::deflatePiece(Piece &piece, Deflater *deflater) {
    piece.out.clear();
    // No deflater: there was no memory for it.
    return deflater != nullptr &&
           deflater->run(piece.dictionary, piece.in.data(), piece.in.size(), piece.last, piece.out);
}

void MemberDeflater::work() {
    // Each worker has its own deflater, since several run at once. If it could not be made, the
    // worker still takes pieces and marks them failed, so that writeDone() does not wait forever.
    const std::unique_ptr<Deflater> deflater = makeDeflater(level_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workToDo_.wait(lock, [this] { return stopping_ || started_ < pieces_.size(); });
        if (stopping_) return;
        // Advancing `started_` under the lock gives each piece to a single worker. The reference
        // holds while unlocked because the queue stores pointers, and writeDone() does not remove
        // a piece before it is done.
        Piece &piece = *pieces_[started_++];
        lock.unlock();
        const bool ok = deflatePiece(piece, deflater.get());
        lock.lock();
        piece.ok = ok;
        piece.done = true;
        pieceDone_.notify_all();
    }
}

void MemberDeflater::restart() {
    // A new member's stream cannot refer back to bytes of the one before. An earlier failure is
    // kept, so add() goes on returning false. The queue must be empty here, as finish() leaves it.
    window_.clear();
    crc_ = 0;
    size_ = 0;
    packed_ = 0;
}

bool MemberDeflater::add(std::string &bytes) {
    // An empty piece is not queued; the result still reports an earlier failure.
    if (failed_ || bytes.empty()) return !failed_;
    std::unique_ptr<Piece> piece;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            piece = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!piece) piece = std::make_unique<Piece>();
    // A reused piece carries its old flags, and a stale `done` would let writeDone() write it
    // before it is deflated.
    piece->done = piece->ok = false;
    // Copied before `window_` takes in this piece, since the dictionary must hold just the bytes
    // that come before it.
    piece->dictionary = window_;
    // The caller gets the storage of a piece written before.
    piece->in.swap(bytes);
    // After the swap `bytes` holds a reused piece's old contents, which must not reach the caller.
    bytes.clear();
    // The window for the next piece: the last 32 KB given so far.
    const std::size_t n = piece->in.size();
    if (n >= kDeflateWindow) {
        window_.assign(piece->in, n - kDeflateWindow, kDeflateWindow);
    } else {
        window_.append(piece->in);
        // Two pieces of 20 KB make 40 KB here, of which the first 8 KB are cut off.
        if (window_.size() > kDeflateWindow) window_.erase(0, window_.size() - kDeflateWindow);
    }
    // Size and CRC are of the undeflated bytes and are taken in the order given, before a worker
    // can have the piece.
    size_ += n;
    crc_ = crcOf(crc_, piece->in);
    const bool inline_ = workers_.empty();
    if (inline_) {
        piece->ok = deflatePiece(*piece, deflater_.get());
        piece->done = true;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back(std::move(piece));
        // No worker took this piece, but writeDone() lowers `started_` for each one it removes;
        // uncounted, the unsigned index would wrap below zero.
        if (inline_) ++started_;
    }
    if (!inline_) workToDo_.notify_one();
    return writeDone(false);
}

// Writes the pieces at the front that are deflated, in order; waits for
// the front one while too many are in flight (or, with `wait`, until none
// is left).
bool MemberDeflater::writeDone(bool wait) {
    // With 4 workers up to 5 pieces may stay queued; a sixth makes add() wait for the front one.
    const std::size_t most = workers_.size() + 1;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pieces_.empty()) {
        Piece &front = *pieces_.front();
        if (!front.done) {
            if (!wait && pieces_.size() <= most) break;
            pieceDone_.wait(lock, [&front] { return front.done; });
        }
        // Unlocked while writing, so that workers can take and complete other pieces meanwhile.
        // The front piece stays put, as this thread alone removes pieces.
        lock.unlock();
        // After a failure the loop goes on removing pieces but writes none of them, so the output
        // gets no later piece after a gap and finish() can still empty the queue.
        if (!front.ok) {
            failed_ = true;
            failure_ = "cannot deflate the workbook: " + std::string(std::strerror(ENOMEM));
        } else if (!failed_) {
            out_.writeLarge(front.out.data(), front.out.size());
            packed_ += front.out.size();
            if (!out_.ok()) failed_ = true;
        }
        lock.lock();
        // Kept, with its storage, for a later piece.
        free_.push_back(std::move(pieces_.front()));
        // Removing the front shifts the queue by one, so `started_` moves with it, under the same
        // lock, to keep pointing at the first piece without a worker.
        pieces_.pop_front();
        --started_;
    }
    return !failed_;
}

bool MemberDeflater::finish() {
    writeDone(true);
    if (failed_) return false;
    // The pieces queued by add() are never marked last, since it cannot know whether more will
    // come. An empty last piece closes the stream here, and its bytes count in `packed_`, so
    // packed() is complete only after this call.
    Piece end;
    end.last = true;
    if (!deflatePiece(end, deflater_.get())) {
        failed_ = true;
        failure_ = "cannot deflate the workbook: " + std::string(std::strerror(ENOMEM));
        return false;
    }
    out_.write(end.out.data(), end.out.size());
    packed_ += end.out.size();
    return out_.ok();
}

ZipWriter::ZipWriter(OutputBuffer &out) : out_(out), start_(out.position()) {
    // Every member carries the time the archive was begun, as DOS time.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // `tm_year` counts from 1900, and DOS dates begin at 1980, hence 80.
    if (localtime_r(&now, &local) != nullptr && local.tm_year >= 80) {
        // Seconds are kept in steps of two to fit five bits: 13:45:30 gives 13 << 11 | 45 << 5 |
        // 15 = 28079.
        dosTime_ =
            static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
        dosDate_ = static_cast<std::uint16_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 |
                                              local.tm_mday);
    } else {
        dosDate_ = 1 << 5 | 1;  // 1980-01-01
    }
}

std::uint64_t ZipWriter::position() const {
    return static_cast<std::uint64_t>(out_.position() - start_);
}

// For a streamed member the CRC and sizes are still 0 here, and the flag sends the reader to the
// data descriptor for them.
void ZipWriter::localHeader(const Entry &entry) {
    std::string h;
    put32(h, kLocalHeader);
    put16(h, kVersion);
    put16(h, entry.streamed ? kSizesFollow : 0);
    put16(h, kDeflated);
    put16(h, dosTime_);
    put16(h, dosDate_);
    put32(h, entry.crc);
    put32(h, static_cast<std::uint32_t>(entry.packed));
    put32(h, static_cast<std::uint32_t>(entry.size));
    put16(h, static_cast<std::uint32_t>(entry.name.size()));
    put16(h, 0);
    h += entry.name;
    out_.write(h);
}

bool ZipWriter::addWhole(const std::string &name, const std::string &data, int level) {
    Entry entry;
    entry.name = name;
    entry.offset = position();
    std::string packed;
    const std::unique_ptr<Deflater> deflater = makeDeflater(level);
    // Deflated in full before the header is written, because the header needs the packed size and
    // a failure must leave the archive untouched.
    if (!deflater || !deflater->run(std::string(), data.data(), data.size(), true, packed))
        return false;
    entry.crc = crcOf(0, data);
    entry.packed = packed.size();
    entry.size = data.size();
    localHeader(entry);
    out_.write(packed);
    entries_.push_back(entry);
    return true;
}

void ZipWriter::beginStreamed(const std::string &name) {
    Entry entry;
    entry.name = name;
    entry.offset = position();
    entry.streamed = true;
    localHeader(entry);
    entries_.push_back(entry);
}

void ZipWriter::endStreamed(std::uint32_t crc, std::uint64_t packed, std::uint64_t size) {
    // The member begun last is the one ended, so no other may be added between beginStreamed() and
    // this call. The values are also kept for the central directory.
    Entry &entry = entries_.back();
    entry.crc = crc;
    entry.packed = packed;
    entry.size = size;
    std::string d;
    put32(d, kDataDescriptor);
    put32(d, crc);
    // The sizes take eight bytes each where either passes 4 GB.
    if (packed >= kMost32 || size >= kMost32) {
        put64(d, packed);
        put64(d, size);
    } else {
        put32(d, static_cast<std::uint32_t>(packed));
        put32(d, static_cast<std::uint32_t>(size));
    }
    out_.write(d);
}

void ZipWriter::finish() {
    const std::uint64_t directory = position();
    for (const Entry &entry : entries_) {
        std::string extra;
        // Just the values too large for their own fields go in, in the order zip64 fixes: size,
        // packed size, offset. A member of 5 GB packed to 1 GB near the start has 8 bytes here,
        // the size alone.
        if (entry.size >= kMost32) put64(extra, entry.size);
        if (entry.packed >= kMost32) put64(extra, entry.packed);
        if (entry.offset >= kMost32) put64(extra, entry.offset);
        std::string h;
        put32(h, kCentralHeader);
        put16(h, extra.empty() ? kVersion : kVersionZip64);  // made by: MS-DOS
        put16(h, extra.empty() ? kVersion : kVersionZip64);
        put16(h, entry.streamed ? kSizesFollow : 0);
        put16(h, kDeflated);
        put16(h, dosTime_);
        put16(h, dosDate_);
        put32(h, entry.crc);
        put32(h, clamp32(entry.packed));
        put32(h, clamp32(entry.size));
        put16(h, static_cast<std::uint32_t>(entry.name.size()));
        // The 4 more bytes are the extra field's own id and length.
        put16(h, extra.empty() ? 0 : static_cast<std::uint32_t>(extra.size() + 4));
        put16(h, 0);  // comment
        put16(h, 0);  // disk
        put16(h, 0);  // internal attributes
        put32(h, 0);  // external attributes
        put32(h, clamp32(entry.offset));
        h += entry.name;
        if (!extra.empty()) {
            put16(h, kZip64Extra);
            put16(h, static_cast<std::uint32_t>(extra.size()));
            h += extra;
        }
        out_.write(h);
    }
    const std::uint64_t end = position();
    const std::uint64_t size = end - directory;
    std::string e;
    // A large member alone does not call for the zip64 end record; what counts is the directory's
    // offset, its size and the number of entries.
    const bool zip64 = directory >= kMost32 || size >= kMost32 || entries_.size() >= kMost16;
    if (zip64) {
        put32(e, kZip64EndOfCentral);
        // Two fields of 2 bytes, two of 4 and four of 8 make 44.
        put64(e, 44);  // the record's size after this field
        put16(e, kVersionZip64);
        put16(e, kVersionZip64);
        put32(e, 0);
        put32(e, 0);
        put64(e, entries_.size());
        put64(e, entries_.size());
        put64(e, size);
        put64(e, directory);
        put32(e, kZip64Locator);
        put32(e, 0);
        // The locator points at the zip64 end record, which starts where the directory ends.
        put64(e, end);
        put32(e, 1);
    }
    // Held at 65535, the mark that sends a reader to the zip64 record for the true count.
    const std::uint32_t count = std::min<std::size_t>(entries_.size(), kMost16);
    put32(e, kEndOfCentral);
    put16(e, 0);
    put16(e, 0);
    put16(e, count);
    put16(e, count);
    put32(e, clamp32(size));
    put32(e, clamp32(directory));
    put16(e, 0);
    out_.write(e);
}

}  // namespace rfxdump
