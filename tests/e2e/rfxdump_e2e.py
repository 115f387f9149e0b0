"""End-to-end tests of rfxdump and the minimal C host.

Each test runs the built programs on databases made by the test writer
(through the rfx_fixture generator, which also writes down, as JSON, the
values it gave the writer) and reads the output back with parsers from
outside the project: Python's csv, json and html.parser modules and the
sqlite3 shell. Text is compared with what Python's own cp437 codec makes of
the writer's bytes, dates with Python's calendar.

Run by ctest; the programs come from the environment: RFXDUMP, RFX_FIXTURE,
RFX_MINIMAL_HOST, RFX_LIBRARY, RFX_NO_ENTRY_LIBRARY and SQLITE3. A test that
runs for RFX_TEST_STACKS_AFTER seconds has its stacks written out (main()).
"""

import csv
import datetime
import faulthandler
import html.parser
import io
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unicodedata
import unittest

RFXDUMP = os.environ.get("RFXDUMP", "rfxdump")
FIXTURE = os.environ.get("RFX_FIXTURE", "rfx_fixture")
MINIMAL_HOST = os.environ.get("RFX_MINIMAL_HOST", "minimal_host")
LIBRARY = os.environ.get("RFX_LIBRARY", "libvs_rfx.so")
NO_ENTRY_LIBRARY = os.environ.get("RFX_NO_ENTRY_LIBRARY", "")
SQLITE3 = os.environ.get("SQLITE3", "sqlite3")

DAY_ZERO = datetime.date(1899, 12, 31)  # day 1 is 1900-01-01

_workdir = None
_fixtures = {}


def setUpModule():
    global _workdir
    _workdir = tempfile.mkdtemp(prefix="rfxdump_e2e_")


def tearDownModule():
    shutil.rmtree(_workdir, ignore_errors=True)


class Fixture:
    """A writer-made database and the values the writer was given."""

    def __init__(self, name):
        self.path = os.path.join(_workdir, name + ".rfx")
        expected = os.path.join(_workdir, name + ".json")
        subprocess.run([FIXTURE, name, self.path, expected], check=True)
        with open(expected, encoding="utf-8") as f:
            spec = json.load(f)
        self.fields = spec["fields"]
        self.rows = spec["rows"]

    @property
    def names(self):
        return [f["column"] for f in self.fields]

    @property
    def sql_names(self):
        """The names in SQL, where they are unique without regard to case."""
        return [f["sqlColumn"] for f in self.fields]

    def kinds(self):
        return [f["kind"] for f in self.fields]


def fixture(name):
    if name not in _fixtures:
        _fixtures[name] = Fixture(name)
    return _fixtures[name]


def expected_value(cell):
    """The value a cell stands for: None, float, int, ISO date or text."""
    if cell is None:
        return None
    if "n" in cell:
        return float(cell["n"])
    if "f" in cell:
        return float(cell["f"])
    if "i" in cell:
        return int(cell["i"])
    if "d" in cell:
        return (DAY_ZERO + datetime.timedelta(days=cell["d"])).isoformat()
    return bytes.fromhex(cell["t"]).decode("cp437")


def expected_text(cell):
    """The value as the text formats write it ('' for an empty cell)."""
    value = expected_value(cell)
    return "" if value is None else value


