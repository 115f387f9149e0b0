"""End-to-end tests of what rfxdump makes of each value and each format:
cells in their own columns, empty texts against missing values, files that
are not databases, the warnings of what may have been left out, numbers
that not every format can hold, options that do nothing, column names and
the linear TSV.

Like rfxdump_e2e.py (whose fixtures and helpers it uses), it runs rfxdump on
writer-made databases and reads the output back with Python's csv, json and
html.parser modules, Python's sqlite3 and the sqlite3 shell.
"""

import csv
import io
import json
import math
import os
import sqlite3
import subprocess
import unittest

import rfxdump_e2e as base
from rfxdump_e2e import CellCollector, expected_text, expected_value, fixture, read_tsv, rfxdump

WARNING = "rfxdump: warning: "
CELL_COUNT_FILTER = os.environ.get("RFX_CELL_COUNT_FILTER", "")


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


def workfile(name, data=None):
    """A path in the work folder; written with `data` when given."""
    path = os.path.join(base._workdir, name)
    if data is not None:
        with open(path, "wb") as f:
            f.write(data)
    return path


def warnings_of(result):
    return [line[len(WARNING):] for line in result.stderr.decode("utf-8").splitlines()
            if line.startswith(WARNING)]


def csv_rows(result):
    return list(csv.reader(io.StringIO(result.stdout.decode("utf-8"), newline="")))


def load_sql(sql, name):
    """A fresh database holding what the sqlite3 shell made of `sql`."""
    db = base.fresh_db(name)
    subprocess.run([base.SQLITE3, "-bail", db], input=sql, check=True)
    return db


def query(db, sql, text_factory=str):
    with sqlite3.connect(db) as con:
        con.text_factory = text_factory
        return con.execute(sql).fetchall()


class Positions(unittest.TestCase):
    """Cell i of a record lands in column i, whatever an earlier cell was."""

    def test_a_missing_memo_block_shifts_no_text(self):
        # Needs the filter to send one (empty) piece for a memo whose block is
        # missing; a filter that sends nothing leaves the record a cell short.
        fx = fixture("lostmemo")
        result = rfxdump("-f", "json", fx.path)
        records = json.loads(result.stdout)
        self.assertEqual(records[0], {"M": "", "T": "text1", "N": 1.5, "M2": "memo two",
                                      "T2": "text2"})
        self.assertEqual(records[1], {"M": "found", "T": "t", "N": 2.0, "M2": "", "T2": ""})
        self.assertEqual(warnings_of(result), [])

    @unittest.skipUnless(CELL_COUNT_FILTER, "no stand-in filter was built")
    def test_records_of_another_cell_count_are_filled_or_cut_at_the_end(self):
        path = fixture("plain").path  # the stand-in filter reads none of it
        args = ["--filter", CELL_COUNT_FILTER, "-f", "csv", path]
        result = rfxdump(*args)
        self.assertEqual(csv_rows(result), [["a", "b", "c"], ["one", "1.5", "1"], ["two", "", ""],
                                            ["three", "3.5", "3"], ["four", "4.5", "4"]])
        self.assertEqual(warnings_of(result), [
            "'%s': 2 records did not send one cell per column (3): missing cells were left "
            "empty, cells past the last column dropped" % path])
        records = json.loads(rfxdump("--filter", CELL_COUNT_FILTER, "-f", "json", path).stdout)
        self.assertEqual(records[1], {"a": "two", "b": None, "c": None})
        self.assertEqual(rfxdump("-q", *args).stderr, b"")
        # Chosen columns take whole rows, where the formats above took each
        # cell as it came; texts in pieces ("fo" "ur", and a "two" whose
        # last piece never comes) read the same both ways.
        for fmt in ("csv", "json", "sql", "html", "table"):
            with self.subTest(fmt=fmt):
                cells = rfxdump("-q", "--filter", CELL_COUNT_FILTER, "-f", fmt, path).stdout
                rows = rfxdump("-q", "--filter", CELL_COUNT_FILTER, "-f", fmt, "-c", "a,b,c",
                               path).stdout
                self.assertEqual(cells, rows)


