// The reflexdb module's exceptions and the routines that raise them, shared
// by every part of the module: the package's own (Error, NotADatabaseError,
// FilterError), made once at import, and Python's own OSError as open()
// raises it.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace rfxpy {

namespace py = pybind11;

// The package's own exceptions, made once when the module is imported and
// kept by the module for the life of the interpreter.
struct Exceptions {
    py::handle error;
    py::handle notADatabase;
    py::handle filter;
};
extern Exceptions exceptions;

// Makes the exception class reflexdb.`name` derived from `base` and adds it
// to the module `m`. Raises what Python raises when it cannot.
py::handle newException(py::module_ &m, const char *name, py::handle base, const char *doc);

// Raises `type` with `message`, whose bytes that are not UTF-8 (from a path)
// are shown as escapes.
[[noreturn]] void raise(py::handle type, const std::string &message);

// Raises the OSError subclass that `error` (an errno value) stands for,
// with the file's name as given (`filename`), as Python's own open() does.
[[noreturn]] void raiseOSError(int error, const py::object &filename);

// Raises OSError(error, reason, filename): an I/O failure that has no
// errno message of its own.
[[noreturn]] void raiseOSError(int error, const char *reason, const py::object &filename);

// Raises NotADatabaseError with `message`, its filename attribute set.
[[noreturn]] void raiseNotADatabase(const std::string &message, const py::object &filename);

}  // namespace rfxpy
