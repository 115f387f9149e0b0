// Where the reflexdb module reads a database from, and the block handle the
// filter reads it through: a file by its path (a FIFO or a device copied to
// a temporary file first), a descriptor the package made, a Python buffer
// read in place, or a Python object with read() and seek().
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

// A Python object with read() and seek() as the source of a StreamBlock,
// read from `base` on. Its calls come with the GIL released (the filter
// reads then), so each takes the GIL; an exception the object raises is
// kept, to be raised once the read is over (raiseIfFailed).
class PythonStream : public rfxhost::BlockSource {
  public:
    PythonStream(py::object stream, std::uint64_t base) : stream_(std::move(stream)), base_(base) {}

    long long readAt(std::uint64_t offset, void *out, std::size_t n) override {
        py::gil_scoped_acquire acquire;
        if (error_) return -1;
        try {
            stream_.attr("seek")(base_ + offset);
            const py::object got = stream_.attr("read")(n);
            Py_buffer view;
            if (PyObject_GetBuffer(got.ptr(), &view, PyBUF_SIMPLE) != 0)
                throw py::error_already_set();
            const auto length = std::min<std::size_t>(static_cast<std::size_t>(view.len), n);
            std::memcpy(out, view.buf, length);
            PyBuffer_Release(&view);
            return static_cast<long long>(length);
        } catch (py::error_already_set &e) {
            e.restore();
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            error_ = py::reinterpret_steal<py::object>(type);
            value_ = py::reinterpret_steal<py::object>(value);
            traceback_ = py::reinterpret_steal<py::object>(traceback);
            return -1;
        }
    }

    // Raises what the object raised, if it did.
    void raiseIfFailed() {
        if (!error_) return;
        PyErr_Restore(error_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
        throw py::error_already_set();
    }

  private:
    py::object stream_;
    std::uint64_t base_;
    py::object error_, value_, traceback_;
};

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
    // of a regular file, owned from here on, also when this fails),
    // "buffer" (an object with the buffer protocol, read in place) or
    // "stream" (a tuple (object, base, size): an object with read() and
    // seek(), read from `base` on, `size` bytes). Returns the block handle
    // the filter reads it through. Raises the file's OSError (`filename` is
    // the name it carries).
    VwBlockHandle open(const std::string &kind, const py::object &source,
                       const py::object &filename);

    // The file read, or null for a buffer or a stream: only a file is read
    // with several threads, each through a handle of its own.
    rfxhost::FileBlock *file() const { return file_.get(); }

    // True when reading the source went wrong so far.
    bool failed() const;

    // Raises when reading the source went wrong: what the Python object
    // raised, an object that ended before its size, a failed read or map,
    // or a file that shrank under the reader, whose lost pages read as zero
    // bytes rather than as its content.
    void raiseIfFailed(const py::object &filename);

    // Gives the source back; closing twice is harmless.
    void close();

  private:
    FileBlockPtr file_;
    std::unique_ptr<HeldBuffer> buffer_;
    std::unique_ptr<PythonStream> pythonStream_;
    std::unique_ptr<rfxhost::StreamBlock> stream_;
};

}  // namespace rfxpy
