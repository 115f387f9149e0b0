"""End-to-end tests of rfxdump at the edges where a fault hides behind a
right answer nearby: byte sequences that are almost UTF-8, fields that fill
the filter's record exactly or one field past it, results with no record
in every format, names at their limit once something is added to them, two
files that share an inode number and one file under two names, and what a
run that fails part-way leaves behind.

Like rfxdump_e2e.py (whose fixtures and helpers it uses), it runs rfxdump on
writer-made databases and reads what it wrote with a parser of the format:
Python's csv, json and html.parser, sqlite3 and the sqlite3 shell, and
openpyxl for the workbook.
"""

import csv
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import rfxdump_e2e as base
from rfxdump_e2e import CellCollector, expected_value, fixture, read_tsv, rfxdump

try:
    import openpyxl
    from openpyxl.reader.excel import ExcelReader
    from openpyxl.worksheet._read_only import ReadOnlyWorksheet
except ImportError:  # the workbook's checks are then left out
    openpyxl = None

WARNING = "rfxdump: warning: "
FAULTS = os.environ.get("RFXDUMP_FAULTS", "")
BLOCKS = os.environ.get("RFX_BLOCKS", "rfx_blocks")


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


def folder():
    """A fresh folder in the work folder."""
    return tempfile.mkdtemp(dir=base._workdir)


def warnings_of(result):
    return [line[len(WARNING):] for line in result.stderr.decode("utf-8").splitlines()
            if line.startswith(WARNING)]


def replaced_count(result):
    """The number of values the warning of a run says were replaced, 0 without one."""
    counts = [int(m.group(1)) for m in (re.search(r"(\d+) values? that \S+ cannot hold replaced", w)
                                        for w in warnings_of(result)) if m]
    assert len(counts) <= 1, warnings_of(result)
    return counts[0] if counts else 0


def table_rows(db, table, text_factory=str):
    with sqlite3.connect(db) as con:
        con.text_factory = text_factory
        return con.execute('SELECT * FROM "%s"' % table).fetchall()


def table_columns(db, table):
    with sqlite3.connect(db) as con:
        return [row[1] for row in con.execute("SELECT * FROM pragma_table_info(?)", (table,))]


def tables_of(db):
    with sqlite3.connect(db) as con:
        return sorted(r[0] for r in con.execute(
            "SELECT name FROM sqlite_schema WHERE type = 'table'"))


def load_sql(sql):
    """A fresh database holding what the sqlite3 shell made of `sql`."""
    db = os.path.join(folder(), "loaded.db")
    subprocess.run([base.SQLITE3, "-bail", db], input=sql, check=True)
    return db


def workbook_rows(path, *args):
    """The rows of each sheet of the workbook rfxdump -f xlsx makes, and the run."""
    target = os.path.join(folder(), "out.xlsx")
    result = rfxdump("-f", "xlsx", "-o", target, *args, path)
    book = openpyxl.load_workbook(target, read_only=True)
    sheets = {name: [list(row) for row in book[name].iter_rows(values_only=True)]
              for name in book.sheetnames}
    return book.sheetnames, sheets, result


def html_rows(result):
    parser = CellCollector()
    parser.feed(result.stdout.decode("utf-8"))
    return parser.rows


def raw_texts(fx, column):
    return [bytes.fromhex(row[column]["t"]) for row in fx.rows]


