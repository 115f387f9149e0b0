"""Read "Reflex 2.0 Database" files from Python, through the libvs_rfx filter.

    import reflexdb
    with reflexdb.open("orders.rfx") as db:       # encoding="cp437" by default
        print(db.columns, len(db))
        for row in db:                             # tuples of Python values
            ...
    cols, rows = reflexdb.read("orders.rfx", limit=100)
    df = reflexdb.read_pandas("orders.rfx", columns=["Name", "Total"])  # needs pandas
    for chunk in reflexdb.read_pandas("orders.rfx", chunksize=50_000):
        ...

A cell's value is a str for a text or memo (an empty text is ""), a float for
a number (exactly as stored), a datetime.date for a date, an int for an
integer, and None for an empty number, date or integer cell.

The filter library libvs_rfx.so is loaded at run time: from the path given as
`filter=`, else from beside this package, else from the installed library
directory.

Errors: the OSError of a file that cannot be opened (FileNotFoundError,
PermissionError, ...), NotADatabaseError for a file that holds no field
descriptions, FilterError when the filter library cannot be loaded,
LookupError for an unknown encoding, TypeError and ValueError for bad
arguments. What the filter may have left out of a file (the most fields or
data blocks it reads reached, records cut or filled) is a ReflexWarning.

Instances share nothing: one database open per thread is safe, and two
threads reading two files at once both make progress (the GIL is released
while records are read). One Database read from two threads at once raises
RuntimeError in the second.
"""

import codecs
import collections
import io
import operator
import os
import warnings
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

from . import _reflexdb
from ._reflexdb import Error, FilterError, NotADatabaseError

__all__ = [
    "Column",
    "Database",
    "Display",
    "Error",
    "FilterError",
    "NotADatabaseError",
    "ReflexWarning",
    "open",
    "read",
    "read_pandas",
]
__version__ = _reflexdb.__version__

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_FILTER_NAME = "libvs_rfx.so"
# The largest count the reader takes; a larger limit means no limit.
_MAX_COUNT = 2**63 - 1

#: What a database is read from: a path, bytes or a buffer, or a file object.
Source = Union[str, bytes, "os.PathLike[Any]", bytearray, memoryview, Any]
#: Columns chosen by name or by position from 0.
ColumnChoice = Optional[Sequence[Union[str, int]]]
Row = Tuple[Any, ...]


class ReflexWarning(UserWarning):
    """What the filter may have left out of a file: it reached the most
    fields (250) or data blocks (99) it reads, the fields fill its record,
    records did not send one cell per column, the file holds no records, or
    it is cut short (it ends inside one of its blocks, as a download that
    stopped does: the records read are not all it was meant to hold; said
    once every record has been read). Raised once per read, and kept in
    Database.warnings."""


Display = collections.namedtuple("Display", "kind flags detail")
Display.__doc__ = """How the database shows a field: its display kind, flags and
detail, as the field description gives them."""

Column = collections.namedtuple("Column", "name kind width alignment display")
Column.__doc__ = """One field of a database.

name: the field's name (a missing name is fieldN; repeated names get _2, _3...)
kind: "text", "number", "date", "integer", or "empty" for a field whose cells
      carry no value; a memo field is "text" (its description does not tell it
      from a text field)
width: the display width
alignment: "left", "centre" or "right"
display: a Display (kind, flags, detail)
"""


# ---- arguments, checked when the call is made ---------------------------


def _count(name, value, smallest=0):
    """`value` as a count of at least `smallest`, or None for None."""
    if value is None:
        return None
    try:
        if isinstance(value, bool):
            raise TypeError
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number or None, not {type(value).__name__}") from None
    if value < smallest:
        raise ValueError(f"{name} must be {'positive' if smallest else 'zero or more'}, not {value}")
    return min(value, _MAX_COUNT)


def _jobs(value):
    jobs = _count("jobs", value, smallest=1)
    return 1 if jobs is None else jobs


