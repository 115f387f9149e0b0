// The reflexdb module's exceptions and the routines that raise them; see
// errors.h.
#include "errors.h"

#include <cerrno>

namespace rfxpy {

Exceptions exceptions;

py::handle newException(py::module_ &m, const char *name, py::handle base, const char *doc) {
    const std::string qualified = std::string("reflexdb.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
    if (type == nullptr) throw py::error_already_set();
    m.add_object(name, py::handle(type));
    return type;
}

// Raises `type` with `message`, whose bytes that are not UTF-8 (from a path)
// are shown as escapes.
[[noreturn]] void raise(py::handle type, const std::string &message) {
    PyObject *text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "backslashreplace");
    if (text != nullptr) {
        PyErr_SetObject(type.ptr(), text);
        Py_DECREF(text);
    }
    throw py::error_already_set();
}

// Raises the OSError subclass that `error` (an errno value) stands for,
// with the file's name as given (`filename`), as Python's own open() does.
[[noreturn]] void raiseOSError(int error, const py::object &filename) {
    errno = error;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

// Raises OSError(error, reason, filename): an I/O failure that has no
// errno message of its own.
[[noreturn]] void raiseOSError(int error, const char *reason, const py::object &filename) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, reason, filename).ptr());
    throw py::error_already_set();
}
[[noreturn]] void raiseNotADatabase(const std::string &message, const py::object &filename) {
    PyObject *text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                          "backslashreplace");
    if (text == nullptr) throw py::error_already_set();
    py::object error = py::reinterpret_borrow<py::object>(exceptions.notADatabase)(
        py::reinterpret_steal<py::object>(text));
    error.attr("filename") = filename;
    PyErr_SetObject(exceptions.notADatabase.ptr(), error.ptr());
    throw py::error_already_set();
}

}  // namespace rfxpy
