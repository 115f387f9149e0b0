"""End-to-end tests of -f xlsx: the workbook read back with openpyxl and with
a reader of the sheet's XML, value by value and type by type against what
-f jsonl writes of the same file, its sheets, formats and the ways it is
written out, signals among them.

Like rfxdump_e2e.py (whose fixtures and helpers it uses), it runs rfxdump on
writer-made databases; RFX_SAMPLE is the bundled sample.
"""

import csv
import datetime
import io
import json
import math
import os
import pty
import re
import shutil
import signal
import subprocess
import unittest
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

import rfxdump_e2e as base
from rfxdump_e2e import fixture, rfxdump

SAMPLE = os.environ.get("RFX_SAMPLE", "")
FAULTS = os.environ.get("RFXDUMP_FAULTS", "")
WARNING = "rfxdump: warning: "
SHEET_RECORDS = 1048575  # a sheet's rows less its header


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


def workpath(name):
    return os.path.join(base._workdir, name)


def unescape(text):
    """A text as a spreadsheet program reads it: _xHHHH_ is the character
    HHHH (openpyxl leaves these as they are)."""
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), text)


def jsonl_records(path, *args):
    out = rfxdump("-f", "jsonl", *args, path).stdout.decode("utf-8")
    return [json.loads(line) for line in out.splitlines()]


def workbook_of(path, *args, name="out.xlsx", read_only=True):
    target = workpath(name)
    result = rfxdump("-f", "xlsx", "-o", target, *args, path)
    return openpyxl.load_workbook(target, read_only=read_only), result


def sheet_rows(book, sheet=None):
    ws = book[sheet or book.sheetnames[0]]
    return [list(row) for row in ws.iter_rows(values_only=True)]


def schema_of(path, *args):
    return json.loads(rfxdump("--schema", "-f", "json", *args, path).stdout)


def warnings_of(result):
    return [line[len(WARNING):] for line in result.stderr.decode("utf-8").splitlines()
            if line.startswith(WARNING)]


MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
DATE_FORMAT = "yyyy-mm-dd"


def column_letters(index):
    letters = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def serial_date(serial):
    """A workbook's day number as an ISO date: day 1 is 1900-01-01, and day
    60 the 1900-02-29 that never was, so that from 1900-03-01 on the days
    count from 1899-12-30."""
    zero = datetime.date(1899, 12, 31) if serial < 60 else datetime.date(1899, 12, 30)
    return (zero + datetime.timedelta(days=serial)).isoformat()


def column_index(reference):
    """The column (from 0) of a cell reference such as "AB12"."""
    index = 0
    for letter in re.match("[A-Z]+", reference).group(0):
        index = index * 26 + ord(letter) - ord("A") + 1
    return index - 1


