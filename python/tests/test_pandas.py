"""read_pandas: column types that keep the distinctions of the tuples, whole
or in chunks."""

import pytest

import reflexdb
from conftest import jsonl_rows

pd = pytest.importorskip("pandas")


def frame_rows(frame, kinds):
    """The frame's rows as tuples of the values reflexdb's tuples hold."""
    rows = []
    for values in frame.itertuples(index=False):
        row = []
        for value, kind in zip(values, kinds):
            if value is pd.NA or value is pd.NaT or (kind == "number" and pd.isna(value)):
                value = None
            elif kind == "date":
                value = value.date()
            elif kind == "integer":
                value = int(value)
            row.append(value)
        rows.append(tuple(row))
    return rows


def test_columns_get_types_that_keep_empty_cells_apart(mixed):
    frame = reflexdb.read_pandas(mixed.path)
    assert list(frame.columns) == mixed.names
    dtypes = {name: str(dtype) for name, dtype in frame.dtypes.items()}
    assert dtypes == {
        "Name": "object",
        "name": "object",
        "City": "object",
        "Price": "float64",
        "Born": "datetime64[ns]",
        "Qty": "Int32",
        "Notes": "object",
        "Unused": "object",
    }
    assert frame["Qty"].isna().tolist() == [row[5] is None for row in mixed.rows]
    assert frame["Born"].isna().tolist() == [row[4] is None for row in mixed.rows]
    assert frame.loc[6, "Name"] == ""
    assert frame["Unused"].isna().all()


def test_a_frame_holds_the_values_the_tuples_hold(mixed, many):
    for fx in (mixed, many):
        frame = reflexdb.read_pandas(fx.path)
        assert frame_rows(frame, fx.kinds) == fx.rows
        assert frame.index.equals(pd.RangeIndex(len(fx.rows)))


def test_chunks_cover_the_file_and_number_the_rows_on(many):
    chunks = list(reflexdb.read_pandas(many.path, chunksize=7000))
    assert [len(c) for c in chunks] == [7000, 7000, 6000]
    assert [c.index[0] for c in chunks] == [0, 7000, 14000]
    whole = pd.concat(chunks)
    pd.testing.assert_frame_equal(whole, reflexdb.read_pandas(many.path))
    assert all(c.dtypes.equals(chunks[0].dtypes) for c in chunks)


def test_a_file_read_in_several_steps_is_one_frame(bulk):
    columns, rows = reflexdb.read(bulk.path)
    assert len(rows) == 70000
    kinds = [c.kind for c in columns]
    frame = reflexdb.read_pandas(bulk.path)
    assert frame_rows(frame, kinds) == rows
    chunks = list(reflexdb.read_pandas(bulk.path, chunksize=30000))
    pd.testing.assert_frame_equal(pd.concat(chunks), frame)


@pytest.mark.parametrize("jobs", [1, 3])
def test_texts_each_new_or_recurring_read_as_rfxdump_prints_them(bulk, jobs):
    # Names all differ (more to a step than the texts kept for sharing),
    # streets are four texts, notes some hundreds with empty cells between:
    # a text shared wrongly, or one of a worker's chunk taken for another,
    # shows as a value of another row.
    columns, _ = reflexdb.read(bulk.path)
    kinds = [c.kind for c in columns]
    want = jsonl_rows(bulk.path, kinds)
    assert reflexdb.read(bulk.path, jobs=jobs)[1] == want
    assert frame_rows(reflexdb.read_pandas(bulk.path, jobs=jobs), kinds) == want
    with reflexdb.open(bulk.path, jobs=jobs) as db:
        assert [next(db) for _ in range(5)] == want[:5]  # iteration's batches, then the rest
        assert db.fetchall() == want[5:]


def test_chunks_stop_at_the_limit_and_close_the_file(many):
    chunks = reflexdb.read_pandas(many.path, chunksize=3000, limit=7500)
    with chunks:
        sizes = [len(c) for c in chunks]
    assert sizes == [3000, 3000, 1500]
    assert frame_rows(reflexdb.read_pandas(many.path, limit=10), many.kinds) == many.rows[:10]


def test_a_frame_of_no_rows_has_the_column_types(mixed):
    frame = reflexdb.read_pandas(mixed.path, limit=0)
    assert len(frame) == 0
    assert str(frame["Qty"].dtype) == "Int32" and str(frame["Born"].dtype) == "datetime64[ns]"


def test_bad_chunk_sizes_are_refused(mixed):
    for size in (0, -5):
        with pytest.raises(ValueError):
            reflexdb.read_pandas(mixed.path, chunksize=size)