class EmptyValues(unittest.TestCase):
    """An empty number, date or integer is a missing value; a text of no
    characters is the empty string."""

    def empty_cells(self, fx):
        """(row, column) of each empty data cell and each text of no characters."""
        missing, blank = set(), set()
        for r, row in enumerate(fx.rows):
            for c, cell in enumerate(row):
                if cell is None:
                    missing.add((r, c))
                elif cell.get("t") == "":
                    blank.add((r, c))
        self.assertTrue(missing and blank, "the fixture holds both")
        return missing, blank

    def test_json_writes_null_and_the_empty_string(self):
        fx = fixture("mixed")
        missing, blank = self.empty_cells(fx)
        for fmt in ("json", "jsonl"):
            out = rfxdump("-f", fmt, fx.path).stdout.decode("utf-8")
            records = json.loads(out) if fmt == "json" else [json.loads(l) for l in out.splitlines()]
            for r, c in missing:
                self.assertIsNone(records[r][fx.names[c]], (fmt, r, c))
            for r, c in blank:
                self.assertEqual(records[r][fx.names[c]], "", (fmt, r, c))

    def test_sql_and_sqlite_store_null_and_the_empty_string(self):
        fx = fixture("mixed")
        missing, blank = self.empty_cells(fx)
        from_sql = load_sql(rfxdump("-f", "sql", "-t", "t", fx.path).stdout, "empty_sql")
        direct = base.fresh_db("empty_direct")
        rfxdump("--sqlite", direct, "-t", "t", fx.path)
        for db in (from_sql, direct):
            rows = query(db, "SELECT * FROM t ORDER BY rowid")
            for r, c in missing:
                self.assertIsNone(rows[r][c], (db, r, c))
            for r, c in blank:
                self.assertEqual(rows[r][c], "", (db, r, c))
            # What a user asks of it: the records whose City is empty.
            city = fx.names.index("City")
            want = sorted(r + 1 for r, c in blank if c == city)
            got = [row[0] for row in query(db, "SELECT rowid FROM t WHERE City = '' ORDER BY 1")]
            self.assertEqual(got, want)

    def test_text_formats_show_both_as_nothing_unless_null_is_given(self):
        fx = fixture("mixed")
        missing, blank = self.empty_cells(fx)
        for extra, shown in (([], ""), (["--null", "N/A"], "N/A"), (["--null", "a,b"], "a,b")):
            rows = csv_rows(rfxdump("-f", "csv", "--no-header", *extra, fx.path))
            tsv = read_tsv(rfxdump("-f", "tsv", "--no-header", *extra, fx.path)
                           .stdout.decode("utf-8"))
            parser = CellCollector()
            parser.feed(rfxdump("-f", "html", *extra, fx.path).stdout.decode("utf-8"))
            for got in (rows, tsv, parser.rows[1:]):
                for r, c in missing:
                    self.assertEqual(got[r][c], shown, (extra, r, c))
                for r, c in blank:
                    self.assertEqual(got[r][c], "", (extra, r, c))

    def test_table_shows_the_null_string(self):
        fx = fixture("numbers")
        plain = rfxdump(fx.path).stdout.decode("utf-8").splitlines()
        marked = rfxdump("--null", "-", fx.path).stdout.decode("utf-8").splitlines()
        empty = [r for r, row in enumerate(fx.rows) if row[0] is None]
        for r in empty:
            self.assertEqual(plain[2 + r].split("|")[0].strip(), "")
            self.assertEqual(marked[2 + r].split("|")[0].strip(), "-")


class NotADatabase(unittest.TestCase):
    MESSAGE = ("rfxdump: '%s' holds no field descriptions: not a Reflex 2.0 database, "
               "or damaged\n")

    def test_files_without_fields_fail_and_write_nothing(self):
        files = {
            "empty": b"",
            "png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 16,
            "zeros": bytes(8192),
            "text": b"Name,City\nAnna,Oslo\n" * 200,
        }
        outdir = workfile("notdb_out")
        os.makedirs(outdir, exist_ok=True)
        for name, data in files.items():
            path = workfile(name + ".bin", data)
            target = os.path.join(outdir, name + ".csv")
            db = os.path.join(outdir, name + ".db")
            for args in ([path], ["-f", "sql", path], ["-f", "csv", "-o", target, path],
                         ["--sqlite", db, path], ["--schema", path]):
                with self.subTest(file=name, args=args[:-1]):
                    result = rfxdump(*args, check=False)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr.decode(), self.MESSAGE % path)
                    self.assertEqual(result.stdout, b"")
            self.assertEqual(os.listdir(outdir), [])


