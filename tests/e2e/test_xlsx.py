"""End-to-end tests of -f xlsx: the workbook read back with openpyxl, value
by value and type by type against what -f jsonl writes of the same file,
its sheets, formats and the ways it is written out.

Like rfxdump_e2e.py (whose fixtures and helpers it uses), it runs rfxdump on
writer-made databases; RFX_SAMPLE is the bundled sample.
"""

import datetime
import io
import json
import math
import os
import pty
import re
import signal
import subprocess
import time
import unittest

import openpyxl

import rfxdump_e2e as base
from rfxdump_e2e import fixture, rfxdump

SAMPLE = os.environ.get("RFX_SAMPLE", "")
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


class WorkbookCheck(unittest.TestCase):
    def assertSameValue(self, got, want, kind, where):
        """One cell against the JSON value of the same cell."""
        if want is None:  # an empty data cell, or what JSON cannot hold
            self.assertIsNone(got, where)
        elif want == "" and kind != "date":
            self.assertEqual(got, '=""', where)  # the empty text
        elif kind == "date":
            if isinstance(got, datetime.datetime):
                self.assertEqual(got.date().isoformat(), want, where)
                self.assertEqual(got.time(), datetime.time(0), where)
            else:  # before 1900: its ISO text
                self.assertEqual(got, want, where)
                self.assertLess(want, "1900", where)
        elif isinstance(want, str):
            self.assertIsInstance(got, str, where)
            self.assertEqual(unescape(got), want, where)
        elif isinstance(want, bool):
            self.fail("no booleans expected: %s" % (where,))
        elif isinstance(want, float) and want == 0 and math.copysign(1, want) < 0:
            self.assertEqual(got, 0, where)  # the workbook keeps no sign of zero
        else:
            self.assertIs(type(got), type(want), where)
            # libxlsxwriter writes 16 significant digits.
            self.assertTrue(got == want or math.isclose(got, want, rel_tol=1e-15), (where, got))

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
        paths = [fixture(n).path for n in ("mixed", "plain", "numbers", "names", "lostmemo",
                                            "uneven", "wide", "blocks", "many")]
        if SAMPLE:
            paths.append(SAMPLE)
        for path in paths:
            with self.subTest(path=os.path.basename(path)):
                book, _ = self.assertSameAsJsonl(path)
                self.assertEqual(book.sheetnames,
                                 [os.path.splitext(os.path.basename(path))[0]])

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
        # Standard output, named or not.
        for output in ([], ["-o", "-"]):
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

    def test_a_signal_leaves_no_scratch_file(self):
        path = workpath("narrow_signal.rfx")
        subprocess.run([base.FIXTURE, "narrow:300000", path, "-"], check=True)
        scratch = workpath("scratch")
        os.makedirs(scratch, exist_ok=True)
        env = dict(os.environ, TMPDIR=scratch)
        with open(os.devnull, "wb") as sink:
            proc = subprocess.Popen([base.RFXDUMP, "-q", "-f", "xlsx", path], stdout=sink,
                                    env=env)
            for _ in range(400):  # the scratch workbook appears once the records start
                if os.listdir(scratch) or proc.poll() is not None:
                    break
                time.sleep(0.005)
            self.assertIsNone(proc.poll(), "the run ended before the signal")
            # The scratch workbook, and for a moment libxlsxwriter's own
            # temporary files beside it (made there and unlinked at once).
            self.assertGreaterEqual(len(os.listdir(scratch)), 1)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(timeout=30), -signal.SIGTERM)
        self.assertEqual(os.listdir(scratch), [])

    def test_a_workbook_that_cannot_be_written_fails(self):
        target = workpath("no/such/folder/out.xlsx")
        result = rfxdump("-f", "xlsx", "-o", target, fixture("plain").path, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot write '%s'" % target, result.stderr.decode())
        # A workbook for a device or standard output is made in a scratch
        # file first: the device that is full, and no folder for the scratch
        # file, each fail with the reason and write nothing.
        scratch = workpath("full_scratch")
        os.makedirs(scratch, exist_ok=True)
        missing = workpath("no_such_scratch_folder")
        for args, folder, line in [
            (["-o", "/dev/full"], scratch, "cannot write '/dev/full': No space left on device"),
            ([], missing, "cannot make a scratch file for the workbook: No such file or directory"),
        ]:
            with self.subTest(args=args):
                done = subprocess.run([base.RFXDUMP, "-f", "xlsx", *args, fixture("plain").path],
                                      capture_output=True, env=dict(os.environ, TMPDIR=folder))
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", "rfxdump: %s\n" % line))
        self.assertEqual(os.listdir(scratch), [])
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
        first = book["narrow"]
        self.assertEqual(first.calculate_dimension(), "A1:B%d" % (SHEET_RECORDS + 1))
        tail = [list(r) for r in first.iter_rows(min_row=SHEET_RECORDS, values_only=True)]
        second = sheet_rows(book, "narrow (2)")
        want = jsonl_records(path, "--offset", str(SHEET_RECORDS - 2))  # row 1 is the header
        self.assertEqual(second[0], ["N", "Day"])
        self.assertEqual(len(second) - 1, 125)
        self.assertEqual(len(tail), 2)
        self.assertEqual(len(want), 127)
        for r, (got, record) in enumerate(zip(tail + second[1:], want)):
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


if __name__ == "__main__":
    base.main()
