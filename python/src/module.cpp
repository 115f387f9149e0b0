// _reflexdb: the compiled half of the reflexdb Python package, its bindings.
// A Reader (reader.h) drives one database through the host core and hands
// its records to Python either as tuples of Python values or, for pandas,
// as one array per column. Records are read in batches with the GIL
// released; they are turned into Python objects afterwards, with the GIL
// held. The package's own reflexdb/__init__.py is the interface users call.
#include <iconv.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "errors.h"
#include "reader.h"

namespace py = pybind11;
using rfxpy::exceptions;
using rfxpy::Reader;

#ifndef RFX_VERSION
#define RFX_VERSION "unknown"
#endif
#ifndef RFX_PACKAGE_FILTER_DIR
#define RFX_PACKAGE_FILTER_DIR ""
#endif

namespace {

// True when iconv converts from `encoding` to UTF-8.
bool iconvKnows(const std::string &encoding) {
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// `value` as a whole number: an int or any integral type (operator.index),
// not a bool, which Python counts as one. Raises TypeError naming `what`,
// or OverflowError.
long long wholeNumber(const py::object &value, const char *what) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        rfxpy::raise(PyExc_TypeError, std::string(what) + " must be a whole number, not " +
                                          Py_TYPE(value.ptr())->tp_name);
    const long long number =
        PyLong_AsLongLong(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())).ptr());
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return number;
}

// A Reader made from the package's arguments, the counts checked here too.
std::unique_ptr<Reader> makeReader(const std::string &kind, const py::object &source,
                                   py::object filename, const std::string &name,
                                   const std::string &encoding, const std::string &codec,
                                   const std::string &filter,
                                   const std::vector<std::string> &directories,
                                   const py::object &offset, const py::object &limit,
                                   const py::object &jobs) {
    long long skip, most, threads;
    try {
        skip = wholeNumber(offset, "offset");
        most = wholeNumber(limit, "limit");
        threads = wholeNumber(jobs, "jobs");
        if (skip < 0) rfxpy::raise(PyExc_ValueError, "offset must be zero or more");
        if (most < -1) rfxpy::raise(PyExc_ValueError, "limit must be zero or more, or -1 for none");
        if (threads < 1 || threads > std::numeric_limits<int>::max())
            rfxpy::raise(PyExc_ValueError, "jobs must be positive");
    } catch (...) {
        // A descriptor given is the Reader's from the call on, also when it fails.
        if (kind == "fd") ::close(source.cast<int>());
        throw;
    }
    return std::make_unique<Reader>(kind, source, std::move(filename), name, encoding, codec,
                                    filter, directories, skip, most, static_cast<int>(threads));
}

}  // namespace

PYBIND11_MODULE(_reflexdb, m) {
    m.doc() = "The compiled reader behind the reflexdb package; use reflexdb instead.";
    m.attr("__version__") = RFX_VERSION;
    // The folder libvs_rfx.so is looked for in after the package's own:
    // absolute, or relative to the package's folder; empty for none (pip's
    // build, whose package carries its filter). Never a build folder.
    m.attr("FILTER_DIR") = RFX_PACKAGE_FILTER_DIR;

    exceptions.error =
        rfxpy::newException(m, "Error", PyExc_Exception, "Base class of reflexdb's errors.");
    exceptions.notADatabase =
        rfxpy::newException(m, "NotADatabaseError", exceptions.error,
                            "The file holds no field descriptions: it is not a Reflex database. "
                            "Its filename attribute names the file.");
    exceptions.filter =
        rfxpy::newException(m, "FilterError", exceptions.error,
                            "The filter library libvs_rfx.so cannot be loaded or used.");

    m.def("iconv_knows", &iconvKnows, py::arg("encoding"),
          "True when iconv converts from `encoding` to UTF-8.");

    py::class_<Reader>(m, "Reader", "One open database; see reflexdb.Database.")
        .def(py::init(&makeReader), py::arg("kind"), py::arg("source"), py::arg("filename"),
             py::arg("name"), py::arg("encoding"), py::arg("codec"), py::arg("filter"),
             py::arg("directories"), py::arg("offset"), py::arg("limit"), py::arg("jobs"))
        .def("columns", &Reader::columns)
        .def_property_readonly("chosen", &Reader::chosen)
        .def("choose", &Reader::choose, py::arg("columns"))
        .def("next_row", &Reader::nextRow)
        .def("fetch_rows", &Reader::fetchRows, py::arg("limit"))
        .def("fetch_columns", &Reader::fetchColumns, py::arg("limit"))
        .def("left_out", &Reader::leftOut, py::arg("table_only"))
        .def("close", &Reader::close)
        .def_property_readonly("closed", &Reader::closed)
        .def_property_readonly("filter_path",
                               [](const Reader &reader) { return py::bytes(reader.filterPath()); })
        .def_property_readonly("at_end", &Reader::atEnd)
        .def_property_readonly("rows_read", &Reader::rowsRead)
        .def_property_readonly("record_count", &Reader::recordCount);
}
