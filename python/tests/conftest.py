"""Shared fixtures of the reflexdb tests.

Databases come from the test writer through the fixture generator
(RFX_FIXTURE), which also writes down, as JSON, the values it gave the
writer; rfxdump (RFXDUMP) gives the JSON lines the rows are compared with.
Both paths come from the environment ctest sets.
"""

import datetime
import json
import math
import os
import subprocess

import pytest

FIXTURE = os.environ.get("RFX_FIXTURE", "rfx_fixture")
RFXDUMP = os.environ.get("RFXDUMP", "rfxdump")
LIBRARY = os.environ.get("RFX_LIBRARY", "")
NOT_A_FILTER = os.environ.get("RFX_NOT_A_FILTER", "")
GATE_FILTER = os.environ.get("RFX_GATE_FILTER", "")
CELL_COUNT_FILTER = os.environ.get("RFX_CELL_COUNT_FILTER", "")

DAY_ZERO = datetime.date(1899, 12, 31)  # day 1 is 1900-01-01

# The sanitizer build runs these tests in an interpreter with the sanitizer
# runtime preloaded (the module is instrumented, the interpreter is not).
# The programs the tests run carry their own runtime and refuse a second
# one, so the preload is kept only for child interpreters.
PRELOAD = os.environ.pop("LD_PRELOAD", "")


def python_child_env():
    """The environment for a child interpreter that imports reflexdb."""
    env = dict(os.environ)
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
    return env


class Fixture:
    """A writer-made database and the values the writer was given."""

    def __init__(self, directory, name):
        self.path = str(directory / (name.replace(":", "_") + ".rfx"))
        if name.startswith("bulk:"):  # the generator writes no values for these
            subprocess.run([FIXTURE, name, self.path, "-"], check=True)
            return
        expected = self.path[: -len(".rfx")] + ".json"
        subprocess.run([FIXTURE, name, self.path, expected], check=True)
        with open(expected, encoding="utf-8") as f:
            spec = json.load(f)
        self.fields = spec["fields"]
        self.names = [f["column"] for f in self.fields]
        # The writer's kinds; the filter describes a memo field as a text field.
        self.kinds = ["text" if f["kind"] == "memo" else f["kind"] for f in self.fields]
        self.rows = [
            tuple(expected_value(cell, kind) for cell, kind in zip(row, self.kinds))
            for row in spec["rows"]
        ]


def expected_value(cell, kind):
    """The Python value a cell written as `cell` reads back as."""
    if cell is None:
        return None
    if "n" in cell:
        return float(cell["n"])
    if "f" in cell:  # infinities, NaN, negative zero
        return float(cell["f"])
    if "i" in cell:
        return int(cell["i"])
    if "d" in cell:
        return DAY_ZERO + datetime.timedelta(days=cell["d"])
    return bytes.fromhex(cell["t"]).decode("cp437")


def jsonl_rows(path, kinds):
    """The rows rfxdump -f jsonl prints for `path`, as tuples of Python
    values (dates as datetime.date)."""
    out = subprocess.run([RFXDUMP, "-f", "jsonl", path], capture_output=True, check=True)
    rows = []
    for line in out.stdout.decode("utf-8").splitlines():
        record = json.loads(line)
        row = []
        for value, kind in zip(record.values(), kinds):
            if kind == "date" and value is not None:
                value = datetime.date.fromisoformat(value)
            elif kind == "number" and value is not None:
                value = float(value)
            row.append(value)
        rows.append(tuple(row))
    return rows


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """fixtures(name) makes the named fixture database once per session."""
    directory = tmp_path_factory.mktemp("fixtures")
    made = {}

    def get(name):
        if name not in made:
            made[name] = Fixture(directory, name)
        return made[name]

    return get


@pytest.fixture
def mixed(fixtures):
    """Every field type, CP437 texts, empty cells and texts, multi-piece
    memos, two chained data blocks, two fields of one name."""
    return fixtures("mixed")


@pytest.fixture
def bulk(fixtures):
    """70,000 records of six fields: more than one step of the reader, which
    reads 65,536 records at a time. No values are written down for it."""
    return fixtures("bulk:70000")


def same_values(got, want):
    """Row lists equal value for value, where a NaN equals a NaN of the same
    sign and 0.0 and -0.0 differ, as the bits of a stored double do."""

    def key(value):
        if isinstance(value, float):
            return ("float", math.isnan(value), math.copysign(1.0, value), 0 if math.isnan(value) else value)
        return (type(value).__name__, value)

    return [tuple(map(key, row)) for row in got] == [tuple(map(key, row)) for row in want]


@pytest.fixture
def many(fixtures):
    """20,000 records of five fields: more than one batch or chunk."""
    return fixtures("many")
