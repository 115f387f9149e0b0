// _reflexdb: the compiled half of the reflexdb Python package, its bindings.
// A Reader (reader.h) drives one database through the host core and hands
// its records to Python either as tuples of Python values or, for pandas,
// as one array per column. Records are read in batches with the GIL
// released; they are turned into Python objects afterwards, with the GIL
// held. The package's own reflexdb/__init__.py is the interface users call.
#include <iconv.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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
#ifndef RFX_LIBDIR_FROM_PACKAGE
#define RFX_LIBDIR_FROM_PACKAGE ""
#endif

namespace {

// True when iconv converts from `encoding` to UTF-8.
bool iconvKnows(const std::string &encoding) {
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

PYBIND11_MODULE(_reflexdb, m) {
    m.doc() = "The compiled reader behind the reflexdb package; use reflexdb instead.";
    m.attr("__version__") = RFX_VERSION;
    // The installed library directory relative to the package's own, and
    // as configured: where libvs_rfx.so is looked for after the package.
    m.attr("LIBDIR_FROM_PACKAGE") = RFX_LIBDIR_FROM_PACKAGE;
    m.attr("INSTALLED_LIBDIR") = rfxhost::FilterLibrary::installedDirectory();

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
        .def(py::init<const std::string &, const py::object &, py::object, const std::string &,
                      const std::string &, const std::string &, const std::string &,
                      const std::vector<std::string> &, long long, long long, int>(),
             py::arg("kind"), py::arg("source"), py::arg("filename"), py::arg("name"),
             py::arg("encoding"), py::arg("codec"), py::arg("filter"), py::arg("directories"),
             py::arg("offset"), py::arg("limit"), py::arg("jobs"))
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