class Warnings(unittest.TestCase):
    """What the filter's edges may have left out, said on standard error."""

    def assertWarns(self, args, expected):
        result = rfxdump(*args)
        self.assertEqual(warnings_of(result), expected)
        quiet = rfxdump("-q", *args)
        self.assertEqual(quiet.stderr, b"")
        self.assertEqual(quiet.stdout, result.stdout)
        return result

    def test_250_fields(self):
        fx = fixture("wide")
        result = self.assertWarns(["-f", "csv", fx.path], [
            "'%s': 250 fields described, the most the filter keeps; the file may hold more"
            % fx.path])
        rows = csv_rows(result)
        self.assertEqual(rows[0], fx.names[:250])
        self.assertEqual(rows[1], [str(i) for i in range(1, 251)])

    def test_fields_past_the_record(self):
        # N memo fields of 14 bytes and a number of 8: the filter keeps the
        # fields that end within its 1,024-byte record.
        filled = ("'%s': the fields described fill 1022 of the 1024 bytes of the filter's "
                  "record; the file declares more fields, left out")
        for memos, columns, warned in ((71, 72, False), (72, 73, False), (73, 73, True),
                                       (80, 73, True)):
            with self.subTest(memos=memos):
                fx = fixture("memos:%d" % memos)
                expected = [filled % fx.path] if warned else []
                rows = csv_rows(self.assertWarns(["-f", "csv", fx.path], expected))
                self.assertEqual(rows[0], fx.names[:columns])
                self.assertEqual(rows[1][:2], ["memo 1", "memo 2"])
                self.assertWarns(["--schema", fx.path], expected)

    def test_99_data_blocks(self):
        fx = fixture("blocks")
        result = self.assertWarns(["-f", "csv", fx.path], [
            "'%s': records came from 99 data blocks, the most the filter reads; the file may "
            "hold more" % fx.path])
        self.assertEqual([r[0] for r in csv_rows(result)[1:]], [str(k) for k in range(99)])
        # 98 records come from 98 blocks: no warning.
        self.assertEqual(warnings_of(rfxdump("-f", "csv", "-n", "98", fx.path)), [])

    def test_no_records(self):
        fx = fixture("truncated")
        result = self.assertWarns(["-f", "json", fx.path], ["'%s' holds no records" % fx.path])
        self.assertEqual(json.loads(result.stdout), [])
        # Asking for none is no surprise.
        self.assertEqual(warnings_of(rfxdump("-n", "0", fixture("mixed").path)), [])

    def test_replaced_values(self):
        fx = fixture("numbers")
        self.assertWarns(["-f", "jsonl", fx.path], [
            "'%s': 2 values that jsonl cannot hold replaced (null for an infinity or NaN, "
            "U+FFFD for bytes that are not UTF-8)" % fx.path])
        raw = [bytes.fromhex(row[1]["t"]) for row in fx.rows]
        bad = sum(1 for t in raw if t.decode("utf-8", "replace").encode() != t)
        self.assertWarns(["-f", "html", "-e", "raw", fx.path], [
            "'%s': %d values that html cannot hold replaced (U+FFFD for a NUL or bytes that "
            "are not UTF-8)" % (fx.path, bad)])
        for fmt in ("csv", "tsv", "sql"):
            self.assertEqual(warnings_of(rfxdump("-f", fmt, "-e", "raw", fx.path)), [], fmt)

    def test_a_clean_file_warns_of_nothing(self):
        for name in ("mixed", "names"):
            for fmt in ("table", "csv", "json", "sql"):
                self.assertEqual(rfxdump("-f", fmt, fixture(name).path).stderr, b"", (name, fmt))


