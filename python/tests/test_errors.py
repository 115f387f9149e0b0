"""How reflexdb fails: Python exceptions that name the file, and never a
crash, whatever the bytes."""

import errno
import importlib.util
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import reflexdb
from conftest import LIBRARY, NOT_A_FILTER, python_child_env


def test_a_missing_file_raises_file_not_found(tmp_path):
    path = str(tmp_path / "missing.rfx")
    with pytest.raises(FileNotFoundError) as caught:
        reflexdb.open(path)
    assert caught.value.filename == path


def test_a_directory_raises_is_a_directory(tmp_path):
    with pytest.raises(IsADirectoryError) as caught:
        reflexdb.read(str(tmp_path))
    assert caught.value.filename == str(tmp_path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_an_unreadable_file_raises_permission_error(mixed, tmp_path):
    path = tmp_path / "locked.rfx"
    path.write_bytes(open(mixed.path, "rb").read())
    path.chmod(0)
    with pytest.raises(PermissionError) as caught:
        reflexdb.open(str(path))
    assert caught.value.filename == str(path)


@pytest.mark.parametrize(
    "content",
    [b"", b"not a database\n" * 200, bytes(4096), bytes(range(256)) * 64],
    ids=["empty", "text", "zeros", "bytes"],
)
def test_a_file_without_field_descriptions_is_not_a_database(tmp_path, content):
    path = tmp_path / "other.rfx"
    path.write_bytes(content)
    with pytest.raises(reflexdb.NotADatabaseError) as caught:
        reflexdb.open(str(path))
    assert str(path) in str(caught.value)
    assert isinstance(caught.value, reflexdb.Error)


@pytest.mark.parametrize("which", ["missing", "not_a_filter"])
def test_a_filter_that_cannot_be_loaded_raises_filter_error(mixed, tmp_path, which):
    filter_path = str(tmp_path / "libvs_rfx.so") if which == "missing" else NOT_A_FILTER
    with pytest.raises(reflexdb.FilterError) as caught:
        reflexdb.open(mixed.path, filter=filter_path)
    assert filter_path in str(caught.value)


def test_the_filter_is_the_one_beside_the_package_or_the_one_given(mixed, tmp_path):
    # The one beside the package where it has one (the build tree, pip's
    # wheel), else the installation's (a system package keeps the filter in
    # a folder of its own): RFX_LIBRARY names it.
    beside = os.path.join(os.path.dirname(reflexdb.__file__), "libvs_rfx.so")
    with reflexdb.open(mixed.path) as db:
        assert db.filter == (beside if os.path.exists(beside) else LIBRARY)
        assert os.path.realpath(db.filter) == os.path.realpath(LIBRARY)
    copy = tmp_path / "copy_of_the_filter.so"
    copy.write_bytes(open(LIBRARY, "rb").read())
    with reflexdb.open(mixed.path, filter=str(copy)) as db:
        assert db.filter == str(copy)
        assert db.fetchall() == mixed.rows


def test_names_that_are_not_utf8_are_read_and_named(mixed, tmp_path):
    directory = os.fsencode(str(tmp_path))
    path = os.path.join(directory, b"caf\xe9.rfx")
    with open(path, "wb") as f:
        f.write(open(mixed.path, "rb").read())
    assert reflexdb.read(path)[1] == mixed.rows
    assert reflexdb.read(os.fsdecode(path))[1] == mixed.rows
    missing = os.fsdecode(os.path.join(directory, b"gon\xe9.rfx"))
    with pytest.raises(FileNotFoundError) as caught:
        reflexdb.open(missing)
    assert caught.value.filename == missing
    filter_copy = os.path.join(directory, b"filt\xe9.so")
    with open(filter_copy, "wb") as f:
        f.write(open(LIBRARY, "rb").read())
    with reflexdb.open(path, filter=filter_copy) as db:
        assert db.filter == os.fsdecode(filter_copy) and db.fetchall() == mixed.rows
    with pytest.raises(reflexdb.FilterError, match=r"\\xe9"):
        reflexdb.open(path, filter=os.path.join(directory, b"no\xe9.so"))


def test_a_path_with_a_nul_is_refused_not_cut_short(mixed):
    # Cut at the NUL, the name would be that of the real database.
    for args, keywords in (((mixed.path + "\0.txt",), {}), ((mixed.path,), {"filter": LIBRARY + "\0x"})):
        with pytest.raises(ValueError):
            reflexdb.open(*args, **keywords)


def test_an_unknown_encoding_raises_lookup_error(mixed):
    with pytest.raises(LookupError, match="no-such-code-page"):
        reflexdb.open(mixed.path, encoding="no-such-code-page")


def test_read_pandas_without_pandas_says_what_to_install(mixed):
    # A child interpreter in which pandas cannot be imported.
    script = (
        "import sys; sys.modules['pandas'] = None\n"
        "import reflexdb\n"
        "try:\n"
        "    reflexdb.read_pandas(sys.argv[1])\n"
        "except ImportError as e:\n"
        "    print(e)\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", script, mixed.path],
        capture_output=True,
        text=True,
        check=True,
        env=python_child_env(),
    )
    assert "pandas" in out.stdout and "install" in out.stdout