def _encoding(encoding):
    """The decoder name and the Python codec (or "") for `encoding`: iconv
    where it knows the name as given or as Python spells the codec, else
    Python's own codec. Raises TypeError, ValueError or LookupError."""
    if not isinstance(encoding, str):
        raise TypeError(f"encoding must be a str, not {type(encoding).__name__}")
    if not encoding:
        raise ValueError("encoding must not be empty (cp437 is the usual code page, raw for none)")
    if encoding.lower() == "raw":
        return "raw", ""
    try:
        info = codecs.lookup(encoding)
    except LookupError:
        info = None
    if info is not None and not getattr(info, "_is_text_encoding", True):
        raise LookupError(f"{encoding!r} is not a text encoding")
    names = [encoding]
    if info is not None:
        names += [info.name, info.name.replace("_", "-")]
    for name in names:
        if "\0" not in name and _reflexdb.iconv_knows(name):
            return name, ""
    if info is not None:
        return "raw", info.name
    raise LookupError(f"unknown encoding: {encoding!r}")


def _path_text(path, what):
    path = os.fspath(path)
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError(f"embedded null character in {what}")  # as open() says
    return path, text


def _filter_arguments(filter):
    """The filter path (bytes) and the folders to look in (bytes): the
    folders only when no path is given. Raises FilterError naming every
    place looked in when none holds the filter."""
    if filter is not None:
        path, _ = _path_text(filter, "filter path")
        return os.fsencode(path), []
    places = [_PACKAGE_DIR]
    if _reflexdb.LIBDIR_FROM_PACKAGE:
        places.append(os.path.normpath(os.path.join(_PACKAGE_DIR, _reflexdb.LIBDIR_FROM_PACKAGE)))
    places.append(_reflexdb.INSTALLED_LIBDIR)
    places = list(dict.fromkeys(places))
    if not any(os.path.exists(os.path.join(d, _FILTER_NAME)) for d in places):
        raise FilterError(
            f"cannot find the filter {_FILTER_NAME}; looked in "
            + ", ".join(repr(os.path.join(d, _FILTER_NAME)) for d in places)
            + " (give its path as filter=)"
        )
    return b"", [os.fsencode(d) for d in places]


def _column_choice(columns):
    """`columns` checked: None, or a list of names (str) and positions
    (int, from 0)."""
    if columns is None:
        return None
    if isinstance(columns, (str, bytes)) or not hasattr(columns, "__iter__"):
        raise TypeError("columns must be a list of column names or positions, or None")
    chosen = list(columns)
    for item in chosen:
        if isinstance(item, bool) or not isinstance(item, (str, int)):
            raise TypeError(
                f"columns holds {item!r}: give column names (str) or positions (int, from 0)"
            )
    return chosen


def _resolve_columns(chosen, names, filename):
    """The positions of the columns `chosen` names, in its order. Raises
    KeyError (a name the file lacks, listing its names), IndexError (a
    position past the last) or ValueError (a column named twice)."""
    positions = []
    for item in chosen:
        if isinstance(item, str):
            if item not in names:
                raise KeyError(
                    f"{filename!r} has no column {item!r}; its columns are "
                    + ", ".join(repr(n) for n in names)
                )
            position = names.index(item)
        else:
            position = item + len(names) if item < 0 else item
            if not 0 <= position < len(names):
                raise IndexError(f"column {item} of {filename!r} does not exist: it has {len(names)} columns")
        if position in positions:
            raise ValueError(f"column {names[position]!r} is chosen twice")
        positions.append(position)
    return positions


# The chunk in which an object that cannot seek is copied.
_COPY_CHUNK = 64 * 1024


def _copied_to_a_temporary_file(stream):
    """A descriptor of an unnamed temporary file in $TMPDIR holding what
    `stream` (an object with read() only) gives from where it stands."""
    import tempfile

    with tempfile.TemporaryFile() as copy:
        while True:
            chunk = stream.read(_COPY_CHUNK)
            if not chunk:
                break
            copy.write(chunk)
        copy.flush()
        return os.dup(copy.fileno())


def _seekable(stream):
    if not hasattr(stream, "seek") or not hasattr(stream, "tell"):
        return False
    seekable = getattr(stream, "seekable", None)
    return seekable() if seekable is not None else True


