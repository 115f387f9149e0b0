// rfxdump's -j; see jobs.h.
#include "jobs.h"

#include <algorithm>
#include <memory>

namespace rfxdump {

namespace {

// A worker's formatter: a sink of the chosen format over a buffer whose
// bytes stay in memory until they are taken as a chunk.
class FormatChunkWriter : public ChunkWriter {
  public:
    explicit FormatChunkWriter(const FormatOptions &format)
        : buffer_(&bytes_), sink_(makeFormatSink(format, buffer_)) {}

    RowSink &sink() override { return *sink_; }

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
};

bool streamInParallel(const FilterLibrary &filter, FileBlock &file, Document &document,
                      Table &table, RowSink &sink, const FormatOptions *format, OutputBuffer &out,
                      const JobsOptions &options, ParallelCounts &counts, std::string &error) {
    ParallelOptions parallel;
    parallel.jobs = options.jobs;
    parallel.limit = options.limit;
    parallel.encoding = options.encoding;
    if (format == nullptr)
        return streamParallelRows(filter, file, document, table, sink, parallel, counts, error);
    ParallelOutput output;
    output.makeWriter = [format] { return std::make_unique<FormatChunkWriter>(*format); };
    output.writeChunk = [&out, &options](const Chunk &chunk, std::uint32_t records) {
        out.write(chunk.data(), chunk.size());
        if (options.onRecordsWritten) options.onRecordsWritten(records);
        return out.ok();
    };
    return streamParallel(filter, file, document, table, sink, parallel, output, counts, error);
}

}  // namespace

bool streamWithJobs(const FilterLibrary &filter, FileBlock &file, Document &document, Table &table,
                    RowSink &sink, const FormatOptions *format, OutputBuffer &out,
                    const JobsOptions &options, ReadCounts &counts, std::string &error) {
    if (options.jobs <= 1) {
        const bool streamed = document.stream(table, sink, options.limit);
        counts = {document.recordsSent(), document.mismatchedRecords(), document.dataBlocksSeen(),
                  sink.replacedValues()};
        return streamed;
    }
    ParallelCounts parallel;
    const bool streamed = streamInParallel(filter, file, document, table, sink, format, out,
                                           options, parallel, error);
    counts = {parallel.records, parallel.mismatchedRecords, parallel.dataBlocksSeen,
              parallel.replacedValues + sink.replacedValues()};
    return streamed;
}

int defaultJobs() {
    return std::min(usableProcessors(), 16);
}

}  // namespace rfxdump
