"""Threads: the GIL is released while a database is read, so another thread
runs meanwhile, and threads reading files of their own get what one thread
alone gets.

Whether two reads overlap in time is up to the scheduler, so nothing here
waits for that. Each test proves the release with a read that cannot
finish until another thread has run Python code: were the GIL held through
the read, that thread could not run, and the read would go on only once a
timeout ran out, which the test sees."""

import importlib.util
import os
import select
import subprocess
import sys
import threading

import pytest

import reflexdb
from conftest import GATE_FILTER

# Longer than any wait below needs on a busy machine, shorter than the test's
# own timeout.
WAIT_SECONDS = 60


@pytest.fixture
def long_switch_interval():
    # With a switch interval this long the interpreter never takes the GIL
    # from a thread: another thread runs only where the running one lets
    # the GIL go of its own accord.
    before = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    yield
    sys.setswitchinterval(before)


@pytest.fixture
def short_switch_interval():
    # Threads are switched as often as the interpreter can.
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(before)


def in_thread(work):
    """Runs work() in a thread of its own; returns the thread and the dict
    that gets its result (or its exception)."""
    out = {}

    def run():
        try:
            out["result"] = work()
        except BaseException as e:  # handed to the test
            out["error"] = e

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, out


def joined(thread, out):
    thread.join(timeout=WAIT_SECONDS)
    assert not thread.is_alive(), "the reading thread did not finish"
    if "error" in out:
        raise out["error"]
    return out["result"]


@pytest.fixture
def gate(monkeypatch):
    """The gate of the gate filter (see gate_filter.c): (inside, open_gate).
    inside is the descriptor the filter writes "i" to once a read of records
    waits at the gate, and "T" to when its wait ran out; open_gate() lets
    the reads through."""
    gate_r, gate_w = os.pipe()
    inside_r, inside_w = os.pipe()
    monkeypatch.setenv("RFX_GATE_FD", str(gate_r))
    monkeypatch.setenv("RFX_GATE_INSIDE_FD", str(inside_w))
    closed = []

    def open_gate():
        os.write(gate_w, b"x")
        os.close(gate_w)
        closed.append(gate_w)

    yield inside_r, open_gate
    for fd in (gate_r, inside_r, inside_w, gate_w):
        if fd not in closed:
            os.close(fd)


def no_timeout(inside):
    """True when no wait at the gate ran out ("T" on the inside pipe)."""
    os.set_blocking(inside, False)
    try:
        late = os.read(inside, 64)
    except BlockingIOError:
        late = b""
    return b"T" not in late


def wait_readable(fd):
    ready, _, _ = select.select([fd], [], [], WAIT_SECONDS)
    assert ready, "the reader never got to its read"


@pytest.mark.parametrize("how", ["rows", "frames"])
def test_a_read_of_records_lets_other_threads_run(many, gate, long_switch_interval, how):
    if how == "frames":
        pytest.importorskip("pandas")
    inside, open_gate = gate

    def read():
        if how == "rows":
            with reflexdb.open(many.path, filter=GATE_FILTER) as db:
                return db.fetchall()
        return reflexdb.read_pandas(many.path, filter=GATE_FILTER)

    thread, out = in_thread(read)
    wait_readable(inside)
    assert os.read(inside, 1) == b"i"
    # This thread runs Python code while the reader waits at the gate inside
    # its read: only possible if the reader let the GIL go.
    open_gate()
    got = joined(thread, out)
    assert no_timeout(inside), "the gate was opened only after the reader's wait ran out"
    if how == "rows":
        assert got == many.rows
    else:
        assert len(got) == len(many.rows)


def test_a_second_threads_call_on_one_database_raises(many, gate, long_switch_interval):
    pd_available = importlib.util.find_spec("pandas") is not None
    inside, open_gate = gate
    # The first batch is read with the gate out of the way.
    armed = os.environ.pop("RFX_GATE_FD")
    db = reflexdb.open(many.path, filter=GATE_FILTER)
    try:
        first = next(db)  # records read ahead: served by the next calls
        os.environ["RFX_GATE_FD"] = armed
        thread, out = in_thread(db.fetchall)
        wait_readable(inside)
        calls = [lambda: next(db), db.fetchone, lambda: db.fetchmany(5), db.fetchall, db.close]
        if pd_available:
            calls.append(db.fetch_frame)
        for call in calls:
            with pytest.raises(RuntimeError, match="another thread"):
                call()
        open_gate()
        rest = joined(thread, out)
    finally:
        db.close()
    assert no_timeout(inside)
    assert [first] + rest == many.rows


def test_two_threads_iterating_one_database_lose_no_record(many, short_switch_interval):
    # Each thread stops at its first RuntimeError; whatever they took, no
    # record is lost or handed out twice, and the rest reads on.
    db = reflexdb.open(many.path)
    taken = {"a": [], "b": []}

    def iterate(who):
        try:
            for row in db:
                taken[who].append(row)
        except RuntimeError:
            pass

    threads = [threading.Thread(target=iterate, args=(who,)) for who in taken]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=WAIT_SECONDS)
    rest = db.fetchall()
    db.close()
    got = taken["a"] + taken["b"] + rest
    assert sorted(got) == sorted(many.rows)


# A writer for a FIFO: it opens the FIFO, says so on standard output, waits
# for a line on standard input (at most the given seconds), then writes the
# file into the FIFO. Exit status 0 when the line came in time, 3 when not.
FIFO_WRITER = """
import select, sys
fifo, source, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(fifo, "wb") as out:
    print("open", flush=True)
    came = select.select([sys.stdin], [], [], seconds)[0]
    out.write(open(source, "rb").read())
sys.exit(0 if came else 3)
"""


def test_copying_a_fifo_lets_other_threads_run(mixed, tmp_path, long_switch_interval):
    fifo = str(tmp_path / "pipe.rfx")
    os.mkfifo(fifo)
    writer = subprocess.Popen(
        [sys.executable, "-c", FIFO_WRITER, fifo, mixed.path, "20"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
    )
    try:
        thread, out = in_thread(lambda: reflexdb.read(fifo)[1])
        # The writer has the FIFO open, so the reader is in its copy, which
        # gets the data only once this thread, running Python code, asks
        # for it.
        assert writer.stdout.readline() == b"open\n"
        try:
            writer.stdin.write(b"go\n")
            writer.stdin.close()
        except BrokenPipeError:  # it gave up waiting: seen below
            pass
        rows = joined(thread, out)
        assert writer.wait(timeout=WAIT_SECONDS) == 0, "the copy kept other threads from running"
    finally:
        writer.kill()
        writer.wait()
    assert rows == mixed.rows


def test_one_database_per_thread_reads_as_one_thread_does(many):
    results = [None] * 4

    def work(i):
        results[i] = reflexdb.read(many.path)[1]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=WAIT_SECONDS)
    assert all(rows == many.rows for rows in results)
