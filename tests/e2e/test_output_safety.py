"""End-to-end tests of what rfxdump leaves of the user's files.

Inputs that cannot seek (standard input, pipes, FIFOs), `-o` over links and
files with their own mode and owner, signals in the middle of a run,
`--sqlite` into new and existing databases, and every step of writing an
output made to fail in turn. Each test looks at what a user would find
afterwards: the output read back, the target's bytes, mode and owner, and
the files left in its folder.

The failing steps are driven through rfxdump_faults, a build of rfxdump whose
test seam RFXDUMP_FAULT=STEP:N[:ACTION] fails the N-th call of a step (see
fault_seam_armed.cpp). Run by ctest, with the programs from the environment
(RFXDUMP, RFXDUMP_FAULTS, RFX_FIXTURE, SQLITE3).
"""

import os
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rfxdump_e2e as e2e  # noqa: E402  (the fixtures and helpers of the main suite)

RFXDUMP = e2e.RFXDUMP
FAULTS = os.environ.get("RFXDUMP_FAULTS", "")
FIXTURE = e2e.FIXTURE
NOBODY = 65534

_bulk = None


def setUpModule():
    e2e.setUpModule()
    os.chmod(e2e._workdir, 0o755)  # the tests that run rfxdump as nobody work in it


def rfxdump_for_nobody():
    """rfxdump and the filter beside it, copied where the user nobody may
    run them: the build folder may lie in a folder only its owner enters
    (a package build's, a temporary one)."""
    bindir = os.path.join(e2e._workdir, "bin")
    if not os.path.isdir(bindir):
        os.mkdir(bindir)
        shutil.copy(RFXDUMP, bindir)
        shutil.copy(e2e.LIBRARY, os.path.join(bindir, "libvs_rfx.so"))
        os.chmod(bindir, 0o755)
    return os.path.join(bindir, os.path.basename(RFXDUMP))


def tearDownModule():
    e2e.tearDownModule()


def bulk_path():
    """A database large enough that a run takes a noticeable while."""
    global _bulk
    if _bulk is None:
        _bulk = os.path.join(e2e._workdir, "bulk.rfx")
        subprocess.run([FIXTURE, "bulk:180000", _bulk, "-"], check=True)
    return _bulk


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(args, program=RFXDUMP, env=None, **kwargs):
    full_env = dict(os.environ)
    full_env.pop("RFXDUMP_FAULT", None)
    full_env.update(env or {})
    return subprocess.run([program, *args], capture_output=True, env=full_env,
                          preexec_fn=kwargs.pop("preexec_fn", no_core_dumps), **kwargs)


def csv_of(path):
    return run(["-f", "csv", path], check=True).stdout


def folder():
    """A new empty folder that any user may enter and write in."""
    path = tempfile.mkdtemp(dir=e2e._workdir)
    os.chmod(path, 0o777)
    return path


def state_of(path):
    """What a user finds at `path`: None, or its bytes, mode, owner and group."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    with open(path, "rb") as f:
        return (f.read(), st.st_mode, st.st_uid, st.st_gid)


def existing_database(here):
    """A database of the user's in `here`, and what state_of finds of it."""
    db = os.path.join(here, "kept.db")
    subprocess.run([e2e.SQLITE3, db, "CREATE TABLE t (x); INSERT INTO t VALUES (42);"], check=True)
    return db, state_of(db)


def blob_database(db, *tables):
    """Makes the database `db` of the tables (name, rows) given, each row a
    blob of 1000 bytes; returns its path."""
    with sqlite3.connect(db) as con:
        for name, rows in tables:
            con.execute("CREATE TABLE %s (x)" % name)
            con.executemany("INSERT INTO %s VALUES (?)" % name,
                            ((name[0].encode() * 1000,) for _ in range(rows)))
    con.close()
    return db


def files_of_at_most(size):
    """A preexec function under which a write past `size` bytes of a file
    fails with EFBIG, as on a full disk."""
    def limit():
        no_core_dumps()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def can_switch_user():
    return os.geteuid() == 0


def as_nobody():
    """A preexec function that runs the child as the unprivileged user nobody."""
    def switch():
        no_core_dumps()
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return switch