class Utf8Edges(unittest.TestCase):
    """With -e raw, each sequence that is not UTF-8 becomes U+FFFD (one per
    maximal invalid part) where the output must be UTF-8, and the value is
    counted; the nearest valid sequences pass unchanged and uncounted."""

    def setUp(self):
        self.fx = fixture("utf8edges")
        self.texts = raw_texts(self.fx, 1), raw_texts(self.fx, 2)
        # Python's decoder replaces as Unicode advises, as rfxdump must.
        self.want = [[t.decode("utf-8", "replace") for t in column] for column in self.texts]
        self.bad = sum(1 for column in self.texts for t in column
                       if t.decode("utf-8", "replace").encode() != t)

    def assertRepaired(self, rows, result, where):
        """rows: [T, M] per record, as the format's parser read them."""
        self.assertEqual([list(r) for r in rows], [list(p) for p in zip(*self.want)], where)
        self.assertEqual(replaced_count(result), self.bad, where)

    def test_the_fixture_holds_both_kinds(self):
        self.assertEqual(self.bad, 24)  # 12 invalid sequences, each in a text and a memo
        self.assertIn("\ufffd", self.want[0][0])
        self.assertNotIn("\ufffd", self.want[0][-1])

    def test_formats_that_must_be_utf8(self):
        path = self.fx.path
        for jobs in ("1", "3"):
            args = ("-e", "raw", "-j", jobs)
            result = rfxdump("-f", "json", *args, path)
            self.assertRepaired([(r["T"], r["M"]) for r in json.loads(result.stdout)], result,
                                ("json", jobs))
            result = rfxdump("-f", "jsonl", *args, path)
            records = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
            self.assertRepaired([(r["T"], r["M"]) for r in records], result, ("jsonl", jobs))
            result = rfxdump("-f", "html", *args, path)
            self.assertRepaired([r[1:] for r in html_rows(result)[1:]], result, ("html", jobs))
            db = os.path.join(folder(), "raw.db")
            result = rfxdump("--sqlite", db, *args, path)
            stored = table_rows(db, "utf8edges", text_factory=bytes)
            # What the database holds is UTF-8 itself, not only readable as it.
            self.assertRepaired([(t.decode("utf-8"), m.decode("utf-8")) for _, t, m in stored],
                                result, ("--sqlite", jobs))

    @unittest.skipIf(openpyxl is None, "needs openpyxl")
    def test_the_workbook(self):
        _, sheets, result = workbook_rows(self.fx.path, "-e", "raw")
        rows = sheets["utf8edges"]
        self.assertEqual(rows[0], ["K", "T", "M"])
        self.assertRepaired([r[1:] for r in rows[1:]], result, "xlsx")

    def test_formats_of_bytes_pass_them_through(self):
        path = self.fx.path
        want = [list(p) for p in zip(*self.texts)]
        result = rfxdump("-f", "csv", "-e", "raw", path)
        text = result.stdout.decode("utf-8", "surrogateescape")
        rows = list(csv.reader(io.StringIO(text, newline="")))[1:]
        self.assertEqual([[c.encode("utf-8", "surrogateescape") for c in r[1:]] for r in rows],
                         want)
        result = rfxdump("-f", "tsv", "-e", "raw", path)
        rows = read_tsv(result.stdout.decode("utf-8", "surrogateescape"))[1:]
        self.assertEqual([[c.encode("utf-8", "surrogateescape") for c in r[1:]] for r in rows],
                         want)
        self.assertEqual(replaced_count(result), 0)


class RecordBounds(unittest.TestCase):
    """Fields that end exactly at the filter's 1,024-byte record are kept,
    value for value, the last one too; the field one past is left out and
    said."""

    FILLED = ("'%s': the fields described fill %d of the 1024 bytes of the filter's record; "
              "the file declares more fields, left out")

    def test_exactly_full_and_one_field_past(self):
        # (layout, fields kept, the bytes they fill when the file declares more)
        for layout, kept, filled in (
                ("m72,n1,i4", 77, None),    # 1008 + 8 + 8 = 1024, nothing more declared
                ("m72,n1,i5", 77, 1024),    # the fifth integer would end at 1026
                ("m72,i1,m1", 74, None),    # a memo ends at 1024
                ("m72,i1,m1,d1", 74, 1024),
                ("m73,i1,t1", 74, 1024),    # an integer ends at 1024, a text past it
                ("m73,n1", 73, 1022),       # the number would end at 1030
        ):
            with self.subTest(layout=layout):
                fx = fixture("layout:" + layout)
                result = rfxdump("-f", "jsonl", fx.path)
                self.assertEqual(warnings_of(result),
                                 [self.FILLED % (fx.path, filled)] if filled else [])
                records = [json.loads(line) for line in result.stdout.splitlines()]
                self.assertEqual(len(records), 1)
                want = {name: expected_value(cell)
                        for name, cell in zip(fx.names[:kept], fx.rows[0][:kept])}
                self.assertEqual(records[0], want)
                # The last value kept, spelled out: the fixture's distinct bytes.
                last = list(records[0].items())[-1]
                self.assertEqual(last, (fx.names[kept - 1], expected_value(fx.rows[0][kept - 1])))
                rows = list(csv.reader(io.StringIO(rfxdump("-f", "csv", "-q", fx.path).stdout
                                                   .decode("utf-8"), newline="")))
                self.assertEqual(rows[0], fx.names[:kept])
                self.assertEqual(len(rows[1]), kept)
                self.assertEqual(rows[1][-1], str(last[1]))