def _source(source):
    """(kind, what the reader reads, name, filename) for `source`: a path;
    bytes that hold a NUL (a database always does; a path never can), a
    bytearray, memoryview, mmap or io.BytesIO, read in place; an object
    with read() and seek(), read through them from where it stands; or one
    with read() alone, copied to a temporary file first."""
    if isinstance(source, (str, os.PathLike)) or (isinstance(source, bytes) and b"\0" not in source):
        path, name = _path_text(source, "path")
        return "path", os.fsencode(path), name, name
    if isinstance(source, io.BytesIO):
        return "buffer", source.getbuffer()[source.tell() :], "<io.BytesIO>", None
    try:
        view = memoryview(source)
    except TypeError:
        view = None
    if view is not None:
        if not view.contiguous:
            raise ValueError("a buffer to read must be contiguous")
        return "buffer", view.cast("B") if view.ndim != 1 or view.itemsize != 1 else view, f"<{type(source).__name__}>", None
    if not hasattr(source, "read"):
        raise TypeError(
            "source must be a path, bytes, a buffer or a file object opened in binary mode, "
            f"not {type(source).__name__}"
        )
    name = getattr(source, "name", None)
    name = os.fsdecode(name) if isinstance(name, (str, bytes)) else f"<{type(source).__name__}>"
    if _seekable(source):
        base = source.tell()
        size = source.seek(0, os.SEEK_END) - base
        source.seek(base)
        return "stream", (source, base, max(size, 0)), name, name
    return "fd", _copied_to_a_temporary_file(source), name, name