def read_tsv(text):
    """Rows of a TSV in its linear form: a line per record, a tab between
    values, and \\t, \\n, \\r and \\\\ inside a value."""
    escapes = {"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}

    def unescape(field):
        out, i = [], 0
        while i < len(field):
            if field[i] == "\\" and i + 1 < len(field) and field[i + 1] in escapes:
                out.append(escapes[field[i + 1]])
                i += 2
            else:
                out.append(field[i])
                i += 1
        return "".join(out)

    assert "\r" not in text, "a raw carriage return in TSV"
    return [[unescape(f) for f in line.split("\t")] for line in text.split("\n")[:-1]]


def rfxdump(*args, check=True, stdin=None):
    result = subprocess.run([RFXDUMP, *args], capture_output=True, stdin=stdin)
    if check and result.returncode != 0:
        raise AssertionError(
            "rfxdump %s failed (%d): %s" % (args, result.returncode, result.stderr.decode())
        )
    return result


def sqlite_json(db, query):
    result = subprocess.run([SQLITE3, "-json", db, query], capture_output=True, check=True)
    text = result.stdout.decode("utf-8").strip()
    return json.loads(text) if text else []


def fresh_db(name):
    """The path of a database file of that name that does not exist yet."""
    db = os.path.join(_workdir, name + ".db")
    if os.path.exists(db):
        os.unlink(db)
    return db


class ValueCheck(unittest.TestCase):
    """Comparisons of what a parser read with what the writer was given."""

    def assertTextCell(self, got, cell, kind, where):
        want = expected_text(cell)
        if kind == "number" and want != "":
            self.assertEqual(float(got), want, where)
        else:
            self.assertEqual(got, str(want), where)

    def assertTextRows(self, rows, fx):
        self.assertEqual(len(rows), len(fx.rows))
        for r, (got, want) in enumerate(zip(rows, fx.rows)):
            self.assertEqual(len(got), len(want), "row %d" % r)
            for c, kind in enumerate(fx.kinds()):
                self.assertTextCell(got[c], want[c], kind, "row %d column %s" % (r, fx.names[c]))

    def assertTypedRows(self, records, fx, names=None):
        """Rows of dicts keyed by column name, with typed values (JSON, SQL)."""
        names = names or fx.names
        self.assertEqual(len(records), len(fx.rows))
        for r, (got, want) in enumerate(zip(records, fx.rows)):
            self.assertEqual(list(got.keys()), names, "row %d" % r)
            for c, name in enumerate(names):
                self.assertEqual(got[name], expected_value(want[c]), "row %d column %s" % (r, name))


class DelimitedFormats(ValueCheck):
    def read(self, args, delimiter):
        out = rfxdump(*args, fixture("mixed").path).stdout.decode("utf-8")
        return list(csv.reader(io.StringIO(out, newline=""), delimiter=delimiter))

    def test_csv_gives_back_every_value(self):
        fx = fixture("mixed")
        rows = self.read(["-f", "csv"], ",")
        self.assertEqual(rows[0], fx.names)
        self.assertTextRows(rows[1:], fx)

    def test_tsv_gives_back_every_value(self):
        fx = fixture("mixed")
        rows = read_tsv(rfxdump("-f", "tsv", fx.path).stdout.decode("utf-8"))
        self.assertEqual(rows[0], fx.names)
        self.assertTextRows(rows[1:], fx)

    def test_no_header_and_crlf(self):
        fx = fixture("mixed")
        raw = rfxdump("-f", "csv", "--no-header", "--crlf", fx.path).stdout
        rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertTextRows(rows, fx)
        # Every record ends in CR LF; line breaks inside a quoted text stay as they were.
        inside = sum(str(expected_text(c)).count("\r\n") for row in fx.rows for c in row)
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertEqual(raw.count(b"\r\n"), len(fx.rows) + inside)

    def test_limit_stops_after_n_records(self):
        fx = fixture("mixed")
        rows = self.read(["-f", "csv", "--limit", "3"], ",")
        self.assertEqual(len(rows), 4)
        fx3 = type("F", (), {})()
        fx3.rows, fx3.names, fx3.kinds = fx.rows[:3], fx.names, fx.kinds
        self.assertTextRows(rows[1:], fx3)

    def test_raw_encoding_passes_bytes_through(self):
        fx = fixture("mixed")
        raw = rfxdump("-f", "csv", "--encoding", "raw", fx.path).stdout
        want = bytes.fromhex(next(c["t"] for row in fx.rows for c in row if c and "t" in c and
                                  any(b >= 0x80 for b in bytes.fromhex(c["t"]))))
        self.assertIn(want, raw)

    def test_bytes_that_do_not_convert_become_replacement_characters(self):
        fx = fixture("mixed")
        out = rfxdump("-f", "csv", "--encoding", "ASCII", fx.path).stdout.decode("utf-8")
        self.assertIn("\ufffd", out)


class JsonFormats(ValueCheck):
    def test_jsonl_gives_back_every_value(self):
        fx = fixture("mixed")
        out = rfxdump("-f", "jsonl", fx.path).stdout.decode("utf-8")
        records = [json.loads(line) for line in out.splitlines()]
        self.assertTypedRows(records, fx)

    def test_json_is_one_array(self):
        fx = fixture("mixed")
        records = json.loads(rfxdump("-f", "json", fx.path).stdout)
        self.assertTypedRows(records, fx)

    def test_json_of_no_records_is_an_empty_array(self):
        self.assertEqual(json.loads(rfxdump("-f", "json", "-n", "0", fixture("mixed").path).stdout), [])

    def test_names_that_differ_in_case_stay_apart(self):
        fx = fixture("mixed")  # the writer was given "Name" and "name"
        self.assertEqual(fx.names[:2], ["Name", "name"])
        records = json.loads(rfxdump("-f", "json", fx.path).stdout)
        self.assertEqual(list(records[0].keys())[:2], ["Name", "name"])


class SqlFormats(ValueCheck):
    def test_sql_loads_into_the_sqlite3_shell(self):
        fx = fixture("mixed")
        sql = rfxdump("-f", "sql", "--table", "people", fx.path).stdout
        db = fresh_db("from_sql")
        subprocess.run([SQLITE3, "-bail", db], input=sql, check=True)
        self.assertTypedRows(sqlite_json(db, 'SELECT * FROM "people"'), fx, fx.sql_names)
        self.assertColumnTypes(db, "people", fx)

    def test_sqlite_writes_a_typed_table(self):
        fx = fixture("mixed")
        db = fresh_db("direct")
        rfxdump("--sqlite", db, fx.path)
        self.assertTypedRows(sqlite_json(db, 'SELECT * FROM "mixed"'), fx, fx.sql_names)
        self.assertColumnTypes(db, "mixed", fx)

    def test_sqlite_keeps_a_nul_in_a_text(self):
        # The plain fixture with a NUL in the text "item 1", in the file's bytes.
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        self.assertEqual(data.count(b"item 1"), 1)
        path = os.path.join(_workdir, "nul.rfx")
        with open(path, "wb") as f:
            f.write(data.replace(b"item 1", b"it\x00m 1"))
        for encoding in ("CP437", "ISO-8859-15"):
            for jobs in ("1", "3"):
                with self.subTest(encoding=encoding, jobs=jobs):
                    db = fresh_db("nul")
                    result = rfxdump("-e", encoding, "-j", jobs, "--sqlite", db, path)
                    self.assertEqual(result.stderr, b"")
                    with sqlite3.connect(db) as con:
                        items = [r[0] for r in con.execute('SELECT "Item" FROM "nul"')]
                    self.assertEqual(items[1], "it\x00m 1")
                    self.assertEqual(items[2], "item 2")

    def test_sqlite_refuses_an_existing_table_unless_replace(self):
        fx = fixture("mixed")
        db = fresh_db("existing")
        subprocess.run([SQLITE3, db, 'CREATE TABLE "Mixed" (x); INSERT INTO "Mixed" VALUES (42);'],
                       check=True)
        result = rfxdump("--sqlite", db, fx.path, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"already exists", result.stderr)
        self.assertEqual(sqlite_json(db, 'SELECT * FROM "Mixed"'), [{"x": 42}])
        rfxdump("--sqlite", db, "--replace", fx.path)
        self.assertTypedRows(sqlite_json(db, 'SELECT * FROM "mixed"'), fx, fx.sql_names)

    def assertColumnTypes(self, db, table, fx):
        sql_type = {"number": "REAL", "integer": "INTEGER"}
        declared = sqlite_json(db, "SELECT name, type FROM pragma_table_info('%s')" % table)
        self.assertEqual([d["name"] for d in declared], fx.sql_names)
        for column, kind in zip(declared, fx.kinds()):
            self.assertEqual(column["type"], sql_type.get(kind, "TEXT"), column["name"])
        stored = sqlite_json(db, 'SELECT %s FROM "%s"' % (
            ", ".join('typeof("%s") AS "%s"' % (n, n) for n in fx.sql_names), table))
        storage = {"number": "real", "integer": "integer"}
        for r, row in enumerate(stored):
            for c, name in enumerate(fx.sql_names):
                want = "null" if fx.rows[r][c] is None else storage.get(fx.kinds()[c], "text")
                self.assertEqual(row[name], want, "row %d column %s" % (r, name))


class CellCollector(html.parser.HTMLParser):
    """The header and body cells of an HTML table, with their classes."""

    def __init__(self):
        super().__init__()
        self.rows, self.classes, self._cell = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.rows.append([])
            self.classes.append([])
        elif tag in ("td", "th"):
            self._cell = []
            self.classes[-1].append(dict(attrs).get("class", ""))

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1].append("".join(self._cell))
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell.append(data)


