"""What Python users look for: chosen columns, an offset and a limit on
every way of reading, the record count, and the DB-API habits."""

import importlib.util
import io
import mmap
import os
import pydoc
import re
import tempfile
import zipfile
from builtins import open as builtins_open

import pytest

import reflexdb


def pick(rows, positions):
    return [tuple(row[p] for p in positions) for row in rows]


@pytest.mark.parametrize(
    "columns, positions",
    [(["Price", "Name"], [3, 0]), ([6, 2], [6, 2]), (["name", -1], [1, 7]), (None, list(range(8)))],
)
@pytest.mark.parametrize("offset, limit", [(0, None), (3, None), (3, 4), (13, 5), (20, None), (0, 0)])
def test_columns_offset_and_limit_read_that_part_of_the_table(mixed, columns, positions, offset, limit):
    end = None if limit is None else offset + limit
    want = pick(mixed.rows[offset:end], positions)
    args = dict(columns=columns, offset=offset, limit=limit)
    columns_read, rows = reflexdb.read(mixed.path, **args)
    assert [c.name for c in columns_read] == [mixed.names[p] for p in positions]
    assert rows == want
    with reflexdb.open(mixed.path, **args) as db:
        assert len(db) == db.record_count == db.rowcount == len(want)
        assert list(db) == want
    if importlib.util.find_spec("pandas"):
        frame = reflexdb.read_pandas(mixed.path, **args)
        assert list(frame.columns) == [mixed.names[p] for p in positions]
        assert len(frame) == len(want)
        chunks = list(reflexdb.read_pandas(mixed.path, chunksize=2, **args))
        assert sum(len(c) for c in chunks) == len(want)


def test_an_offset_past_many_blocks_reads_on_from_there(many):
    with reflexdb.open(many.path, offset=12345, limit=3000) as db:
        assert len(db) == 3000
        assert db.fetchall() == many.rows[12345:15345]


def test_the_record_count_is_that_of_the_whole_file(many, fixtures):
    assert len(reflexdb.open(many.path)) == 20000
    assert len(reflexdb.open(fixtures("blocks").path)) == 99  # the most blocks the filter reads


def test_dbapi_fetchone_description_and_arraysize(mixed):
    with reflexdb.open(mixed.path) as db:
        assert db.fetchone() == mixed.rows[0]
        assert [d[0] for d in db.description] == mixed.names
        assert all(len(d) == 7 for d in db.description)
        assert db.description[3][1] == "number" and db.description[0][2] == mixed.fields[0]["width"]
        db.arraysize = 3
        assert db.fetchmany() == mixed.rows[1:4]
        assert db.fetchmany(2) == mixed.rows[4:6]
        rest = db.fetchall()
        assert db.fetchone() is None
    assert rest == mixed.rows[6:]
    assert bool(db)  # a Database is true whatever its length


def test_fetch_frame_goes_on_after_a_partial_iteration(many):
    pd = pytest.importorskip("pandas")
    with reflexdb.open(many.path) as db:
        first = [next(db) for _ in range(10)]  # 4096 read ahead, 10 handed out
        frame = db.fetch_frame(5000)
        more = db.fetchmany(3)
        tail = db.fetch_frame()
    assert first == many.rows[:10]
    assert list(frame.index) == list(range(10, 5010))
    assert frame.iloc[0, 0] == many.rows[10][0] and frame.iloc[-1, 0] == many.rows[5009][0]
    assert more == many.rows[5010:5013]
    assert tail.index[0] == 5013 and len(tail) == 20000 - 5013
    assert list(pd.concat([frame, tail]).iloc[:, 0]) == [r[0] for r in many.rows[10:5010] + many.rows[5013:]]


class ReadOnly:
    """A file object without seek: it is copied to a temporary file."""

    def __init__(self, data):
        self._stream = io.BytesIO(data)

    def read(self, n=-1):
        return self._stream.read(n)


def sources(path, tmp_path):
    """Each kind of source, holding the database at `path`."""
    data = open(path, "rb").read()
    prefixed = io.BytesIO(b"not part of it" + data)
    prefixed.seek(len(b"not part of it"))  # read from where it stands
    with zipfile.ZipFile(tmp_path / "db.zip", "w") as archive:
        archive.writestr("db.rfx", data)
    mapped_file = open(path, "rb")
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "mmap", mmap.mmap(mapped_file.fileno(), 0, access=mmap.ACCESS_READ)
    yield "BytesIO", prefixed
    yield "open file", open(path, "rb")
    yield "zip member", zipfile.ZipFile(tmp_path / "db.zip").open("db.rfx")
    yield "read only", ReadOnly(data)


