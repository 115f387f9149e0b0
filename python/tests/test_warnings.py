"""What the filter may have left out of a file is a ReflexWarning, once per
read, and kept on the database; a whole file gives none."""

import importlib.util
import warnings

import pytest

import reflexdb
from conftest import CELL_COUNT_FILTER

CASES = [
    # (fixture, the start of the one warning its read gives)
    ("wide", "'{path}': 250 fields described, the most the filter keeps"),
    ("memos:80", "'{path}': the fields described fill 1022 of the 1024 bytes of the filter's record"),
    ("blocks", "'{path}': records came from 99 data blocks, the most the filter reads"),
    # The stand-in filter sends four records of three fields, two of them
    # with another number of cells, whatever the file.
    ("plain", "'{path}': 2 records did not send one cell per column (3): missing cells were left empty"),
    ("truncated", "'{path}' holds no records"),
]


@pytest.mark.parametrize("name, start", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("how", ["iterate", "fetchall", "frame"])
def test_each_edge_the_read_met_is_one_warning(fixtures, name, start, how):
    if how == "frame":
        pytest.importorskip("pandas")
    fx = fixtures(name)
    filter = CELL_COUNT_FILTER if name == "plain" else None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with reflexdb.open(fx.path, filter=filter) as db:
            if how == "iterate":
                rows = list(db)
            elif how == "fetchall":
                rows = db.fetchall() + db.fetchall()  # the second call is past the end
            else:
                rows = db.fetch_frame()
            assert next(db, None) is None and db.fetchone() is None
        kept = db.warnings
    got = [w for w in caught if issubclass(w.category, reflexdb.ReflexWarning)]
    assert len(got) == 1, [str(w.message) for w in caught]
    assert str(got[0].message).startswith(start.format(path=fx.path))
    assert kept == [got[0].message]
    assert issubclass(reflexdb.ReflexWarning, UserWarning)
    assert len(rows) == (4 if name == "plain" else len(fx.rows))


def test_a_whole_file_gives_no_warning(mixed, many):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for fx in (mixed, many):
            with reflexdb.open(fx.path) as db:
                assert db.fetchall() == fx.rows
                assert db.warnings == []
        # Asking for no records is no file without them.
        assert reflexdb.read(mixed.path, limit=0)[1] == []


@pytest.mark.parametrize("jobs", [1, 2])
def test_a_file_cut_short_warns_once_its_records_are_read(many, tmp_path, jobs):
    # A download that stopped 1000 bytes early: the file ends inside its
    # last block. The records the file still holds are handed out, and the
    # warning says how many were read and how many its block table counts.
    cut = tmp_path / "cut.rfx"
    with open(many.path, "rb") as f:
        cut.write_bytes(f.read()[:-1000])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with reflexdb.open(str(cut), jobs=jobs) as db:
            assert [w for w in caught if issubclass(w.category, reflexdb.ReflexWarning)] == []
            rows = db.fetchall()
            counted = db.record_count
        kept = db.warnings
    assert len(kept) == 1
    assert str(kept[0]) == (
        f"{str(cut)!r} is cut short (it ends inside one of its blocks): {len(rows)} records "
        f"read, its data block table counts {counted}"
    )
    assert rows[:100] == many.rows[:100]
    # The same file whole gives none.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert reflexdb.read(many.path, jobs=jobs)[1] == many.rows


# A user's module: each call on its own line, named by the comment at its end.
USER_MODULE = '''
import reflexdb


def calls(wide, empty, pandas):
    reflexdb.open(wide).close()  # open
    reflexdb.read(wide)  # read
    reflexdb.read(empty)  # read to the end
    with reflexdb.open(empty) as db:
        db.fetchall()  # fetchall
    with reflexdb.open(empty) as db:
        for row in db:  # iteration
            pass
    if pandas:
        reflexdb.read_pandas(wide)  # read_pandas
        reflexdb.read_pandas(empty)  # read_pandas to the end
        for chunk in reflexdb.read_pandas(empty, chunksize=10):  # chunks
            pass
    reflexdb.Database(wide).close()  # Database
'''


def test_a_warning_points_at_the_callers_line(fixtures, tmp_path, monkeypatch):
    pandas = importlib.util.find_spec("pandas") is not None
    (tmp_path / "users_module.py").write_text(USER_MODULE)
    monkeypatch.syspath_prepend(str(tmp_path))
    import users_module

    lines = {line.split("# ")[-1]: n for n, line in enumerate(USER_MODULE.splitlines(), 1) if "  # " in line}
    wide, empty = fixtures("wide").path, fixtures("truncated").path
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        users_module.calls(wide, empty, pandas)
    got = {(w.filename, w.lineno) for w in caught if issubclass(w.category, reflexdb.ReflexWarning)}
    want = {(users_module.__file__, n) for name, n in lines.items() if pandas or "pandas" not in name and name != "chunks"}
    assert got == want
    # So a filter by the user's module takes them, and one by reflexdb's does not.
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", category=reflexdb.ReflexWarning, module="reflexdb")
        warnings.filterwarnings("error", category=reflexdb.ReflexWarning, module="users_module")
        with pytest.raises(reflexdb.ReflexWarning):
            users_module.calls(wide, empty, pandas)