class HtmlAndTableFormats(ValueCheck):
    def test_html_cells_give_back_every_value(self):
        fx = fixture("mixed")
        parser = CellCollector()
        parser.feed(rfxdump("-f", "html", fx.path).stdout.decode("utf-8"))
        self.assertEqual(parser.rows[0], fx.names)
        self.assertTextRows(parser.rows[1:], fx)
        align = {0: "", 1: "c", 2: "r"}
        for row in parser.classes:
            self.assertEqual(row, [align[f["align"]] for f in fx.fields])

    @staticmethod
    def table_widths(fx):
        """Each column's width: its description's, at least its name's, and
        for numbers, integers and dates at least the widest value's (in the
        text form that CSV, checked against the writer's values, shows)."""
        out = rfxdump("-f", "csv", "--no-header", fx.path).stdout.decode("utf-8")
        rows = list(csv.reader(io.StringIO(out, newline="")))
        widths = []
        for c, f in enumerate(fx.fields):
            width = max(f["width"], len(f["column"]), 1)
            if f["kind"] in ("number", "integer", "date"):
                width = max([width] + [len(row[c]) for row in rows])
            widths.append(width)
        return widths

    def test_table_columns_have_their_description_widths(self):
        fx = fixture("mixed")
        lines = rfxdump(fx.path).stdout.decode("utf-8").split("\n")
        widths = self.table_widths(fx)
        self.assertEqual(lines[1], "-+-".join("-" * w for w in widths))
        self.assertEqual(len(lines), len(fx.rows) + 3)  # header, rule, rows, final newline
        for line in lines[2:-1]:
            self.assertLessEqual(len(line), len(lines[1]))
            self.assertNotIn("\t", line)

    def test_table_cuts_long_values_and_aligns_right(self):
        fx = fixture("mixed")
        lines = rfxdump(fx.path).stdout.decode("utf-8").split("\n")
        widths = self.table_widths(fx)
        starts = [sum(widths[:i]) + 3 * i for i in range(len(widths))]
        for r, row in enumerate(fx.rows):
            line = lines[2 + r].ljust(len(lines[1]))
            for c, f in enumerate(fx.fields):
                shown = line[starts[c]:starts[c] + widths[c]]
                want = expected_text(row[c])
                if f["kind"] == "number" or any(ord(ch) < 32 for ch in str(want)):
                    continue  # numbers are checked through the other formats
                want = str(want)
                if len(want) > widths[c]:
                    self.assertEqual(shown, want[:widths[c] - 1] + "\u2026")
                elif f["align"] == 2:
                    self.assertEqual(shown, want.rjust(widths[c]))
                elif f["align"] == 0:
                    self.assertEqual(shown, want.ljust(widths[c]))

    def test_table_aligns_wide_characters_by_their_display_width(self):
        # CP932 texts of as many bytes as the plain ones they replace: three
        # wide characters for "item 1", and ten before the cut of a memo
        # (19 columns of 20 are shown, and a tenth wide one does not fit).
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        data = data.replace(b"item 1", "\u65e5\u672c\u8a9e".encode("cp932"), 1)
        data = data.replace(b"memo text memo text ", ("\u30e1\u30e2" * 5).encode("cp932"), 1)
        path = os.path.join(_workdir, "wide_cp932.rfx")
        with open(path, "wb") as f:
            f.write(data)

        def width(text):
            return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)

        lines = rfxdump("-e", "CP932", path).stdout.decode("utf-8").splitlines()
        self.assertIn("\u65e5\u672c\u8a9e", lines[3])
        self.assertIn("\u30e1\u30e2" * 4 + "\u30e1\u2026", lines[2])
        bars = [[width(line[:i]) for i, ch in enumerate(line) if ch in "|+"] for line in lines]
        for line, at in zip(lines, bars):
            self.assertEqual(at, bars[1], line)
        # The cut memo ends the line one column short: the space left over
        # is trailing, and trimmed.
        self.assertEqual(width(lines[2]), width(lines[1]) - 1)

    def test_schema_as_json_lists_the_descriptions(self):
        fx = fixture("mixed")
        schema = json.loads(rfxdump("--schema", "-f", "json", fx.path).stdout)
        self.assertEqual([s["name"] for s in schema], fx.names)
        kinds = {"memo": "text"}
        for s, f in zip(schema, fx.fields):
            self.assertEqual(s["kind"], kinds.get(f["kind"], f["kind"]))
            self.assertEqual(s["width"], f["width"])
            self.assertEqual(s["alignment"], ["left", "left", "right", "centre"][f["alignCode"]])

    def test_schema_as_a_table(self):
        out = rfxdump("--schema", fixture("mixed").path).stdout.decode("utf-8")
        self.assertTrue(out.startswith("name"))
        self.assertEqual(len(out.splitlines()), len(fixture("mixed").fields) + 2)