@pytest.mark.parametrize("through", ["path", "file object"])
def test_a_file_that_shrinks_while_read_raises_os_error(many, tmp_path, through):
    # The pages the file lost read as zero bytes: records of nothing, not
    # the file's content, so the read must fail rather than hand them on.
    # A file object of the file is read as its path is.
    message = "shrank"
    path = tmp_path / "shrinking.rfx"
    path.write_bytes(open(many.path, "rb").read())
    with open(path, "rb") as f, reflexdb.open(str(path) if through == "path" else f) as db:
        assert db.fetchmany(100) == many.rows[:100]
        os.truncate(path, 8192)
        with pytest.raises(OSError, match=message) as caught:
            db.fetchall()
    assert caught.value.filename == str(path)
    assert caught.value.errno == errno.EIO


def test_a_fifo_is_read_through_a_copy(mixed, tmp_path):
    # A FIFO cannot seek: it is copied first, as rfxdump copies one.
    fifo = tmp_path / "pipe.rfx"
    os.mkfifo(fifo)
    data = open(mixed.path, "rb").read()
    writer = subprocess.Popen(["dd", "of=" + str(fifo), "status=none"], stdin=subprocess.PIPE)
    writer.stdin.write(data)
    writer.stdin.close()
    try:
        assert reflexdb.read(str(fifo))[1] == mixed.rows
    finally:
        writer.kill()  # had it not been read, it would wait for a reader
        writer.wait()