def xml_sheets(path):
    """The workbook's sheets as a reader of its XML sees them: (names, rows of
    each sheet), a row a list of its cells as (kind, value): ("text", str),
    ("number", the text of the value), ("date", ISO date) or ("blank", None),
    as wide as the header row (a cell left out is blank). Checks that rows
    are numbered from 1 on, each cell's reference names its row and the
    columns only grow."""
    with zipfile.ZipFile(path) as z:
        dates = date_styles(z)
        names = [sheet.get("name")
                 for sheet in ET.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet")]
        sheets = []
        for n in range(1, len(names) + 1):
            rows = []
            with z.open("xl/worksheets/sheet%d.xml" % n) as f:
                for _, element in ET.iterparse(f):
                    if element.tag != MAIN + "row":
                        continue
                    number = element.get("r")
                    assert number == str(len(rows) + 1), (n, number, len(rows))
                    cells = []
                    for c in element:
                        i = column_index(c.get("r"))
                        assert c.get("r") == column_letters(i) + number, c.get("r")
                        assert i >= len(cells), (c.get("r"), len(cells))
                        cells += [("blank", None)] * (i - len(cells)) + [xml_cell(c, dates)]
                    width = len(rows[0]) if rows else len(cells)
                    rows.append(cells + [("blank", None)] * (width - len(cells)))
                    element.clear()
            sheets.append(rows)
    return names, sheets


def sheet_row_count_and_tail(path, n, last):
    """Sheet n's rows as its XML holds them: (how many, the last `last` of
    them as xml_sheets gives a row), read in one pass over the member
    without parsing the rows before the tail."""
    with zipfile.ZipFile(path) as z:
        dates = date_styles(z)
        count, kept = 0, b""
        with z.open("xl/worksheets/sheet%d.xml" % n) as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                # A "<row " split between two chunks is counted with the later one.
                joined = kept + chunk
                count += joined.count(b"<row ") - kept.count(b"<row ")
                kept = joined[-(1 << 16):]
    end = kept.rindex(b"</sheetData>")
    starts = [m.start() for m in re.finditer(b"<row ", kept[:end])][-last:]
    fragment = b'<sheetData xmlns="%s">' % MAIN.strip("{}").encode() + kept[starts[0]:end] + \
        b"</sheetData>"
    rows = []
    for element in ET.fromstring(fragment):
        cells = [xml_cell(c, dates) for c in element]
        rows.append(cells)
    return count, rows


def date_styles(z):
    """The indexes of the workbook's cell styles that show a date."""
    styles = ET.fromstring(z.read("xl/styles.xml"))
    formats = {f.get("numFmtId"): f.get("formatCode") for f in styles.iter(MAIN + "numFmt")}
    return {i for i, xf in enumerate(styles.find(MAIN + "cellXfs"))
            if formats.get(xf.get("numFmtId")) == DATE_FORMAT}


def xml_cell(c, dates):
    if c.get("t") == "inlineStr":
        return "text", unescape("".join(c.find(MAIN + "is").find(MAIN + "t").itertext()))
    assert c.get("t") is None, c.get("t")
    value = c.find(MAIN + "v")
    if value is None:
        return "blank", None
    if int(c.get("s", "0")) in dates:
        return "date", serial_date(int(value.text))
    return "number", value.text


class WorkbookCheck(unittest.TestCase):
    def assertSameValue(self, got, want, kind, where):
        """One cell, as openpyxl reads it, against the JSON value of the same cell."""
        if want is None:  # an empty data cell, or what JSON cannot hold
            self.assertIsNone(got, where)
        elif kind == "date":
            if isinstance(got, datetime.datetime):
                self.assertEqual(got.date().isoformat(), want, where)
                self.assertEqual(got.time(), datetime.time(0), where)
            else:  # before 1900: its ISO text
                self.assertEqual(got, want, where)
                self.assertLess(want, "1900", where)
        elif isinstance(want, str):  # the empty text among them, a text of no characters
            self.assertIsInstance(got, str, where)
            self.assertEqual(unescape(got), want, where)
        elif isinstance(want, bool):
            self.fail("no booleans expected: %s" % (where,))
        else:
            # The same double (or integer), its sign of zero too.
            self.assertIs(type(got), type(want), (where, got))
            self.assertEqual(got, want, where)
            self.assertEqual(math.copysign(1, got), math.copysign(1, want), where)

    def assertSameAsJsonl(self, path, *args, name="out.xlsx"):
        records = jsonl_records(path, *args)
        chosen = list(args[args.index("-c"):args.index("-c") + 2]) if "-c" in args else []
        kinds = [s["kind"] for s in schema_of(path, *chosen)]
        book, result = workbook_of(path, *args, name=name)
        rows = sheet_rows(book)
        names = list(records[0]) if records else None
        if names is not None:
            self.assertEqual(rows[0], names)
        self.assertEqual(len(rows) - 1, len(records))
        for r, (row, record) in enumerate(zip(rows[1:], records)):
            values = list(record.values())
            self.assertEqual(len(row), len(values), r)
            for c, (got, want) in enumerate(zip(row, values)):
                self.assertSameValue(got, want, kinds[c], (path, args, r, names[c]))
        return book, result


class Values(WorkbookCheck):
    def test_every_fixture_reads_back_as_its_jsonl(self):
        paths = [fixture(n).path for n in ("mixed", "plain", "numbers", "awkward", "names",
                                            "lostmemo", "uneven", "wide", "blocks", "many")]
        if SAMPLE:
            paths.append(SAMPLE)
        for path in paths:
            with self.subTest(path=os.path.basename(path)):
                book, _ = self.assertSameAsJsonl(path)
                self.assertEqual(book.sheetnames,
                                 [os.path.splitext(os.path.basename(path))[0]])

    def test_the_sheet_xml_holds_each_value_exactly_and_of_its_kind(self):
        # Numbers as text that reads back as the same double (the awkward
        # fixture's need 16 or 17 digits), integers whole, dates as day
        # numbers of a date-formatted cell, texts as inline texts, the
        # empty text a text of no characters apart from a blank cell, and
        # every record a row, the blank records at the end too.
        names = ["awkward", "mixed", "numbers", "foldednames"]
        paths = [fixture(n).path for n in names] + ([SAMPLE] if SAMPLE else [])
        for path in paths:
            with self.subTest(path=os.path.basename(path)):
                records = jsonl_records(path)
                kinds = [c["kind"] for c in schema_of(path)]
                target = workpath("xml.xlsx")
                rfxdump("-f", "xlsx", "-o", target, path)
                _, sheets = xml_sheets(target)
                rows = sheets[0]
                self.assertEqual([v for _, v in rows[0]], list(records[0]))
                self.assertEqual(len(rows) - 1, len(records))
                for r, (row, record) in enumerate(zip(rows[1:], records)):
                    self.assertEqual(len(row), len(record), r)
                    for (kind, got), want, column in zip(row, record.values(), kinds):
                        where = (os.path.basename(path), r, kind, got, want)
                        if want is None:
                            self.assertEqual(kind, "blank", where)
                        elif column == "date":
                            self.assertEqual(kind, "date" if want >= "1900" else "text", where)
                            self.assertEqual(got, want, where)
                        elif isinstance(want, str):
                            self.assertEqual((kind, got), ("text", want), where)
                        elif isinstance(want, int):
                            self.assertEqual((kind, got), ("number", str(want)), where)
                        else:
                            self.assertEqual(kind, "number", where)
                            self.assertEqual(float(got), want, where)
                            self.assertEqual(math.copysign(1, float(got)),
                                             math.copysign(1, want), where)

    def test_blank_records_at_the_end_are_rows(self):
        fx = fixture("awkward")
        records = jsonl_records(fx.path)
        self.assertEqual(records[-2:], [{"Value": None, "Count": None, "Day": None}] * 2)
        for read_only in (True, False):
            with self.subTest(read_only=read_only):
                book, _ = workbook_of(fx.path, read_only=read_only)
                rows = sheet_rows(book)
                self.assertEqual(len(rows), len(records) + 1)
                self.assertEqual(rows[-2:], [[None, None, None]] * 2)

    def test_raw_texts_and_other_code_pages(self):
        for args in (["-e", "raw"], ["-e", "cp850"]):
            with self.subTest(args=args):
                self.assertSameAsJsonl(fixture("numbers").path, *args)
                self.assertSameAsJsonl(fixture("mixed").path, *args)

    def test_replaced_values_are_counted(self):
        fx = fixture("numbers")
        _, result = workbook_of(fx.path)
        self.assertEqual(warnings_of(result), [
            "'%s': 2 values that xlsx cannot hold replaced (a blank cell for an infinity or "
            "NaN, U+FFFD for a NUL or bytes that are not UTF-8, a text cut at 32767 characters)"
            % fx.path])

    def test_a_nul_and_a_run_that_reads_as_an_escape(self):
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        # Record 3 gets a NUL, record 0 a run that a spreadsheet would read
        # as the escape of "A" (each of the length it replaces).
        data = data.replace(b"item 3", b"it\x00m 3", 1).replace(b"item 0 ", b"_x0041_", 1)
        path = workpath("xlsx_odd_texts.rfx")
        with open(path, "wb") as f:
            f.write(data)
        book, result = workbook_of(path)
        items = [unescape(r[0]) for r in sheet_rows(book)[1:]]
        self.assertEqual(items[0], "_x0041_\u00e9t\u00e9")
        self.assertEqual(items[3], "it\ufffdm 3 \u00e9t\u00e9")
        self.assertEqual(len(warnings_of(result)), 1)

    def test_a_text_that_grows_past_a_cell_when_escaped_is_cut_whole(self):
        # The memos hold runs that read as escapes; escaping their
        # underscores makes the first exactly as long as a cell holds and the
        # second longer, with the cell's last character inside an escape.
        # The second is cut before that run, reads back as the memo's start
        # and is counted; the first is whole.
        fx = fixture("escapedmemos")
        memos = [record["Memo"] for record in jsonl_records(fx.path)]
        book, result = workbook_of(fx.path)
        cells = [row[1] for row in sheet_rows(book)[1:]]
        self.assertEqual([len(cell) for cell in cells], [32767, 32762])
        self.assertEqual(unescape(cells[0]), memos[0])
        self.assertEqual(unescape(cells[1]), memos[1][:-7])
        self.assertEqual(warnings_of(result), [
            "'%s': 1 value that xlsx cannot hold replaced (a blank cell for an infinity or "
            "NaN, U+FFFD for a NUL or bytes that are not UTF-8, a text cut at 32767 characters)"
            % fx.path])

    def test_formats_of_the_sheet(self):
        fx = fixture("mixed")
        schema = schema_of(fx.path)
        book, _ = workbook_of(fx.path, read_only=False)
        ws = book.active
        self.assertEqual(ws.freeze_panes, "A2")
        align = {"left": "left", "centre": "center", "right": "right"}
        for c, s in enumerate(schema):
            letter = openpyxl.utils.get_column_letter(c + 1)
            self.assertTrue(ws.cell(1, c + 1).font.b, s["name"])
            width = ws.column_dimensions[letter].width
            self.assertGreaterEqual(width, max(s["width"], len(s["name"])), s["name"])
            for r in range(2, ws.max_row + 1):
                cell = ws.cell(r, c + 1)
                if cell.value is None:
                    continue
                self.assertEqual(cell.alignment.horizontal, align[s["alignment"]], (r, s["name"]))
                if s["kind"] == "date" and isinstance(cell.value, datetime.datetime):
                    self.assertEqual(cell.number_format, "yyyy-mm-dd")
                if s["kind"] == "integer":
                    self.assertIsInstance(cell.value, int)


class Output(WorkbookCheck):
    def test_choosing_and_threads(self):
        many = fixture("many").path
        for args in (["-c", "Count,Item"], ["--offset", "7", "-n", "20"], ["-j", "4"],
                     ["-j", "3", "-c", "Remark,1", "--offset", "5000"]):
            with self.subTest(args=args):
                self.assertSameAsJsonl(many, *args)

    def test_output_dir_redirect_and_pipe(self):
        out = workpath("xlsx_dir")
        rfxdump("-f", "xlsx", "-d", out, fixture("plain").path, fixture("mixed").path)
        self.assertEqual(sorted(os.listdir(out)), ["mixed.xlsx", "plain.xlsx"])
        for name in ("mixed", "plain"):
            book = openpyxl.load_workbook(os.path.join(out, name + ".xlsx"), read_only=True)
            self.assertEqual(sheet_rows(book), sheet_rows(workbook_of(fixture(name).path)[0]))
        piped = rfxdump("-f", "xlsx", fixture("plain").path).stdout
        with open(workpath("redirected.xlsx"), "wb") as f:
            subprocess.run([base.RFXDUMP, "-f", "xlsx", fixture("plain").path], stdout=f,
                           check=True)
        with open(workpath("redirected.xlsx"), "rb") as f:
            redirected = f.read()
        for data in (piped, redirected):
            book = openpyxl.load_workbook(io.BytesIO(data), read_only=True)
            self.assertEqual(sheet_rows(book), sheet_rows(workbook_of(fixture("plain").path)[0]))
        self.assertFalse([n for n in os.listdir(base._workdir) if n.startswith(".out.xlsx")])

    def test_never_to_a_terminal(self):
        # Standard output, named or not, and the terminal by its own name.
        for output in ([], ["-o", "-"], ["-o", "/dev/stdout"], ["-o", "/dev/tty"]):
            with self.subTest(output=output):
                path = fixture("plain").path
                pid, fd = pty.fork()
                if pid == 0:
                    os.execv(base.RFXDUMP, [base.RFXDUMP, "-f", "xlsx", *output, path])
                seen = b""
                while True:
                    try:
                        chunk = os.read(fd, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    seen += chunk
                os.close(fd)
                _, status = os.waitpid(pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 2)
                self.assertIn(b"a workbook is not for a terminal", seen)
                self.assertNotIn(b"PK", seen)

    @unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
    def test_a_signal_leaves_nothing_behind(self):
        # The signal comes at the second write of the workbook, its first
        # megabyte out: the user's folder is as it was (an old workbook kept,
        # no new one, no temporary file) and $TMPDIR, looked at when the
        # signal comes and after, holds nothing of the run. Even SIGKILL,
        # which nothing can catch, leaves nothing there.
        path = workpath("narrow_signal.rfx")
        subprocess.run([base.FIXTURE, "narrow:300000", path, "-"], check=True)
        here = workpath("signal_folder")
        scratch = workpath("signal_scratch")
        seen = workpath("signal_seen")
        for folder in (here, scratch):
            os.makedirs(folder, exist_ok=True)
        existing = os.path.join(here, "old.xlsx")
        with open(existing, "wb") as f:
            f.write(b"an old workbook")
        def run(output, action):
            env = dict(os.environ, TMPDIR=scratch, RFXDUMP_FAULT="write:2:" + action)
            with open(workpath("signal_out"), "wb") as out:
                return subprocess.run([FAULTS, "-q", "-f", "xlsx", *output, path], stdout=out,
                                      stderr=subprocess.PIPE, env=env)

        for output in ([], ["-o", os.path.join(here, "new.xlsx")]):
            with self.subTest(looked_at=output):
                done = run(output, "!ls -A \"$TMPDIR\" > '%s'" % seen)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(seen) as f:
                    self.assertEqual(f.read(), "")
        os.unlink(os.path.join(here, "new.xlsx"))
        cases = [(name, target) for name in ("SIGTERM", "SIGINT", "SIGHUP")
                 for target in ("new.xlsx", "old.xlsx", None)] + [("SIGKILL", None)]
        for name, target in cases:
            with self.subTest(signal=name, target=target):
                done = run(["-o", os.path.join(here, target)] if target else [], name)
                self.assertEqual(done.returncode, -getattr(signal, name), done.stderr)
                self.assertEqual(os.listdir(scratch), [])
                self.assertEqual(os.listdir(here), ["old.xlsx"])
                with open(existing, "rb") as f:
                    self.assertEqual(f.read(), b"an old workbook")

    def test_a_workbook_that_cannot_be_written_fails(self):
        target = workpath("no/such/folder/out.xlsx")
        result = rfxdump("-f", "xlsx", "-o", target, fixture("plain").path, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write '%s'" % target, result.stderr.decode())
        # A device that is full fails with the reason.
        done = subprocess.run([base.RFXDUMP, "-f", "xlsx", "-o", "/dev/full",
                               fixture("plain").path], capture_output=True)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", "rfxdump: cannot write '/dev/full': No space left on device\n"))
        # The workbook needs no scratch file: without a folder for one, it
        # is written all the same.
        missing = workpath("no_such_scratch_folder")
        done = subprocess.run([base.RFXDUMP, "-f", "xlsx", fixture("plain").path],
                              capture_output=True, env=dict(os.environ, TMPDIR=missing))
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        book = openpyxl.load_workbook(io.BytesIO(done.stdout), read_only=True)
        self.assertEqual(sheet_rows(book), sheet_rows(workbook_of(fixture("plain").path)[0]))
        self.assertFalse(os.path.exists(missing))
        for option in (["--null", "-"], ["--no-header"], ["--crlf"], ["-t", "x"]):
            result = rfxdump("-f", "xlsx", "-o", workpath("x.xlsx"), *option,
                             fixture("plain").path, check=False)
            self.assertEqual(result.returncode, 2, option)


class Sheets(WorkbookCheck):
    def test_more_records_than_a_sheet_holds_go_on_to_further_sheets(self):
        path = workpath("narrow.rfx")
        records = SHEET_RECORDS + 125
        subprocess.run([base.FIXTURE, "narrow:%d" % records, path, "-"], check=True)
        book, result = workbook_of(path, name="narrow.xlsx")
        self.assertEqual(book.sheetnames, ["narrow", "narrow (2)"])
        self.assertEqual(warnings_of(result), [
            "'%s': %d records do not fit one sheet (%d records and the header): written on 2 "
            "sheets, 'narrow' to 'narrow (2)'" % (path, records, SHEET_RECORDS)])
        # The full first sheet is checked by its XML's rows rather than by
        # openpyxl, whose row parser takes half a minute for a million rows
        # on a busy machine.
        count, tail = sheet_row_count_and_tail(workpath("narrow.xlsx"), 1, 2)
        self.assertEqual(count, SHEET_RECORDS + 1)
        second = sheet_rows(book, "narrow (2)")
        want = jsonl_records(path, "--offset", str(SHEET_RECORDS - 2))  # row 1 is the header
        self.assertEqual(second[0], ["N", "Day"])
        self.assertEqual(len(second) - 1, 125)
        self.assertEqual(len(want), 127)
        for r, (cells, record) in enumerate(zip(tail, want[:2])):
            self.assertEqual(cells, [("number", str(record["N"])), ("date", record["Day"])], r)
        for r, (got, record) in enumerate(zip(second[1:], want[2:])):
            for c, (g, w) in enumerate(zip(got, record.values())):
                self.assertSameValue(g, w, ["integer", "date"][c], (r, c))

    def test_a_sheet_takes_the_file_name_as_a_workbook_allows_it(self):
        # (the file's base name, its sheet's name): no : \\ / ? * [ ], no
        # apostrophe at either end, not empty, not History in any case,
        # within 31 characters, U+FFFD for bytes that are not UTF-8.
        cases = [
            (b"a[b]:c?d*e", "a_b__c_d_e"),
            (b"'quoted'", "quoted"),
            (b"'", "Sheet"),
            (b"HISTORY", "HISTORY_"),
            (b"customers_of_the_northern_branch_1989", "customers_of_the_northern_branc"),
            (b"caf\xe9", "caf\ufffd"),
        ]
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        folder = workpath("sheet_names")
        os.makedirs(folder, exist_ok=True)
        for base_name, sheet in cases:
            with self.subTest(name=base_name):
                path = os.path.join(os.fsencode(folder), base_name + b".rfx")
                with open(path, "wb") as f:
                    f.write(data)
                target = workpath("named.xlsx")
                subprocess.run([base.RFXDUMP, "-f", "xlsx", "-o", target, path], check=True,
                               capture_output=True)
                book = openpyxl.load_workbook(target, read_only=True)
                self.assertEqual(book.sheetnames, [sheet])
                self.assertEqual(len(sheet_rows(book)), 7)


def spreadsheet_date(text):
    """A date as LibreOffice (2000-01-02) or Gnumeric (2000/01/02) shows it."""
    return datetime.date(*map(int, re.split("[-/]", text))).isoformat()


def without_blank_rows_at_the_end(rows):
    """Spreadsheet programs leave out the rows of blank cells after the last
    that holds something."""
    while rows and not any(rows[-1]):
        rows.pop()
    return rows


@unittest.skipUnless(shutil.which("soffice") and shutil.which("ssconvert"),
                     "LibreOffice Calc (soffice) or Gnumeric (ssconvert) is not installed")
class Spreadsheets(WorkbookCheck):
    """The workbooks as a spreadsheet user meets them: LibreOffice Calc and
    Gnumeric open them without a word (a workbook they would repair or
    refuse converts to nothing or says so on standard error) and save them
    as CSV, which holds what rfxdump -f csv writes of the same file:
    numbers to the 15 digits these programs show, dates as dates (but the
    days before 1900-03-01, where the programs differ, see the README),
    texts as they are, a line break or a control character as Calc shows
    it, and as Gnumeric does (which leaves the workbook's escapes)."""

    def test_calc_and_gnumeric_read_what_csv_holds(self):
        folder = workpath("spreadsheets")
        os.makedirs(folder, exist_ok=True)
        with open(fixture("plain").path, "rb") as f:
            data = f.read()
        controls = os.path.join(folder, "controls.rfx")
        with open(controls, "wb") as f:
            f.write(data.replace(b"item 3", b"it\x01m 3", 1).replace(b"item 0 ", b"_x0041_", 1))
        bulk = os.path.join(folder, "bulk.rfx")
        subprocess.run([base.FIXTURE, "bulk:100000", bulk, "-"], check=True)
        paths = [fixture(n).path for n in ("mixed", "awkward", "numbers")] + [controls, bulk]
        paths += [SAMPLE] if SAMPLE else []
        books = []
        for path in paths:
            book = os.path.join(folder, os.path.splitext(os.path.basename(path))[0] + ".xlsx")
            rfxdump("-q", "-f", "xlsx", "-o", book, path)
            books.append(book)
        # One Calc for every workbook, with a profile of its own so that it
        # meets no other instance; UTF-8, every text quoted.
        calc = os.path.join(folder, "calc")
        done = subprocess.run(
            ["soffice", "-env:UserInstallation=file://" + os.path.join(folder, "profile"),
             "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1",
             "--outdir", calc, *books], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for path, book in zip(paths, books):
            name = os.path.splitext(os.path.basename(book))[0]
            gnumeric = os.path.join(folder, name + ".gnumeric.csv")
            done = subprocess.run(["ssconvert", book, gnumeric], capture_output=True,
                                  timeout=120)
            self.assertEqual((done.returncode, done.stderr), (0, b""), name)
            want = list(csv.reader(io.StringIO(
                rfxdump("-f", "csv", path).stdout.decode("utf-8"), newline="")))
            kinds = [c["kind"] for c in schema_of(path)]
            for program, shown in (("calc", os.path.join(calc, name + ".csv")),
                                   ("gnumeric", gnumeric)):
                with self.subTest(file=name, program=program):
                    with open(shown, encoding="utf-8", newline="") as f:
                        got = list(csv.reader(f))
                    self.assertSameRows(without_blank_rows_at_the_end(got),
                                        without_blank_rows_at_the_end(want), kinds, program)

    def assertSameRows(self, got, want, kinds, program):
        self.assertEqual(got[0], want[0])
        self.assertEqual(len(got), len(want))
        for r, (row, record) in enumerate(zip(got[1:], want[1:])):
            self.assertEqual(len(row), len(record), r)
            for g, w, kind in zip(row, record, kinds):
                where = (r, kind, g, w)
                if w == "" or kind == "text" and program == "calc":
                    # Calc shows a carriage return as nothing (a line break
                    # is a line feed in a cell) and the escapes decoded.
                    self.assertEqual(g, w.replace("\r", ""), where)
                elif kind == "text":
                    self.assertEqual(unescape(g), w, where)
                elif kind == "date":
                    if w >= "1900-03-01":
                        self.assertEqual(spreadsheet_date(g), w, where)
                elif not math.isfinite(float(w)):
                    self.assertEqual(g, "", where)  # a workbook has none: a blank cell
                else:  # (both show negative zero as 0)
                    self.assertEqual("%.15g" % (float(g) + 0.0), "%.15g" % (float(w) + 0.0), where)


if __name__ == "__main__":
    base.main()
