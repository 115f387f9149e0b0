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
`filter=`, else from this package's own folder, else (an installed build
that is not pip's) from the filter folder of the same installation; from
nowhere else.

Errors: the OSError of a file that cannot be opened (FileNotFoundError,
PermissionError, ...), NotADatabaseError for a file that holds no field
descriptions, FilterError when the filter library cannot be loaded,
LookupError for an unknown encoding or a codec that cannot decode every
byte string, TypeError and ValueError for bad arguments (everything after
the source is keyword-only). What the filter may have left out of a file (the most fields or
data blocks it reads reached, records cut or filled) is a ReflexWarning.

Instances share nothing: one database open per thread is safe, and two
threads reading two files at once both make progress (the GIL is released
while records are read). One Database read from two threads at once raises
RuntimeError in the second.
"""

import codecs
import errno
import io
import operator
import os
import stat
import sys
import warnings
from types import TracebackType
from typing import (
    TYPE_CHECKING,
    Any,
    Iterable,
    List,
    NamedTuple,
    Optional,
    Set,
    SupportsIndex,
    Tuple,
    Type,
    TypeVar,
    Union,
    overload,
)

from . import _reflexdb
from ._reflexdb import Error, FilterError, NotADatabaseError

if TYPE_CHECKING:
    import pandas

__all__ = [
    "Chunks",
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

#: What a database is read from: a path, bytes or a buffer, or a binary file
#: object (anything with read()).
Source = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", bytearray, memoryview, Any]
#: The path of a filter library.
FilterPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
#: Columns chosen by name or by position from 0 (an int, or any integral
#: type: numpy.int64, ...).
ColumnChoice = Optional[Iterable[Union[str, SupportsIndex]]]
#: One record: a str, float, int, datetime.date or None per column.
Row = Tuple[Any, ...]


class ReflexWarning(UserWarning):
    """What the filter may have left out of a file: it reached the most
    fields (250) or data blocks (99) it reads, the fields fill its record,
    records did not send one cell per column, the file holds no records, or
    it is cut short (it ends inside one of its blocks, as a download that
    stopped does: the records read are not all it was meant to hold; said
    once every record has been read). Raised once per read, and kept in
    Database.warnings."""


class Display(NamedTuple):
    """How the database shows a field: its display kind, flags and
    detail, as the field description gives them."""

    kind: int
    flags: int
    detail: int


class Column(NamedTuple):
    """One field of a database.

    name: the field's name (a missing name is fieldN; repeated names get _2, _3...)
    kind: "text", "number", "date", "integer", or "empty" for a field whose cells
          carry no value; a memo field is "text" (its description does not tell it
          from a text field)
    width: the display width
    alignment: "left", "centre" or "right"
    display: a Display (kind, flags, detail)
    """

    name: str
    kind: str
    width: int
    alignment: str
    display: Display


# ---- arguments, checked when the call is made ---------------------------


def _is_bool(value: object) -> bool:
    """True for a bool or numpy's, which are no counts or positions though
    they index (numpy's with a deprecation warning)."""
    if isinstance(value, bool):
        return True
    numpy = sys.modules.get("numpy")
    return numpy is not None and isinstance(value, numpy.bool_)


def _count(name: str, value: Any, smallest: int = 0) -> Optional[int]:
    """`value` (any integral type) as a count of at least `smallest`, or
    None for None."""
    if value is None:
        return None
    try:
        if _is_bool(value):
            raise TypeError
        number: int = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number or None, not {type(value).__name__}") from None
    if number < smallest:
        raise ValueError(f"{name} must be {'positive' if smallest else 'zero or more'}, not {number}")
    return min(number, _MAX_COUNT)


def _jobs(value: Any) -> int:
    jobs = _count("jobs", value, smallest=1)
    return 1 if jobs is None else jobs


# Bytes that every code page of a file's texts decodes, with replacement
# characters where it must: every byte value, both ways round, and the
# starts of escapes that codecs of another purpose read as syntax.
_PROBES = (bytes(range(256)), bytes(range(255, -1, -1)), b"\\", b"\\N{", b"-", b"xn--\xff")


def _decodes_any_bytes(info: codecs.CodecInfo) -> bool:
    """True when the codec decodes each probe to a str, with "replace" for
    what does not decode, silently: a code page, not a transform of text
    (idna, punycode, unicode_escape) or a codec that decodes nothing
    (undefined)."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        try:
            return all(isinstance(info.decode(probe, "replace")[0], str) for probe in _PROBES)
        except Exception:  # whatever the codec raises: it is no code page
            return False


def _encoding(encoding: object) -> Tuple[str, str]:
    """The decoder name and the Python codec (or "") for `encoding`.

    Every name Python's codecs.lookup() knows stands for its codec, whatever
    alias is typed ("macintosh", "mac_roman" and "macroman" are one codec),
    and one codec is always decoded one way: by iconv where it knows the
    codec's own name, else by the codec itself. A name only iconv knows goes
    to iconv as typed. Raises TypeError, ValueError, or LookupError (an
    unknown name, a codec that is not for text or cannot decode every byte
    string)."""
    if not isinstance(encoding, str):
        raise TypeError(f"encoding must be a str, not {type(encoding).__name__}")
    if not encoding:
        raise ValueError("encoding must not be empty (cp437 is the usual code page, raw for none)")
    if encoding.lower() == "raw":
        return "raw", ""
    if "\0" in encoding:
        raise LookupError(f"unknown encoding: {encoding!r}")
    try:
        info = codecs.lookup(encoding)
    except LookupError:
        if _reflexdb.iconv_knows(encoding):
            return encoding, ""
        raise LookupError(f"unknown encoding: {encoding!r}") from None
    if not getattr(info, "_is_text_encoding", True):
        raise LookupError(f"{encoding!r} is not a text encoding: the texts of a file need a code page")
    for name in dict.fromkeys([info.name, info.name.replace("_", "-"), info.name.replace("-", "_")]):
        if _reflexdb.iconv_knows(name):
            return name, ""
    if not _decodes_any_bytes(info):
        raise LookupError(
            f"{encoding!r} ({info.name}) cannot decode every byte string: the texts of a file "
            "need a code page (cp437 is the usual one, raw for the bytes as they are)"
        )
    return "raw", info.name


def _path_text(path: Any, what: str) -> Tuple[Union[str, bytes], str]:
    path = os.fspath(path)
    text = os.fsdecode(path)
    if "\0" in text:
        raise ValueError(f"embedded null character in {what}")  # as open() says
    return path, text


def _filter_places() -> List[str]:
    """Where libvs_rfx.so is looked for without filter=: the package's own
    folder, then the filter folder of the installation the package is part
    of, where the build names one (absolute, or relative to the package's
    folder; none in pip's build, whose package carries its own filter)."""
    places = [_PACKAGE_DIR]
    if _reflexdb.FILTER_DIR:
        places.append(os.path.normpath(os.path.join(_PACKAGE_DIR, _reflexdb.FILTER_DIR)))
    return list(dict.fromkeys(places))


def _filter_arguments(filter: Optional[FilterPath]) -> Tuple[bytes, List[bytes]]:
    """The filter path (bytes) and the folders to look in (bytes): the
    folders only when no path is given. Raises FilterError naming every
    place looked in when none holds the filter."""
    if filter is not None:
        path, _ = _path_text(filter, "filter path")
        return os.fsencode(path), []
    places = _filter_places()
    if not any(os.path.exists(os.path.join(d, _FILTER_NAME)) for d in places):
        raise FilterError(
            f"cannot find the filter {_FILTER_NAME}; looked in "
            + ", ".join(repr(os.path.join(d, _FILTER_NAME)) for d in places)
            + " (give its path as filter=)"
        )
    return b"", [os.fsencode(d) for d in places]


def _column_choice(columns: ColumnChoice) -> Optional[List[Union[str, int]]]:
    """`columns` checked: None, or a list of names (str) and positions
    (from 0: an int or any integral type, as operator.index takes)."""
    if columns is None:
        return None
    if isinstance(columns, (str, bytes)) or not hasattr(columns, "__iter__"):
        raise TypeError("columns must be a list of column names or positions, or None")
    chosen: List[Union[str, int]] = []
    for item in columns:
        if isinstance(item, str):
            chosen.append(item)
            continue
        try:
            if _is_bool(item):
                raise TypeError
            chosen.append(operator.index(item))
        except TypeError:
            raise TypeError(
                f"columns holds {item!r}: give column names (str) or positions (int, from 0)"
            ) from None
    return chosen


def _resolve_columns(chosen: List[Union[str, int]], names: List[str], filename: str) -> List[int]:
    """The positions of the columns `chosen` names, in its order. Raises
    KeyError (a name the file lacks, listing its names), IndexError (a
    position past the last) or ValueError (a column named twice)."""
    positions: List[int] = []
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


# ---- sources ---------------------------------------------------------------

# The chunk in which a file object is copied, and the most it may hold: a
# database addresses itself with 32-bit positions, as a FIFO's copy stops
# there too.
_COPY_CHUNK = 1 << 20
_LARGEST_COPY = 1 << 32


def _copied_to_a_temporary_file(stream: Any, name: str) -> int:
    """A descriptor of an unnamed temporary file in $TMPDIR holding what
    `stream` (an object with read()) gives from where it stands, read once
    front to back. Raises what the object raises, TypeError for one that
    gives str, OSError (EFBIG) past 4 GiB."""
    import tempfile

    with tempfile.TemporaryFile() as copy:
        total = 0
        while True:
            chunk = stream.read(_COPY_CHUNK)
            if not chunk:
                break
            if isinstance(chunk, str):
                raise TypeError(f"{name} gives str: open it in binary mode ('rb')")
            total += len(chunk)
            if total > _LARGEST_COPY:
                raise OSError(errno.EFBIG, "the file object holds more than 4 GiB, more than any database", name)
            copy.write(chunk)
        copy.flush()
        return os.dup(copy.fileno())


def _file_descriptor(stream: Any) -> Optional[int]:
    """The descriptor of `stream` when it is Python's own binary file object
    (open(p, "rb"), io.FileIO) over a regular file and stands at its start,
    so that the file is read through it as its path is; else None. A
    compressed stream, an archive's member or an object of its own (a
    subclass too: its read() may give other bytes) is no such file, even
    with a fileno() (a GzipFile gives its underlying file's)."""
    raw = stream
    if type(stream) in (io.BufferedReader, io.BufferedRandom):
        raw = getattr(stream, "raw", None)
    if type(raw) is not io.FileIO or raw.closed or not raw.readable():
        return None
    try:
        if not stat.S_ISREG(os.fstat(raw.fileno()).st_mode) or stream.tell() != 0:
            return None
    except OSError:
        return None
    return raw.fileno()


def _source(source: Source) -> Tuple[str, Any, str, Optional[str]]:
    """(kind, what the reader reads, name, filename) for `source`: a path;
    bytes that hold a NUL (a database always does; a path never can), a
    bytearray, memoryview, mmap or io.BytesIO, read in place; Python's own
    file object over a regular file, at its start, read through a
    descriptor of its own as the path is; or any other object with read(),
    read once front to back from where it stands into a temporary file, as
    a FIFO is (seeking a compressed stream decompresses it from the start
    again)."""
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
        flat = view.cast("B") if view.ndim != 1 or view.itemsize != 1 else view
        return "buffer", flat, f"<{type(source).__name__}>", None
    if not hasattr(source, "read"):
        raise TypeError(
            "source must be a path, bytes, a buffer or a file object opened in binary mode, "
            f"not {type(source).__name__}"
        )
    given = getattr(source, "name", None)
    name = os.fsdecode(given) if isinstance(given, (str, bytes)) else f"<{type(source).__name__}>"
    descriptor = _file_descriptor(source)
    if descriptor is not None:
        return "fd", os.dup(descriptor), name, name
    return "fd", _copied_to_a_temporary_file(source, name), name, name


_Self = TypeVar("_Self", bound="_ClosedOnExit")


class _ClosedOnExit:
    """A with statement's end calls close()."""

    def close(self) -> None:
        raise NotImplementedError

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        value: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()


# ---- warnings ------------------------------------------------------------


def _caller_stacklevel() -> int:
    """The stacklevel that makes a warnings.warn() called by the caller of
    this point at the first line outside this package: the user's line, so
    that warnings.filterwarnings(module=...) and the line shown are theirs,
    whichever of open(), read(), read_pandas(), iteration or a fetch warns."""
    frame = sys._getframe(1)
    level = 1
    while frame.f_back is not None and frame.f_globals.get("__name__") == __name__:
        frame = frame.f_back
        level += 1
    return level


def _left_out_message(name: str, kind: str, count: int, limit: int, offset: int) -> str:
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


#: A DB-API column description: (name, type_code, display_size,
#: internal_size, precision, scale, null_ok).
Description = Tuple[str, str, int, None, None, None, bool]


class Database(_ClosedOnExit):
    """An open database: its columns, and its records in order.

    Made by reflexdb.open(). Iterating gives one tuple per record;
    fetchone(), fetchmany() and fetchall() give them as the DB-API does, and
    fetch_frame() as a pandas DataFrame; all of them go on from where the
    last one stopped. Use it in a with statement, or call close(), to give
    back the file and the filter's instance at once; a database left open
    gives a ResourceWarning when it is collected, as a file does.

    Attributes: name (the file's name), columns (a Column per column read),
    description (DB-API seven-item tuples), record_count (the records the
    read gives, or None where the file does not tell), rowcount (the same,
    -1 where unknown), arraysize (fetchmany()'s default size), warnings
    (the ReflexWarnings of this read), filter (the filter library's path).
    """

    #: fetchmany()'s default number of records.
    arraysize: int = 1000
    #: The file's name, or <type> for a buffer or a file object without one.
    name: str
    #: The path of the filter library this database is read with.
    filter: str
    #: Every column of the file, whether read or not.
    all_columns: List[Column]
    #: The columns read, in the order chosen.
    columns: List[Column]
    #: The ReflexWarnings this read gave.
    warnings: List[ReflexWarning]

    def __init__(
        self,
        path: Source,
        *,
        encoding: str = "cp437",
        filter: Optional[FilterPath] = None,
        columns: ColumnChoice = None,
        offset: SupportsIndex = 0,
        limit: Optional[SupportsIndex] = None,
        jobs: SupportsIndex = 1,
    ) -> None:
        self._reader: Optional[_reflexdb.Reader] = None
        decoder, codec = _encoding(encoding)
        chosen = _column_choice(columns)
        start = _count("offset", offset)
        start = 0 if start is None else start
        most = _count("limit", limit)
        threads = _jobs(jobs)
        filter_path, directories = _filter_arguments(filter)
        kind, what, self.name, filename = _source(path)
        self.warnings = []
        self._warned: Set[str] = set()
        # Paths go down as bytes, so names that are not UTF-8 work; messages
        # show such bytes as escapes.
        label = self.name.encode("utf-8", "backslashreplace").decode("utf-8")
        # A descriptor ("fd") is the reader's from here on, also when it fails.
        reader = _reflexdb.Reader(
            kind, what, filename, label, decoder, codec, filter_path, directories, start,
            -1 if most is None else most, threads,
        )
        self._reader = reader
        self._offset, self._limit = start, most
        try:
            described = [
                Column(name, kind, width, alignment, Display(dkind, dflags, ddetail))
                for name, kind, width, alignment, dkind, dflags, ddetail in reader.columns()
            ]
            if chosen is not None:
                reader.choose(_resolve_columns(chosen, [c.name for c in described], self.name))
            self.filter = os.fsdecode(reader.filter_path)
            self.all_columns = described
            self.columns = [described[i] for i in reader.chosen]
            self._warn(reader.left_out(True))  # raises where warnings are errors
        except BaseException:
            reader.close()  # an open that fails leaves nothing open
            raise

    def __del__(self) -> None:
        reader = getattr(self, "_reader", None)
        if reader is None or reader.closed:
            return
        try:
            warnings.warn(f"unclosed database {self.name!r}", ResourceWarning, source=self)
        finally:
            reader.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<reflexdb.Database {self.name!r} ({state}, {len(self.columns)} columns)>"

    def _open_reader(self) -> "_reflexdb.Reader":
        """The reader; ValueError once closed, as every call on a closed file."""
        if self._reader is None or self._reader.closed:
            raise ValueError("I/O operation on a closed database")
        return self._reader

    def _warn(self, met: List[Tuple[str, int, int]]) -> None:
        for kind, count, limit in met:
            if kind in self._warned:
                continue
            self._warned.add(kind)
            warning = ReflexWarning(_left_out_message(self.name, kind, count, limit, self._offset))
            self.warnings.append(warning)
            warnings.warn(warning, stacklevel=_caller_stacklevel())

    def _after_read(self) -> None:
        """Warns, once, of what the read left out, when it is over."""
        if self._reader is None or self._reader.closed or not self._reader.at_end:
            return
        met = self._reader.left_out(False)
        if self._reader.rows_read > 0 or self._limit == 0:
            met = [m for m in met if m[0] != "no records"]
        self._warn(met)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._reader is None or self._reader.closed

    @property
    def record_count(self) -> Optional[int]:
        """The number of records this read gives (after `offset`, within
        `limit`), from the file's data block table; None where it does not
        tell."""
        count = self._reader.record_count if self._reader is not None else -1
        return None if count < 0 else count

    @property
    def rowcount(self) -> int:
        """DB-API: record_count, or -1 where it is not known."""
        count = self.record_count
        return -1 if count is None else count

    def __len__(self) -> int:
        count = self._open_reader().record_count
        if count < 0:
            raise TypeError("the number of records of this database is not known")
        return count

    def __bool__(self) -> bool:
        return True

    @property
    def description(self) -> Tuple[Description, ...]:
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
        row = self._open_reader().next_row()
        if row is None:
            self._after_read()
            raise StopIteration
        return row

    def fetchone(self) -> Optional[Row]:
        """The next record as a tuple, or None after the last."""
        row = self._open_reader().next_row()
        if row is None:
            self._after_read()
        return row

    def fetchmany(self, size: Optional[SupportsIndex] = None) -> List[Row]:
        """A list of at most `size` further records (arraysize when not
        given; fewer at the end of the data, an empty list after it)."""
        most = _count("size", self.arraysize if size is None else size)
        rows = self._open_reader().fetch_rows(-1 if most is None else most)
        self._after_read()
        return rows

    def fetchall(self) -> List[Row]:
        """A list of every further record."""
        rows = self._open_reader().fetch_rows(-1)
        self._after_read()
        return rows

    def fetch_frame(self, size: Optional[SupportsIndex] = None) -> "pandas.DataFrame":
        """A pandas DataFrame of at most `size` further records (all when
        None), from where iteration or a fetch stopped; its index numbers
        the records from the first one read. Column types as read_pandas()
        gives them. Needs pandas."""
        pd = _pandas()
        most = _count("size", size)
        reader = self._open_reader()
        start = reader.rows_read
        count, arrays = reader.fetch_columns(-1 if most is None else most)
        self._after_read()
        return _frame(pd, self.columns, count, arrays, start)


def open(  # noqa: A001 - the package's own open
    path: Source,
    *,
    encoding: str = "cp437",
    filter: Optional[FilterPath] = None,
    columns: ColumnChoice = None,
    offset: SupportsIndex = 0,
    limit: Optional[SupportsIndex] = None,
    jobs: SupportsIndex = 1,
) -> Database:
    """Opens the database at `path` and reads its field descriptions.

    Every argument after `path` is given by name (open(p, encoding="cp850")).

    path: what to read: a str, bytes or os.PathLike naming the file (a
        FIFO or a device is copied to a temporary file in $TMPDIR first);
        the database itself as bytes (bytes holding a NUL, as every
        database does, are the content, not a name), bytearray,
        memoryview, mmap or io.BytesIO, read in place; a binary file object
        (open(p, "rb")) of a regular file at its start, read as its path is;
        or any other object with read() (a gzip stream, a zip member, an
        object of your own), read once from where it stands into a
        temporary file first.
    encoding: the code page of the file's texts: any text codec Python
        knows (any of its names: one codec is always decoded one way) or
        any name iconv knows, case ignored, or "raw" for the bytes as they
        are. A codec that cannot decode every byte string (idna, punycode,
        undefined) is refused.
    filter: the path of libvs_rfx.so, when not the one in the package's
        folder or the installation's filter folder.
    columns: the columns to read, in this order: names (as Column.name
        gives them) or positions from 0 (int or any integral type); None
        for all.
    offset: the records to skip first (they are not decoded).
    limit: the most records to read after them; None for all.
    jobs: the threads that read the records, each with a filter instance
        of its own (os.cpu_count() for all); the values are those of
        jobs=1. A buffer is read on one thread.

    Returns a Database. Raises OSError, NotADatabaseError, FilterError,
    LookupError (encoding), KeyError or IndexError (a column the file
    lacks), TypeError or ValueError (an argument of the wrong kind).
    """
    return Database(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs)


def read(
    path: Source,
    *,
    limit: Optional[SupportsIndex] = None,
    encoding: str = "cp437",
    filter: Optional[FilterPath] = None,
    columns: ColumnChoice = None,
    offset: SupportsIndex = 0,
    jobs: SupportsIndex = 1,
) -> Tuple[List[Column], List[Row]]:
    """The columns and a list of the records of the database at `path`,
    as a tuple (columns, rows); the arguments, all given by name after
    `path`, as for open()."""
    with open(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs) as db:
        return db.columns, db.fetchall()


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as e:
        raise ImportError(
            "reflexdb.read_pandas needs pandas: install it (Debian: apt-get install "
            "python3-pandas; or: pip install pandas)"
        ) from e
    return pandas


def _frame(pd: Any, columns: List[Column], count: int, arrays: List[Any], start: int) -> "pandas.DataFrame":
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


class Chunks(_ClosedOnExit):
    """The DataFrames of a database read in chunks (read_pandas with
    chunksize): an iterator that closes the file at the end of the data, on
    close(), or at the end of a with statement."""

    def __init__(self, db: Database, chunksize: int) -> None:
        self._db = db
        self._chunksize = chunksize

    def __iter__(self) -> "Chunks":
        return self

    def __next__(self) -> "pandas.DataFrame":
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

    def close(self) -> None:
        self._db.close()


@overload
def read_pandas(
    path: Source,
    *,
    chunksize: None = None,
    limit: Optional[SupportsIndex] = None,
    encoding: str = "cp437",
    filter: Optional[FilterPath] = None,
    columns: ColumnChoice = None,
    offset: SupportsIndex = 0,
    jobs: SupportsIndex = 1,
) -> "pandas.DataFrame": ...


@overload
def read_pandas(
    path: Source,
    *,
    chunksize: SupportsIndex,
    limit: Optional[SupportsIndex] = None,
    encoding: str = "cp437",
    filter: Optional[FilterPath] = None,
    columns: ColumnChoice = None,
    offset: SupportsIndex = 0,
    jobs: SupportsIndex = 1,
) -> Chunks: ...


def read_pandas(
    path: Source,
    *,
    chunksize: Optional[SupportsIndex] = None,
    limit: Optional[SupportsIndex] = None,
    encoding: str = "cp437",
    filter: Optional[FilterPath] = None,
    columns: ColumnChoice = None,
    offset: SupportsIndex = 0,
    jobs: SupportsIndex = 1,
) -> Union["pandas.DataFrame", Chunks]:
    """The database at `path` as a pandas DataFrame, or, with `chunksize`,
    a Chunks iterator of DataFrames of at most that many records each (the
    index runs on from chunk to chunk). The other arguments, all given by
    name after `path`, as for open().

    Column types: float64 for numbers (NaN where empty), Int32 for integers
    (<NA> where empty), datetime64[ns] for dates (NaT where empty), object
    (str) for texts and memos, object (None) for fields without values.
    Needs pandas; raises ImportError saying what to install without it.
    """
    pd = _pandas()
    size = _count("chunksize", chunksize, smallest=1)
    db = open(path, encoding=encoding, filter=filter, columns=columns, offset=offset, limit=limit, jobs=jobs)
    if size is not None:
        return Chunks(db, size)
    with db:
        return db.fetch_frame()
