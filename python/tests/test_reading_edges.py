"""reflexdb at the edges of reading: fetches after a partial iteration (the
rows an iteration has read ahead are handed out first, in order, once),
and memos whose blocks lie past 64 KiB in a file of many memo blocks."""

import itertools

from conftest import jsonl_rows, same_values

import reflexdb


def test_fetches_after_a_partial_iteration_go_on_where_it_stopped(many):
    with reflexdb.open(many.path) as db:
        got = list(itertools.islice(db, 5))
        got += db.fetchmany(3)
        got.append(next(db))
        got.append(db.fetchone())
        # Across the iteration's batch of read-ahead rows.
        got += list(itertools.islice(db, 4100))
        got += db.fetchmany(2)
        got += db.fetchall()
        assert db.fetchmany(4) == []
        assert db.fetchall() == []
        assert db.fetchone() is None
        assert next(db, "end") == "end"
    assert same_values(got, many.rows)


def test_a_frame_after_a_partial_iteration_starts_at_the_next_record(many):
    with reflexdb.open(many.path) as db:
        first = list(itertools.islice(db, 7))
        frame = db.fetch_frame(5)
        rest = db.fetchall()
    assert same_values(first, many.rows[:7])
    assert list(frame.index) == list(range(7, 12))
    assert list(frame["Item"]) == [row[0] for row in many.rows[7:12]]
    assert same_values(rest, many.rows[12:])


def test_memos_past_64_kib_read_back_whole(fixtures):
    fx = fixtures("memoblocks")
    columns, rows = reflexdb.read(fx.path)
    assert same_values(rows, fx.rows)
    assert same_values(rows, jsonl_rows(fx.path, fx.kinds))
    assert rows[299][1].startswith("memo 299 ")
