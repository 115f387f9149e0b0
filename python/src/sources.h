// Where the reflexdb module reads a database from, and the block handle the
// filter reads it through: a file by its path (a FIFO or a device copied to
// a temporary file first), a descriptor the package made (of a file object's
// file, or of the temporary file it copied a stream into), or a Python
// buffer read in place.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rfxhost.h"

namespace rfxpy {

namespace py = pybind11;

// Opens the database `path` as a block handle (`filename` is the name an
// OSError carries). A regular file is read where it is; a FIFO, a pipe or a
// device cannot seek, so it is first copied to a temporary file, as rfxdump
// copies one, with the GIL released. Signals are looked at between chunks
// and when a wait (for a writer, for data) is interrupted, so Ctrl-C stops
// the copy with KeyboardInterrupt. Raises the file's OSError, with its errno.
rfxhost::FileBlock *openDatabaseFile(const std::string &path, const py::object &filename);

// A buffer of a Python object (bytes, bytearray, memoryview, mmap, ...),
// held for the life of the handle over it, which reads it in place: while
// it is held, the object cannot be resized or closed under the reader.
class HeldBuffer {
  public:
    explicit HeldBuffer(const py::object &object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
        block_ = std::make_unique<rfxhost::MemoryBlock>(view_.buf,
                                                        static_cast<std::uint64_t>(view_.len));
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;

    rfxhost::MemoryBlock &block() { return *block_; }

  private:
    Py_buffer view_;
    std::unique_ptr<rfxhost::MemoryBlock> block_;
};

using FileBlockPtr = std::unique_ptr<rfxhost::FileBlock, void (*)(rfxhost::FileBlock *)>;

// The source of one open database, given back by close() (after the
// document over it) or with this object.
class DatabaseSource {
  public:
    DatabaseSource() : file_(nullptr, rfxhost::closeFileBlock) {}

    // Opens `source`, whose `kind` is "path" (bytes), "fd" (a descriptor
    // of a regular file, owned from here on, also when this fails) or
    // "buffer" (an object with the buffer protocol, read in place). Returns
    // the block handle the filter reads it through. Raises the file's
    // OSError (`filename` is the name it carries), ValueError for another
    // kind.
    VwBlockHandle open(const std::string &kind, const py::object &source,
                       const py::object &filename);

    // The file read, or null for a buffer: only a file is read with
    // several threads, each through a handle of its own.
    rfxhost::FileBlock *file() const { return file_.get(); }

    // True when reading the source went wrong so far.
    bool failed() const;

    // Raises when reading the source went wrong: a failed read or map, or
    // a file that shrank under the reader, whose lost pages read as zero
    // bytes rather than as its content.
    void raiseIfFailed(const py::object &filename);

    // Gives the source back; closing twice is harmless.
    void close();

  private:
    FileBlockPtr file_;
    std::unique_ptr<HeldBuffer> buffer_;
};

}  // namespace rfxpy
