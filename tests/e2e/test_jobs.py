"""End-to-end tests of rfxdump -j: the records of one file read by several
threads come out byte for byte as one thread writes them, in every format,
with --limit, and into SQLite.

The database (made by rfx_blocks) has 40 data blocks of 1 to 2,501 records
in a shuffled chain, and one block that holds none, so work items start in
the middle of blocks, span runs of small ones, and end at every kind of
boundary. Run by ctest with RFXDUMP, RFX_BLOCKS and SQLITE3 from the
environment.
"""

import csv
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import rfxdump_e2e as base

RFXDUMP = os.environ.get("RFXDUMP", "rfxdump")
BLOCKS = os.environ.get("RFX_BLOCKS", "rfx_blocks")
FAULTS = os.environ.get("RFXDUMP_FAULTS", "")  # rfxdump with its failure seam armed
SQLITE3 = os.environ.get("SQLITE3", "sqlite3")

FORMATS = ["table", "csv", "tsv", "jsonl", "json", "sql", "html"]

_workdir = None
_database = None
_records = 0


def setUpModule():
    global _workdir, _database, _records
    _workdir = tempfile.mkdtemp(prefix="rfxdump_jobs_")
    _database = os.path.join(_workdir, "blocks.rfx")
    try:
        made = subprocess.run([BLOCKS, _database], check=True, capture_output=True, text=True)
    except subprocess.CalledProcessError:
        shutil.rmtree(_workdir, ignore_errors=True)
        raise
    _records = int(made.stdout)


def tearDownModule():
    shutil.rmtree(_workdir, ignore_errors=True)


def run(*args):
    """Runs rfxdump on the database; returns its standard output and error."""
    result = subprocess.run([RFXDUMP, *args, _database], capture_output=True)
    if result.returncode != 0:
        raise AssertionError(f"rfxdump {' '.join(args)} failed: {result.stderr.decode()}")
    return result.stdout, result.stderr


def rfxdump(*args):
    return run(*args)[0]