class EmptyResults(unittest.TestCase):
    """No record to write: -n 0, --offset past the end, a file without
    records; each format still writes what its parser reads as an empty
    table with its columns."""

    def assertEmpty(self, path, args, names, sql_names, table, where):
        for jobs in ("1", "4"):
            run_args = [*args, "-j", jobs, "-q"]
            how = (where, jobs)

            def out(fmt):
                return rfxdump("-f", fmt, *run_args, path).stdout

            rows = list(csv.reader(io.StringIO(out("csv").decode("utf-8"), newline="")))
            self.assertEqual(rows, [names], how)
            self.assertEqual(read_tsv(out("tsv").decode("utf-8")), [names], how)
            self.assertEqual(out("jsonl"), b"", how)
            self.assertEqual(out("json").strip(), b"[]", how)
            self.assertEqual(json.loads(out("json")), [], how)
            db = load_sql(out("sql"))
            self.assertEqual(tables_of(db), [table], how)
            self.assertEqual(table_columns(db, table), sql_names, how)
            self.assertEqual(table_rows(db, table), [], how)
            self.assertEqual(html_rows(rfxdump("-f", "html", *run_args, path)), [names], how)
            lines = out("table").decode("utf-8").splitlines()
            self.assertEqual([c.strip() for c in lines[0].split("|")], names, how)
            self.assertEqual(set(lines[1]) - {"-", "+"}, set(), how)
            self.assertEqual(len(lines), 2, how)
            db = os.path.join(folder(), "empty.db")
            rfxdump("--sqlite", db, *run_args, path)
            self.assertEqual(tables_of(db), [table], how)
            self.assertEqual(table_columns(db, table), sql_names, how)
            self.assertEqual(table_rows(db, table), [], how)
            if openpyxl is not None:
                sheetnames, sheets, _ = workbook_rows(path, *run_args)
                self.assertEqual(sheetnames, [table], how)
                self.assertEqual(sheets[table], [names], how)

    def test_every_format(self):
        plain = fixture("plain")
        for path, args, fx, where in (
                (plain.path, ["-n", "0"], plain, "-n 0"),
                (plain.path, ["--offset", str(len(plain.rows))], plain, "--offset at the end"),
                (plain.path, ["--offset", "1000"], plain, "--offset past the end"),
                (fixture("norecords").path, [], fixture("norecords"), "no records"),
                (fixture("truncated").path, [], fixture("truncated"), "no data block"),
        ):
            with self.subTest(where=where):
                table = os.path.splitext(os.path.basename(path))[0]
                self.assertEmpty(path, args, fx.names, fx.sql_names, table, where)


class NameLimits(unittest.TestCase):
    """Names at their limit once a suffix or a prefix is added."""

    def test_names_sqlite_keeps_and_their_near_misses(self):
        # (the file's base name, its table)
        cases = [("sqlite_x", "_sqlite_x"), ("SQLite_Y", "_SQLite_Y"), ("sqlite_", "_sqlite_"),
                 ("sqlitedata", "sqlitedata"), ("sqlite", "sqlite"), ("sqlite-x", "sqlite-x"),
                 ("xsqlite_x", "xsqlite_x"), ("sqlit_e", "sqlit_e")]
        here = folder()
        paths = []
        for name, _ in cases:
            paths.append(os.path.join(here, name + ".rfx"))
            shutil.copy(fixture("plain").path, paths[-1])
        db = os.path.join(here, "names.db")
        rfxdump("--sqlite", db, "-q", *paths)
        self.assertEqual(tables_of(db), sorted(table for _, table in cases))
        for (name, table), path in zip(cases, paths):
            with self.subTest(name=name):
                loaded = load_sql(rfxdump("-f", "sql", "-q", path).stdout)
                self.assertEqual(tables_of(loaded), [table])
                self.assertEqual(len(table_rows(loaded, table)), len(fixture("plain").rows))
                given = rfxdump("--sqlite", os.path.join(here, "given.db"), "-t", name, path,
                                check=False)
                self.assertEqual(given.returncode, 0 if name == table else 2, given.stderr)


