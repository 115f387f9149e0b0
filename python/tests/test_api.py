"""What Python users look for: chosen columns, an offset and a limit on
every way of reading, the record count, and the DB-API habits."""

import importlib.util
import io
import mmap
import os
import pydoc
import re
import zipfile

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
