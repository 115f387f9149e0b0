"""End-to-end tests of rfxdump when a system call of the host core fails.

rfxdump_faults is rfxdump with the host core's test seam armed:
RFXHOST_FAULT=CALL:N[+][:ACTION] fails the N-th call of a kind (with +, every
later one too) with an errno (default EIO), or makes it go on short (see
tests/e2e/host_seam_armed.h); RFXDUMP_FAULT does the same for the steps of
writing an output. Each case of the table runs one conversion of a database
of many data blocks, on several threads, into a file, and looks at what a
user would see: the exit status, standard error, the output folder.

A call whose failure the host core can get round (a read interrupted by a
signal, a window that cannot be mapped, a short write, a file system without
unnamed files) must give the very output of a run where nothing failed; any
other failure gives exit 1, one line naming the file and the reason, and no
output at all. In the sanitizer build the same table also shows that no path
leaks, and an exit (rather than an abort) that no thread was left joinable.

Run by ctest, with RFXDUMP, RFXDUMP_FAULTS and RFX_BLOCKS from the environment.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

import rfxdump_e2e as base

RFXDUMP = os.environ.get("RFXDUMP", "rfxdump")
FAULTS = os.environ.get("RFXDUMP_FAULTS", "")
BLOCKS = os.environ.get("RFX_BLOCKS", "rfx_blocks")

_workdir = None
_database = None


def setUpModule():
    global _workdir, _database
    _workdir = tempfile.mkdtemp(prefix="rfxdump_calls_")
    _database = os.path.join(_workdir, "blocks.rfx")
    subprocess.run([BLOCKS, _database], check=True, capture_output=True)


def tearDownModule():
    shutil.rmtree(_workdir, ignore_errors=True)


def run(args, program, host_fault=None, output_fault=None, stdin=None):
    env = dict(os.environ)
    for name, value in (("RFXHOST_FAULT", host_fault), ("RFXDUMP_FAULT", output_fault)):
        env.pop(name, None)
        if value:
            env[name] = value
    return subprocess.run([program, *args], capture_output=True, env=env, input=stdin,
                          timeout=60)


# (host fault, output fault, options, input, the line on standard error or
# None when the run must succeed with the unarmed run's output). {db} is the
# database's path, {out} the output's; -j 4 makes workers where the case is
# about them. The input "-" is the database through a pipe.
CASES = [
    # Opening the file.
    ("open:1", None, [], "{db}", "cannot open '{db}': Input/output error"),
    ("fstat:1", None, [], "{db}", "cannot open '{db}': Input/output error"),
    ("open:1:EACCES", None, [], "{db}", "cannot open '{db}': Permission denied"),
    # Reading it: a failed read, every read from the first or from a later one.
    ("pread:1+", None, ["-j", "1"], "{db}", "cannot read '{db}': Input/output error"),
    ("pread:30+", None, ["-j", "1"], "{db}", "cannot read '{db}': Input/output error"),
    ("pread:30+", None, ["-j", "4"], "{db}", "cannot read '{db}': Input/output error"),
    # A short read of a regular file means it lost bytes since it was opened.
    ("pread:5:short", None, ["-j", "1"], "{db}", "'{db}' shrank while it was read"),
    # What the handle gets round: an interrupted read is read again, a window
    # that cannot be mapped (no memory, every slot of the table taken) is read.
    ("pread:1:EINTR", None, [], "{db}", None),
    ("pread:20:EINTR", None, ["-j", "4"], "{db}", None),
    ("mmap:1+:ENOMEM", None, ["-j", "1"], "{db}", None),
    ("map-slot:1+", None, ["-j", "1"], "{db}", None),
    # The code page: iconv cannot open a conversion (the run's, a worker's).
    ("iconv-open:1:ENOMEM", None, [], "{db}", "cannot convert from 'CP437': Cannot allocate memory"),
    ("iconv-open:2:EMFILE", None, ["-j", "4"], "{db}",
     "cannot read '{db}': cannot convert from 'CP437': Too many open files"),
    # The filter's instance.
    ("alloc-proc:1", None, [], "{db}", "the filter '{filter}' could not set up '{db}'"),
    ("local-up:1", None, [], "{db}", "the filter '{filter}' could not set up '{db}'"),
    # The -j workers: one cannot open the file again, set up its instance, or
    # finds fewer records than were counted.
    ("worker-reopen:1", None, ["-j", "4"], "{db}",
     "cannot read '{db}': cannot open the file again: Input/output error"),
    ("worker-reopen:3:EMFILE", None, ["-j", "4"], "{db}",
     "cannot read '{db}': cannot open the file again: Too many open files"),
    ("alloc-proc:3", None, ["-j", "4"], "{db}",
     "cannot read '{db}': a worker's filter instance could not set up the document"),
    ("worker-records:2", None, ["-j", "4"], "{db}",
     "cannot read '{db}': the filter read fewer records than it counted"),
    # The copy of an input that cannot seek.
    ("temp-file:1", None, [], "-",
     "cannot copy 'standard input' to a temporary file in '{tmp}': Input/output error"),
    ("temp-file:1:EOPNOTSUPP", None, [], "-", None),
    ("write:1:ENOSPC", None, [], "-",
     "cannot copy 'standard input' to a temporary file in '{tmp}': No space left on device"),
    ("write:1+:short", None, [], "-", None),
    # A sink that fails in the middle of a batch of rows, on several threads.
    (None, "write:2", ["-j", "4"], "{db}", "cannot write '{out}': Input/output error"),
    # The table's first reading (the value widths) cannot set up its instance.
    ("alloc-proc:2", None, ["-f", "table"], "{db}", "the filter '{filter}' could not set up '{db}'"),
]

# The same for --sqlite on several threads: a step of the database that
# fails at the start, in the middle of the rows, at the end. No database is
# left where there was none.
SQLITE_CASES = [
    ("begin:1", "cannot write '{out}': Input/output error"),
    ("insert:500", "cannot write '{out}': Input/output error"),
    ("commit:1", "cannot write '{out}': Input/output error"),
]


class FailingCalls(unittest.TestCase):
    def test_every_failing_call_fails_the_run_or_changes_nothing(self):
        expected = run(["-f", "csv", _database], RFXDUMP).stdout
        self.assertGreater(expected.count(b"\n"), 1000)
        tmp = os.environ.get("TMPDIR") or "/tmp"
        for host_fault, output_fault, options, source, line in CASES:
            with self.subTest(host=host_fault, output=output_fault, options=options):
                here = tempfile.mkdtemp(dir=_workdir)
                out = os.path.join(here, "out.csv")
                # A small buffer, so that the output is written in many steps.
                args = ["-f", "csv", "-o", out, *options, source.format(db=_database)]
                stdin = open(_database, "rb").read() if source == "-" else None
                result = run(args, FAULTS, host_fault, output_fault, stdin)
                if line is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, b"")
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(os.listdir(here), ["out.csv"])
                    continue
                self.assertEqual(result.returncode, 1, result.stderr)
                filter_path = os.path.join(os.path.dirname(FAULTS), "libvs_rfx.so")
                self.assertEqual(result.stderr.decode(), "rfxdump: %s\n" % line.format(
                    db=_database, out=out, tmp=tmp, filter=filter_path))
                self.assertEqual(os.listdir(here), [], "nothing is left of the output")

    def test_a_database_step_that_fails_on_several_threads_leaves_no_database(self):
        for output_fault, line in SQLITE_CASES:
            with self.subTest(output=output_fault):
                here = tempfile.mkdtemp(dir=_workdir)
                out = os.path.join(here, "out.db")
                result = run(["--sqlite", out, "-j", "4", _database], FAULTS, None, output_fault)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), "rfxdump: %s\n" % line.format(out=out))
                self.assertEqual(os.listdir(here), [])

    def test_the_seam_is_not_armed_in_rfxdump_itself(self):
        here = tempfile.mkdtemp(dir=_workdir)
        out = os.path.join(here, "out.csv")
        result = run(["-f", "csv", "-o", out, _database], RFXDUMP, "open:1", "write:1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(here), ["out.csv"])


if __name__ == "__main__":
    base.main()