@unittest.skipIf(openpyxl is None, "needs openpyxl")
class SheetNames(unittest.TestCase):
    """A sheet's name at its limit, with the suffix of a further sheet (a
    group of its own: it writes a million records into a workbook)."""


    def test_a_sheet_name_at_its_limit_takes_the_suffix_of_a_further_sheet(self):
        # 32 characters, one of them two bytes in UTF-8 before the cut and one
        # right at the cut of the suffixed name: the limit counts characters.
        name = "\u00dcbersicht der Filialen in Z\u00fcrich"
        self.assertEqual(len(name), 32)
        here = folder()
        path = os.path.join(here, name + ".rfx")
        subprocess.run([base.FIXTURE, "narrow:1048576", path, "-"], check=True)
        target = os.path.join(here, "out.xlsx")
        rfxdump("-f", "xlsx", "-c", "N", "-q", "-o", target, path)
        # openpyxl's own readers of the workbook's parts, for the sheets'
        # names and the second sheet only: load_workbook would parse the
        # first sheet's million rows whole.
        reader = ExcelReader(target, read_only=True)
        reader.read_manifest()
        reader.read_strings()
        reader.read_workbook()
        sheets = list(reader.parser.find_sheets())
        names = [sheet.name for sheet, _ in sheets]
        self.assertEqual(names, [name[:31], name[:27] + " (2)"])
        self.assertEqual([len(n) for n in names], [31, 31])
        second = ReadOnlyWorksheet(reader.wb, names[1], sheets[1][1].target, reader.shared_strings)
        self.assertEqual([list(row) for row in second.iter_rows(values_only=True)],
                         [["N"], [1048575 % 30000]])


class FileIdentity(unittest.TestCase):
    """A file is known by its device and inode: the same inode number on two
    file systems is two files, the same file under another name (a bind
    mount, a link) is one. The mounts are made in a mount namespace of the
    test's own, so that nothing is seen outside it."""

    SCRIPT = r"""
set -eu
a=$1/a b=$1/b c=$1/c d=$1/d
mkdir "$a" "$b" "$c" "$d"
for fs in "$a" "$b" "$d"; do mount -t tmpfs rfxtest "$fs"; done
mount --bind "$a" "$c"
# The first file made on each fresh file system: the same inode number.
cp "$2" "$a/db.rfx"
printf 'kept\n' > "$b/db.rfx"
printf 'kept\n' > "$d/db.csv"
stat -c '%d %i' "$a/db.rfx" "$b/db.rfx" "$d/db.csv" "$c/db.rfx"
err=$1/run.err
status() { "$RFXDUMP" -q "$@" > /dev/null 2> "$err" && echo 0 || echo $?; }
echo "other-fs $(status -f csv -o "$b/db.rfx" "$a/db.rfx") $(head -n 1 "$b/db.rfx")"
echo "dir-other-fs $(status -f csv -d "$d" "$a/db.rfx") $(echo $(ls "$d")) $(head -n 1 "$d/db.csv")"
echo "bind $(status -f csv -o "$c/db.rfx" "$a/db.rfx") $(cat "$err")"
ln "$a/db.rfx" "$a/linked.csv"
echo "link $(status -f csv -o "$a/linked.csv" "$a/db.rfx") $(cat "$err")"
cp "$2" "$a/orders" && cp "$2" "$a/orders.txt"
echo "dir-bind $(status -d "$c" "$a/orders" "$a/orders.txt") $(echo $(ls "$a"))"
"""

    def test_inode_and_device_together(self):
        here = folder()
        probe = os.path.join(here, "probe")
        os.mkdir(probe)
        try:
            allowed = subprocess.run(["unshare", "-m", "--propagation", "private", "mount", "-t",
                                      "tmpfs", "rfxtest", probe], capture_output=True)
        except FileNotFoundError:
            self.skipTest("no unshare")
        if allowed.returncode != 0:
            self.skipTest("mounting is not permitted here: %s" % allowed.stderr.decode().strip())
        env = dict(os.environ, RFXDUMP=base.RFXDUMP)
        run = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                              self.SCRIPT, "sh", here, fixture("plain").path],
                             capture_output=True, env=env, cwd=here)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.decode("utf-8").splitlines()
        (dev_a, ino_a), (dev_b, ino_b), (dev_d, ino_d), (dev_c, ino_c) = (
            line.split() for line in lines[:4])
        self.assertEqual({ino_a, ino_b, ino_d}, {ino_a})
        self.assertEqual(len({dev_a, dev_b, dev_d}), 3)
        self.assertEqual((dev_c, ino_c), (dev_a, ino_a))
        header = ",".join(fixture("plain").names)
        self.assertEqual(lines[4:], [
            # Another file system's file of the same inode number is another
            # file: written over with -o, taken as it is named with -d.
            "other-fs 0 " + header,
            "dir-other-fs 0 db.csv " + header,
            # The input under a bind mount, or through a hard link, is the input.
            "bind 1 rfxdump: will not write over the input file '%s/a/db.rfx'" % here,
            "link 1 rfxdump: will not write over the input file '%s/a/db.rfx'" % here,
            # -d through the bind mount: orders.txt is the second input, so the
            # first output takes orders_2.txt and the second orders_3.txt.
            "dir-bind 0 db.rfx linked.csv orders orders.txt orders_2.txt orders_3.txt",
        ])
        # Nothing was left mounted outside the namespace.
        self.assertEqual(os.listdir(os.path.join(here, "a")), [])


