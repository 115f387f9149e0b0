"""reflexdb when a system call of the host core fails.

Each case runs in an interpreter of its own that imports the test build of
the module (RFX_ARMED_PYTHONPATH), whose host core fails the call that
RFXHOST_FAULT=CALL:N[+][:ACTION] names (see tests/e2e/host_seam_armed.h).
A failure the host core gets round (an interrupted read, a window that
cannot be mapped) must read every row as an unarmed run does; any other
raises the OSError of that errno naming the file, or FilterError for the
filter's instance, and leaves no thread of the reader's behind.
"""

import json
import os
import subprocess
import sys

import pytest

from conftest import python_child_env

ARMED = os.environ.get("RFX_ARMED_PYTHONPATH", "")

# Reads the database argv[1] whole with argv[2] threads, then prints what
# came of it as JSON: the rows (as their repr), or the exception's type,
# errno, file name and message; and the threads the process had more than
# before.
CHILD = r"""
import json, os, sys
import reflexdb

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()
result = {}
try:
    with reflexdb.open(sys.argv[1], jobs=int(sys.argv[2])) as db:
        first = db.fetchmany(3)
        result["rows"] = [repr(row) for row in first + db.fetchall()]
except Exception as e:
    result["error"] = type(e).__name__
    result["errno"] = getattr(e, "errno", None)
    result["filename"] = getattr(e, "filename", None)
    result["message"] = str(e)
result["threads"] = threads() - before
print(json.dumps(result))
"""


def read_armed(path, fault, jobs=1):
    env = python_child_env()
    env["PYTHONPATH"] = ARMED
    env.pop("RFXHOST_FAULT", None)
    if fault:
        env["RFXHOST_FAULT"] = fault
    done = subprocess.run([sys.executable, "-c", CHILD, path, str(jobs)], capture_output=True,
                          text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


# (fault, the exception's type or None for every row read, its errno[, the
# threads that read, 1 by default])
CASES = [
    ("open:1", "OSError", "EIO"),
    ("open:1:EACCES", "PermissionError", "EACCES"),
    ("fstat:1", "OSError", "EIO"),
    ("pread:1+", "OSError", "EIO"),
    # Past the first reads of the open (most reads come from mapped windows).
    ("pread:3+", "OSError", "EIO"),
    ("pread:3:short", "OSError", "EIO"),  # a regular file read short has shrunk
    ("iconv-open:1:ENOMEM", "OSError", "ENOMEM"),
    ("iconv-open:1:EMFILE", "OSError", "EMFILE"),
    ("alloc-proc:1", "FilterError", None),
    ("local-up:1", "FilterError", None),
    ("pread:1:EINTR", None, None),
    ("pread:20:EINTR", None, None),
    ("mmap:1+:ENOMEM", None, None),
    ("map-slot:1+", None, None),
    # On several threads: the run's own instance (the second) cannot be set up;
    # a worker cannot reopen the file or open its conversion (the second
    # iconv_open), as the reader's own open would fail; a worker's filter
    # finds fewer records than were counted.
    ("alloc-proc:2", "FilterError", None, 4),
    ("worker-reopen:1", "OSError", "EIO", 4),
    ("worker-reopen:2:EMFILE", "OSError", "EMFILE", 4),
    ("iconv-open:2:ENOMEM", "OSError", "ENOMEM", 4),
    ("iconv-open:3:EMFILE", "OSError", "EMFILE", 4),
    ("worker-records:1", "FilterError", None, 4),
]


@pytest.mark.skipif(not ARMED, reason="the armed test build of the module is not built")
@pytest.mark.parametrize("fault,error,errno_name,jobs", [(*c, 1)[:4] for c in CASES],
                         ids=["%s-j%d" % (c[0], (*c, 1)[3]) for c in CASES])
def test_a_failing_call_raises_its_error_or_changes_nothing(many, fault, error, errno_name, jobs):
    got = read_armed(many.path, fault, jobs)
    assert got["threads"] == 0, got
    if error is None:
        assert got == read_armed(many.path, None, jobs)
        assert len(got["rows"]) == len(many.rows)
        return
    assert got.get("error") == error, got
    if errno_name is not None:
        assert got["errno"] == getattr(__import__("errno"), errno_name), got
        assert got["filename"] == many.path, got
    else:
        assert many.path in got["message"], got