class Errors(unittest.TestCase):
    def assertFails(self, args, status, message):
        result = rfxdump(*args, check=False)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr.decode("utf-8"))
        return result

    def assertNoOutputFiles(self, directory, allowed=()):
        self.assertEqual(sorted(set(os.listdir(directory)) - set(allowed)), [])

    def test_missing_file(self):
        missing = os.path.join(_workdir, "no-such.rfx")
        self.assertFails([missing], 1, "rfxdump: cannot open '%s': No such file or directory" % missing)

    def test_unreadable_file(self):
        self.assertFails([_workdir], 1, "rfxdump: cannot open '%s': Is a directory" % _workdir)
        if os.geteuid() == 0:
            return  # root reads a file whatever its mode
        locked = os.path.join(_workdir, "locked.rfx")
        shutil.copy(fixture("mixed").path, locked)
        os.chmod(locked, 0)
        self.assertFails([locked], 1, "rfxdump: cannot open '%s': Permission denied" % locked)

    def test_missing_library(self):
        missing = os.path.join(_workdir, "nowhere", "libvs_rfx.so")
        self.assertFails(["--filter", missing, fixture("mixed").path], 1,
                         "rfxdump: cannot load filter '%s'" % missing)

    def test_a_bare_filter_name_is_a_file_in_the_working_folder(self):
        fx = fixture("mixed")
        here = tempfile.mkdtemp(dir=_workdir)
        shutil.copy(LIBRARY, os.path.join(here, "myfilter.so"))
        run = subprocess.run([RFXDUMP, "--filter", "myfilter.so", "-f", "csv", fx.path],
                             cwd=here, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, rfxdump("-f", "csv", fx.path).stdout)
        version = subprocess.run([RFXDUMP, "--filter", "myfilter.so", "-V"], cwd=here,
                                 capture_output=True, timeout=60)
        self.assertIn(b"./myfilter.so", version.stdout)
        # A bare name is never one for the loader to search for: with the
        # filter on LD_LIBRARY_PATH but not in the working folder, it fails.
        empty = tempfile.mkdtemp(dir=_workdir)
        env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(os.path.abspath(LIBRARY)))
        run = subprocess.run([RFXDUMP, "--filter", "libvs_rfx.so", fx.path], cwd=empty, env=env,
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertTrue(run.stderr.decode().startswith(
            "rfxdump: cannot load filter './libvs_rfx.so': "), run.stderr)

    def test_a_filter_found_nowhere_is_reported_with_every_place_tried(self):
        # rfxdump alone in a folder of its own: no filter beside it, none in
        # its installation's filter folder (lib/.../vs-rfx).
        bindir = os.path.join(tempfile.mkdtemp(dir=_workdir), "bin")
        os.mkdir(bindir)
        alone = os.path.join(bindir, "rfxdump")
        shutil.copy(RFXDUMP, alone)
        run = subprocess.run([alone, fixture("mixed").path], capture_output=True, timeout=60)
        if run.returncode == 0:
            self.skipTest("a filter is installed in the configured library folder")
        self.assertEqual(run.returncode, 1, run.stderr)
        lines = run.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        places = re.fullmatch(r"rfxdump: cannot load filter 'libvs_rfx\.so': it is in none of "
                              r"'([^']*)', '([^']*)' or '([^']*)'", lines[0])
        self.assertTrue(places, lines[0])
        beside, installation, configured = places.groups()
        self.assertEqual(beside, bindir)
        # The filter's own folder, never the loader's library folder.
        self.assertTrue(installation.startswith(bindir + "/../lib"), installation)
        for place in (installation, configured):
            self.assertTrue(place.endswith("/vs-rfx"), place)

    @unittest.skipUnless(NO_ENTRY_LIBRARY, "no library without an entry table was built")
    def test_library_without_entry_table(self):
        self.assertFails(["--filter", NO_ENTRY_LIBRARY, fixture("mixed").path], 1,
                         "rfxdump: filter '%s' has no VwGetRtns" % NO_ENTRY_LIBRARY)

    def test_bad_usage(self):
        path = fixture("mixed").path
        for args, message in [
            (["--bogus", path], "unrecognized option '--bogus'"),
            (["-f", "xml", path],
             "unknown format 'xml' (table, csv, tsv, jsonl, json, sql, html, xlsx)"),
            (["--limit", "ten", path], "invalid limit 'ten'"),
            (["--limit", "99999999999999999999", path], "invalid limit '99999999999999999999'"),
            ([], "missing FILE"),
            ([path, path], "several files need --sqlite or --output-dir"),
            (["--sqlite", "x.db", "-f", "csv", path], "cannot be combined"),
            (["--sqlite", "x.db", "-o", "x.csv", path], "cannot be combined"),
            (["--sqlite", "x.db", "--schema", path], "cannot be combined"),
            (["--replace", path], "--replace needs --sqlite"),
            (["--encoding", "NO-SUCH-CODE-PAGE", path], "unknown encoding"),
        ]:
            with self.subTest(args=args):
                result = self.assertFails(args, 2, message)
                self.assertIn("--help", result.stderr.decode())

    def test_format_and_encoding_names_ignore_case(self):
        path = fixture("mixed").path
        for given, name in [(["-f", "CSV"], ["-f", "csv"]), (["-f", "Json"], ["-f", "json"]),
                            (["-e", "cp437"], ["-e", "CP437"]), (["-e", "RAW"], ["-e", "raw"])]:
            with self.subTest(given=given):
                self.assertEqual(rfxdump(*given, path).stdout, rfxdump(*name, path).stdout)

    def test_file_names_in_messages_stay_on_one_line_and_read_back_in_a_shell(self):
        # A line break, a terminal's escape sequence, a single quote, bytes
        # that are not UTF-8: quoted as GNU coreutils does, the message is
        # one line without a control byte, and the shell reads the name back.
        here = tempfile.mkdtemp(dir=_workdir)
        for name, shown in [(b"bad\nname.rxd", "'bad'$'\\n''name.rxd'"),
                            (b"red\x1b[31m.rxd", "'red'$'\\033''[31m.rxd'"),
                            (b"it's.rxd", '"it\'s.rxd"'),
                            (b"caf\xe9.rxd", "'caf'$'\\351''.rxd'"),
                            (b"tab\there", "'tab'$'\\t''here'")]:
            with self.subTest(name=name):
                path = os.path.join(os.fsencode(here), name)
                shutil.copy(fixture("truncated").path, path)
                for args, line in [([name], "warning: %s holds no records" % shown),
                                   (["-o", name, name], "will not write over the input file %s"
                                    % shown)]:
                    run = subprocess.run([RFXDUMP, "-f", "csv", *args], cwd=here,
                                         capture_output=True, timeout=60)
                    self.assertEqual(run.stderr.decode("ascii"), "rfxdump: %s\n" % line)
                echo = subprocess.run(["bash", "-c", "printf %s " + shown], capture_output=True)
                self.assertEqual(echo.stdout, name)

    def test_help_and_version(self):
        self.assertIn(b"Usage: rfxdump", rfxdump("--help").stdout)
        self.assertTrue(rfxdump("--version").stdout.startswith(b"rfxdump "))
        # Into a full device: a failure with the reason, as GNU tools do.
        for args in (["--help"], ["-h"], ["--version"], ["-V"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                result = subprocess.run([RFXDUMP, *args], stdout=full, stderr=subprocess.PIPE)
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (1, "rfxdump: cannot write standard output: "
                                     "No space left on device\n"))

    def test_output_file_appears_only_when_complete(self):
        outdir = tempfile.mkdtemp(dir=_workdir)
        target = os.path.join(outdir, "out.csv")
        rfxdump("-f", "csv", "-o", target, fixture("mixed").path)
        with open(target, "rb") as f:
            complete = f.read()
        self.assertEqual(complete, rfxdump("-f", "csv", fixture("mixed").path).stdout)
        # A failed run leaves the earlier file as it was and nothing beside it.
        self.assertFails(["-f", "csv", "-o", target, os.path.join(outdir, "missing.rfx")], 1,
                         "cannot open")
        self.assertFails(["-o", target, "--filter", "/nonexistent.so", fixture("mixed").path], 1,
                         "cannot load filter")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), complete)
        self.assertNoOutputFiles(outdir, ["out.csv"])

    def test_full_device(self):
        path = fixture("mixed").path
        self.assertFails(["-f", "csv", "-o", "/dev/full", path], 1,
                         "rfxdump: cannot write '/dev/full': No space left on device")
        with open("/dev/full", "wb") as full:
            result = subprocess.run([RFXDUMP, path], stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot write 'standard output': No space left on device", result.stderr)

    def test_sqlite_failure_leaves_no_database(self):
        db = os.path.join(_workdir, "never.db")
        self.assertFails(["--sqlite", db, "--filter", "/nonexistent.so", fixture("mixed").path], 1,
                         "cannot load filter")
        self.assertFalse(os.path.exists(db))

    def test_closed_pipe_ends_quietly(self):
        proc = subprocess.Popen([RFXDUMP, "-f", "csv", fixture("many").path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read()
        proc.stderr.close()
        proc.wait()
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, -signal.SIGPIPE)  # as `| head` expects of a filter


class MinimalHost(unittest.TestCase):
    def test_prints_every_record_tab_separated(self):
        fx = fixture("plain")
        out = subprocess.run([MINIMAL_HOST, LIBRARY, fx.path], capture_output=True,
                             check=True).stdout
        lines = out.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines) - 1, len(fx.rows))
        for line, row in zip(lines, fx.rows):
            cells = line.split(b"\t")
            self.assertEqual(len(cells), len(row))
            for got, cell, kind in zip(cells, row, fx.kinds()):
                if cell is None:
                    self.assertEqual(got, b"")
                elif kind == "number":
                    self.assertAlmostEqual(float(got), cell["n"], places=9)
                elif "t" in cell:
                    self.assertEqual(got, bytes.fromhex(cell["t"]))
                else:
                    self.assertEqual(got.decode(), str(expected_value(cell)))

    def test_says_what_went_wrong_and_prints_nothing(self):
        missing = os.path.join(_workdir, "no_such_file")
        for args, status, message in [
            ([LIBRARY], 2, "usage: minimal_host LIBRARY FILE"),
            ([missing, fixture("plain").path], 1, "minimal_host: %s: cannot open shared object "
             "file: No such file or directory" % missing),
            ([LIBRARY, missing], 1, "%s: No such file or directory" % missing),
        ]:
            with self.subTest(args=args):
                done = subprocess.run([MINIMAL_HOST, *args], capture_output=True)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (status, b"", message + "\n"))


class Sample(unittest.TestCase):
    def test_the_bundled_sample_prints_as_a_table(self):
        sample = os.environ.get("RFX_SAMPLE")
        if not sample:
            self.skipTest("no sample given")
        out = rfxdump(sample).stdout.decode("utf-8")
        self.assertGreaterEqual(len(out.splitlines()), 12)


class _StacksOfALongTest(unittest.TextTestResult):
    """Writes out the stacks of every thread once a test has run for
    RFX_TEST_STACKS_AFTER seconds: the line and the test a hang is in,
    before ctest stops the whole group at its timeout."""

    def startTest(self, test):
        super().startTest(test)
        seconds = float(os.environ.get("RFX_TEST_STACKS_AFTER", "0"))
        if seconds > 0:
            faulthandler.dump_traceback_later(seconds)

    def stopTest(self, test):
        faulthandler.cancel_dump_traceback_later()
        super().stopTest(test)


class _Runner(unittest.TextTestRunner):
    resultclass = _StacksOfALongTest


def main():
    """unittest.main for the end-to-end scripts: a hang is named."""
    unittest.main(testRunner=_Runner)


if __name__ == "__main__":
    main()