class Nul(unittest.TestCase):
    """A NUL in a text: kept where the output can hold it (JSON, SQL,
    SQLite), U+FFFD and counted where it cannot (CSV, TSV, table, HTML)."""

    KEPT = "it\x00m 0 \u00e9t\u00e9"
    REPLACED = "it\ufffdm 0 \u00e9t\u00e9"

    @classmethod
    def setUpClass(cls):
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        cls.path = workfile("nul_kept.rfx", data.replace(b"item 0 ", b"it\x00m 0 ", 1))
        with open(fixture("many").path, "rb") as f:
            many = f.read()
        cls.many = workfile("nul_many.rfx", many.replace(b"item 19999", b"item\x0019999", 1))

    def first_items(self, fmt, *extra, path=None):
        """The Item of every record as the format's own reader gives it back."""
        out = rfxdump("-f", fmt, *extra, path or self.path)
        text = out.stdout.decode("utf-8")
        if fmt == "jsonl":
            return [json.loads(line)["Item"] for line in text.splitlines()], out
        if fmt == "json":
            return [r["Item"] for r in json.loads(text)], out
        if fmt == "csv":
            return [r[0] for r in csv_rows(out)[1:]], out
        if fmt == "tsv":
            return [r[0] for r in read_tsv(text)[1:]], out
        if fmt == "html":
            parser = CellCollector()
            parser.feed(text)
            return [r[0] for r in parser.rows[1:]], out
        return [line.split(" | ")[0].rstrip() for line in text.splitlines()[2:]], out

    def test_each_format_keeps_or_replaces_it(self):
        for fmt, want, warned in (("jsonl", self.KEPT, False), ("json", self.KEPT, False),
                                  ("csv", self.REPLACED, True), ("tsv", self.REPLACED, True),
                                  ("html", self.REPLACED, True), ("table", self.REPLACED, True)):
            for extra in ([], ["-j", "3"], ["-c", "Item,Count"]):
                with self.subTest(fmt=fmt, extra=extra):
                    items, result = self.first_items(fmt, *extra)
                    self.assertEqual(items[0], want)
                    self.assertEqual(items[1], "item 1")
                    expected = (["'%s': 1 value that %s cannot hold replaced (U+FFFD for a NUL%s)"
                                 % (self.path, fmt,
                                    " or bytes that are not UTF-8" if fmt == "html" else "")]
                                if warned else [])
                    self.assertEqual(warnings_of(result), expected)

    def test_raw_bytes_are_replaced_alike(self):
        for fmt in ("csv", "tsv", "html", "table"):
            with self.subTest(fmt=fmt):
                result = rfxdump("-f", fmt, "-e", "raw", self.path)
                self.assertIn("it\ufffdm 0 ".encode(), result.stdout)
                self.assertNotIn(b"\x00", result.stdout)
                self.assertEqual(len(warnings_of(result)), 1)

    def test_sql_and_sqlite_store_it(self):
        want = self.KEPT.encode("utf-8")
        from_sql = load_sql(rfxdump("-f", "sql", "-t", "t", self.path).stdout, "nul_kept_sql")
        direct = base.fresh_db("nul_kept_direct")
        result = rfxdump("--sqlite", direct, "-t", "t", self.path)
        self.assertEqual(warnings_of(result), [])
        for db in (from_sql, direct):
            items = [r[0] for r in query(db, "SELECT CAST(Item AS BLOB) FROM t ORDER BY rowid")]
            self.assertEqual(items[:2], [want, b"item 1"], db)
            self.assertEqual(query(db, "SELECT typeof(Item) FROM t WHERE rowid = 1"), [("text",)])

    def test_every_thread_decodes_alike(self):
        # The NUL is in the last of 20,000 records, read by a worker thread.
        for fmt, want in (("jsonl", "item\x0019999"), ("csv", "item\ufffd19999")):
            with self.subTest(fmt=fmt):
                items, result = self.first_items(fmt, "-j", "4", path=self.many)
                one, _ = self.first_items(fmt, "-j", "1", path=self.many)
                self.assertEqual(items[-1], want)
                self.assertEqual(items, one)


