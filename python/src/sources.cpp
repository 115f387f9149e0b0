// Where the reflexdb module reads a database from; see sources.h.
#include "sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors.h"

namespace rfxpy {

// Turns a path, a descriptor or a Python buffer into the one block handle the filter reads
// through. DatabaseSource::open fills either file_ or buffer_, and that member owns what the
// handle points at, so the handle is valid only until close(). Read errors stay recorded in the
// file block until failed() or raiseIfFailed() looks at them.
rfxhost::FileBlock *openDatabaseFile(const std::string &path, const py::object &filename) {
    struct stat st;
    // A failed stat takes the direct route too, so that the open itself supplies the errno to
    // raise.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        rfxhost::FileBlock *block = rfxhost::openFileBlock(path);
        if (block == nullptr) raiseOSError(errno, filename);
        return block;
    }
    std::string error;
    rfxhost::FileBlock *block;
    bool interrupted = false;
    rfxhost::InputCopyControl control;
    // Runs while the GIL is released, so it must take it back before calling into Python;
    // returning false stops the copy.
    control.keepGoing = [&interrupted] {
        py::gil_scoped_acquire acquire;
        interrupted = PyErr_CheckSignals() != 0;
        return !interrupted;
    };
    {
        py::gil_scoped_release release;
        // The host core reads "-" as standard input; here it names a file.
        block = rfxhost::openInputBlock(path == "-" ? "./-" : path, error, control);
    }
    // Tested before the null block: the signal handler's exception is already set and must not be
    // replaced by an OSError.
    if (interrupted) throw py::error_already_set();
    if (block == nullptr) raiseOSError(control.errorNumber, error.c_str(), filename);
    return block;
}

VwBlockHandle DatabaseSource::open(const std::string &kind, const py::object &source,
                                   const py::object &filename) {
    if (kind == "path") {
        file_.reset(openDatabaseFile(source.cast<std::string>(), filename));
        return reinterpret_cast<VwBlockHandle>(file_.get());
    }
    if (kind == "fd") {
        file_.reset(rfxhost::openFileBlock(source.cast<int>(), std::string()));
        if (!file_) raiseOSError(errno, filename);
        return reinterpret_cast<VwBlockHandle>(file_.get());
    }
    if (kind != "buffer") raise(PyExc_ValueError, "no source of the kind '" + kind + "'");
    buffer_ = std::make_unique<HeldBuffer>(source);
    return buffer_->block().handle();
}

bool DatabaseSource::failed() const {
    // A buffer leaves file_ null, so it never counts as failed.
    return file_ && fileBlockFailed(*file_);
}

void DatabaseSource::raiseIfFailed(const py::object &filename) {
    if (!file_) return;
    if (file_->readError != 0) raiseOSError(file_->readError, filename);
    if (file_->shrank.load(std::memory_order_relaxed))
        raiseOSError(EIO, "the file shrank while it was read", filename);
}

void DatabaseSource::close() {
    file_.reset();
    buffer_.reset();
}

}  // namespace rfxpy
