// rfxdump's -j; see jobs.h.
#include "jobs.h"

#include <algorithm>
#include <memory>

#include "selection.h"

namespace rfxdump {

namespace {

// A worker's formatter: a sink of the chosen format over a buffer whose
// bytes stay in memory until they are taken as a chunk.
class FormatChunkWriter : public ChunkWriter {
  public:
    FormatChunkWriter(const FormatOptions &format, const std::vector<std::size_t> &columns)
        : buffer_(&bytes_),
          sink_(makeFormatSink(format, buffer_)),
          chooser_(columns.empty() ? nullptr : makeChoosingSink(*sink_, columns, nullptr)) {}

    RowSink &sink() override { return chooser_ ? *chooser_ : *sink_; }

    bool takeChunk(Chunk &chunk) override {
        if (!buffer_.flush()) return false;
        chunk.swap(bytes_);
        bytes_.clear();
        return true;
    }

  private:
    std::string bytes_;
    OutputBuffer buffer_;
    std::unique_ptr<RowSink> sink_;
    std::unique_ptr<RowSink> chooser_;  // in front of sink_ when columns are chosen
};

// Passes everything on to `inner`, but ends the table only when the file
// was read whole: a file that shrank, failed to read or is cut short must
// not end in a committed table (the caller reports it and the sink undoes
// its work).
class EndingOnlyWhole : public RowSink {
  public:
    EndingOnlyWhole(RowSink &inner, const FileBlock &file, bool cutShort)
        : inner_(inner), file_(file), cutShort_(cutShort) {}
    bool begin(const Table &table) override { return inner_.begin(table); }
    bool row(const Table &table, const Row &row) override { return inner_.row(table, row); }
    bool end(const Table &table) override {
        return !cutShort_ && !fileBlockFailed(file_) && inner_.end(table);
    }
    std::string failure() const override { return inner_.failure(); }
    long long replacedValues() const override { return inner_.replacedValues(); }
    CellSink *cellSink() override { return inner_.cellSink(); }

  private:
    RowSink &inner_;
    const FileBlock &file_;
    bool cutShort_;
};

bool streamInParallel(const FilterLibrary &filter, FileBlock &file, Document &document,
                      Table &table, RowSink &sink, const FormatOptions *format, OutputBuffer &out,
                      const JobsOptions &options, ParallelCounts &counts, std::string &error) {
    ParallelOptions parallel;
    parallel.jobs = options.jobs;
    parallel.limit = options.limit;
    parallel.encoding = options.encoding;
    parallel.nul = table.decoder->nulBytes();
    parallel.offset = options.offset;
    parallel.blockCounts = options.blockCounts;
    if (format == nullptr)
        return streamParallelRows(filter, file, document, table, sink, parallel, counts, error);
    ParallelOutput output;
    output.makeWriter = [format, &options] {
        return std::make_unique<FormatChunkWriter>(*format, options.columns);
    };
    output.writeChunk = [&out, &options](const Chunk &chunk, std::uint32_t records) {
        out.writeLarge(chunk.data(), chunk.size());
        if (options.onRecordsWritten) options.onRecordsWritten(records);
        return out.ok();
    };
    return streamParallel(filter, file, document, table, sink, parallel, output, counts, error);
}

// Sends the records to `sink` on the calling thread, as Document::stream
// does, but in batches, so that a file that shrank or failed to read ends
// the run within a batch instead of being read, as zero bytes, to its end.
bool streamOnThisThread(Document &document, Table &table, RowSink &sink, long long limit,
                        const FileBlock &file) {
    constexpr long long kBatch = 4096;
    document.start(table, sink);
    if (!sink.begin(table)) return false;
    for (long long left = limit; left != 0 && !document.atEnd();) {
        const long long sent = document.readBatch(left < 0 ? kBatch : std::min(left, kBatch));
        if (sent < 0 || fileBlockFailed(file)) return false;
        if (sent == 0) break;
        if (left > 0) left -= sent;
    }
    return sink.end(table);
}

}  // namespace

bool streamWithJobs(const FilterLibrary &filter, FileBlock &file, Document &document, Table &table,
                    RowSink &target, const FormatOptions *format, OutputBuffer &out,
                    const JobsOptions &options, ReadCounts &counts, std::string &error) {
    EndingOnlyWhole sink(target, file, table.cutShort);
    if (options.jobs <= 1) {
        skipRecords(document, table, options.blockCounts, options.offset);
        const long long skipped = document.recordsSent();
        const bool streamed = streamOnThisThread(document, table, sink, options.limit, file);
        counts = {document.recordsSent() - skipped, document.mismatchedRecords(),
                  document.dataBlocksSeen(), sink.replacedValues()};
        return streamed;
    }
    const bool streamed =
        streamInParallel(filter, file, document, table, sink, format, out, options, counts, error);
    counts.replacedValues += sink.replacedValues();
    return streamed;
}

int defaultJobs() {
    return std::min(usableProcessors(), 16);
}

}  // namespace rfxdump