class Numbers(unittest.TestCase):
    """Infinities, NaN, negative zero and the extremes of a double."""

    def values(self):
        return [expected_value(row[0]) for row in fixture("numbers").rows]

    def assertSameNumber(self, got, want, where):
        if want is None or (isinstance(want, float) and math.isnan(want)):
            self.assertTrue(got is None or (isinstance(got, float) and math.isnan(got)),
                            (where, got))
            return
        self.assertEqual(got, want, where)
        self.assertEqual(math.copysign(1, got), math.copysign(1, want), where)

    def test_json_writes_null_for_what_it_cannot_hold_and_keeps_negative_zero(self):
        out = rfxdump("-f", "json", fixture("numbers").path).stdout
        records = json.loads(out)  # strict: NaN and Infinity would fail here
        json.loads(out, parse_constant=lambda c: self.fail("non-JSON constant " + c))
        for r, (record, want) in enumerate(zip(records, self.values())):
            got = record["Value"]
            if want is not None and not math.isfinite(want):
                self.assertIsNone(got, r)
            else:
                self.assertSameNumber(got, want, r)
                self.assertNotIsInstance(got, int, r)
        self.assertIn(b'"Value":-0.0', out)

    def test_text_formats_write_inf_and_nan(self):
        fx = fixture("numbers")
        want = ["" if v is None else ("nan" if math.isnan(v) else None) for v in self.values()]
        rows = csv_rows(rfxdump("-f", "csv", "--no-header", fx.path))
        tsv = read_tsv(rfxdump("-f", "tsv", "--no-header", fx.path).stdout.decode("utf-8"))
        parser = CellCollector()
        parser.feed(rfxdump("-f", "html", fx.path).stdout.decode("utf-8"))
        table = [line.split("|")[0].strip() for line in
                 rfxdump(fx.path).stdout.decode("utf-8").splitlines()[2:]]
        for got in ([r[0] for r in rows], [r[0] for r in tsv], [r[0] for r in parser.rows[1:]],
                    table):
            self.assertIn("-inf", got)
            self.assertNotIn("-nan", got)
            for r, (text, value) in enumerate(zip(got, self.values())):
                if want[r] is not None:
                    self.assertEqual(text, want[r], r)
                else:
                    self.assertSameNumber(float(text), value, r)

    def test_sql_and_sqlite_agree(self):
        fx = fixture("numbers")
        sql = rfxdump("-f", "sql", "-t", "n", fx.path).stdout.decode("utf-8")
        self.assertIn("-9e999", sql)
        # The SQL text holds the shortest decimal that reads back the same.
        literals = [line[len('INSERT INTO "n" VALUES('):].split(",")[0]
                    for line in sql.splitlines() if line.startswith("INSERT")]
        for r, (text, value) in enumerate(zip(literals, self.values())):
            if value is None or math.isnan(value):
                self.assertEqual(text, "NULL", r)
            elif math.isinf(value):
                self.assertEqual(text, "-9e999" if value < 0 else "9e999", r)
            else:
                self.assertEqual(float(text), value, r)
        direct = base.fresh_db("numbers_direct")
        rfxdump("--sqlite", direct, "-t", "n", fx.path)
        from_sql = load_sql(sql.encode(), "numbers_sql")
        exact = [row[0] for row in query(direct, "SELECT Value FROM n ORDER BY rowid")]
        loaded = [row[0] for row in query(from_sql, "SELECT Value FROM n ORDER BY rowid")]
        for r, value in enumerate(self.values()):
            want = None if value is None or math.isnan(value) else value
            if want == 0:
                self.assertEqual(exact[r], 0)  # SQLite keeps no sign of zero
                continue
            self.assertEqual(exact[r], want, r)  # --sqlite binds the double: exact
            # SQLite's own text parser may round values near the smallest
            # doubles differently (see the README).
            if want is None or abs(want) > 1e-300:
                self.assertEqual(loaded[r], want, r)

    def test_raw_text_is_utf8_where_the_format_must_be(self):
        fx = fixture("numbers")
        raw = [bytes.fromhex(row[1]["t"]) for row in fx.rows]
        repaired = [t.decode("utf-8", "replace") for t in raw]
        self.assertNotEqual(raw, [r.encode() for r in repaired], "the fixture holds bad bytes")
        out = rfxdump("-f", "jsonl", "-e", "raw", fx.path).stdout.decode("utf-8")
        self.assertEqual([json.loads(l)["Text"] for l in out.splitlines()], repaired)
        parser = CellCollector()
        parser.feed(rfxdump("-f", "html", "-e", "raw", fx.path).stdout.decode("utf-8"))
        self.assertEqual([r[1] for r in parser.rows[1:]], repaired)
        db = base.fresh_db("raw_direct")
        rfxdump("--sqlite", db, "-e", "raw", fx.path)
        stored = [row[0] for row in query(db, "SELECT Text FROM numbers ORDER BY rowid", bytes)]
        self.assertEqual(stored, [r.encode() for r in repaired])
        # CSV, TSV and SQL pass the bytes through.
        rows = list(csv.reader(io.StringIO(
            rfxdump("-f", "csv", "--no-header", "-e", "raw", fx.path).stdout
            .decode("latin-1"), newline="")))
        self.assertEqual([r[1].encode("latin-1") for r in rows], raw)
        sql = rfxdump("-f", "sql", "-e", "raw", fx.path).stdout
        for t in raw:
            if b"\r" not in t:
                self.assertIn(t.replace(b"'", b"''"), sql)

    def test_a_nul_in_a_raw_text_loads_through_the_shell(self):
        # Read raw, a text may hold a NUL byte, at which the sqlite3 shell
        # would end the statement: it goes in as char(0), so the row holds
        # the bytes --sqlite binds.
        data = open(fixture("plain").path, "rb").read()
        self.assertEqual(data.count(b"item 0 "), 1)
        path = workfile("nul.rfx", data.replace(b"item 0 ", b"it\x00m 0 "))
        sql = rfxdump("-f", "sql", "-e", "raw", "-t", "t", path).stdout
        db = load_sql(sql, "nul_sql")
        items = [row[0] for row in query(db, "SELECT CAST(Item AS BLOB) FROM t ORDER BY rowid")]
        self.assertEqual(items[:2], [b"it\x00m 0 \x82t\x82", b"item 1"])
        self.assertEqual(len(items), len(fixture("plain").rows))

    def test_a_table_named_after_a_file_name_that_is_not_utf8(self):
        # The default table name is the file's name, bytes that no code
        # page converts: where the output must be UTF-8 it is repaired too.
        fx = fixture("plain")
        path = os.path.join(os.fsencode(base._workdir), b"caf\xe9.rfx")
        with open(fx.path, "rb") as src, open(path, "wb") as dst:
            dst.write(src.read())
        db = base.fresh_db("name_not_utf8")
        rfxdump("--sqlite", db, path)
        self.assertEqual(query(db, "SELECT name FROM sqlite_master", bytes),
                         [("caf\ufffd".encode(),)])
        self.assertEqual(len(query(db, 'SELECT * FROM "caf\ufffd"')), len(fx.rows))
        html = rfxdump("-f", "html", path).stdout.decode("utf-8")
        self.assertIn("<title>caf\ufffd</title>", html)
        # -f sql into the sqlite3 shell makes the table --sqlite makes; each
        # says the one name it replaced, with any number of threads.
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                loaded = load_sql(rfxdump("-f", "sql", "-j", jobs, path).stdout, "name_sql")
                self.assertEqual(query(loaded, "SELECT name FROM sqlite_master", bytes),
                                 [("caf\ufffd".encode(),)])
                self.assertEqual(query(loaded, 'SELECT * FROM "caf\ufffd"'),
                                 query(db, 'SELECT * FROM "caf\ufffd"'))
                for args in (["-f", "sql"], ["-f", "html"]):
                    self.assertEqual(warnings_of(rfxdump(*args, "-j", jobs, path)),
                                     ["'%s': 1 value that %s cannot hold replaced (U+FFFD for %s"
                                      "bytes that are not UTF-8)"
                                      % (base._workdir + "/caf'$'\\351''.rfx", args[1],
                                         "a NUL or " if args[1] == "html" else "")])

    def test_table_never_cuts_a_number(self):
        fx = fixture("numbers")
        lines = rfxdump(fx.path).stdout.decode("utf-8").splitlines()
        csv_values = [r[0] for r in csv_rows(rfxdump("-f", "csv", "--no-header", fx.path))]
        widest = max(len(v) for v in csv_values)
        self.assertGreater(widest, fx.fields[0]["width"])
        self.assertEqual(lines[1].split("+")[0], "-" * (widest + 1))
        for line, value in zip(lines[2:], csv_values):
            # aligned right, in full
            self.assertEqual(line.split("|")[0], value.rjust(widest) + " ")
        # Texts are still cut to their width.
        texts = [line.split("|", 1)[1].strip() for line in lines[2:]]
        self.assertIn("abcde\u2026", texts)