def damaged_copies(data, count, seed):
    """Truncations at many lengths and copies with runs of bytes changed."""
    rng = random.Random(seed)
    for length in sorted({0, 1, 2047, 2048, 2100, 3000, len(data) // 2, len(data) - 1}):
        yield data[:length]
    for _ in range(count):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            at = rng.randrange(len(damaged))
            for i in range(at, min(len(damaged), at + rng.randint(1, 16))):
                damaged[i] = rng.randrange(256)
        yield bytes(damaged)


def test_damaged_files_raise_or_read_but_never_crash(mixed, tmp_path):
    data = open(mixed.path, "rb").read()
    path = tmp_path / "damaged.rfx"
    read = 0
    for damaged in damaged_copies(data, 150, seed=10):
        path.write_bytes(damaged)
        try:
            with reflexdb.open(str(path)) as db:
                rows = db.fetchall()
        except reflexdb.NotADatabaseError:
            continue
        read += 1
        assert all(len(row) == len(db.columns) for row in rows)
        # The same file read again gives the same rows: nothing of one read
        # leaks into the next.
        assert reflexdb.read(str(path))[1] == rows
    assert read > 0


def test_damaged_files_read_as_frames_never_crash(mixed, tmp_path):
    pytest.importorskip("pandas")
    data = open(mixed.path, "rb").read()
    path = tmp_path / "damaged.rfx"
    for damaged in damaged_copies(data, 40, seed=11):
        path.write_bytes(damaged)
        try:
            frame = reflexdb.read_pandas(str(path))
        except reflexdb.NotADatabaseError:
            continue
        _, rows = reflexdb.read(str(path))
        assert len(frame) == len(rows)


def test_not_a_database_error_carries_the_filename(tmp_path):
    path = tmp_path / "notes.rfx"
    path.write_bytes(b"not a database\n" * 200)
    with pytest.raises(reflexdb.NotADatabaseError) as caught:
        reflexdb.open(path)
    assert caught.value.filename == str(path)


def test_a_copy_that_cannot_be_made_raises_os_error_with_its_errno(mixed, tmp_path, monkeypatch):
    # A pipe cannot seek: it is copied into $TMPDIR, which does not exist.
    monkeypatch.setenv("TMPDIR", str(tmp_path / "missing"))
    r, w = os.pipe()
    try:
        os.write(w, open(mixed.path, "rb").read()[:4096])
        os.close(w)
        w = None
        with pytest.raises(FileNotFoundError) as caught:
            reflexdb.open(f"/dev/fd/{r}")
    finally:
        os.close(r)
        if w is not None:
            os.close(w)
    assert caught.value.errno == errno.ENOENT
    assert str(tmp_path / "missing") in str(caught.value)


def test_a_missing_filter_names_every_place_looked_in(mixed, tmp_path):
    # A copy of the package without the filter in it, in a tree of its own:
    # it looks in its own folder and in the filter folder of its tree (found
    # from its own place), nowhere else.
    package = tmp_path / "lib" / "python3" / "dist-packages" / "reflexdb"
    shutil.copytree(os.path.dirname(reflexdb.__file__), package, ignore=shutil.ignore_patterns("libvs_rfx.so"))
    script = (
        "import sys, reflexdb\n"
        "try:\n"
        "    reflexdb.open(sys.argv[1])\n"
        "except reflexdb.FilterError as e:\n"
        "    print(e)\n"
        "print(reflexdb._reflexdb.FILTER_DIR)\n"
        "print(hasattr(reflexdb._reflexdb, 'INSTALLED_LIBDIR'))\n"
    )
    env = python_child_env()
    env["PYTHONPATH"] = str(package.parent)
    out = subprocess.run([sys.executable, "-c", script, mixed.path], capture_output=True, text=True, check=True, env=env)
    # No message when a filter is found after all (installed where the package looks).
    *message, filter_dir, configured_in = out.stdout.splitlines()
    message = "".join(message)
    assert configured_in == "False"
    # The installation's folder: relative to the package in a plain build,
    # the system's in a distribution's; never a folder of the build.
    build_tree = os.path.dirname(os.path.dirname(os.path.dirname(reflexdb.__file__)))
    assert filter_dir and not (os.path.isabs(filter_dir) and filter_dir.startswith(build_tree + os.sep))
    tree_filter = os.path.normpath(os.path.join(package, filter_dir, "libvs_rfx.so"))
    if os.path.exists(tree_filter):
        pytest.skip("a filter is installed where the package looks")
    assert message == (
        f"cannot find the filter libvs_rfx.so; looked in {str(package / 'libvs_rfx.so')!r}, "
        f"{tree_filter!r} (give its path as filter=)"
    )


ARGUMENT_CASES = [
    # (what is called, the exception at the call)
    (lambda p: reflexdb.read(p, limit=2.0), TypeError),
    (lambda p: reflexdb.read(p, limit=True), TypeError),
    (lambda p: reflexdb.read(p, limit=-1), ValueError),
    (lambda p: reflexdb.read(p, offset="3"), TypeError),
    (lambda p: reflexdb.read(p, offset=-2), ValueError),
    (lambda p: reflexdb.read(p, encoding=None), TypeError),
    (lambda p: reflexdb.read(p, encoding=""), ValueError),
    (lambda p: reflexdb.read(p, columns="Name"), TypeError),
    (lambda p: reflexdb.read(p, columns=[1.5]), TypeError),
    (lambda p: reflexdb.read(p, columns=["Nope"]), KeyError),
    (lambda p: reflexdb.read(p, columns=[99]), IndexError),
    (lambda p: reflexdb.read(p, columns=["City", 2]), ValueError),
    (lambda p: reflexdb.open(p).fetchmany(-1), ValueError),
    (lambda p: reflexdb.open(p).fetchmany(2.5), TypeError),
    (lambda p: reflexdb.read_pandas(p, chunksize=2.5), TypeError),
    (lambda p: reflexdb.read_pandas(p, chunksize=True), TypeError),
    (lambda p: reflexdb.read_pandas(p, chunksize=0), ValueError),
    # mixed has 8 columns: the position 8 is one past the last.
    (lambda p: reflexdb.read(p, columns=[8]), IndexError),
    (lambda p: reflexdb.read(p, columns=[-9]), IndexError),
    (lambda p: reflexdb.read(p, columns=[True]), TypeError),
    (lambda p: reflexdb.read(p, offset=False), TypeError),
    (lambda p: reflexdb.read(p, jobs=True), TypeError),
    (lambda p: reflexdb.read(p, encoding="no-such-code-page"), LookupError),
    # Everything after the source is given by name.
    (lambda p: reflexdb.open(p, "cp437"), TypeError),
    (lambda p: reflexdb.read(p, 10), TypeError),
    (lambda p: reflexdb.read_pandas(p, 10), TypeError),
    (lambda p: reflexdb.Database(p, "cp437"), TypeError),
]


@pytest.mark.parametrize("case", range(len(ARGUMENT_CASES)))
def test_arguments_are_checked_when_the_call_is_made(mixed, case):
    call, error = ARGUMENT_CASES[case]
    if "read_pandas" in call.__code__.co_names:
        pytest.importorskip("pandas")
    with pytest.raises(error) as caught:
        call(mixed.path)
    assert "incompatible function arguments" not in str(caught.value)
    assert "_reflexdb" not in str(caught.value)


@pytest.mark.parametrize("name", ["base64", "rot13", "hex", "zlib"])
def test_a_codec_that_is_not_for_texts_is_refused_with_the_packages_message(mixed, name):
    with pytest.raises(LookupError, match=f"^'{name}' is not a text encoding: the texts of a file need a code page"):
        reflexdb.open(mixed.path, encoding=name)


def module_reader(path, encoding="cp437", codec="", offset=0, limit=-1, jobs=1):
    """The compiled module's Reader, as the package makes one for a path."""
    name = os.fsencode(path)
    return reflexdb._reflexdb.Reader(
        "path", name, path, path, encoding, codec, os.fsencode(LIBRARY), [], offset, limit, jobs
    )


MODULE_CASES = [
    # (what the compiled module is given, the exception, its message)
    ({"encoding": "no-such-code-page"}, LookupError, "unknown encoding 'no-such-code-page'"),
    ({"encoding": "raw", "codec": "base64"}, LookupError, "'base64' is not a text encoding"),
    ({"encoding": "raw", "codec": "no-such-codec"}, LookupError, "no-such-codec"),
    ({"offset": True}, TypeError, "offset must be a whole number, not bool"),
    ({"limit": False}, TypeError, "limit must be a whole number, not bool"),
    ({"jobs": True}, TypeError, "jobs must be a whole number, not bool"),
    ({"limit": 2.0}, TypeError, "limit must be a whole number, not float"),
    ({"offset": -1}, ValueError, "offset must be zero or more"),
    ({"jobs": 0}, ValueError, "jobs must be positive"),
]


@pytest.mark.parametrize("given, error, message", MODULE_CASES, ids=[str(c[0]) for c in MODULE_CASES])
def test_the_compiled_module_checks_what_it_is_given(mixed, given, error, message):
    with pytest.raises(error, match=re.escape(message)):
        module_reader(mixed.path, **given)


def test_the_compiled_module_closes_a_descriptor_it_refuses(mixed):
    # A descriptor given is the reader's, also when the call is refused.
    fd = os.open(mixed.path, os.O_RDONLY)
    with pytest.raises(TypeError):
        reflexdb._reflexdb.Reader("fd", fd, mixed.path, mixed.path, "cp437", "", os.fsencode(LIBRARY), [], 0, True, 1)
    with pytest.raises(OSError) as caught:
        os.fstat(fd)
    assert caught.value.errno == errno.EBADF


def test_the_compiled_module_refuses_a_column_one_past_the_last(mixed):
    reader = module_reader(mixed.path, offset=numpy_int(1) if importlib.util.find_spec("numpy") else 1)
    count = len(reader.columns())
    assert count == 8
    with pytest.raises(IndexError, match=f"column {count} of .* does not exist: it has {count} columns"):
        reader.choose([count])
    reader.choose([count - 1, 0])
    assert reader.chosen == [count - 1, 0]
    assert reader.fetch_rows(1) == [(mixed.rows[1][count - 1], mixed.rows[1][0])]
    reader.close()


def numpy_int(value):
    import numpy

    return numpy.int64(value)


def test_counts_beyond_any_file_mean_no_limit(mixed):
    assert reflexdb.read(mixed.path, limit=10**20)[1] == mixed.rows
    assert reflexdb.read(mixed.path, offset=10**20)[1] == []
    if importlib.util.find_spec("pandas"):
        chunks = list(reflexdb.read_pandas(mixed.path, chunksize=10**20))
        assert [len(c) for c in chunks] == [len(mixed.rows)]


# A child that opens a FIFO and says how that ended.
OPEN_FIFO = """
import sys, reflexdb
print("ready", flush=True)
try:
    reflexdb.open(sys.argv[1])
    print("opened")
except KeyboardInterrupt:
    print("interrupted")
except BaseException as e:
    print("other", type(e).__name__, e)
"""


def wait_until_sleeping(pid):
    """Waits until the process is blocked in a system call (state S)."""
    for _ in range(1000):
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rsplit(")", 1)[1].split()[0] == "S":
                return
        time.sleep(0.01)
    pytest.fail("the child never waited")


@pytest.mark.parametrize("writer", ["none", "slow"])
def test_ctrl_c_while_a_fifo_is_copied_raises_keyboard_interrupt(tmp_path, writer):
    fifo = str(tmp_path / "pipe.rfx")
    os.mkfifo(fifo)
    child = subprocess.Popen(
        [sys.executable, "-c", OPEN_FIFO, fifo], stdout=subprocess.PIPE, text=True, env=python_child_env()
    )
    stop = threading.Event()
    written = threading.Semaphore(0)

    def feed():
        # Data that never ends, a little at a time, until the reader goes.
        try:
            with open(fifo, "wb") as out:
                while not stop.is_set():
                    out.write(b"x" * 1024)
                    out.flush()
                    written.release()
                    stop.wait(0.005)
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    try:
        assert child.stdout.readline() == "ready\n"
        if writer == "slow":
            feeder.start()
            for _ in range(20):  # the copy is under way
                assert written.acquire(timeout=30)
        else:
            wait_until_sleeping(child.pid)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
    finally:
        stop.set()
        child.kill()
        child.wait()
    assert out == "interrupted\n"