class StandardInput(unittest.TestCase):
    def test_a_terminal_is_refused_with_what_to_do(self):
        import pty
        leader, follower = pty.openpty()
        try:
            result = run(["-f", "csv", "-"], stdin=follower)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode(), "rfxdump: 'standard input' is a terminal: give a "
                         "database file, or redirect one into it\n")
        self.assertEqual(result.stdout, b"")

    def test_inputs_that_cannot_seek_read_like_the_file(self):
        fx = e2e.fixture("mixed")
        want = csv_of(fx.path)
        here = folder()
        fifo = os.path.join(here, "db.fifo")
        os.mkfifo(fifo)
        # The database after 100 bytes of something else, which the shell
        # reads before rfxdump does.
        after = os.path.join(here, "after.bin")
        with open(fx.path, "rb") as source, open(after, "wb") as f:
            f.write(b"\xff" * 100 + source.read())
        shell = "%s -f csv %%s" % RFXDUMP
        cases = [
            ("- from a file", shell % "- < '%s'" % fx.path),
            ("- from where a file stands",
             "{ head -c 100 >/dev/null; %s; } < '%s'" % (shell % "-", after)),
            ("- from a pipe", "cat '%s' | " % fx.path + shell % "-"),
            ("/dev/stdin from a pipe", "cat '%s' | " % fx.path + shell % "/dev/stdin"),
            ("process substitution", shell % "<(cat '%s')" % fx.path),
            ("a FIFO", "cat '%s' > '%s' & " % (fx.path, fifo) + shell % ("'%s'" % fifo)),
        ]
        for name, command in cases:
            with self.subTest(name):
                result = subprocess.run(["bash", "-c", command], capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, want)

    def test_standard_input_names_the_table_stdin(self):
        db = e2e.fresh_db("from_stdin")
        with open(e2e.fixture("mixed").path, "rb") as f:
            run(["--sqlite", db, "-"], stdin=f, check=True)
        self.assertEqual(e2e.sqlite_json(db, "SELECT name FROM sqlite_schema"), [{"name": "stdin"}])

    def test_a_copy_that_fails_says_why_and_leaves_nothing(self):
        fx = e2e.fixture("many")
        tmp = folder()
        missing = os.path.join(tmp, "gone")

        small_files = files_of_at_most(65536)

        cases = [
            ("no temporary folder", {"TMPDIR": missing}, None,
             "rfxdump: cannot copy 'standard input' to a temporary file in '%s': "
             "No such file or directory\n" % missing),
            ("the temporary file fills up", {"TMPDIR": tmp}, small_files,
             "rfxdump: cannot copy 'standard input' to a temporary file in '%s': "
             "File too large\n" % tmp),
        ]
        for name, env, preexec, message in cases:
            with self.subTest(name):
                with open(fx.path, "rb") as data:
                    feeder = subprocess.Popen(["cat"], stdin=data, stdout=subprocess.PIPE)
                    result = run(["-f", "csv", "-"], env=env, stdin=feeder.stdout,
                                 preexec_fn=preexec or no_core_dumps)
                    feeder.stdout.close()
                    feeder.wait()
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), message)
                self.assertEqual(os.listdir(tmp), [])

    def test_standard_input_that_is_a_folder(self):
        d = os.open(e2e._workdir, os.O_RDONLY)
        try:
            result = run(["-"], stdin=d)
        finally:
            os.close(d)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, b"rfxdump: cannot open 'standard input': Is a directory\n")