class Options(unittest.TestCase):
    def assertUsage(self, args, message):
        result = rfxdump(*args, check=False)
        self.assertEqual(result.returncode, 2, (args, result.stderr))
        self.assertIn(message, result.stderr.decode("utf-8"))
        self.assertEqual(result.stdout, b"")

    def test_empty_values_are_usage_errors(self):
        path = fixture("mixed").path
        for args, name in ((["--sqlite="], "--sqlite"), (["-o", ""], "--output"),
                           (["--output="], "--output"), (["-f", "sql", "-t", ""], "--table"),
                           (["-e", ""], "--encoding"), (["--filter="], "--filter")):
            with self.subTest(args=args):
                self.assertUsage(args + [path], "empty value for " + name)

    def test_options_that_do_nothing_with_the_format(self):
        path = fixture("mixed").path
        db = base.fresh_db("unused_option")
        cases = []
        for fmt in ("table", "json", "jsonl", "html", "sql"):
            cases.append((["-f", fmt, "--no-header"], "--no-header", "--format=" + fmt))
            cases.append((["-f", fmt, "--crlf"], "--crlf", "--format=" + fmt))
        for fmt in ("table", "csv", "tsv", "json", "jsonl", "html"):
            cases.append((["-f", fmt, "-t", "x"], "--table", "--format=" + fmt))
        for fmt in ("json", "jsonl", "sql"):
            cases.append((["-f", fmt, "--null", "-"], "--null", "--format=" + fmt))
        cases.append((["--no-header"], "--no-header", "--format=table"))
        cases.append((["--sqlite", db, "--crlf"], "--crlf", "--sqlite"))
        cases.append((["--sqlite", db, "--null", "x"], "--null", "--sqlite"))
        for args, option, output in cases:
            with self.subTest(args=args):
                self.assertUsage(args + [path], "%s does nothing with %s" % (option, output))
        self.assertFalse(os.path.exists(db))
        # Where they work, they are taken.
        for args in (["-f", "csv", "--no-header", "--crlf", "--null", "-"], ["-f", "sql", "-t", "x"],
                     ["-f", "tsv", "--crlf"], ["--null", "-"], ["-f", "html", "--null", "-"]):
            self.assertEqual(rfxdump(*args, path).returncode, 0, args)

    def test_version_names_the_filter(self):
        lib = os.path.realpath(base.LIBRARY)
        for args in (["--version"], ["--filter", lib, "-V"], ["-V", "--filter", lib]):
            out = rfxdump(*args).stdout.decode("utf-8").splitlines()
            self.assertTrue(out[0].startswith("rfxdump "), args)
            self.assertIn("filter: ", out[1])
            self.assertIn('"Reflex 2.0 Database", filter id 1209, format code 122', out[2])
            self.assertIn("reads filter ids 1209", out[3])
            self.assertRegex(out[4], r"built \w{3} [ \d]\d \d{4} \d\d:\d\d:\d\d$")
        self.assertEqual(rfxdump("--filter", lib, "-V").stdout.decode().splitlines()[1],
                         "filter: " + lib)
        missing = workfile("nowhere/libvs_rfx.so")
        result = rfxdump("-V", "--filter", missing, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith(b"rfxdump "))
        self.assertIn("cannot load filter '%s'" % missing, result.stderr.decode())


