// The host core: what every host of the libvs_rfx filter needs, shared by
// rfxdump and the Python module. It loads the filter library at run time as
// a viewer does (FilterLibrary), reads a database file through a block
// handle whose memory stays flat in the size of the file (FileBlock; an
// input that cannot seek is copied first, openInputBlock), or through one
// over bytes in memory or a host's own read and seek (MemoryBlock,
// StreamBlock), drives
// one document through the filter and gathers its cells into rows of typed
// values (Document, Table, Row, Cell, RowSink) or hands each cell on as it
// comes, to a sink that writes as it reads (CellSink), as a whole or in batches,
// converts the file's code page to UTF-8 (TextDecoder), and gives cell values
// their text forms (formatNumber, formatInteger, formatJulianDate), and tells
// what a read may have left out of a file (whatMayBeLeftOut).
//
// Instances share nothing: one Document per thread is safe, each with its own
// FileBlock; a FilterLibrary may serve several threads at once. The parallel
// reader (streamParallel) builds on that to read one file with several
// threads, each with an instance of its own.
#pragma once

#include "document.h"
#include "file_block.h"
#include "filter_library.h"
#include "input_copy.h"
#include "left_out.h"
#include "memory_block.h"
#include "parallel.h"
#include "quoting.h"
#include "text_decoder.h"
#include "values.h"