class FailedRuns(unittest.TestCase):
    """A file of a batch that fails part-way into --sqlite on several
    threads leaves no table, and no database where the run made it."""

    @classmethod
    def setUpClass(cls):
        cls.blocks = os.path.join(base._workdir, "edges_blocks.rfx")
        if not os.path.exists(cls.blocks):
            subprocess.run([BLOCKS, cls.blocks], check=True, capture_output=True)

    def run_faults(self, args, output_fault=None, host_fault=None):
        env = dict(os.environ)
        env.pop("RFXDUMP_FAULT", None)
        env.pop("RFXHOST_FAULT", None)
        if output_fault:
            env["RFXDUMP_FAULT"] = output_fault
        if host_fault:
            env["RFXHOST_FAULT"] = host_fault
        return subprocess.run([FAULTS, *args], capture_output=True, env=env, timeout=120)

    def shelf(self, here, large_first=False):
        """Three files: a small one, the large one of many blocks, another
        small one; or the large one first."""
        paths = [os.path.join(here, n) for n in ("small.rfx", "large.rfx", "other.rfx")]
        shutil.copy(fixture("plain").path, paths[0])
        shutil.copy(self.blocks, paths[1])
        shutil.copy(fixture("mixed").path, paths[2])
        return [paths[1], paths[0], paths[2]] if large_first else paths

    @unittest.skipUnless(FAULTS, "needs rfxdump_faults")
    def test_the_failing_file_leaves_no_table(self):
        plain, mixed = fixture("plain"), fixture("mixed")
        # (output fault, host fault, an existing database first, the large file first)
        for output_fault, host_fault, existing, large_first in (
                ("insert:100", None, False, False),  # in the middle of the large file's rows
                ("insert:100", None, True, False),
                ("commit:2", None, False, False),    # the large file's table at its end
                (None, "worker-reopen:1", False, True),  # a worker cannot open the large file
                (None, "worker-records:2", True, True),  # a worker finds fewer records
        ):
            with self.subTest(output=output_fault, host=host_fault, existing=existing):
                here = folder()
                paths = self.shelf(here, large_first)
                db = os.path.join(here, "out.db")
                if existing:
                    with sqlite3.connect(db) as con:
                        con.execute("CREATE TABLE keep (x)")
                        con.execute("INSERT INTO keep VALUES (42)")
                    con.close()
                result = self.run_faults(["--sqlite", db, "-j", "4", *paths], output_fault,
                                         host_fault)
                self.assertEqual(result.returncode, 1, result.stderr)
                lines = result.stderr.decode("utf-8").splitlines()
                large = os.path.join(here, "large.rfx")
                self.assertEqual([line for line in lines[:-1] if large not in line], [])
                self.assertEqual(lines[-1], "rfxdump: 2 files converted, 1 failed")
                self.assertEqual(tables_of(db), ["keep", "other", "small"] if existing
                                 else ["other", "small"])
                self.assertEqual(len(table_rows(db, "small")), len(plain.rows))
                self.assertEqual(len(table_rows(db, "other")), len(mixed.rows))
                if existing:
                    self.assertEqual(table_rows(db, "keep"), [(42,)])
                self.assertEqual(sorted(os.listdir(here)),
                                 ["large.rfx", "other.rfx", "out.db", "small.rfx"])

    @unittest.skipUnless(FAULTS, "needs rfxdump_faults")
    def test_a_run_whose_every_file_fails_makes_no_database(self):
        here = folder()
        paths = self.shelf(here)
        with open(paths[0], "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + bytes(200))  # not a database
        db = os.path.join(here, "out.db")
        result = self.run_faults(["--sqlite", db, "-j", "4", paths[0], paths[1]], "insert:100")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode().splitlines()[-1],
                         "rfxdump: 0 files converted, 2 failed")
        self.assertEqual(sorted(os.listdir(here)), ["large.rfx", "other.rfx", "small.rfx"])


if __name__ == "__main__":
    base.main()