class Names(unittest.TestCase):
    def test_real_names_are_kept_and_made_up_ones_avoid_them(self):
        fx = fixture("names")
        # The writer was given "", "", "field3", "a", "a", "a_2", "Name", "NAME", "".
        self.assertEqual(fx.names, ["field1", "field2", "field3", "a", "a_3", "a_2", "Name",
                                    "NAME", "field9"])
        self.assertEqual(fx.sql_names[7], "NAME_2")
        values = list(range(1, 10))
        self.assertEqual(csv_rows(rfxdump("-f", "csv", fx.path))[0], fx.names)
        self.assertEqual(read_tsv(rfxdump("-f", "tsv", fx.path).stdout.decode())[0], fx.names)
        record = json.loads(rfxdump("-f", "json", fx.path).stdout)[0]
        self.assertEqual(list(record.items()), list(zip(fx.names, values)))
        parser = CellCollector()
        parser.feed(rfxdump("-f", "html", fx.path).stdout.decode("utf-8"))
        self.assertEqual(parser.rows[0], fx.names)
        direct = base.fresh_db("names_direct")
        rfxdump("--sqlite", direct, fx.path)
        from_sql = load_sql(rfxdump("-f", "sql", fx.path).stdout, "names_sql")
        for db in (direct, from_sql):
            declared = [row[1] for row in query(db, "PRAGMA table_info(names)")]
            self.assertEqual(declared, fx.sql_names)
            self.assertEqual(query(db, "SELECT * FROM names"), [tuple(values)])

    def test_case_folding_at_the_ends_of_the_alphabet_and_names_wider_than_their_field(self):
        fx = fixture("foldednames")
        self.assertEqual(fx.sql_names, ["Zip", "zip_2", "Aa", "aA_2", "Größenangabe", "Markup"])
        texts = [[str(expected_text(cell)) for cell in row] for row in fx.rows]
        # SQL and SQLite ignore case in names: each of a pair gets its own column.
        direct = base.fresh_db("folded_direct")
        rfxdump("--sqlite", direct, fx.path)
        from_sql = load_sql(rfxdump("-f", "sql", fx.path).stdout, "folded_sql")
        for db in (direct, from_sql):
            declared = [row[1] for row in query(db, "PRAGMA table_info(foldednames)")]
            self.assertEqual(declared, fx.sql_names)
            self.assertEqual(query(db, 'SELECT zip_2, "aA_2", Aa, Zip FROM foldednames'),
                             [("z1", 2, 1, "Z1"), ("z2", 4, 3, "")])
        # The page shows every name and text as it is, markup and entities too.
        parser = CellCollector()
        parser.feed(rfxdump("-f", "html", fx.path).stdout.decode("utf-8"))
        self.assertEqual(parser.rows, [fx.names] + texts)
        # The table: the name is shown whole, and the columns' separators
        # stand at the same characters on every line, whatever their bytes.
        lines = rfxdump("-f", "table", fx.path).stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 4)
        self.assertIn("| Größenangabe |", lines[0])

        def separators(line, mark):
            return [i for i, c in enumerate(line) if c == mark]
        self.assertEqual(separators(lines[1], "+"), separators(lines[0], "|"))
        for line in lines[2:]:
            self.assertEqual(separators(line, "|"), separators(lines[0], "|"), lines)