class _ClosedOnExit:
    """A with statement's end calls close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


# ---- warnings ------------------------------------------------------------


def _left_out_message(name, kind, count, limit, offset):
    if kind == "most fields":
        return f"{name!r}: {count} fields described, the most the filter keeps; the file may hold more"
    if kind == "record filled":
        return (
            f"{name!r}: the fields described fill {count} of the {limit} bytes of the filter's "
            "record; the file declares more fields, left out"
        )
    if kind == "most data blocks":
        return (
            f"{name!r}: records came from {count} data blocks, the most the filter reads; "
            "the file may hold more"
        )
    if kind == "no records":
        return f"{name!r} holds no records" + (f" past the first {offset}" if offset else "")
    if kind == "mismatched records":
        records = "1 record" if count == 1 else f"{count} records"
        return (
            f"{name!r}: {records} did not send one cell per column ({limit}): missing cells "
            "were left empty, cells past the last column dropped"
        )
    if kind == "cut short":
        records = "1 record" if count == 1 else f"{count} records"
        return (
            f"{name!r} is cut short (it ends inside one of its blocks): {records} read"
            + (f", its data block table counts {limit}" if limit >= 0 else "")
        )
    return f"{name!r}: {kind}: {count}"


class Database(_ClosedOnExit):
    """An open database: its columns, and its records in order.

    Made by reflexdb.open(). Iterating gives one tuple per record;
    fetchone(), fetchmany() and fetchall() give them as the DB-API does, and
    fetch_frame() as a pandas DataFrame; all of them go on from where the
    last one stopped. Use it in a with statement, or call close(), to give
    back the file and the filter's instance at once.

    Attributes: name (the file's name), columns (a Column per column read),
    description (DB-API seven-item tuples), record_count (the records the
    read gives, or None where the file does not tell), rowcount (the same,
    -1 where unknown), arraysize (fetchmany()'s default size), warnings
    (the ReflexWarnings of this read), filter (the filter library's path).
    """

    #: fetchmany()'s default number of records.
    arraysize = 1000

    def __init__(
        self,
        path: Source,
        encoding: str = "cp437",
        filter: Optional[Union[str, bytes, "os.PathLike[Any]"]] = None,
        columns: ColumnChoice = None,
        offset: int = 0,
        limit: Optional[int] = None,
        jobs: int = 1,
    ) -> None:
        self._reader = None
        decoder, codec = _encoding(encoding)
        chosen = _column_choice(columns)
        offset = _count("offset", offset)
        offset = 0 if offset is None else offset
        limit = _count("limit", limit)
        jobs = _jobs(jobs)
        filter_path, directories = _filter_arguments(filter)
        kind, what, self.name, filename = _source(path)
        self.warnings = []
        self._warned = set()
        # Paths go down as bytes, so names that are not UTF-8 work; messages
        # show such bytes as escapes.
        label = self.name.encode("utf-8", "backslashreplace").decode("utf-8")
        # A descriptor ("fd") is the reader's from here on, also when it fails.
        reader = _reflexdb.Reader(
            kind, what, filename, label, decoder, codec, filter_path, directories, offset,
            -1 if limit is None else limit, jobs,
        )
        self._reader = reader
        self._offset, self._limit = offset, limit
        described = [
            Column(name, kind, width, alignment, Display(dkind, dflags, ddetail))
            for name, kind, width, alignment, dkind, dflags, ddetail in reader.columns()
        ]
        if chosen is not None:
            reader.choose(_resolve_columns(chosen, [c.name for c in described], self.name))
        #: The path of the filter library this database is read with.
        self.filter = os.fsdecode(reader.filter_path)
        #: Every column of the file, whether read or not.
        self.all_columns = described
        self.columns = [described[i] for i in reader.chosen]
        self._warn(reader.left_out(True))

    def __repr__(self):
        state = "closed" if self._reader is None or self.closed else "open"
        return f"<reflexdb.Database {self.name!r} ({state}, {len(self.columns)} columns)>"

    def _warn(self, met):
        for kind, count, limit in met:
            if kind in self._warned:
                continue
            self._warned.add(kind)
            warning = ReflexWarning(_left_out_message(self.name, kind, count, limit, self._offset))
            self.warnings.append(warning)
            warnings.warn(warning, stacklevel=3)

    def _after_read(self):
        """Warns, once, of what the read left out, when it is over."""
        if self._reader is None or self._reader.closed or not self._reader.at_end:
            return
        met = self._reader.left_out(False)
        if self._reader.rows_read > 0 or self._limit == 0:
            met = [m for m in met if m[0] != "no records"]
        self._warn(met)

    @property
    def closed(self):
        """True once close() was called."""
        return self._reader is None or self._reader.closed

    @property
    def record_count(self):
        """The number of records this read gives (after `offset`, within
        `limit`), from the file's data block table; None where it does not
        tell."""
        count = self._reader.record_count
        return None if count < 0 else count

    @property
    def rowcount(self):
        """DB-API: record_count, or -1 where it is not known."""
        count = self._reader.record_count
        return -1 if count < 0 else count

    def __len__(self):
        count = self._reader.record_count
        if count < 0:
            raise TypeError("the number of records of this database is not known")
        return count

    def __bool__(self):
        return True

    @property
    def description(self):
        """DB-API: a seven-item tuple per column: (name, type_code,
        display_size, internal_size, precision, scale, null_ok), type_code
        being the column's kind."""
        return tuple((c.name, c.kind, c.width, None, None, None, c.kind != "text") for c in self.columns)

    def close(self) -> None:
        """Closes the file. Reading afterwards raises ValueError."""
        if self._reader is not None:
            self._reader.close()

    def __iter__(self) -> "Database":
        return self

    def __next__(self) -> Row:
        row = self._reader.next_row()
        if row is None:
            self._after_read()
            raise StopIteration
        return row

    def fetchone(self) -> Optional[Row]:
        """The next record as a tuple, or None after the last."""
        row = self._reader.next_row()
        if row is None:
            self._after_read()
        return row

    def fetchmany(self, size: Optional[int] = None) -> List[Row]:
        """A list of at most `size` further records (arraysize when not
        given; fewer at the end of the data, an empty list after it)."""
        size = _count("size", self.arraysize if size is None else size)
        rows = self._reader.fetch_rows(size)
        self._after_read()
        return rows

    def fetchall(self) -> List[Row]:
        """A list of every further record."""
        rows = self._reader.fetch_rows(-1)
        self._after_read()
        return rows

    def fetch_frame(self, size: Optional[int] = None) -> Any:
        """A pandas DataFrame of at most `size` further records (all when
        None), from where iteration or a fetch stopped; its index numbers
        the records from the first one read. Column types as read_pandas()
        gives them. Needs pandas."""
        pd = _pandas()
        size = _count("size", size)
        start = self._reader.rows_read
        count, arrays = self._reader.fetch_columns(-1 if size is None else size)
        self._after_read()
        return _frame(pd, self.columns, count, arrays, start)


def open(  # noqa: A001 - the package's own open
    path: Source,
    encoding: str = "cp437",
    filter: Optional[Union[str, bytes, "os.PathLike[Any]"]] = None,
    columns: ColumnChoice = None,
    offset: int = 0,
    limit: Optional[int] = None,
    jobs: int = 1,
) -> Database:
    """Opens the database at `path` and reads its field descriptions.

    path: what to read: a str, bytes or os.PathLike naming the file (a
        FIFO or a device is copied to a temporary file in $TMPDIR first);
        the database itself as bytes (bytes holding a NUL, as every
        database does, are the content, not a name), bytearray,
        memoryview, mmap or io.BytesIO, read in place; or a binary file
        object: read through read() and seek() from where it stands, or,
        without seek(), copied to a temporary file first.
    encoding: the code page of the file's texts: any name iconv knows, any
        text codec Python knows (case does not matter), or "raw" for the
        bytes as they are.
    filter: the path of libvs_rfx.so, when not the one beside the package
        or in the installed library directory.
    columns: the columns to read, in this order: names (as Column.name
        gives them) or positions from 0; None for all.
    offset: the records to skip first (they are not decoded).
    limit: the most records to read after them; None for all.
    jobs: the threads that read the records, each with a filter instance
        of its own (os.cpu_count() for all); the values are those of
        jobs=1. A buffer or a file object is read on one thread.

    Returns a Database. Raises OSError, NotADatabaseError, FilterError,
    LookupError (encoding), KeyError or IndexError (a column the file
    lacks), TypeError or ValueError (an argument of the wrong kind).
    """
    return Database(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs)


def read(
    path: Source,
    limit: Optional[int] = None,
    encoding: str = "cp437",
    filter: Optional[Union[str, bytes, "os.PathLike[Any]"]] = None,
    columns: ColumnChoice = None,
    offset: int = 0,
    jobs: int = 1,
) -> Tuple[List[Column], List[Row]]:
    """The columns and a list of the records of the database at `path`,
    as a tuple (columns, rows); the arguments as for open()."""
    with open(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs) as db:
        return db.columns, db.fetchall()


def _pandas():
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "reflexdb.read_pandas needs pandas: install it (Debian: apt-get install "
            "python3-pandas; or: pip install pandas)"
        ) from e
    return pandas


def _frame(pd, columns, count, arrays, start):
    import numpy as np

    data = {}
    for column, array in zip(columns, arrays):
        if column.kind == "integer":
            values, mask = array
            data[column.name] = pd.arrays.IntegerArray(values, mask)
        elif column.kind == "date":
            data[column.name] = array.view("datetime64[ns]")
        elif column.kind == "empty":
            data[column.name] = np.full(count, None, dtype=object)
        else:
            data[column.name] = array
    return pd.DataFrame(data, index=pd.RangeIndex(start, start + count), copy=False)


class _Chunks(_ClosedOnExit):
    """The DataFrames of a database read in chunks; closes the file at the
    end of the data, on close(), or at the end of a with statement."""

    def __init__(self, db, chunksize):
        self._db = db
        self._chunksize = chunksize

    def __iter__(self):
        return self

    def __next__(self):
        if self._db.closed:
            raise StopIteration
        try:
            frame = self._db.fetch_frame(self._chunksize)
        except BaseException:
            self.close()
            raise
        if len(frame) == 0:
            self.close()
            raise StopIteration
        return frame

    def close(self):
        self._db.close()


def read_pandas(
    path: Source,
    chunksize: Optional[int] = None,
    limit: Optional[int] = None,
    encoding: str = "cp437",
    filter: Optional[Union[str, bytes, "os.PathLike[Any]"]] = None,
    columns: ColumnChoice = None,
    offset: int = 0,
    jobs: int = 1,
) -> Any:
    """The database at `path` as a pandas DataFrame, or, with `chunksize`,
    an iterator of DataFrames of at most that many records each (the index
    runs on from chunk to chunk). The other arguments as for open().

    Column types: float64 for numbers (NaN where empty), Int32 for integers
    (<NA> where empty), datetime64[ns] for dates (NaT where empty), object
    (str) for texts and memos, object (None) for fields without values.
    Needs pandas; raises ImportError saying what to install without it.
    """
    pd = _pandas()
    chunksize = _count("chunksize", chunksize, smallest=1)
    db = open(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs)
    if chunksize is not None:
        return _Chunks(db, chunksize)
    with db:
        return db.fetch_frame()
