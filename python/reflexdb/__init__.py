"""Read "Reflex 2.0 Database" files from Python, through the libvs_rfx filter.

    import reflexdb
    with reflexdb.open("orders.rfx") as db:       # encoding="cp437" by default
        print(db.columns)
        for row in db:                             # tuples of Python values
            ...
    cols, rows = reflexdb.read("orders.rfx", limit=100)
    df = reflexdb.read_pandas("orders.rfx")        # needs pandas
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
LookupError for an unknown encoding.

Instances share nothing: one database open per thread is safe, and two
threads reading two files at once both make progress (the GIL is released
while records are read).
"""

import codecs
import collections
import os

from . import _reflexdb
from ._reflexdb import Error, FilterError, NotADatabaseError

__all__ = [
    "Column",
    "Database",
    "Display",
    "Error",
    "FilterError",
    "NotADatabaseError",
    "open",
    "read",
    "read_pandas",
]
__version__ = _reflexdb.__version__

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
# Records read at a time when iterating; a batch is one release of the GIL.
_ITER_BATCH = 4096
# Records per chunk when read_pandas reads the whole file.
_WHOLE = -1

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


def _search_directories():
    """Where libvs_rfx.so is looked for: beside the package, then the
    installed library directory (found from the package's own place, so an
    installed tree can be moved), then the directory configured at build
    time."""
    dirs = [_PACKAGE_DIR]
    if _reflexdb.LIBDIR_FROM_PACKAGE:
        dirs.append(os.path.normpath(os.path.join(_PACKAGE_DIR, _reflexdb.LIBDIR_FROM_PACKAGE)))
    dirs.append(_reflexdb.INSTALLED_LIBDIR)
    return dirs


def _codec_name(encoding):
    """Python's own name of the codec `encoding`, or None when Python knows
    no such codec."""
    try:
        return codecs.lookup(encoding).name
    except LookupError:
        return None


class _ClosedOnExit:
    """A with statement's end calls close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Database(_ClosedOnExit):
    """An open database: its columns, and its records in order.

    Made by reflexdb.open(). Iterating gives one tuple per record;
    fetchmany() and fetchall() give lists of them. Use it in a with
    statement, or call close(), to give back the file and the filter's
    instance at once.
    """

    def __init__(self, path, encoding="cp437", filter=None):
        path = os.fspath(path)
        self.name = os.fsdecode(path)
        filter_path = os.fsdecode(os.fspath(filter)) if filter is not None else ""
        if "\0" in self.name or "\0" in filter_path:
            raise ValueError("embedded null character in path")  # as open() says
        self._reader = None
        self._pending = []
        self._next = 0
        # Paths go down as bytes, so names that are not UTF-8 work; messages
        # show such bytes as escapes.
        label = self.name.encode("utf-8", "backslashreplace").decode("utf-8")
        args = (os.fsencode(path), self.name, label)
        rest = (os.fsencode(filter_path), [os.fsencode(d) for d in _search_directories()])
        try:
            self._reader = _reflexdb.Reader(*args, encoding, *rest)
        except LookupError:
            # iconv does not know every name Python gives a codec ("latin-1"),
            # but it knows the codec's own name ("iso8859-1").
            canonical = _codec_name(encoding)
            if canonical is None or canonical == encoding:
                raise
            self._reader = _reflexdb.Reader(*args, canonical, *rest)
        #: The path of the filter library this database is read with.
        self.filter = os.fsdecode(self._reader.filter_path)
        self.columns = [
            Column(name, kind, width, alignment, Display(dkind, dflags, ddetail))
            for name, kind, width, alignment, dkind, dflags, ddetail in self._reader.columns()
        ]

    def __repr__(self):
        state = "closed" if self._reader is None or self.closed else "open"
        return f"<reflexdb.Database {self.name!r} ({state}, {len(self.columns)} columns)>"

    @property
    def closed(self):
        return self._reader.closed

    def close(self):
        """Closes the file. Reading afterwards raises ValueError."""
        self._pending = []
        self._next = 0
        self._reader.close()

    def __iter__(self):
        return self

    def __next__(self):
        if self._next == len(self._pending):
            self._pending = self._reader.fetch_rows(_ITER_BATCH)
            self._next = 0
            if not self._pending:
                raise StopIteration
        row = self._pending[self._next]
        self._next += 1
        return row

    def _take_pending(self, size):
        rows = self._pending[self._next : self._next + size] if size >= 0 else self._pending[self._next :]
        self._next += len(rows)
        return rows

    def fetchmany(self, size=1000):
        """A list of at most `size` further records (fewer at the end of the
        data, an empty list after it)."""
        if size < 0:
            raise ValueError("size must not be negative")
        rows = self._take_pending(size)
        if len(rows) < size:
            rows += self._reader.fetch_rows(size - len(rows))
        return rows

    def fetchall(self):
        """A list of every further record."""
        return self._take_pending(-1) + self._reader.fetch_rows(-1)

    def fetch_frame(self, size=-1):
        """A pandas DataFrame of at most `size` further records (all when
        size is negative); see read_pandas()."""
        pd = _pandas()
        if self._next < len(self._pending):
            raise ValueError("fetch_frame after a partial iteration: use fetchmany instead")
        start = self._reader.rows_read
        count, arrays = self._reader.fetch_columns(size)
        return _frame(pd, self.columns, count, arrays, start)


def open(path, encoding="cp437", filter=None):  # noqa: A001 - the package's own open
    """Opens the database at `path` and reads its field descriptions.

    encoding: the code page of the file's texts (any name iconv knows).
    filter: the path of libvs_rfx.so, when not the one beside the package
    or in the installed library directory.
    """
    return Database(path, encoding=encoding, filter=filter)


def read(path, limit=None, encoding="cp437", filter=None):
    """The columns and a list of the records (the first `limit` of them
    when given) of the database at `path`."""
    if limit is not None and limit < 0:
        raise ValueError("limit must not be negative")
    with open(path, encoding=encoding, filter=filter) as db:
        rows = db.fetchall() if limit is None else db.fetchmany(limit)
        return db.columns, rows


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

    def __init__(self, db, chunksize, limit):
        self._db = db
        self._chunksize = chunksize
        self._left = limit

    def __iter__(self):
        return self

    def __next__(self):
        if self._db.closed or self._left == 0:
            self.close()
            raise StopIteration
        size = self._chunksize if self._left is None else min(self._chunksize, self._left)
        try:
            frame = self._db.fetch_frame(size)
        except BaseException:
            self.close()
            raise
        if len(frame) == 0:
            self.close()
            raise StopIteration
        if self._left is not None:
            self._left -= len(frame)
        return frame

    def close(self):
        self._db.close()


def read_pandas(path, chunksize=None, limit=None, encoding="cp437", filter=None):
    """The database at `path` as a pandas DataFrame, or, with `chunksize`,
    an iterator of DataFrames of at most that many records each (the index
    runs on from chunk to chunk).

    Column types: float64 for numbers (NaN where empty), Int32 for integers
    (<NA> where empty), datetime64[ns] for dates (NaT where empty), object
    (str) for texts and memos, object (None) for fields without values.
    Needs pandas; raises ImportError saying what to install without it.
    """
    pd = _pandas()
    if chunksize is not None and chunksize <= 0:
        raise ValueError("chunksize must be positive")
    if limit is not None and limit < 0:
        raise ValueError("limit must not be negative")
    db = open(path, encoding=encoding, filter=filter)
    if chunksize is not None:
        return _Chunks(db, chunksize, limit)
    with db:
        return db.fetch_frame(_WHOLE if limit is None else limit)