class Tsv(unittest.TestCase):
    def test_tsv_is_linear_and_escaped(self):
        fx = fixture("numbers")
        out = rfxdump("-f", "tsv", fx.path).stdout.decode("utf-8")
        lines = out.split("\n")[:-1]
        self.assertEqual(len(lines), len(fx.rows) + 1)  # one line per record
        self.assertNotIn('"', out.replace("\\", ""))
        self.assertIn("a\\tb\\\\c\\r\\nd", out)
        for line in lines:
            self.assertEqual(line.count("\t"), 1)  # every tab a column break
        texts = [r[1] for r in read_tsv(out)[1:]]
        self.assertEqual(texts, [expected_value(row[1]) for row in fx.rows])

    def test_a_line_that_would_be_empty(self):
        # One column whose value shows as nothing. CSV writes its empty
        # string, "", since readers skip an empty line; TSV has no quoting,
        # so there "" is two quote characters (one city is made so here)
        # and the empty text is the empty line.
        fx = fixture("mixed")
        with open(fx.path, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"\x04Oslo"), 1)
        path = os.path.join(base._workdir, "quotes.rfx")
        with open(path, "wb") as f:
            f.write(data.replace(b"\x04Oslo", b'\x02""lo'))
        city = fx.names.index("City")
        want = [expected_text(row[city]) for row in fx.rows]
        want[want.index("Oslo")] = '""'
        self.assertIn("", want)
        for extra in ([], ["-j", "2"]):
            rows = csv_rows(rfxdump("-f", "csv", "-c", "City", *extra, path))
            self.assertEqual(rows, [["City"]] + [[v] for v in want], extra)
            out = rfxdump("-f", "tsv", "-c", "City", "--no-header", *extra, path).stdout.decode()
            self.assertEqual(out.split("\n")[:-1], want, extra)
        # With --null, a missing value shows as it; two columns need nothing.
        price = [expected_text(row[fx.names.index("Price")]) for row in fx.rows]
        self.assertIn("", price)
        rows = csv_rows(rfxdump("-f", "csv", "-c", "Price", "--null", "-", fx.path))[1:]
        self.assertEqual([r[0] == "-" for r in rows], [v == "" for v in price])
        self.assertNotIn('""', rfxdump("-f", "csv", "-c", "City,Price", fx.path).stdout.decode())

    def test_the_null_text_goes_out_as_given(self):
        fx = fixture("mixed")
        missing = [(r, c) for r, row in enumerate(fx.rows) for c, cell in enumerate(row)
                   if cell is None]
        self.assertTrue(missing)
        for null, written in (("\\N", "\\N"), ("a\\tb", "a\\tb"), ("x\ty", "x\\ty"),
                              ("x\ny\rz", "x\\ny\\rz")):
            with self.subTest(null=null):
                out = rfxdump("-f", "tsv", "--no-header", "--null", null, fx.path).stdout
                lines = out.decode("utf-8").split("\n")[:-1]
                self.assertEqual(len(lines), len(fx.rows))
                for r, c in missing:
                    self.assertEqual(lines[r].split("\t")[c], written, (r, c))

    def test_quotes_are_not_special(self):
        fx = fixture("mixed")
        out = rfxdump("-f", "tsv", "--no-header", fx.path).stdout.decode("utf-8")
        name = fx.names.index("Name")
        rows = read_tsv(out)
        self.assertEqual(len(rows), len(fx.rows))
        for got, row in zip(rows, fx.rows):
            self.assertEqual(got[name], expected_value(row[name]))
        self.assertIn('\nSay "hi"\t', out)  # as it is: no quotes around it, none doubled


if __name__ == "__main__":
    base.main()
