"""Threads: the GIL is released while records are read, so two threads
reading two files at once both make progress, and get what one thread
alone gets."""

import shutil
import sys
import threading

import pytest

import reflexdb


@pytest.fixture
def long_switch_interval():
    # With a switch interval this long the interpreter never takes the GIL
    # from a thread: another thread runs only where the running one lets
    # the GIL go of its own accord.
    before = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(before)


def read_logged(path, who, log, out, how):
    """Reads `path` in steps of 500 records, noting `who` in `log` after each."""
    if how == "frames":
        for chunk in reflexdb.read_pandas(path, chunksize=500):
            log.append(who)
            out.append(len(chunk))
        return
    with reflexdb.open(path) as db:
        while True:
            rows = db.fetchmany(500)
            if not rows:
                break
            log.append(who)
            out.extend(rows)


@pytest.mark.parametrize("how", ["rows", "frames"])
def test_two_threads_reading_two_files_both_make_progress(many, tmp_path, long_switch_interval, how):
    if how == "frames":
        pytest.importorskip("pandas")
    second = str(tmp_path / "second.rfx")
    shutil.copyfile(many.path, second)
    log, outs = [], {"a": [], "b": []}
    threads = [
        threading.Thread(target=read_logged, args=(path, who, log, outs[who], how))
        for path, who in ((many.path, "a"), (second, "b"))
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
        assert not thread.is_alive()
    # Had either thread kept the GIL through its reads, the other could
    # only have begun once the first was done.
    first_b, last_a = log.index("b"), len(log) - 1 - log[::-1].index("a")
    first_a, last_b = log.index("a"), len(log) - 1 - log[::-1].index("b")
    assert first_b < last_a and first_a < last_b
    if how == "rows":
        assert outs["a"] == many.rows and outs["b"] == many.rows
    else:
        assert sum(outs["a"]) == sum(outs["b"]) == len(many.rows)


def test_one_database_per_thread_reads_as_one_thread_does(many):
    results = [None] * 4

    def work(i):
        results[i] = reflexdb.read(many.path)[1]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert all(rows == many.rows for rows in results)
