// A Reader's records as one array per column, for pandas: fetchColumns()
// and the arrays it makes and fills from the batch; see reader.h.
#include <pybind11/numpy.h>

#include <algorithm>
#include <limits>

#include "reader.h"

namespace rfxpy {

namespace {

// The Julian day number of the first day of the Unix epoch.
constexpr std::int64_t kJulianDayOfEpoch = 2440588;
constexpr std::int64_t kNanosecondsPerDay = 86400LL * 1000 * 1000 * 1000;

// The numpy array an object of ColumnPieces holds.
py::array array(const py::object &values) {
    return py::reinterpret_borrow<py::array>(values);
}

}  // namespace

py::tuple Reader::fetchColumns(long long limit) {
    BusyGuard busy(busy_);
    // Where the file's block table tells how many records are left, each
    // column's arrays are made at that size once and every step fills
    // its part of them; otherwise (or when the records run past it) each
    // step's part is an array of its own, joined at the end. Either way
    // only one step's cells are held here besides the arrays.
    long long expected = -1;
    if (recordCount_ >= 0) {
        expected = std::max(0LL, recordCount_ - rowsRead());
        if (limit >= 0) expected = std::min(expected, limit);
    }
    std::vector<ColumnPieces> pieces(batch_.columns().size());
    std::size_t count = 0;
    for (long long left = limit; left != 0;) {
        if (cursor_ == batch_.rows() && parallel()) {
            fetchInParallel(left, expected, count, pieces);
            break;
        }
        if (cursor_ == batch_.rows() && refill(stepFor(left)) == 0) break;
        const std::size_t ready = batch_.rows() - cursor_;
        const std::size_t n = left < 0 ? ready : std::min<std::size_t>(left, ready);
        // The arrays made now, where the last have no room: for every
        // record expected, or this step's where more come than expected.
        const auto toCome = static_cast<long long>(expected) - static_cast<long long>(count);
        const std::size_t size = std::max<std::size_t>(n, toCome > 0 ? toCome : 0);
        for (std::size_t c = 0; c < pieces.size(); ++c) fillPieces(c, n, size, pieces[c]);
        cursor_ += n;
        count += n;
        if (left > 0) left -= static_cast<long long>(n);
    }
    py::list arrays;
    for (std::size_t c = 0; c < pieces.size(); ++c)
        arrays.append(joined(batch_.columns()[c].kind, pieces[c]));
    return py::make_tuple(count, arrays);
}

void Reader::fillPieces(std::size_t c, std::size_t n, std::size_t size, ColumnPieces &pieces) {
    for (std::size_t done = 0; done < n;) {
        if (pieces.filled == pieces.size) {
            if (pieces.size != 0) pieces.full.append(finished(pieces));
            makeArrays(batch_.columns()[c].kind, size - done, pieces);
        }
        const std::size_t take = std::min(n - done, pieces.size - pieces.filled);
        fillArrays(c, cursor_ + done, take, pieces);
        pieces.filled += take;
        done += take;
    }
}

void Reader::makeArrays(CellKind kind, std::size_t size, ColumnPieces &pieces) {
    const auto n = static_cast<py::ssize_t>(size);
    pieces.mask = py::none();
    switch (kind) {
        case CellKind::Number:
            pieces.values = py::array_t<double>(n);
            break;
        case CellKind::Integer:
            pieces.values = py::array_t<std::int32_t>(n);
            pieces.mask = py::array_t<bool>(n);
            break;
        case CellKind::Date:
            pieces.values = py::array_t<std::int64_t>(n);
            break;
        case CellKind::Text:
            pieces.values = py::array(py::dtype("object"), std::vector<py::ssize_t>{n});
            break;
        case CellKind::Empty:
            pieces.values = py::none();
            break;
    }
    pieces.size = size;
    pieces.filled = 0;
}

py::object Reader::finished(const ColumnPieces &pieces) {
    if (pieces.values.is_none()) return py::none();
    const auto cut = [&pieces](const py::object &array) -> py::object {
        if (pieces.filled == pieces.size) return array;
        return array[py::slice(0, static_cast<py::ssize_t>(pieces.filled), 1)].attr("copy")();
    };
    if (pieces.mask.is_none()) return cut(pieces.values);
    return py::make_tuple(cut(pieces.values), cut(pieces.mask));
}

py::object Reader::joined(CellKind kind, ColumnPieces &pieces) {
    if (kind == CellKind::Empty) return py::none();
    if (pieces.size == 0) makeArrays(kind, 0, pieces);  // no record read: no rows
    const py::object last = finished(pieces);
    if (pieces.full.empty()) return last;
    pieces.full.append(last);
    const py::object concatenate = py::module_::import("numpy").attr("concatenate");
    if (kind != CellKind::Integer) return concatenate(pieces.full);
    py::list values, masks;
    for (const py::handle piece : pieces.full) {
        values.append(piece.cast<py::tuple>()[0]);
        masks.append(piece.cast<py::tuple>()[1]);
    }
    return py::make_tuple(concatenate(values), concatenate(masks));
}

void Reader::fillArrays(std::size_t c, std::size_t from, std::size_t count, ColumnPieces &pieces) {
    const ColumnCells &column = batch_.columns()[c];
    const std::size_t at = pieces.filled;
    switch (column.kind) {
        case CellKind::Number: {
            auto *values = static_cast<double *>(array(pieces.values).mutable_data()) + at;
            std::copy_n(column.numbers.begin() + static_cast<std::ptrdiff_t>(from), count, values);
            break;
        }
        case CellKind::Integer: {
            auto *values = static_cast<std::int32_t *>(array(pieces.values).mutable_data()) + at;
            auto *mask = static_cast<bool *>(array(pieces.mask).mutable_data()) + at;
            for (std::size_t r = 0; r < count; ++r) {
                values[r] = static_cast<std::int32_t>(column.wholes[from + r]);
                mask[r] = column.present[from + r] == 0;
            }
            break;
        }
        case CellKind::Date:
            fillDates(column, from, count,
                      static_cast<std::int64_t *>(array(pieces.values).mutable_data()) + at);
            break;
        case CellKind::Text: {
            auto **slots = static_cast<PyObject **>(array(pieces.values).mutable_data()) + at;
            // An object array numpy makes without data holds nulls, and
            // each slot is written once: not reading it first spares a
            // page fault for each of its pages (a read maps the zero
            // page, which the write must then replace).
            for (std::size_t r = 0; r < count; ++r) slots[r] = texts_[c].at(from + r);
            break;
        }
        case CellKind::Empty:
            break;
    }
}

void Reader::fillDates(const ColumnCells &column, std::size_t from, std::size_t count,
                       std::int64_t *out) const {
    // datetime64[ns] spans about 292 years either side of 1970.
    constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / kNanosecondsPerDay;
    for (std::size_t r = 0; r < count; ++r) {
        if (!column.present[from + r]) {
            out[r] = std::numeric_limits<std::int64_t>::min();  // NaT
            continue;
        }
        const std::int64_t days = table_.dateBase + column.wholes[from + r] - kJulianDayOfEpoch;
        if (days > kMaxDays || days < -kMaxDays)
            raise(PyExc_OverflowError, "a date in '" + name_ + "' lies outside datetime64[ns]");
        out[r] = days * kNanosecondsPerDay;
    }
}

}  // namespace rfxpy