class OutputFile(unittest.TestCase):
    def test_the_input_is_never_written_over(self):
        # -o onto the input itself, a link to it or a second name of it;
        # --sqlite onto it; -d into a folder where a file of that name
        # stands. Each fails and leaves every file as it was.
        here = folder()
        source = os.path.join(here, "db.rfx")
        shutil.copy(e2e.fixture("mixed").path, source)
        os.symlink("db.rfx", os.path.join(here, "link.rfx"))
        os.link(source, os.path.join(here, "second.rfx"))
        blocker = os.path.join(here, "blocker")
        with open(blocker, "wb") as f:
            f.write(b"a file, not a folder\n")
        # Links to nothing (in a folder of their own): -d makes no folder
        # at a link's target, nor below one.
        links = folder()
        dangling = os.path.join(links, "dangling")
        os.symlink("nowhere", dangling)
        os.symlink("gone/deeper", os.path.join(links, "dangling_parent"))
        below_dangling = os.path.join(links, "dangling_parent", "sub")
        before = {p: state_of(os.path.join(here, p)) for p in os.listdir(here)}
        for args, line in [
            (["-f", "csv", "-o", source, source], "will not write over the input file '%s'" % source),
            (["-f", "csv", "-o", os.path.join(here, "link.rfx"), source],
             "will not write over the input file '%s'" % source),
            (["-f", "csv", "-o", os.path.join(here, "second.rfx"), source],
             "will not write over the input file '%s'" % source),
            (["--sqlite", source, source], "will not write over the input file '%s'" % source),
            (["-f", "csv", "-d", blocker, source], "'%s' is not a folder" % blocker),
            (["-f", "csv", "-d", os.path.join(blocker, "sub"), source],
             "'%s' is not a folder" % os.path.join(blocker, "sub")),
            (["-f", "csv", "-d", dangling, source], "'%s' is not a folder" % dangling),
            (["-f", "csv", "-d", below_dangling, source],
             "cannot make folder '%s': No such file or directory" % below_dangling),
        ]:
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), "rfxdump: %s\n" % line)
                self.assertEqual({p: state_of(os.path.join(here, p)) for p in os.listdir(here)},
                                 before)
                self.assertEqual(sorted(os.listdir(links)), ["dangling", "dangling_parent"])

    def test_standard_input_that_is_a_file_is_never_written_over(self):
        # A database given as standard input is an input of the run as any
        # named one is: -o and --sqlite onto it fail, and -d puts the
        # output made of it beside a file of the name it would take.
        for name, args, output in [
            ("-o", ["-f", "csv", "-o", "IN"], "IN"),
            ("--sqlite", ["--sqlite", "IN"], "IN"),
            ("-d", ["-f", "csv", "-d", "."], None),
        ]:
            with self.subTest(output=name):
                here = folder()
                source = os.path.join(here, "stdin.csv" if output is None else "s.rxd")
                shutil.copy(e2e.fixture("mixed").path, source)
                before = state_of(source)
                with open(source, "rb") as stdin:
                    result = run([a.replace("IN", source) for a in args] + ["-"], stdin=stdin,
                                 cwd=here)
                self.assertEqual(state_of(source), before)
                if output is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr.decode(), "rfxdump: '-' goes to './stdin_2.csv': "
                                     "'./stdin.csv' is an input of this run\n")
                    with open(os.path.join(here, "stdin_2.csv"), "rb") as f:
                        self.assertEqual(f.read(), csv_of(source))
                else:
                    self.assertEqual((result.returncode, result.stderr.decode()),
                                     (1, "rfxdump: will not write over '%s': it is standard "
                                      "input\n" % source))
                    self.assertEqual(sorted(os.listdir(here)), ["s.rxd"])

    def test_a_link_stays_a_link_and_its_target_is_written(self):
        fx = e2e.fixture("mixed")
        here, there = folder(), folder()
        target = os.path.join(there, "data.csv")
        with open(target, "wb") as f:
            f.write(b"old\n")
        os.chmod(target, 0o640)
        link = os.path.join(here, "out.csv")
        os.symlink(os.path.relpath(target, here), link)
        chain = os.path.join(here, "chain.csv")
        os.symlink("out.csv", chain)
        run(["-f", "csv", "-o", chain, fx.path], check=True)
        self.assertTrue(os.path.islink(link) and os.path.islink(chain))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), csv_of(fx.path))
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o640)
        self.assertEqual(sorted(os.listdir(here)), ["chain.csv", "out.csv"])
        self.assertEqual(os.listdir(there), ["data.csv"])

    def test_a_dangling_link_makes_its_target(self):
        here = folder()
        link = os.path.join(here, "out.csv")
        os.symlink("made.csv", link)
        run(["-f", "csv", "-o", link, e2e.fixture("mixed").path], check=True)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(state_of(os.path.join(here, "made.csv"))[0], csv_of(e2e.fixture("mixed").path))

    def test_a_loop_of_links_is_refused_and_left_as_it_is(self):
        here = folder()
        for name, target in (("a.csv", "b.csv"), ("b.csv", "a.csv")):
            os.symlink(target, os.path.join(here, name))
        loop = os.path.join(here, "a.csv")
        result = run(["-f", "csv", "-o", loop, e2e.fixture("mixed").path])
        self.assertEqual((result.returncode, result.stderr.decode()),
                         (1, "rfxdump: cannot write '%s': Too many levels of symbolic links\n"
                          % loop))
        self.assertEqual(sorted(os.listdir(here)), ["a.csv", "b.csv"])
        self.assertEqual(os.readlink(loop), "b.csv")

    def test_a_replaced_file_keeps_its_mode_and_owner(self):
        fx = e2e.fixture("mixed")
        here = folder()
        cases = [("private", 0o600), ("shared", 0o664), ("read-only", 0o444), ("odd", 0o4751)]
        for name, mode in cases:
            with self.subTest(name):
                target = os.path.join(here, name + ".csv")
                with open(target, "wb") as f:
                    f.write(b"old\n")
                if os.geteuid() == 0:
                    os.chown(target, NOBODY, NOBODY)
                os.chmod(target, mode)
                before = os.stat(target)
                # Root may write a read-only file with `>`, so it may replace it.
                run(["-f", "csv", "-o", target, fx.path], check=True)
                after = os.stat(target)
                self.assertEqual(state_of(target)[0], csv_of(fx.path))
                self.assertEqual(oct(after.st_mode), oct(before.st_mode))
                self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))
        self.assertEqual(len(os.listdir(here)), len(cases))

    def test_a_hard_link_keeps_the_old_content(self):
        here = folder()
        target, other = os.path.join(here, "out.csv"), os.path.join(here, "other.csv")
        with open(target, "wb") as f:
            f.write(b"old\n")
        os.link(target, other)
        run(["-f", "csv", "-o", target, e2e.fixture("mixed").path], check=True)
        self.assertEqual(state_of(other)[0], b"old\n")
        self.assertEqual(state_of(target)[0], csv_of(e2e.fixture("mixed").path))

    def test_devices_and_pipes_are_written_in_place(self):
        fx = e2e.fixture("mixed")
        for target in ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"]:
            with self.subTest(target):
                result = run(["-f", "csv", "-o", target, fx.path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, csv_of(fx.path))
        fifo = os.path.join(folder(), "out.fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        run(["-f", "csv", "-o", fifo, fx.path], check=True)
        self.assertEqual(reader.communicate()[0], csv_of(fx.path))
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))

    def test_a_name_as_long_as_a_folder_takes(self):
        fx = e2e.fixture("mixed")
        here = folder()
        for option, suffix in [("-o", ".csv"), ("--sqlite", ".db")]:
            with self.subTest(option):
                target = os.path.join(here, "n" * (255 - len(suffix)) + suffix)
                args = ["-f", "csv", "-o", target] if option == "-o" else ["--sqlite", target]
                run([*args, fx.path], check=True)
                self.assertTrue(os.path.isfile(target))
        self.assertEqual(len(os.listdir(here)), 2)

    @unittest.skipUnless(can_switch_user(), "needs root to run rfxdump as nobody; as root, "
                         "every file may be written with '>'")
    def test_what_a_user_may_not_write_is_refused(self):
        fx = e2e.fixture("mixed")
        here = folder()
        os.chown(here, NOBODY, NOBODY)
        mine = os.path.join(here, "mine.csv")
        theirs = os.path.join(here, "theirs.csv")
        for path, owner in [(mine, NOBODY), (theirs, 0)]:
            with open(path, "wb") as f:
                f.write(b"old\n")
            os.chown(path, owner, owner)
        os.chmod(mine, 0o444)
        os.chmod(theirs, 0o644)
        locked = os.path.join(here, "locked")
        os.mkdir(locked)
        kept = os.path.join(locked, "kept.csv")
        with open(kept, "wb") as f:
            f.write(b"old\n")
        os.chown(kept, NOBODY, NOBODY)
        os.chmod(locked, 0o555)
        cases = [
            ("a read-only file of the user's", mine,
             "rfxdump: cannot write '%s': Permission denied\n" % mine),
            ("another user's file", theirs,
             "rfxdump: cannot write '%s': Permission denied\n" % theirs),
            ("a writable file in a read-only folder", kept,
             "rfxdump: cannot write '%s': no temporary file can be made beside it in '%s' "
             "to replace it: Permission denied\n" % (kept, locked)),
        ]
        for name, target, message in cases:
            with self.subTest(name):
                before = state_of(target)
                listing = sorted(os.listdir(os.path.dirname(target)))
                result = run(["-f", "csv", "-o", target, fx.path], program=rfxdump_for_nobody(),
                             preexec_fn=as_nobody())
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), message)
                self.assertEqual(state_of(target), before)
                self.assertEqual(sorted(os.listdir(os.path.dirname(target))), listing)