def test_buffers_and_file_objects_read_as_the_file_does(mixed, tmp_path):
    pd = importlib.util.find_spec("pandas")
    for kind, source in sources(mixed.path, tmp_path):
        with reflexdb.open(source) as db:
            assert db.fetchall() == mixed.rows, kind
        if kind in ("open file", "zip member"):
            source.seek(0)  # read from where it stands: the second read begins there
        if pd and kind not in ("read only",):
            assert len(reflexdb.read_pandas(source)) == len(mixed.rows), kind


class Counted(io.RawIOBase):
    """A file object of its own over `data`, from `start` on: it can seek,
    as a gzip stream or a zip member can, and notes every call."""

    def __init__(self, data, start=0):
        self._data = data
        self._at = start
        self.reads = []  # (where, how many bytes) of each read
        self.seeks = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self._at

    def seek(self, at, whence=0):
        self.seeks += 1
        self._at = at if whence == 0 else (self._at + at if whence == 1 else len(self._data) + at)
        return self._at

    def read(self, n=-1):
        end = len(self._data) if n < 0 else min(len(self._data), self._at + n)
        got = self._data[self._at : end]
        self.reads.append((self._at, len(got)))
        self._at = end
        return got


class CountedFile(io.FileIO):
    """A file object of a class of its own over a real file: its read() may
    give other bytes than the file holds, so it is read through it."""

    def __init__(self, data, start):
        self._copy = tempfile.TemporaryFile()
        self._copy.write(data)
        self._copy.flush()
        super().__init__(os.dup(self._copy.fileno()), "rb")
        self.seek(start)
        self.reads = []
        self.seeks = 0

    def seek(self, at, whence=0):
        if hasattr(self, "seeks"):
            self.seeks += 1
        return super().seek(at, whence)

    def read(self, n=-1):
        where = self.tell()
        got = super().read(n)
        self.reads.append((where, len(got)))
        return got


@pytest.mark.parametrize("kind", [Counted, CountedFile], ids=["stream of its own", "FileIO subclass"])
def test_a_stream_that_is_not_a_file_is_read_once_front_to_back(bulk, kind):
    # Seeking a compressed stream decompresses it again from the start: a
    # stream that is no plain file is read once, in order, and never seeks,
    # whatever the filter's reads jump back to (they do: the block table is
    # walked once for each data block when the records are counted).
    prefix = b"before the database"
    data = prefix + open(bulk.path, "rb").read()
    stream = kind(data, len(prefix))
    with reflexdb.open(stream, offset=100, limit=5) as db:
        assert db.fetchall() == reflexdb.read(bulk.path, offset=100, limit=5)[1]
        assert len(db) == 5
    assert stream.seeks == 0
    wheres = [where for where, _ in stream.reads]
    assert wheres == sorted(wheres) and wheres[0] == len(prefix)
    assert sum(n for _, n in stream.reads) == len(data) - len(prefix)  # every byte once
    assert stream.reads[-1][1] == 0  # up to its end


def test_a_file_opened_by_python_is_read_as_its_path_is(bulk, tmp_path):
    # Through a descriptor of its own: the object is not moved, and several
    # threads may read it, as they read the path.
    want = reflexdb.read(bulk.path, offset=3, limit=70)
    with builtins_open(bulk.path, "rb") as f:
        assert reflexdb.read(f, offset=3, limit=70, jobs=3) == want
        assert f.tell() == 0 and not f.closed
    # Not at its start: read once from where it stands.
    copy = tmp_path / "after.rfx"
    copy.write_bytes(b"0123456789" + open(bulk.path, "rb").read())
    with builtins_open(copy, "rb") as f:
        f.seek(10)
        assert reflexdb.read(f, offset=3, limit=70) == want


def test_a_gzip_stream_reads_as_the_file_does(mixed, tmp_path):
    import gzip

    with gzip.open(tmp_path / "db.rfx.gz", "wb") as packed:
        packed.write(open(mixed.path, "rb").read())
    with gzip.open(tmp_path / "db.rfx.gz", "rb") as stream:
        assert reflexdb.read(stream)[1] == mixed.rows
    with gzip.open(tmp_path / "db.rfx.gz", "rt", encoding="latin-1") as text:
        with pytest.raises(TypeError, match="binary mode"):
            reflexdb.read(text)


def test_an_unclosed_database_warns_as_a_file_does_and_a_closed_one_refuses(mixed):
    import gc
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        db = reflexdb.open(mixed.path)
        del db
        gc.collect()
        with reflexdb.open(mixed.path):
            pass
        reflexdb.read(mixed.path)
        gc.collect()
    unclosed = [w for w in caught if issubclass(w.category, ResourceWarning)]
    assert [str(w.message) for w in unclosed] == [f"unclosed database {mixed.path!r}"]
    db = reflexdb.open(mixed.path)
    assert len(db) == len(mixed.rows)
    db.close()
    for call in (len, list, lambda d: d.fetchone(), lambda d: d.fetchmany(2), lambda d: d.fetchall()):
        with pytest.raises(ValueError, match="closed database"):
            call(db)
    assert db.closed and db.record_count == len(mixed.rows)