class Output(unittest.TestCase):
    def test_every_format_is_the_same_with_any_number_of_jobs(self):
        # The warnings too.
        for fmt in FORMATS:
            one = run("-f", fmt, "-j", "1")
            for jobs in ("2", "3", "8", "16"):
                with self.subTest(format=fmt, jobs=jobs):
                    self.assertEqual(run("-f", fmt, "-j", jobs), one)

    def test_values_replaced_by_every_thread_are_counted(self):
        # Raw CP437 bytes are not UTF-8: JSON and HTML replace them, and the
        # warning counts the values of all threads, and a column's name
        # (which each thread writes in a header it drops) once.
        for fmt in ("jsonl", "html"):
            with self.subTest(format=fmt):
                one = run("-f", fmt, "-e", "raw", "-j", "1")
                self.assertIn(b"replaced", one[1])
                self.assertEqual(run("-f", fmt, "-e", "raw", "-j", "7"), one)

    def test_the_default_job_count_gives_the_same_output(self):
        self.assertEqual(rfxdump("-f", "csv"), rfxdump("-f", "csv", "-j", "1"))

    def test_every_record_comes_once_and_in_order(self):
        rows = list(csv.reader(io.StringIO(rfxdump("-f", "csv", "-j", "8").decode())))
        total = _records
        self.assertEqual(len(rows) - 1, total)
        # A Name ends with the record's number, in chain order.
        numbers = [int(m.group(1)) for row in rows[1:] if (m := re.search(r" (\d+)$", row[0]))]
        self.assertGreater(len(numbers), total // 2)
        self.assertEqual(numbers, sorted(set(numbers)))

    def test_limits_at_and_around_block_and_item_boundaries(self):
        for limit in ("0", "1", "2", "2501", "2502", "2503", "4551", "7000", "19000", "99999"):
            for fmt in ("csv", "json", "table"):
                with self.subTest(limit=limit, format=fmt):
                    self.assertEqual(rfxdump("-f", fmt, "-n", limit, "-j", "5"),
                                     rfxdump("-f", fmt, "-n", limit, "-j", "1"))

    def test_header_and_line_end_options(self):
        for options in (["--no-header"], ["--crlf"], ["--no-header", "--crlf"]):
            with self.subTest(options=options):
                self.assertEqual(rfxdump("-f", "tsv", *options, "-j", "4"),
                                 rfxdump("-f", "tsv", *options, "-j", "1"))


class Sqlite(unittest.TestCase):
    def dump(self, name, *args):
        db = os.path.join(_workdir, name)
        subprocess.run([RFXDUMP, "--sqlite", db, "--table", "t", *args, _database], check=True)
        return subprocess.run([SQLITE3, db, ".dump"], capture_output=True, check=True).stdout

    def test_the_database_is_the_same_with_any_number_of_jobs(self):
        one = self.dump("one.db", "-j", "1")
        self.assertIn(b"INSERT INTO", one)
        self.assertEqual(self.dump("six.db", "-j", "6"), one)

    def test_with_a_limit(self):
        self.assertEqual(self.dump("limit6.db", "-j", "6", "-n", "3333"),
                         self.dump("limit1.db", "-j", "1", "-n", "3333"))


def blocks_of(path):
    """The file's blocks as (start, end, record count), from their headers
    (from offset 2048 on, each 2^e KB long, e the header's second byte; a
    data block's record count at its offset 4)."""
    with open(path, "rb") as f:
        data = f.read()
    blocks, at = [], 2048
    while at + 6 <= len(data):
        end = at + (1024 << data[at + 1])
        blocks.append((at, end, int.from_bytes(data[at + 4:at + 6], "little")))
        at = end
    return blocks


def users_database(name):
    """A database of the user's, made anew in the work folder: its path and bytes."""
    db = os.path.join(_workdir, name)
    if os.path.exists(db):
        os.unlink(db)
    subprocess.run([SQLITE3, db, "CREATE TABLE mine (x); INSERT INTO mine VALUES (1)"],
                   check=True)
    with open(db, "rb") as f:
        return db, f.read()


@unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
class Shrinking(unittest.TestCase):
    """A file cut after rfxdump opened it (by the test seam, once the output
    is being made and before the records are read) ends every run with the
    same message and exit 1, whatever the number of threads."""

    def cuts(self):
        # The records of a data block fill it from its end backwards; the
        # file ends with a block that holds none.
        blocks = blocks_of(_database)
        middle = blocks[20][0]
        last_records = [end for start, end, count in blocks if count > 0][-1]
        return {"inside a block": middle + 700, "between blocks": middle,
                "1000 bytes off the last records": last_records - 1000}

    def shrink(self, args, step, cut, check_left):
        copy = os.path.join(_workdir, "shrinking.rfx")
        shutil.copyfile(_database, copy)
        env = dict(os.environ, RFXDUMP_FAULT="%s:1:!truncate -s %d '%s'" % (step, cut, copy))
        result = subprocess.run([FAULTS, *args, copy], capture_output=True, env=env, timeout=60)
        self.assertEqual((result.returncode, result.stderr.decode()),
                         (1, "rfxdump: '%s' shrank while it was read\n" % copy))
        self.assertEqual(os.path.getsize(copy), cut)
        check_left()

    def test_every_format_and_sqlite_fail_in_bounded_time(self):
        target = os.path.join(_workdir, "shrunk.out")
        db = os.path.join(_workdir, "shrunk.db")

        def nothing_left():
            self.assertFalse(os.path.exists(target))
            self.assertEqual([n for n in os.listdir(_workdir) if n.startswith("shrunk")], [])

        outputs = [(fmt, ["-f", fmt, "-o", target], "create-temp") for fmt in FORMATS]
        outputs.append(("new database", ["--sqlite", db], "create-temp"))
        for cut_name, cut in self.cuts().items():
            for name, args, step in outputs:
                for jobs in ("1", "3"):
                    with self.subTest(cut=cut_name, output=name, jobs=jobs):
                        self.shrink(["-j", jobs, *args], step, cut, nothing_left)

    def test_an_existing_database_is_left_as_it_was(self):
        db, before = users_database("kept.db")

        def as_it_was():
            with open(db, "rb") as f:
                self.assertEqual(f.read(), before)
            self.assertFalse(os.path.exists(db + "-journal"))

        for cut_name, cut in self.cuts().items():
            for jobs in ("1", "3"):
                with self.subTest(cut=cut_name, jobs=jobs):
                    self.shrink(["-j", jobs, "--sqlite", db], "sqlite-open", cut, as_it_was)


def chain_records(data):
    """The records the chain of data blocks counts, as far as `data` holds
    its blocks' headers: from the first data block's id (file offset 14),
    each block's next id at its offset 14, until an id of 0 or one whose
    block `data` does not hold."""
    ids, at = {}, 2048
    while at + 16 <= len(data):
        ids[int.from_bytes(data[at + 2:at + 4], "little")] = at
        at += 1024 << data[at + 1]
    total, block = 0, int.from_bytes(data[14:16], "little")
    while block in ids:
        at = ids.pop(block)
        total += int.from_bytes(data[at + 4:at + 6], "little")
        block = int.from_bytes(data[at + 14:at + 16], "little")
    return total


class CutShort(unittest.TestCase):
    """A file cut short before the run (a download that stopped): it ends
    inside one of its blocks. Every run fails as for a file that shrinks
    while it is read, its line saying the records read and the records the
    data block table counts, whatever the number of threads."""

    LINE = re.compile(r"rfxdump: warning: '(.*)' is cut short \(it ends inside one of its "
                      r"blocks\): (\d+) records? read, its data block table counts (\d+)\n")

    def cut_copy(self, size):
        with open(_database, "rb") as f:
            data = f.read(size)
        copy = os.path.join(_workdir, "cut.rfx")
        with open(copy, "wb") as f:
            f.write(data)
        return copy, chain_records(data)

    def cuts(self):
        # Past the first data block of the chain, so that the chain holds
        # records up to where it is cut.
        with open(_database, "rb") as f:
            data = f.read()
        blocks = blocks_of(_database)
        first = int.from_bytes(data[14:16], "little")
        after = next(i for i, (start, _, _) in enumerate(blocks)
                     if int.from_bytes(data[start + 2:start + 4], "little") == first) + 1
        last_records = [end for start, end, count in blocks if count > 0][-1]
        return {"1000 bytes off the last records": last_records - 1000,
                "inside a block": blocks[after][0] + 700,
                "inside a block's header": blocks[after][0] + 2}

    def assertCut(self, result, copy, counted):
        self.assertEqual(result.returncode, 1, result.stderr)
        line = self.LINE.fullmatch(result.stderr.decode())
        self.assertIsNotNone(line, result.stderr)
        self.assertEqual((line[1], int(line[3])), (copy, counted))
        return int(line[2])

    def test_every_output_fails_and_is_left_as_for_a_shrunk_file(self):
        target = os.path.join(_workdir, "cut.out")
        db, kept = users_database("cut_kept.db")
        outputs = [(fmt, ["-f", fmt, "-o", target]) for fmt in FORMATS + ["xlsx"]]
        outputs += [("existing database", ["--sqlite", db]),
                    ("quiet", ["-q", "-f", "csv", "-o", target])]
        for cut_name, cut in self.cuts().items():
            copy, counted = self.cut_copy(cut)
            self.assertGreater(counted, 0)
            for name, args in outputs:
                for jobs in ("1", "3"):
                    with self.subTest(cut=cut_name, output=name, jobs=jobs):
                        result = subprocess.run([RFXDUMP, "-j", jobs, *args, copy],
                                                capture_output=True, timeout=60)
                        self.assertEqual(self.assertCut(result, copy, counted), counted)
                        self.assertFalse(os.path.exists(target))
                        with open(db, "rb") as f:
                            self.assertEqual(f.read(), kept)
                        self.assertEqual(sorted(n for n in os.listdir(_workdir) if "cut" in n),
                                         ["cut.rfx", "cut_kept.db"])

    def test_bytes_after_the_last_block_are_no_cut(self):
        # Padding after the last block (zeros to a sector, here) reads as
        # the header of a block that runs past the end; no block of the
        # file's chain does, so the file is whole.
        with open(_database, "rb") as f:
            data = f.read()
        padded = os.path.join(_workdir, "padded.rfx")
        with open(padded, "wb") as f:
            f.write(data + bytes(512))
        result = subprocess.run([RFXDUMP, "-f", "csv", padded], capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(result.stdout, rfxdump("-f", "csv"))

    def test_standard_output_keeps_what_went_out_and_a_batch_goes_on(self):
        copy, counted = self.cut_copy(self.cuts()["inside a block"])
        result = subprocess.run([RFXDUMP, "-j", "1", "-f", "csv", "--no-header", copy],
                                capture_output=True, timeout=60)
        self.assertCut(result, copy, counted)
        # What went out before the end cannot be taken back: a part of the
        # whole file's records, from the first on.
        whole = rfxdump("-j", "1", "-f", "csv", "--no-header")
        self.assertTrue(whole.startswith(result.stdout))
        # In a folder, the cut file fails alone and leaves no output.
        out = os.path.join(_workdir, "cut_batch")
        result = subprocess.run([RFXDUMP, "-f", "csv", "-d", out, copy, _database],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines()[-1],
                         "rfxdump: 1 file converted, 1 failed")
        self.assertEqual(os.listdir(out), ["blocks.csv"])
        shutil.rmtree(out)


class Usage(unittest.TestCase):
    def test_bad_job_counts_are_refused(self):
        for jobs in ("0", "-3", "x", "257", "2x", "99999999999999999999"):
            with self.subTest(jobs=jobs):
                result = subprocess.run([RFXDUMP, "-j", jobs, _database], capture_output=True)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"invalid job count", result.stderr)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    base.main()
