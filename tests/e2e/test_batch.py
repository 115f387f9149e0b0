"""End-to-end tests of rfxdump on a shelf of databases: many files in one
run (into one SQLite database or one output folder), a file that fails
among them, the columns and records chosen, appending to SQLite tables and
the progress line.

Like test_values_formats.py, it runs rfxdump on writer-made databases (see
rfxdump_e2e.py) and reads the output back with Python's csv and json
modules and Python's sqlite3.
"""

import csv
import io
import json
import os
import pty
import re
import select
import shutil
import sqlite3
import subprocess
import time
import unittest

import rfxdump_e2e as base
from rfxdump_e2e import expected_text, expected_value, fixture, read_tsv, rfxdump

FAULTS = os.environ.get("RFXDUMP_FAULTS", "")  # rfxdump with its failure seam armed
CELL_COUNT_FILTER = os.environ.get("RFX_CELL_COUNT_FILTER", "")  # a stand-in filter


def setUpModule():
    base.setUpModule()


def tearDownModule():
    base.tearDownModule()


def fresh_folder(name):
    path = os.path.join(base._workdir, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def copy(fx, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(fx.path, path)
    return path


def stderr_lines(result):
    return result.stderr.decode("utf-8").splitlines()


def csv_of(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


def query(db, sql):
    with sqlite3.connect(db) as con:
        return con.execute(sql).fetchall()


def tables_of(db):
    return sorted(r[0] for r in query(db, "SELECT name FROM sqlite_schema WHERE type = 'table'"))


def typed_rows(db, table):
    with sqlite3.connect(db) as con:
        con.row_factory = sqlite3.Row
        return [dict(r) for r in con.execute('SELECT * FROM "%s"' % table)]


def expected_records(fx, names=None, rows=None):
    """The records as dicts of typed values, under the SQL names."""
    names = names or fx.sql_names
    rows = fx.rows if rows is None else rows
    return [{n: expected_value(cell) for n, cell in zip(names, row)} for row in rows]


def not_a_database():
    return b"Name,City\nAnna,Oslo\n" * 200


def cut_in_field_block(fx):
    """The file cut inside its field definitions: too damaged to describe."""
    with open(fx.path, "rb") as f:
        return f.read()[:600]


class Shelf:
    """A folder of databases as a user finds them: good ones (two of one
    base name in different folders), a damaged one whose fields are still
    described, one cut too short to describe, files that are not databases
    and a name that does not exist."""

    def __init__(self, name):
        self.root = fresh_folder(name)
        r = self.root
        self.good = [copy(fixture("plain"), r + "/plain.rfx"),
                     copy(fixture("mixed"), r + "/mixed.rfx"),
                     copy(fixture("plain"), r + "/old/PLAIN.rfx")]
        self.damaged = copy(fixture("truncated"), r + "/truncated.rfx")
        self.failing = [write(r + "/notes.txt", not_a_database()),
                        write(r + "/zeros.rfx", bytes(8192)),
                        write(r + "/cut.rfx", cut_in_field_block(fixture("mixed"))),
                        r + "/missing.rfx"]
        # The order a user's glob gives, failures among the good files.
        self.files = [self.good[0], self.failing[0], self.good[1], self.failing[1],
                      self.damaged, self.failing[2], self.good[2], self.failing[3]]


class Batch(unittest.TestCase):
    def assertReportsEachFailure(self, result, shelf, converted):
        lines = stderr_lines(result)
        for path in shelf.failing:
            self.assertEqual(sum(1 for line in lines if "'%s'" % path in line), 1, lines)
        self.assertEqual(lines[-1], "rfxdump: %d files converted, %d failed"
                         % (converted, len(shelf.failing)))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")

    def test_output_dir_writes_a_file_for_each_good_one(self):
        shelf = Shelf("shelf_dir")
        out = os.path.join(shelf.root, "out", "csv")  # made, with its parent
        result = rfxdump("-f", "csv", "-d", out, *shelf.files, check=False)
        self.assertReportsEachFailure(result, shelf, 4)
        # Two files of one base name (whatever its case) stay apart; the
        # damaged file gives its header alone; the failed ones leave nothing.
        self.assertEqual(sorted(os.listdir(out)),
                         ["PLAIN_2.csv", "mixed.csv", "plain.csv", "truncated.csv"])
        # Run again over what the first run left and a file of the user's:
        # the outputs are replaced, and nothing else is touched or left.
        write(os.path.join(out, "notes.csv"), b"mine")
        write(os.path.join(out, "plain.csv"), b"old")
        rfxdump("-f", "csv", "-d", out, *shelf.files, check=False)
        self.assertEqual(sorted(os.listdir(out)),
                         ["PLAIN_2.csv", "mixed.csv", "notes.csv", "plain.csv", "truncated.csv"])
        with open(os.path.join(out, "notes.csv"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        # Each file holds what a run on its database alone writes.
        for name, path in (("plain", shelf.good[0]), ("mixed", shelf.good[1]),
                           ("PLAIN_2", shelf.good[2]), ("truncated", shelf.damaged)):
            with open(os.path.join(out, name + ".csv"), "rb") as f:
                self.assertEqual(f.read(), rfxdump("-f", "csv", "-q", path).stdout, name)
        with open(os.path.join(out, "plain.csv"), "rb") as f:
            rows = csv_of(f.read())
        self.assertEqual(rows[0], fixture("plain").names)
        self.assertEqual(len(rows), 1 + len(fixture("plain").rows))

    def test_a_name_too_long_for_the_folder_gets_a_shorter_one(self):
        # 255 bytes, the most a file name takes, without an extension: with
        # one it would not fit. Cut at a character's start, kept apart from
        # the copy beside it, and said on the file's line.
        root = fresh_folder("long_names")
        name = "x" + "\u00e9" * 127
        files = [os.path.join(root, "a", name), os.path.join(root, "b", name)]
        for path in files:
            os.makedirs(os.path.dirname(path))
            copy(fixture("plain"), path)
        out = os.path.join(root, "out")
        for fmt, extension in (("json", ".json"), ("csv", ".csv")):
            with self.subTest(fmt=fmt):
                result = rfxdump("-f", fmt, "-d", out, *files)
                written = sorted(os.listdir(out))
                self.assertEqual(len(written), 2)
                short = "x" + "\u00e9" * (120 if fmt == "json" else 121)
                self.assertEqual(written, [short + extension, short + "_2" + extension])
                self.assertTrue(all(len(n.encode()) <= 255 for n in written))
                self.assertEqual(stderr_lines(result), [
                    "rfxdump: '%s' goes to '%s/%s': '%s' is longer than the 255 bytes a file "
                    "name may be" % (path, out, w, name + extension)
                    for path, w in zip(files, written)] + ["rfxdump: 2 files converted, 0 failed"])
                with open(os.path.join(out, written[1]), "rb") as f:
                    self.assertEqual(f.read(), rfxdump("-f", fmt, files[1]).stdout)
                shutil.rmtree(out)

    def test_output_dir_names_each_format(self):
        fx = fixture("plain")
        for fmt, ext in (("table", "txt"), ("csv", "csv"), ("tsv", "tsv"), ("jsonl", "jsonl"),
                         ("json", "json"), ("sql", "sql"), ("html", "html")):
            with self.subTest(format=fmt):
                out = fresh_folder("ext_" + fmt)
                alone = rfxdump("-f", fmt, fx.path).stdout
                rfxdump("-f", fmt, "-d", out, fx.path, fixture("uneven").path)
                self.assertEqual(sorted(os.listdir(out)), ["plain." + ext, "uneven." + ext])
                with open(os.path.join(out, "plain." + ext), "rb") as f:
                    self.assertEqual(f.read(), alone)

    def test_sql_files_of_a_batch_load_into_one_database(self):
        shelf = Shelf("shelf_sql")
        out = fresh_folder("shelf_sql_out")
        rfxdump("-f", "sql", "-d", out, *shelf.good)
        self.assertEqual(sorted(os.listdir(out)), ["PLAIN_2.sql", "mixed.sql", "plain.sql"])
        db = base.fresh_db("shelf_sql")
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                subprocess.run([base.SQLITE3, "-bail", db], input=f.read(), check=True)
        self.assertEqual(tables_of(db), ["PLAIN_2", "mixed", "plain"])
        self.assertEqual(typed_rows(db, "PLAIN_2"), expected_records(fixture("plain")))

    def test_sqlite_gives_each_file_its_own_table(self):
        shelf = Shelf("shelf_db")
        db = base.fresh_db("shelf")
        with sqlite3.connect(db) as con:  # what the user had: kept, and its name avoided
            con.execute('CREATE TABLE "Mixed" (x)')
            con.execute('INSERT INTO "Mixed" VALUES (42)')
        result = rfxdump("--sqlite", db, *shelf.files, check=False)
        self.assertReportsEachFailure(result, shelf, 4)
        self.assertIn("rfxdump: '%s' goes into table 'mixed_2'" % shelf.good[1],
                      stderr_lines(result))
        self.assertEqual(tables_of(db), ["Mixed", "PLAIN_2", "mixed_2", "plain", "truncated"])
        self.assertEqual(query(db, 'SELECT * FROM "Mixed"'), [(42,)])
        self.assertEqual(typed_rows(db, "mixed_2"), expected_records(fixture("mixed")))
        for table in ("plain", "PLAIN_2"):
            self.assertEqual(typed_rows(db, table), expected_records(fixture("plain")))
        self.assertEqual(typed_rows(db, "truncated"), [])

    def test_names_sqlite_keeps_for_itself_and_every_name_it_holds(self):
        folder = fresh_folder("shelf_reserved")
        names = ["sqlite_master", "SQLITE_sequence", "sqlite_x", "noext", "trig", "v"]
        files = [copy(fixture("plain"), os.path.join(folder, n + ".rfx")) for n in names]
        db = base.fresh_db("reserved")
        with sqlite3.connect(db) as con:  # an index, a trigger and a view of the file names
            con.execute("CREATE TABLE t (x)")
            con.execute("CREATE INDEX noext ON t (x)")
            con.execute("CREATE TRIGGER trig AFTER INSERT ON t BEGIN SELECT 1; END")
            con.execute("CREATE VIEW v AS SELECT 1")
        result = rfxdump("--sqlite", db, *files)
        made = ["_sqlite_master", "_SQLITE_sequence", "_sqlite_x", "noext_2", "trig_2", "v_2"]
        self.assertEqual(stderr_lines(result)[:-1],
                         ["rfxdump: '%s' goes into table '%s'" % pair for pair in zip(files, made)])
        self.assertEqual(tables_of(db), sorted(made + ["t"]))
        for table in made:
            self.assertEqual(typed_rows(db, table), expected_records(fixture("plain")))
        # One file, into SQLite or as SQL that the sqlite3 shell loads.
        alone = base.fresh_db("reserved_one")
        rfxdump("--sqlite", alone, files[0])
        self.assertEqual(tables_of(alone), ["_sqlite_master"])
        sql = rfxdump("-q", "-f", "sql", files[1]).stdout
        loaded = base.fresh_db("reserved_sql")
        subprocess.run([base.SQLITE3, "-bail", loaded], input=sql, check=True)
        self.assertEqual(tables_of(loaded), ["_SQLITE_sequence"])
        out = fresh_folder("shelf_reserved_sql")
        rfxdump("-q", "-f", "sql", "-d", out, files[0], files[2])
        self.assertEqual(sorted(os.listdir(out)), ["_sqlite_master.sql", "_sqlite_x.sql"])
        # A name given with -t is the user's: refused before anything is written.
        for args in (["--sqlite", alone], ["-f", "sql"]):
            result = rfxdump(*args, "-t", "Sqlite_mine", files[3], check=False)
            self.assertEqual(result.returncode, 2)
            self.assertIn("SQLite keeps the names that begin with 'sqlite_'",
                          result.stderr.decode())
        self.assertEqual(tables_of(alone), ["_sqlite_master"])

    def test_names_that_are_one_once_repaired_get_tables_of_their_own(self):
        # File names are bytes; SQLite holds UTF-8, so both become "caf\ufffd".
        folder = fresh_folder("shelf_bytes").encode()
        files = [folder + b"/caf\xe9.rfx", folder + b"/caf\xe8.rfx"]
        for path in files:
            shutil.copyfile(fixture("plain").path, path)
        db = base.fresh_db("bytes")
        result = rfxdump("--sqlite", db, *files, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(tables_of(db), ["caf\ufffd", "caf\ufffd_2"])
        for table in tables_of(db):
            self.assertEqual(typed_rows(db, table), expected_records(fixture("plain")))

    def test_a_batch_waits_for_another_programs_lock(self):
        db = base.fresh_db("locked_batch")
        con = sqlite3.connect(db, isolation_level=None)
        con.execute("CREATE TABLE mine (x)")
        con.execute("BEGIN EXCLUSIVE")
        con.execute("INSERT INTO mine VALUES (1)")
        run = subprocess.Popen([base.RFXDUMP, "--sqlite", db, "--busy-timeout", "20",
                                fixture("plain").path, fixture("uneven").path],
                               stderr=subprocess.PIPE)
        time.sleep(0.5)  # rfxdump waits to read the tables the database holds
        con.execute("COMMIT")
        con.close()
        _, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 0, err)
        self.assertEqual(tables_of(db), ["mine", "plain", "uneven"])

    def test_replace_in_a_batch_replaces_by_base_name(self):
        db = base.fresh_db("replace_batch")
        plain, uneven = fixture("plain"), fixture("uneven")
        rfxdump("--sqlite", db, "-n", "1", plain.path, uneven.path)
        rfxdump("--sqlite", db, "--replace", plain.path, uneven.path)
        self.assertEqual(tables_of(db), ["plain", "uneven"])
        self.assertEqual(typed_rows(db, "uneven"), expected_records(uneven))

    def test_an_output_that_cannot_be_written_fails_that_file_alone(self):
        out = fresh_folder("blocked")
        os.makedirs(os.path.join(out, "mixed.json"))  # a folder where the file would go
        result = rfxdump("-f", "json", "-d", out, fixture("mixed").path, fixture("plain").path,
                         check=False)
        self.assertEqual(result.returncode, 1)
        lines = stderr_lines(result)
        self.assertEqual(len(lines), 2, lines)
        self.assertIn("mixed.json", lines[0])
        self.assertEqual(lines[1], "rfxdump: 1 file converted, 1 failed")
        self.assertEqual(sorted(os.listdir(out)), ["mixed.json", "plain.json"])
        self.assertEqual(os.listdir(os.path.join(out, "mixed.json")), [])
        with open(os.path.join(out, "plain.json"), "rb") as f:
            self.assertEqual(len(json.load(f)), len(fixture("plain").rows))

    def test_all_converted_ends_with_the_count_and_status_0(self):
        out = fresh_folder("all_good")
        result = rfxdump("-f", "jsonl", "-d", out, fixture("plain").path, fixture("uneven").path)
        self.assertEqual(stderr_lines(result), ["rfxdump: 2 files converted, 0 failed"])

    def test_usage_errors(self):
        plain, uneven = fixture("plain").path, fixture("uneven").path
        out = fresh_folder("usage_out")
        cases = [
            ([plain, uneven], "several files need --sqlite or --output-dir"),
            (["-f", "csv", "-o", os.path.join(out, "x.csv"), plain, uneven],
             "several files need --sqlite or --output-dir"),
            (["--sqlite", os.path.join(out, "x.db"), "-t", "t", plain, uneven],
             "--table names the table of one file"),
            (["-d", out, "-o", os.path.join(out, "x"), plain], "--output-dir cannot be combined"),
            (["-d", out, "--sqlite", os.path.join(out, "x.db"), plain],
             "--output-dir cannot be combined"),
            (["--schema", "--offset", "2", plain], "--offset does nothing with --schema"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = rfxdump(*args, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
        self.assertEqual(os.listdir(out), [])

    def test_no_output_takes_the_place_of_an_input(self):
        # Each case: the files in the folder (a fixture, a symbolic link
        # "->name" or a hard link "=name"), the format, and for each input
        # the output it gets and the input that output would have replaced.
        plain, mixed = fixture("plain"), fixture("mixed")
        cases = [
            ("a later input", {"orders": plain, "orders.txt": mixed}, "table",
             {"orders": ("orders_2.txt", "orders.txt"), "orders.txt": ("orders_3.txt", None)}),
            ("a csv input", {"a.rxd": plain, "a.csv": mixed}, "csv",
             {"a.rxd": ("a_2.csv", "a.csv"), "a.csv": ("a_3.csv", None)}),
            ("the input itself", {"b.csv": plain}, "csv", {"b.csv": ("b_2.csv", "b.csv")}),
            ("a symbolic link", {"keep/d.rfx": mixed, "c.rfx": plain, "c.csv": "->keep/d.rfx"},
             "csv", {"c.rfx": ("c_2.csv", "c.csv"), "keep/d.rfx": ("d.csv", None)}),
            ("a hard link", {"keep/f.rfx": mixed, "e.rfx": plain, "e.csv": "=keep/f.rfx"},
             "csv", {"e.rfx": ("e_2.csv", "e.csv"), "keep/f.rfx": ("f.csv", None)}),
        ]
        for what, files, fmt, outputs in cases:
            with self.subTest(what):
                root = fresh_folder("no_overwrite")
                for name, source in files.items():
                    path = os.path.join(root, name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    if isinstance(source, str) and source.startswith("->"):
                        os.symlink(os.path.join(root, source[2:]), path)
                    elif isinstance(source, str):
                        os.link(os.path.join(root, source[1:]), path)
                    else:
                        shutil.copyfile(source.path, path)
                before = {}
                for name in files:
                    with open(os.path.join(root, name), "rb") as f:
                        before[name] = f.read()
                inputs = [os.path.join(root, name) for name in outputs]
                result = rfxdump("-f", fmt, "-d", root, *inputs)
                for name, data in before.items():
                    with open(os.path.join(root, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                notes = [line for line in stderr_lines(result) if " goes to " in line]
                expected_notes = []
                for name, (output, spared) in outputs.items():
                    with open(os.path.join(root, output), "rb") as f:
                        alone = rfxdump("-f", fmt, "-q", os.path.join(root, name)).stdout
                        self.assertEqual(f.read(), alone, output)
                    if spared:
                        expected_notes.append(
                            "rfxdump: '%s/%s' goes to '%s/%s': '%s/%s' is an input of this run"
                            % (root, name, root, output, root, spared))
                self.assertEqual(notes, expected_notes)

    def test_the_output_folder_appears_only_with_a_file_written(self):
        shelf = Shelf("dir_late")
        out = os.path.join(shelf.root, "never", "made")
        result = rfxdump("-f", "csv", "-d", out, *shelf.failing, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(shelf.root, "never")))
        rfxdump("-f", "csv", "-d", out, shelf.failing[0], shelf.good[0], check=False)
        self.assertEqual(os.listdir(out), ["plain.csv"])

    def test_an_output_folder_that_is_a_file_fails_before_any_file(self):
        blocker = write(os.path.join(fresh_folder("dir_is_file"), "f"), b"mine")
        result = rfxdump("-d", blocker, fixture("plain").path, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a folder", result.stderr.decode())
        with open(blocker, "rb") as f:
            self.assertEqual(f.read(), b"mine")


# Columns of the mixed fixture: Name, name, City, Price, Born, Qty, Notes, Unused.
class Columns(unittest.TestCase):
    def test_chosen_columns_in_the_order_given(self):
        fx = fixture("mixed")
        cases = [("Qty,Name", [5, 0]), ("name", [1]), ("Name", [0]), ("2,1", [1, 0]),
                 ("City,4,Born", [2, 3, 4]), ("008,Notes", [7, 6])]
        for spec, picked in cases:
            with self.subTest(columns=spec):
                records = json.loads(rfxdump("-f", "json", "-c", spec, fx.path).stdout)
                want = [{fx.names[i]: expected_value(row[i]) for i in picked} for row in fx.rows]
                self.assertEqual(records, want)
                self.assertEqual([list(r) for r in records], [[fx.names[i] for i in picked]]
                                 * len(fx.rows))

    def test_every_output_takes_the_chosen_columns(self):
        fx = fixture("mixed")
        picked = [3, 1]  # a number, then the name that differs from "Name" in case alone
        header = csv_of(rfxdump("-f", "csv", "-c", "Price,name", fx.path).stdout)[0]
        self.assertEqual(header, ["Price", "name"])
        full = read_tsv(rfxdump("-f", "tsv", fx.path).stdout.decode("utf-8"))
        tsv = read_tsv(rfxdump("-f", "tsv", "-c", "4,2", fx.path).stdout.decode("utf-8"))
        self.assertEqual(tsv, [[row[i] for i in picked] for row in full])
        db = base.fresh_db("columns")
        rfxdump("--sqlite", db, "-c", "Price,name_2", fx.path)
        self.assertEqual(query(db, "SELECT name, type FROM pragma_table_info('mixed')"),
                         [("Price", "REAL"), ("name_2", "TEXT")])
        self.assertEqual(typed_rows(db, "mixed"),
                         expected_records(fx, ["Price", "name_2"], [[r[i] for i in picked]
                                                                    for r in fx.rows]))
        schema = json.loads(rfxdump("--schema", "-f", "json", "-c", "Price,name", fx.path).stdout)
        self.assertEqual([s["name"] for s in schema], ["Price", "name"])

    def test_threads_choose_the_same_columns(self):
        fx = fixture("many")  # 20,000 records: several work items for each thread
        for fmt in ("csv", "json", "table"):
            with self.subTest(format=fmt):
                args = ["-f", fmt, "-c", "Remark,Count,1", fx.path]
                self.assertEqual(rfxdump("-j", "4", *args).stdout, rfxdump("-j", "1", *args).stdout)
        db1, db4 = base.fresh_db("columns_j1"), base.fresh_db("columns_j4")
        rfxdump("-j", "1", "--sqlite", db1, "-c", "Count,Item", fx.path)
        rfxdump("-j", "4", "--sqlite", db4, "-c", "Count,Item", fx.path)
        self.assertEqual(typed_rows(db4, "many"), typed_rows(db1, "many"))
        self.assertEqual(len(typed_rows(db4, "many")), len(fx.rows))

    def test_table_widths_follow_the_chosen_columns(self):
        fx = fixture("mixed")
        lines = rfxdump("-c", "Qty,Price", fx.path).stdout.decode("utf-8").splitlines()
        self.assertEqual([c.strip() for c in lines[0].split("|")], ["Qty", "Price"])
        for line, row in zip(lines[2:], fx.rows):
            cells = [c.strip() for c in line.split("|")]
            self.assertEqual(cells[0], str(expected_text(row[5])))
            self.assertEqual(cells[1] and float(cells[1]), expected_text(row[3]))

    def test_unknown_columns_are_usage_errors_that_list_the_names(self):
        fx = fixture("mixed")
        listing = ("the columns are 'Name', 'name', 'City', 'Price', 'Born', 'Qty', 'Notes', "
                   "'Unused' (or 1 to 8)")
        cases = [("NAME", "no column named 'NAME'"), ("Name,Town", "no column named 'Town'"),
                 ("0", "no column number 0"), ("9", "no column number 9"),
                 ("99999999999999999999", "no column number 99999999999999999999"),
                 ("Name,,City", "an empty item in the column list 'Name,,City'"), ("Name,1", "column 'Name' is chosen twice"),
                 (" Name", "no column named ' Name'")]
        for spec, message in cases:
            with self.subTest(columns=spec):
                result = rfxdump("-f", "csv", "-c", spec, fx.path, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn("'%s': %s; %s\n" % (fx.path, message, listing),
                              result.stderr.decode())

    def test_names_as_each_output_writes_them(self):
        # "NAME" differs from "Name" in case alone: SQL writes it NAME_2.
        fx = fixture("names")
        self.assertEqual((fx.names[7], fx.sql_names[7]), ("NAME", "NAME_2"))
        sql = rfxdump("-f", "sql", "-t", "t", "-c", "NAME_2,a_3", fx.path).stdout.decode()
        db = base.fresh_db("columns_sql_names")
        subprocess.run([base.SQLITE3, "-bail", db], input=sql.encode(), check=True)
        self.assertEqual(query(db, "SELECT name FROM pragma_table_info('t')"),
                         [("NAME_2",), ("a_3",)])
        self.assertEqual(query(db, "SELECT * FROM t"), [(8, 5)])
        direct = base.fresh_db("columns_sqlite_names")
        rfxdump("--sqlite", direct, "-t", "t", "-c", "NAME_2", fx.path)
        self.assertEqual(query(direct, "SELECT NAME_2 FROM t"), [(8,)])
        # Each output takes its own names only: NAME is no SQL name, and
        # NAME_2 no other format's; each lists the names it writes.
        result = rfxdump("-f", "sql", "-c", "NAME", fx.path, check=False)
        self.assertEqual((result.returncode, result.stdout), (2, b""))
        self.assertIn("no column named 'NAME'; the columns are ", result.stderr.decode())
        result = rfxdump("-f", "csv", "-c", "NAME_2", fx.path, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no column named 'NAME_2'; the columns are 'field1', 'field2', 'field3', "
                      "'a', 'a_3', 'a_2', 'Name', 'NAME', 'field9'", result.stderr.decode())
        result = rfxdump("-f", "sql", "-c", "Nome", fx.path, check=False)
        self.assertIn("'Name', 'NAME_2', 'field9' (or 1 to 9)", result.stderr.decode())

    def test_a_name_of_another_output_is_not_taken_for_another_column(self):
        # Dup, Dup, dup, Dup: SQL writes Dup, Dup_2, dup_3, Dup_4, the others
        # Dup, Dup_2, dup, Dup_3; each column holds its number.
        fx = fixture("dupes")
        self.assertEqual((fx.names, fx.sql_names),
                         (["Dup", "Dup_2", "dup", "Dup_3"], ["Dup", "Dup_2", "dup_3", "Dup_4"]))
        for args, wrong, listing in [
            (["-f", "sql"], "Dup_3", "'Dup', 'Dup_2', 'dup_3', 'Dup_4'"),
            (["--sqlite", base.fresh_db("dupes")], "Dup_3", "'Dup', 'Dup_2', 'dup_3', 'Dup_4'"),
            (["-f", "csv"], "dup_3", "'Dup', 'Dup_2', 'dup', 'Dup_3'"),
            (["-f", "json"], "Dup_4", "'Dup', 'Dup_2', 'dup', 'Dup_3'"),
        ]:
            with self.subTest(output=args[0], name=wrong):
                result = rfxdump(*args, "-c", wrong, fx.path, check=False)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertIn("'%s': no column named '%s'; the columns are %s (or 1 to 4)"
                              % (fx.path, wrong, listing), result.stderr.decode())
        db = base.fresh_db("dupes_sql")
        sql = rfxdump("-f", "sql", "-t", "t", "-c", "dup_3,Dup_4", fx.path).stdout
        subprocess.run([base.SQLITE3, "-bail", db], input=sql, check=True)
        self.assertEqual(query(db, "SELECT * FROM t"), [(3, 4)])
        self.assertEqual(csv_of(rfxdump("-f", "csv", "-c", "Dup_3,dup", fx.path).stdout),
                         [["Dup_3", "dup"], ["4", "3"]])

    def test_in_a_batch_a_file_without_the_column_fails_alone(self):
        out = fresh_folder("columns_batch")
        result = rfxdump("-f", "csv", "-c", "Item", "-d", out, fixture("plain").path,
                         fixture("mixed").path, check=False)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(os.listdir(out), ["plain.csv"])
        self.assertIn("no column named 'Item'", result.stderr.decode())
        self.assertEqual(stderr_lines(result)[-1], "rfxdump: 1 file converted, 1 failed")


class Offset(unittest.TestCase):
    def items(self, *args, path=None):
        path = path or fixture("uneven").path
        rows = csv_of(rfxdump("-f", "csv", "--no-header", "-c", "1", *args, path).stdout)
        return [r[0] for r in rows]

    def test_offset_starts_at_the_record_after_those_skipped(self):
        # Blocks of 1, 5, 2, 9 and 3 records: offsets at, before and past each edge.
        fx = fixture("uneven")
        every = [expected_text(r[0]) for r in fx.rows]
        self.assertEqual(self.items(), every)
        for offset in (0, 1, 2, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 1000):
            for limit in (None, 0, 1, 4):
                with self.subTest(offset=offset, limit=limit):
                    args = ["--offset", str(offset)] + ([] if limit is None else ["-n", str(limit)])
                    end = None if limit is None else offset + limit
                    self.assertEqual(self.items(*args), every[offset:end])

    def test_offset_across_many_blocks_and_every_format(self):
        fx = fixture("blocks")  # block k holds the one record k
        records = json.loads(rfxdump("-f", "json", "-q", "--offset", "97", fx.path).stdout)
        self.assertEqual(records, [{"k": 97}, {"k": 98}])
        mixed = fixture("mixed")
        db = base.fresh_db("offset")
        rfxdump("--sqlite", db, "--offset", "6", "-n", "3", mixed.path)
        self.assertEqual(typed_rows(db, "mixed"), expected_records(mixed, rows=mixed.rows[6:9]))
        table = rfxdump("--offset", "13", mixed.path).stdout.decode("utf-8").splitlines()
        self.assertEqual(len(table), 3)

    def test_table_widths_come_from_the_records_written(self):
        # The fourth record of mixed holds its widest price, 123456789.125.
        mixed = fixture("mixed").path
        header = lambda *args: rfxdump(*args, mixed).stdout.decode("utf-8").splitlines()[0]
        self.assertNotEqual(header(), header("-n", "0"))
        self.assertEqual(header("--offset", "4"), header("-n", "0"))
        self.assertEqual(header("--offset", "3", "-n", "1"), header())

    def test_threads_skip_the_same_records(self):
        fx = fixture("many")
        every = rfxdump("-j", "1", "-f", "jsonl", fx.path).stdout.splitlines(keepends=True)
        for offset, limit in ((1, None), (2047, 3), (4097, 5000), (19999, None), (20000, None)):
            with self.subTest(offset=offset, limit=limit):
                args = ["-f", "jsonl", "-q", "--offset", str(offset)]
                args += [] if limit is None else ["-n", str(limit)]
                want = b"".join(every[offset:None if limit is None else offset + limit])
                for jobs in ("1", "4"):
                    self.assertEqual(rfxdump("-j", jobs, *args, fx.path).stdout, want, jobs)

    @unittest.skipUnless(CELL_COUNT_FILTER, "no stand-in filter was built")
    def test_a_filter_without_direct_reads_skips_by_reading(self):
        # It has no VwStreamReadRecord, VwGetData or VwSetData, and sends
        # four records of its own ("one" to "four") for any file.
        path = fixture("plain").path
        for jobs in ("1", "4"):
            for args, want in ((["--offset", "1", "-n", "2"], ["two", "three"]),
                               (["--offset", "3"], ["four"]), (["--offset", "4"], [])):
                with self.subTest(jobs=jobs, args=args):
                    result = rfxdump("--filter", CELL_COUNT_FILTER, "-j", jobs, "-q", "-c", "a",
                                     "-f", "csv", "--no-header", *args, path)
                    self.assertEqual([r[0] for r in csv_of(result.stdout)], want)

    def test_an_offset_past_the_end_writes_no_records_and_says_so(self):
        result = rfxdump("-f", "csv", "--offset", "20", fixture("uneven").path)
        self.assertEqual(csv_of(result.stdout), [fixture("uneven").names])
        self.assertEqual(result.stderr.decode(),
                         "rfxdump: warning: '%s' holds no records past the first 20\n"
                         % fixture("uneven").path)

    def test_bad_offsets_are_usage_errors(self):
        for value in ("-1", "x", "1.5", "", "99999999999999999999"):
            with self.subTest(offset=value):
                result = rfxdump("--offset", value, fixture("plain").path, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")


# "rfxdump: [2/3] NAME: 1,234 records, 100%, 5,678 records/s, done": the
# file's number in a batch, the share and the rate only when known.
PROGRESS = re.compile(r"rfxdump: (\[\d+/\d+\] )?.*: [\d,]+ records?(, \d+%)?"
                      r"(, [\d,]+ records/s)?(, [\d:]+ left)?(, done)?$")


class Progress(unittest.TestCase):
    def progress_lines(self, result):
        return [line for line in stderr_lines(result) if PROGRESS.match(line)]

    def test_forced_progress_is_plain_lines_on_standard_error(self):
        plain, many = fixture("plain"), fixture("many")
        out = fresh_folder("progress")
        quiet = rfxdump("-f", "csv", "-d", out, plain.path, many.path)
        shown = rfxdump("--progress", "-f", "csv", "-d", out, plain.path, many.path)
        self.assertEqual(self.progress_lines(quiet), [])
        lines = self.progress_lines(shown)
        self.assertEqual(len(lines), 2, stderr_lines(shown))
        self.assertRegex(lines[0], r"^rfxdump: \[1/2\] %s: 6 records, 100%%.*, done$"
                         % re.escape(plain.path))
        self.assertRegex(lines[1], r"^rfxdump: \[2/2\] %s: 20,000 records, 100%%.*, done$"
                         % re.escape(many.path))
        self.assertEqual(stderr_lines(shown)[-1], "rfxdump: 2 files converted, 0 failed")

    def test_progress_never_reaches_standard_output(self):
        fx = fixture("many")
        for fmt in ("csv", "json"):
            for jobs in ("1", "4"):
                with self.subTest(format=fmt, jobs=jobs):
                    args = ["-f", fmt, "-j", jobs, "--offset", "5", fx.path]
                    shown = rfxdump("--progress", *args)
                    self.assertEqual(shown.stdout, rfxdump(*args).stdout)
                    self.assertRegex(self.progress_lines(shown)[-1],
                                     r": 19,995 records, 100%.*, done$")

    def test_which_option_wins(self):
        fx = fixture("plain")
        for args, shown in ((["--progress"], True), (["--no-progress"], False),
                            (["--progress", "--no-progress"], False),
                            (["--no-progress", "--progress"], True),
                            (["-q"], False), (["-q", "--progress"], True), ([], False)):
            with self.subTest(args=args):
                result = rfxdump("-f", "csv", *args, fx.path)
                self.assertEqual(len(self.progress_lines(result)), 1 if shown else 0)

    def test_a_short_run_on_a_terminal_shows_nothing(self):
        # The line appears only once a run has taken about a second.
        fx = fixture("plain")
        leader, follower = pty.openpty()
        try:
            result = subprocess.run([base.RFXDUMP, "-f", "csv", fx.path], stdout=subprocess.PIPE,
                                    stderr=follower)
            os.close(follower)
            follower = None
            seen = b""
            while select.select([leader], [], [], 0.2)[0]:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
        finally:
            if follower is not None:
                os.close(follower)
            os.close(leader)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(seen, b"")
        self.assertEqual(csv_of(result.stdout)[0], fx.names)


class Append(unittest.TestCase):
    def test_append_adds_to_a_table_of_the_same_name(self):
        fx = fixture("plain")
        db = base.fresh_db("append")
        rfxdump("--sqlite", db, "--append", fx.path)  # created when missing
        rfxdump("--sqlite", db, "--append", fx.path)
        rfxdump("--sqlite", db, "--append", "--offset", "4", fx.path)
        self.assertEqual(typed_rows(db, "plain"),
                         expected_records(fx) * 2 + expected_records(fx, rows=fx.rows[4:]))

    def test_columns_in_another_order_and_case_take_their_values(self):
        fx = fixture("plain")  # Item, Price, Added, Count, Remark
        db = base.fresh_db("append_order")
        with sqlite3.connect(db) as con:
            con.execute('CREATE TABLE "Plain" (remark TEXT, COUNT integer, Item TEXT, '
                        'Price REAL, added TEXT)')
        rfxdump("--sqlite", db, "--append", fx.path)
        self.assertEqual(query(db, 'SELECT Item, Price, added, COUNT, remark FROM "Plain"'),
                         [tuple(expected_value(c) for c in row) for row in fx.rows])
        rfxdump("--sqlite", db, "--append", "-c", "Price,Item,Added,Count,Remark", fx.path)
        self.assertEqual(query(db, 'SELECT count(*) FROM "Plain"'), [(2 * len(fx.rows),)])

    def test_a_table_whose_columns_differ_is_left_alone(self):
        fx = fixture("plain")
        cases = [
            ("Item TEXT, Price REAL, Added TEXT, Count INTEGER",
             "table 'plain' has no column 'Remark'"),
            ("Item TEXT, Price TEXT, Added TEXT, Count INTEGER, Remark TEXT",
             "column 'Price' of table 'plain' is TEXT, not REAL"),
            ("Item TEXT, Price REAL, Added, Count INTEGER, Remark TEXT",
             "column 'Added' of table 'plain' is of no type, not TEXT"),
            ("Item TEXT, Price REAL, Added TEXT, Count INTEGER, Remark TEXT, Extra TEXT",
             "table 'plain' has a column 'Extra' that the records lack"),
        ]
        for columns, message in cases:
            with self.subTest(columns=columns):
                db = base.fresh_db("append_differs")
                with sqlite3.connect(db) as con:
                    con.execute("CREATE TABLE plain (%s)" % columns)
                    con.execute("INSERT INTO plain (Item) VALUES ('mine')")
                result = rfxdump("--sqlite", db, "--append", fx.path, check=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(),
                                 "rfxdump: cannot append to '%s': %s\n" % (db, message))
                self.assertEqual(query(db, "SELECT Item FROM plain"), [("mine",)])

    @unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
    def test_each_file_is_appended_in_one_transaction(self):
        plain, mixed = fixture("plain"), fixture("mixed")
        db = base.fresh_db("append_fault")
        rfxdump("--sqlite", db, plain.path, mixed.path)
        env = dict(os.environ, RFXDUMP_FAULT="insert:10")  # mixed's fourth record
        result = subprocess.run([FAULTS, "--sqlite", db, "--append", plain.path, mixed.path],
                                capture_output=True, env=env)
        self.assertEqual(result.returncode, 1)
        lines = stderr_lines(result)
        self.assertTrue(lines[0].startswith("rfxdump: '%s': cannot write '%s'"
                                            % (mixed.path, db)), lines)
        self.assertEqual(lines[-1], "rfxdump: 1 file converted, 1 failed")
        self.assertEqual(typed_rows(db, "plain"), expected_records(plain) * 2)
        self.assertEqual(typed_rows(db, "mixed"), expected_records(mixed))

    def test_same_base_names_in_a_batch_go_into_one_table(self):
        plain = fixture("plain")
        shelf = fresh_folder("append_shelf")
        files = [copy(plain, shelf + "/a/plain.rfx"), copy(plain, shelf + "/b/plain.rfx")]
        db = base.fresh_db("append_batch")
        rfxdump("--sqlite", db, "--append", *files)
        self.assertEqual(tables_of(db), ["plain"])
        self.assertEqual(typed_rows(db, "plain"), expected_records(plain) * 2)

    def test_usage_errors(self):
        path, db = fixture("plain").path, base.fresh_db("append_usage")
        for args, message in ((["--append", path], "--append needs --sqlite"),
                              (["--sqlite", db, "--append", "--replace", path],
                               "--append and --replace cannot be combined")):
            with self.subTest(args=args):
                result = rfxdump(*args, check=False)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())
        self.assertFalse(os.path.exists(db))


if __name__ == "__main__":
    base.main()