def test_an_open_that_fails_leaves_nothing_open(mixed):
    import gc
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(KeyError):
            reflexdb.open(mixed.path, columns=["Nope"])
        gc.collect()
    assert not [w for w in caught if issubclass(w.category, ResourceWarning)]


def test_any_integral_type_is_a_column_position(mixed):
    numpy = pytest.importorskip("numpy")
    want = reflexdb.read(mixed.path, columns=[3, 0, -1])
    assert reflexdb.read(mixed.path, columns=[numpy.int64(3), numpy.uint8(0), numpy.int16(-1)]) == want
    assert reflexdb.read(mixed.path, columns=numpy.array([3, 0, -1])) == want
    with pytest.raises(TypeError):
        reflexdb.read(mixed.path, columns=[numpy.bool_(True)])


def test_a_buffer_is_read_in_place_and_held_while_open(mixed):
    data = bytearray(open(mixed.path, "rb").read())
    with reflexdb.open(data) as db:
        with pytest.raises(BufferError):
            data.extend(b"more")  # held, not copied
        data[db_first_text_offset(data)] ^= 0  # the same bytes, written in place
        assert db.fetchall() == mixed.rows
    data.extend(b"more")  # given back at close


def db_first_text_offset(data):
    return bytes(data).index(b"Oslo")


def test_a_file_objects_errors_are_its_own(mixed, tmp_path):
    class Failing(io.RawIOBase):
        def __init__(self, data):
            self._data = data
            self._at = 0

        def seekable(self):
            return True

        def tell(self):
            return self._at

        def seek(self, at, whence=0):
            self._at = at if whence == 0 else len(self._data) + at
            return self._at

        def read(self, n=-1):
            raise ConnectionResetError("the share went away")

    data = open(mixed.path, "rb").read()
    with pytest.raises(ConnectionResetError, match="share went away"):
        reflexdb.read(Failing(data))
    with open(mixed.path, encoding="latin-1") as text:
        with pytest.raises(TypeError):
            reflexdb.read(text)
    with pytest.raises(TypeError):
        reflexdb.open(42.0)


@pytest.mark.parametrize("jobs", [2, 5])
@pytest.mark.parametrize("part", [{}, {"offset": 12345, "limit": 70001}, {"columns": ["Notes", 0], "limit": 3}])
def test_a_parallel_read_gives_what_one_thread_gives(bulk, jobs, part):
    one = reflexdb.read(bulk.path, **part)
    assert reflexdb.read(bulk.path, jobs=jobs, **part) == one
    with reflexdb.open(bulk.path, jobs=jobs, **part) as db:
        assert [next(db) for _ in range(min(10, len(one[1])))] + db.fetchall() == one[1]
    if importlib.util.find_spec("pandas"):
        import pandas as pd

        pd.testing.assert_frame_equal(
            reflexdb.read_pandas(bulk.path, jobs=jobs, **part), reflexdb.read_pandas(bulk.path, **part)
        )
        chunks = list(reflexdb.read_pandas(bulk.path, jobs=jobs, chunksize=30000, **part))
        if chunks:
            pd.testing.assert_frame_equal(pd.concat(chunks), reflexdb.read_pandas(bulk.path, **part))


def test_jobs_on_a_buffer_read_on_one_thread_the_same(mixed):
    data = open(mixed.path, "rb").read()
    assert reflexdb.read(data, jobs=4)[1] == mixed.rows
    for bad, error in ((0, ValueError), (1.5, TypeError)):
        with pytest.raises(error):
            reflexdb.read(mixed.path, jobs=bad)


def test_type_hints_docstrings_and_the_version():
    package = os.path.dirname(reflexdb.__file__)
    assert os.path.exists(os.path.join(package, "py.typed"))
    assert os.path.exists(os.path.join(package, "_reflexdb.pyi"))
    text = pydoc.render_doc(reflexdb.open, renderer=pydoc.plaintext)
    assert all(word in text for word in ("encoding", "columns", "offset", "limit", "jobs", "Raises"))
    assert "fetchone" in pydoc.render_doc(reflexdb.Database, renderer=pydoc.plaintext)
    # One version: the project's, which the package metadata takes too.
    top = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    version = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9.]+)", open(top).read(), re.M).group(1)
    assert reflexdb.__version__ == version