# The catchable signals that end a process by default.
TERMINATING = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGALRM", "SIGUSR1", "SIGUSR2",
               "SIGPIPE", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF"]


@unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
class Signals(unittest.TestCase):
    def test_every_terminating_signal_removes_the_unfinished_output(self):
        fx = e2e.fixture("many")
        here = folder()
        existing = os.path.join(here, "existing.csv")
        with open(existing, "wb") as f:
            f.write(b"old\n")
        for name in TERMINATING:
            for target in [os.path.join(here, "new.csv"), existing]:
                with self.subTest(signal=name, target=os.path.basename(target)):
                    before = state_of(target)
                    result = run(["-f", "csv", "-o", target, fx.path], program=FAULTS,
                                 env={"RFXDUMP_FAULT": "write:1:" + name})
                    self.assertEqual(result.returncode, -getattr(signal, name), result.stderr)
                    self.assertEqual(state_of(target), before)
                    self.assertEqual(sorted(os.listdir(here)), ["existing.csv"])

    def test_an_external_signal_mid_run_removes_the_unfinished_output(self):
        here = folder()
        target = os.path.join(here, "out.csv")
        for name in ["SIGQUIT", "SIGALRM", "SIGUSR1", "SIGTERM"]:
            with self.subTest(signal=name):
                proc = subprocess.Popen([RFXDUMP, "-f", "csv", "-o", target, bulk_path()],
                                        stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
                self.wait_for_a_temporary_file(here)
                proc.send_signal(getattr(signal, name))
                proc.communicate()
                self.assertEqual(proc.returncode, -getattr(signal, name))
                self.assertEqual(os.listdir(here), [])

    def test_a_signal_ignored_at_start_stays_ignored(self):
        fx = e2e.fixture("many")
        here = folder()
        for name in ["SIGHUP", "SIGINT", "SIGTERM", "SIGPIPE"]:
            with self.subTest(signal=name):
                target = os.path.join(here, name + ".csv")
                signo = getattr(signal, name)

                def ignoring():
                    no_core_dumps()
                    signal.signal(signo, signal.SIG_IGN)

                result = run(["-f", "csv", "-o", target, fx.path], program=FAULTS,
                             env={"RFXDUMP_FAULT": "write:1:" + name}, preexec_fn=ignoring)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(state_of(target)[0], csv_of(fx.path))

    def test_nohup_survives_a_hangup(self):
        here = folder()
        target = os.path.join(here, "out.csv")

        def ignoring_hangups():
            no_core_dumps()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        proc = subprocess.Popen([RFXDUMP, "-f", "csv", "-o", target, bulk_path()],
                                stderr=subprocess.PIPE, preexec_fn=ignoring_hangups)
        self.wait_for_a_temporary_file(here)
        proc.send_signal(signal.SIGHUP)
        _, err = proc.communicate()
        self.assertEqual((proc.returncode, err), (0, b""))
        self.assertEqual(os.listdir(here), ["out.csv"])
        self.assertEqual(os.path.getsize(target), len(csv_of(bulk_path())))

    def test_an_interrupted_sqlite_run(self):
        # Each case: the step the signal comes at, the signal, the threads.
        # insert:150000 is late enough that SQLite has spilled pages of the
        # new table into the database file.
        cases = [("begin:1", "SIGTERM", "1"), ("create:1", "SIGINT", "1"),
                 ("insert:1", "SIGHUP", "1"), ("insert:150000", "SIGTERM", "1"),
                 ("insert:150000", "SIGQUIT", "3"), ("commit:1", "SIGTERM", "1"),
                 ("commit:1", "SIGUSR1", "3")]
        for step, name, jobs in cases:
            with self.subTest(step=step, signal=name, jobs=jobs):
                here = folder()
                db, kept = existing_database(here)
                for target in [os.path.join(here, "new.db"), db]:
                    result = run(["-j", jobs, "--sqlite", target, bulk_path()], program=FAULTS,
                                 env={"RFXDUMP_FAULT": "%s:%s" % (step, name)})
                    self.assertEqual(result.returncode, -getattr(signal, name), result.stderr)
                    self.assertEqual(result.stderr, b"")
                # The database that existed is exactly as it was, without a
                # journal: a copy of the file alone is the old database.
                self.assertEqual(os.listdir(here), ["kept.db"])
                self.assertEqual(state_of(db), kept)

    def test_a_signal_from_outside_rolls_an_existing_database_back(self):
        here = folder()
        db, kept = existing_database(here)
        for name in ["SIGTERM", "SIGINT"]:
            with self.subTest(signal=name):
                proc = subprocess.Popen([RFXDUMP, "--sqlite", db, bulk_path()],
                                        stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
                # Once the file has grown, it holds pages of the new table.
                for _ in range(10000):
                    if os.path.getsize(db) > len(kept[0]) or proc.poll() is not None:
                        break
                    time.sleep(0.001)
                proc.send_signal(getattr(signal, name))
                proc.communicate()
                self.assertEqual(proc.returncode, -getattr(signal, name))
                self.assertEqual(os.listdir(here), ["kept.db"])
                self.assertEqual(state_of(db), kept)

    def test_a_signal_ends_the_wait_for_a_lock(self):
        here = folder()
        db, kept = existing_database(here)
        holder = sqlite3.connect(db, isolation_level=None)
        holder.execute("BEGIN IMMEDIATE")
        try:
            proc = subprocess.Popen([RFXDUMP, "--sqlite", db, "--busy-timeout", "600",
                                     e2e.fixture("mixed").path],
                                    stderr=subprocess.PIPE, preexec_fn=no_core_dumps)
            time.sleep(0.5)  # rfxdump waits for the lock
            proc.send_signal(signal.SIGTERM)
            # Not the ten minutes the lock would be waited for.
            _, err = proc.communicate(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
            holder.rollback()
            holder.close()
        self.assertEqual((proc.returncode, err), (-signal.SIGTERM, b""))
        self.assertEqual(os.listdir(here), ["kept.db"])
        self.assertEqual(state_of(db), kept)

    def test_a_full_disk_rolls_an_existing_database_back(self):
        here = folder()
        db, kept = existing_database(here)
        small_files = files_of_at_most(1 << 20)
        for jobs in ["1", "3"]:
            with self.subTest(jobs=jobs):
                result = run(["-j", jobs, "--sqlite", db, bulk_path()], preexec_fn=small_files)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr.decode(),
                                 r"^rfxdump: cannot write '%s': [^;\n]+\n$" % db)
                self.assertEqual(os.listdir(here), ["kept.db"])
                self.assertEqual(state_of(db), kept)

    def test_a_rollback_the_disk_refuses_leaves_the_journal_and_says_so(self):
        # The table replaced stands at the end of a 2 MB database, past a
        # limit that also keeps the rollback from writing its pages back.
        here = folder()
        db = blob_database(os.path.join(here, "kept.db"), ("filler", 1500), ("mixed", 500))
        small_files = files_of_at_most(1600000)

        result = run(["--sqlite", db, "--replace", "-t", "mixed", bulk_path()],
                     preexec_fn=small_files)
        journal = db + "-journal"
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(),
                         r"^rfxdump: cannot write '%s': [^;]+; its journal '%s' could not be "
                         r"played back and is left beside it: keep the two together, and SQLite "
                         r"restores the database when it next opens it\n$" % (db, journal))
        self.assertEqual(sorted(os.listdir(here)), ["kept.db", "kept.db-journal"])
        # The next program that opens it finds the old database.
        self.assertEqual(e2e.sqlite_json(db, "SELECT count(*) AS n FROM mixed"), [{"n": 500}])
        self.assertEqual(os.listdir(here), ["kept.db"])

    def wait_for_a_temporary_file(self, here):
        """Waits until rfxdump has written into its temporary output (a
        deadline, not a count of polls: on a busy machine 5000 sleeps of a
        millisecond can be over before rfxdump has run)."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for name in os.listdir(here):
                try:
                    if ".part" in name and os.path.getsize(os.path.join(here, name)) > 0:
                        return
                except FileNotFoundError:
                    pass
            time.sleep(0.001)
        self.fail("no temporary output was written")


class Sqlite(unittest.TestCase):
    def test_two_runs_into_one_new_database(self):
        fx = e2e.fixture("mixed")
        here = folder()
        for attempt in range(20):
            db = os.path.join(here, "race%d.db" % attempt)
            runs = [subprocess.Popen([RFXDUMP, "--sqlite", db, fx.path],
                                     stderr=subprocess.PIPE) for _ in range(2)]
            errors = [r.communicate()[1] for r in runs]
            statuses = sorted(r.returncode for r in runs)
            self.assertEqual(statuses, [0, 1], errors)
            self.assertIn(b"table 'mixed' already exists", b"".join(errors))
            self.assertEqual(len(e2e.sqlite_json(db, 'SELECT * FROM "mixed"')), len(fx.rows))
        self.assertEqual(len(os.listdir(here)), 20)

    @unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
    def test_a_database_that_appears_meanwhile_is_written_into(self):
        fx = e2e.fixture("mixed")
        here = folder()
        db = os.path.join(here, "late.db")
        cases = [
            ("another table", "-t other", 0, ["mixed", "other"]),
            ("the same table", "", 1, ["mixed"]),
        ]
        for name, table, status, tables in cases:
            with self.subTest(name):
                if os.path.exists(db):
                    os.unlink(db)
                other = "!%s --sqlite '%s' %s '%s'" % (RFXDUMP, db, table, fx.path)
                result = run(["--sqlite", db, fx.path], program=FAULTS,
                             env={"RFXDUMP_FAULT": "link:1:" + other})
                self.assertEqual(result.returncode, status, result.stderr)
                got = e2e.sqlite_json(db, "SELECT name FROM sqlite_schema ORDER BY name")
                self.assertEqual([t["name"] for t in got], tables)
                for t in tables:
                    self.assertEqual(len(e2e.sqlite_json(db, 'SELECT * FROM "%s"' % t)),
                                     len(fx.rows))
                self.assertEqual(os.listdir(here), ["late.db"])

    @unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
    def test_a_batch_chooses_its_names_under_the_write_lock(self):
        # Another batch into the same database, started at the same time,
        # makes table "mixed" after this run planned its names and before
        # it writes (at its first open of the database, or as its new
        # database is put in place): this run takes mixed_2 instead, says
        # so, and the other's table stays as it was.
        fx = e2e.fixture("mixed")
        here = folder()
        first, second = os.path.join(here, "mixed.rfx"), os.path.join(here, "sub", "plain.rfx")
        shutil.copy(fx.path, first)
        os.mkdir(os.path.dirname(second))
        shutil.copy(e2e.fixture("plain").path, second)
        db = os.path.join(here, "shop.db")
        for name, existing, step in [("an existing database", True, "sqlite-open"),
                                     ("a new database", False, "link")]:
            with self.subTest(name):
                if os.path.exists(db):
                    os.unlink(db)
                if existing:
                    subprocess.run([e2e.SQLITE3, db, "CREATE TABLE kept (x)"], check=True)
                other = "!%s --sqlite '%s' -t mixed '%s'" % (RFXDUMP, db, e2e.fixture("plain").path)
                result = run(["--sqlite", db, first, second], program=FAULTS,
                             env={"RFXDUMP_FAULT": "%s:1:%s" % (step, other)})
                self.assertEqual((result.returncode, result.stderr.decode()), (0, (
                    "rfxdump: '%s' goes into table 'mixed_2'\n"
                    "rfxdump: 2 files converted, 0 failed\n") % first))
                got = e2e.sqlite_json(db, "SELECT name FROM sqlite_schema ORDER BY name")
                self.assertEqual([t["name"] for t in got],
                                 (["kept"] if existing else []) + ["mixed", "mixed_2", "plain"])
                counts = {t: len(e2e.sqlite_json(db, 'SELECT * FROM "%s"' % t))
                          for t in ("mixed", "mixed_2", "plain")}
                self.assertEqual(counts, {"mixed": len(e2e.fixture("plain").rows),
                                          "mixed_2": len(fx.rows),
                                          "plain": len(e2e.fixture("plain").rows)})
                self.assertEqual(sorted(os.listdir(here)), ["mixed.rfx", "shop.db", "sub"])

    def test_a_batch_plays_a_hot_journal_back(self):
        here = folder()
        db = os.path.join(here, "hj.db")
        subprocess.run([e2e.SQLITE3, db, "CREATE TABLE t (x); INSERT INTO t VALUES (42);"],
                       check=True)
        # A writer that dies in the middle of a large transaction leaves
        # pages of it in the file and the journal that undoes them.
        dying = ("import os, signal, sqlite3\n"
                 "c = sqlite3.connect(%r, isolation_level=None)\n"
                 "c.execute('PRAGMA cache_size = 10')\n"
                 "c.execute('BEGIN')\n"
                 "c.execute('CREATE TABLE big (x)')\n"
                 "c.executemany('INSERT INTO big VALUES (?)', ((i,) for i in range(200000)))\n"
                 "os.kill(os.getpid(), signal.SIGKILL)\n" % db)
        subprocess.run([sys.executable, "-c", dying])
        with open(db + "-journal", "rb") as f:
            self.assertEqual(f.read(8), bytes.fromhex("d9d505f920a163d7"))
        fx = e2e.fixture("mixed")
        result = run(["--sqlite", db, fx.path, e2e.fixture("plain").path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(here), ["hj.db"])
        self.assertEqual(e2e.sqlite_json(db, "SELECT name FROM sqlite_schema ORDER BY name"),
                         [{"name": "mixed"}, {"name": "plain"}, {"name": "t"}])
        self.assertEqual(e2e.sqlite_json(db, "SELECT x FROM t"), [{"x": 42}])
        self.assertEqual(len(e2e.sqlite_json(db, 'SELECT * FROM "mixed"')), len(fx.rows))

    def test_a_locked_database_is_waited_for(self):
        fx = e2e.fixture("mixed")
        db = e2e.fresh_db("locked")
        subprocess.run([e2e.SQLITE3, db, "CREATE TABLE t (x)"], check=True)
        holder = sqlite3.connect(db, isolation_level=None, check_same_thread=False)
        holder.execute("BEGIN IMMEDIATE")
        try:
            result = run(["--sqlite", db, "--busy-timeout", "0.2", fx.path])
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr.decode(),
                             "rfxdump: cannot write '%s': database is locked\n" % db)
            threading.Timer(0.3, holder.rollback).start()
            run(["--sqlite", db, fx.path], check=True)
        finally:
            holder.close()
        self.assertEqual(len(e2e.sqlite_json(db, 'SELECT * FROM "mixed"')), len(fx.rows))

    def test_messages_name_the_database_and_the_reason(self):
        fx = e2e.fixture("mixed")
        here = folder()
        db = os.path.join(here, "has.db")
        subprocess.run([e2e.SQLITE3, db, 'CREATE TABLE "MIXED" (x); CREATE VIEW "v" AS SELECT 1;'],
                       check=True)
        text = os.path.join(here, "notes.db")
        with open(text, "wb") as f:
            f.write(b"not a database, just some notes that are long enough\n" * 20)
        missing = os.path.join(here, "x", "y.db")
        cases = [
            ("a missing folder", [missing], "rfxdump: cannot open '%s': No such file or directory"
             % missing),
            ("a view", [db, "-t", "V", "--replace"], "rfxdump: cannot write '%s': 'v' is a view, "
             "not a table" % db),
            ("a table spelt otherwise", [db], "rfxdump: cannot write '%s': table 'MIXED' already "
             "exists (use --replace to replace it)" % db),
            ("a file that is not a database", [text], "rfxdump: cannot write '%s': file is not a "
             "database" % text),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                before = {p: state_of(os.path.join(here, p)) for p in os.listdir(here)}
                result = run(["--sqlite", *args, fx.path])
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), message + "\n")
                self.assertEqual({p: state_of(os.path.join(here, p)) for p in os.listdir(here)},
                                 before)

    def test_a_link_that_leads_nowhere_yet_gets_the_database_at_its_target(self):
        fx = e2e.fixture("mixed")
        here = folder()
        os.mkdir(os.path.join(here, "real"))
        cases = [("absolute", os.path.join(here, "real", "a.db")), ("relative", "real/b.db")]
        for name, target in cases:
            with self.subTest(name):
                link = os.path.join(here, name + ".db")
                os.symlink(target, link)
                run(["--sqlite", link, fx.path], check=True)
                self.assertTrue(os.path.islink(link))
                made = os.path.join(here, "real", os.path.basename(target))
                self.assertEqual(len(e2e.sqlite_json(made, 'SELECT * FROM "mixed"')),
                                 len(fx.rows))
        self.assertEqual(sorted(os.listdir(os.path.join(here, "real"))), ["a.db", "b.db"])

    @unittest.skipUnless(can_switch_user(), "needs root to run rfxdump as nobody")
    def test_a_database_or_its_folder_the_user_may_not_write(self):
        # (the database's owner, the folder's mode, what follows its name)
        cases = [
            (NOBODY, 0o555, "its journal cannot be made in the folder '{folder}': "
             "Permission denied"),
            (0, 0o777, "Permission denied"),
        ]
        fx = e2e.fixture("mixed")
        for owner, folder_mode, reason in cases:
            with self.subTest(owner=owner, folder_mode=oct(folder_mode)):
                locked = os.path.join(folder(), "locked")
                os.mkdir(locked)
                db = os.path.join(locked, "kept.db")
                subprocess.run([e2e.SQLITE3, db, "CREATE TABLE t (x); INSERT INTO t VALUES (42);"],
                               check=True)
                os.chown(db, owner, owner)
                os.chmod(db, 0o644)
                os.chmod(locked, folder_mode)
                kept = state_of(db)
                result = run(["--sqlite", db, fx.path], program=rfxdump_for_nobody(),
                             preexec_fn=as_nobody())
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (1, "rfxdump: cannot write '%s': %s\n"
                                  % (db, reason.format(folder=locked))))
                self.assertEqual(state_of(db), kept)
                self.assertEqual(os.listdir(locked), ["kept.db"])

    def test_busy_timeout_usage(self):
        path = e2e.fixture("mixed").path
        for args in [["--sqlite", "x.db", "--busy-timeout", "soon", path],
                     ["--sqlite", "x.db", "--busy-timeout", "-1", path],
                     # Past a day, past a double, not a number.
                     ["--sqlite", "x.db", "--busy-timeout", "86401", path],
                     ["--sqlite", "x.db", "--busy-timeout", "1e999", path],
                     ["--sqlite", "x.db", "--busy-timeout", "nan", path],
                     ["--busy-timeout", "5", path]]:
            with self.subTest(args=args):
                self.assertEqual(run(args).returncode, 2)


# One case per step of writing an output: (target kind, step, what the message
# says after the target's name). "many" gives more than one buffer of CSV, so
# write:1 fails in the middle and write:2 is the last drain.
FAILING_STEPS = [
    ("new file", "create-temp:1", "Input/output error"),
    ("new file", "write:1:ENOSPC", "No space left on device"),
    ("new file", "write:2:ENOSPC", "No space left on device"),
    ("new file", "flush:1", "Input/output error"),
    ("new file", "chmod:1", "Input/output error"),
    ("new file", "fsync:1", "Input/output error"),
    ("new file", "rename:1", "Input/output error"),
    ("existing file", "create-temp:1:EACCES",
     "no temporary file can be made beside it in '{folder}' to replace it: Permission denied"),
    ("existing file", "write:1:EDQUOT", "Disk quota exceeded"),
    ("existing file", "write:2:ENOSPC", "No space left on device"),
    ("existing file", "flush:1", "Input/output error"),
    ("existing file", "chown:1", "Input/output error"),
    ("existing file", "chmod:1", "Input/output error"),
    ("existing file", "fsync:1", "Input/output error"),
    ("existing file", "rename:1:EXDEV", "Invalid cross-device link"),
    ("new database", "create-temp:1:EACCES", "Permission denied"),
    ("new database", "chmod:1", "Input/output error"),
    ("new database", "sqlite-open:1", "Input/output error"),
    ("new database", "begin:1", "Input/output error"),
    ("new database", "create:1", "Input/output error"),
    ("new database", "insert:5000", "Input/output error"),
    ("new database", "commit:1", "Input/output error"),
    ("new database", "link:1", "Input/output error"),
    ("existing database", "sqlite-open:1", "Input/output error"),
    ("existing database", "begin:1", "Input/output error"),
    ("existing database", "create:1", "Input/output error"),
    ("existing database", "insert:19000", "Input/output error"),
    ("existing database", "commit:1", "Input/output error"),
]


@unittest.skipUnless(FAULTS, "rfxdump_faults was not built")
class FailingWrites(unittest.TestCase):
    def test_every_failing_step_leaves_the_target_as_it_was(self):
        fx = e2e.fixture("many")
        for kind, step, reason in FAILING_STEPS:
            with self.subTest(kind=kind, step=step):
                if step.startswith("chown") and os.geteuid() != 0:
                    self.skipTest("only root can give a file to another owner")
                here = folder()
                target = self.make_target(here, kind)
                option = "--sqlite" if kind.endswith("database") else "-o"
                opening = step.split(":")[0] in ("create-temp", "chmod", "sqlite-open")
                verb = "open" if option == "--sqlite" and opening else "write"
                args = [option, target, fx.path] if option == "--sqlite" else \
                    ["-f", "csv", option, target, fx.path]
                before = {p: state_of(os.path.join(here, p)) for p in os.listdir(here)}
                result = run(args, program=FAULTS, env={"RFXDUMP_FAULT": step})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.decode(), "rfxdump: cannot %s '%s': %s\n" % (
                    verb, target, reason.format(folder=here)))
                self.assertEqual({p: state_of(os.path.join(here, p)) for p in os.listdir(here)},
                                 before)
                if kind == "existing database":
                    self.assertEqual(e2e.sqlite_json(target, "SELECT x FROM t"), [{"x": 42}])

    def test_replacing_a_table_leaves_no_journal_whatever_step_fails(self):
        # --replace of a large table: the journal is synced while the rows
        # go in (SQLite's cache spills) and at the commit. A journal whose
        # sync failed restores nothing, but it was left beside the database;
        # like every other failing step, it now leaves the database as it
        # was and nothing beside it.
        here = folder()
        db = blob_database(os.path.join(here, "kept.db"), ("t", 500))
        kept = state_of(db)
        for step in ("journal-sync:1:ENOSPC", "journal-sync:1:EIO", "journal-sync:2:ENOSPC",
                     "journal-sync:3:EIO", "create:2", "insert:5000", "commit:1:ENOSPC"):
            with self.subTest(step=step):
                result = run(["--sqlite", db, "--replace", "-t", "t", bulk_path()],
                             program=FAULTS, env={"RFXDUMP_FAULT": step})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr.decode(),
                                 r"^rfxdump: cannot write '%s': [^;\n]+\n$" % db)
                self.assertEqual(os.listdir(here), ["kept.db"])
                self.assertEqual(state_of(db), kept)

    def test_steps_that_fail_in_a_way_there_is_a_way_round(self):
        # A user who may not give the file back its owner keeps its group
        # (the file becomes the user's, as with `sed -i`); a file system
        # that cannot rename without replacing gets the new database by a
        # hard link; a file that cannot be flushed to disk (a special file
        # system, or one read-only there) is taken as it is. Either way the
        # run succeeds with the whole output and leaves nothing else in the
        # folder.
        fx = e2e.fixture("mixed")
        for kind, step in (("existing file", "chown:1:EPERM"), ("new database", "link:1:EINVAL"),
                           ("new file", "fsync:1:EINVAL"), ("new file", "fsync:1:EROFS")):
            with self.subTest(kind=kind, step=step):
                if step.startswith("chown") and os.geteuid() != 0:
                    self.skipTest("only root can give a file to another owner")
                here = folder()
                target = self.make_target(here, kind)
                args = ["--sqlite", target, fx.path] if kind.endswith("database") else \
                    ["-f", "csv", "-o", target, fx.path]
                result = run(args, program=FAULTS, env={"RFXDUMP_FAULT": step})
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(os.listdir(here), [os.path.basename(target)])
                if kind == "new database":
                    self.assertEqual(e2e.sqlite_json(target, 'SELECT count(*) AS n FROM "mixed"'),
                                     [{"n": len(fx.rows)}])
                    continue
                content, mode, uid, gid = state_of(target)
                self.assertEqual(content, csv_of(fx.path))
                if kind == "existing file":
                    self.assertEqual((mode & 0o7777, uid, gid), (0o604, os.geteuid(), NOBODY))

    @staticmethod
    def make_target(here, kind):
        if kind == "new file":
            return os.path.join(here, "out.csv")
        if kind == "new database":
            return os.path.join(here, "out.db")
        if kind == "existing file":
            target = os.path.join(here, "out.csv")
            with open(target, "wb") as f:
                f.write(b"old content\n")
            os.chmod(target, 0o604)
            if os.geteuid() == 0:
                os.chown(target, NOBODY, NOBODY)  # so that the owner has to be given back
            return target
        target = os.path.join(here, "out.db")
        subprocess.run([e2e.SQLITE3, target, "CREATE TABLE t (x); INSERT INTO t VALUES (42);"],
                       check=True)
        os.chmod(target, 0o640)
        return target


if __name__ == "__main__":
    e2e.main()
