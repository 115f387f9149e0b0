// rfxdump's -j: the records read and formatted by several threads, written
// in record order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "formats.h"
#include "host_core.h"
#include "output.h"

namespace rfxdump {

struct JobsOptions {
    int jobs = 1;          // threads that read; 1 reads on the calling thread alone
    long long limit = -1;  // the first `limit` records, -1 for all
    std::string encoding;  // the file's code page, as given to -e
    long long offset = 0;  // the records skipped before the first written
    // The block counts of the document (countBlockRecords), when the caller
    // has counted them, else null.
    const std::vector<int> *blockCounts = nullptr;
    // The columns written (indexes into the table's, see selection.h), empty
    // for all: the workers' formatters choose them as `sink` does.
    std::vector<std::size_t> columns;
    // With several threads and a text format, the sink sees only the first
    // record: the others come as formatted bytes, and this is called with
    // the number of records written each time (for a progress line).
    std::function<void(long long)> onRecordsWritten;
};

// Sends the records of the database `document` has described into `table`
// to `sink` (begin, rows, end), as Document::stream does, with options.jobs
// threads. With `format` (the options `sink` was made from, writing to
// `out`), the workers format their rows themselves and the bytes go to `out`
// in order; without (an SQLite sink), the workers read the rows and `sink`
// gets them in order on the calling thread. The output is the same as with
// one thread. Returns false when the sink or the output failed, or the
// workers could not read the file; `error` then says why, unless the sink or
// `out` does. `counts` receives what all instances and sinks counted.
bool streamWithJobs(const FilterLibrary &filter, FileBlock &file, Document &document, Table &table,
                    RowSink &sink, const FormatOptions *format, OutputBuffer &out,
                    const JobsOptions &options, ReadCounts &counts, std::string &error);

// The default for -j: the processors the process may use, at most 16.
int defaultJobs();

}  // namespace rfxdump
