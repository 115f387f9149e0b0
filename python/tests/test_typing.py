"""The package's type hints as a user's type checker sees them: mypy
--strict (Debian's python3-mypy) passes a script that uses the whole API,
so that nothing it gets is Any where the package knows better, and reports
every typing mistake of another, each on its line."""

import importlib.util
import os
import site
import subprocess
import sys

import pytest

import reflexdb

pytestmark = pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="no mypy (apt-get install python3-mypy)")

# A user's script: every call, attribute and type of the package, each
# value given a declared type mypy checks it against.
WHOLE_API = '''
import datetime
import io
import os
from typing import Iterator, List, Optional, Tuple

import numpy
import reflexdb


def summary(path: str) -> Tuple[int, List[str]]:
    with reflexdb.open(path, encoding="cp850", columns=["Name", 2, numpy.int64(3)], offset=numpy.int64(1),
                       limit=5, jobs=2, filter=b"/usr/lib/libvs_rfx.so") as db:
        names: List[str] = [c.name for c in db.columns]
        kinds: List[str] = [c.kind + c.alignment for c in db.all_columns]
        widths: List[int] = [c.width + c.display.kind + c.display.flags + c.display.detail for c in db.columns]
        count: Optional[int] = db.record_count
        closed: bool = db.closed
        rows: int = db.rowcount + len(db) + db.arraysize
        described: List[str] = [d[0] + d[1] for d in db.description]
        first: Optional[Tuple[object, ...]] = db.fetchone()
        some: List[Tuple[object, ...]] = db.fetchmany(3) + db.fetchmany() + db.fetchall()
        rest: Iterator[Tuple[object, ...]] = iter(db)
        for row in db:
            print(row[0])
        warned: List[reflexdb.ReflexWarning] = db.warnings
        where: str = db.filter + db.name
        db.close()
    total = (count or 0) + rows + len(some) + len(widths) + int(closed) + len(described) + len(warned)
    return total + len(kinds) + len(where) + len(list(rest)) + (first is None), names


def frames(path: "os.PathLike[str]") -> int:
    frame = reflexdb.read_pandas(path, columns=[0], jobs=4, encoding="raw")
    total = len(frame)
    chunks: reflexdb.Chunks = reflexdb.read_pandas(path, chunksize=1000, limit=None)
    with chunks:
        for chunk in chunks:
            total += len(chunk)
    chunks.close()
    with reflexdb.open(io.BytesIO(b"")) as db:
        total += len(db.fetch_frame(10))
    columns, rows = reflexdb.read(b"\\0", limit=10)
    column: reflexdb.Column = columns[0]
    display: reflexdb.Display = column.display
    opened: reflexdb.Database = reflexdb.Database(bytearray(b"\\0"), encoding="cp437")
    opened.close()
    try:
        reflexdb.read(memoryview(b"\\0"))
    except reflexdb.NotADatabaseError as e:
        print(e.filename)
    except (reflexdb.FilterError, reflexdb.Error):
        pass
    version: str = reflexdb.__version__
    return total + display.kind + len(rows) + len(version)
'''

# Typing mistakes, one per line, each marked: mypy must name every one.
MISTAKES = '''
import reflexdb

with reflexdb.open("a.rfx") as db:
    width: str = db.columns[0].width  # mistake
    count: int = db.record_count  # mistake
    db.closed.upper()  # mistake
    name: int = db.name  # mistake
    row: int = db.fetchone()  # mistake
    first: str = db.description[0][2]  # mistake
reflexdb.open("a.rfx", "cp437")  # mistake
reflexdb.read("a.rfx", limt=3)  # mistake
reflexdb.read("a.rfx", offset="3")  # mistake
reflexdb.read("a.rfx", columns=[1.5])  # mistake
chunks = reflexdb.read_pandas("a.rfx", chunksize=10)
chunks.fetchall()  # mistake
kind: int = reflexdb.read("a.rfx")[0][0].display.kind
alignment: int = reflexdb.read("a.rfx")[0][0].alignment  # mistake
'''


def mypy(tmp_path, name, text):
    """mypy --strict's report lines on the script `text`, with the package
    under test on its path (pandas, which has no type hints of its own
    without pandas-stubs, is taken as it is, as its users must)."""
    script = tmp_path / name
    script.write_text(text)
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-pandas.*]\nignore_missing_imports = True\n")
    # A package installed into the interpreter's own site folder (the Debian
    # package's) is found there; mypy refuses that folder on MYPYPATH.
    env = dict(os.environ)
    package_parent = os.path.dirname(os.path.dirname(reflexdb.__file__))
    if package_parent not in site.getsitepackages():
        env["MYPYPATH"] = package_parent
    out = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", str(config),
         "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", "--hide-error-context", str(script)],
        capture_output=True, text=True, env=env, cwd=tmp_path,
    )
    return out.returncode, [line for line in out.stdout.splitlines() if ": error:" in line]


def test_a_script_using_the_whole_api_passes_mypy_strict(tmp_path):
    code, errors = mypy(tmp_path, "whole_api.py", WHOLE_API)
    assert errors == [] and code == 0


def test_each_typing_mistake_is_reported_on_its_line(tmp_path):
    code, errors = mypy(tmp_path, "mistakes.py", MISTAKES)
    marked = {n for n, line in enumerate(MISTAKES.splitlines(), 1) if line.endswith("# mistake")}
    reported = {int(line.split(":")[1]) for line in errors if line.startswith("mistakes.py:")}
    assert code == 1
    assert reported == marked, errors
