#!/usr/bin/env python3
"""Times the reflexdb Python reader on the million-record comparison table,
beside rfxdump's CSV and beside pandas reading that CSV.

What is timed, each run in a fresh interpreter so that no run inherits
another's memory, and timed inside it around the call alone (the
interpreter's start and the imports are left out):
  tuples        reflexdb.read(FILE): the columns and a list of tuples
  frame         reflexdb.read_pandas(FILE): a DataFrame
  frame_jobs    reflexdb.read_pandas(FILE, jobs=J), J the processors this
                process may use
  read_csv      pandas.read_csv(CSV), CSV being rfxdump -f csv of FILE,
                with pandas' default parsing (dates stay strings)
  read_csv_typed  the same, with the date column parsed and the integer
                column read as Int32, the types read_pandas gives
  rfxdump_csv   rfxdump -f csv FILE > /dev/null, as a whole command
With --gzip, also:
  frame_gzip    reflexdb.read_pandas(gzip.open(FILE.gz, "rb")): a stream
                that cannot seek cheaply, read once into a temporary file
  gzip_dc       gzip -dc FILE.gz > /dev/null, as a whole command
and frame_gzip against gzip_dc plus frame (the path read), which should
stay within 2.
With --before PKG (a folder holding another build's reflexdb package, such
as a copy of BUILD/python/reflexdb made before a change), tuples, frame and
frame_jobs are also timed with that package, as tuples_before and so on, in
the same rounds. The runs take turns, after one warm-up round that brings
the files into the page cache. It prints the medians, read_pandas against read_csv, and each
run's peak resident memory (which includes the interpreter and pandas), and
for the frames their growth over the interpreter with pandas imported,
beside the DataFrame's own size (memory_usage(deep=True)).

The database is the one bench/compare.sh makes (BUILD/bench-data/
bench-N.rfx), made with make_bench_db when missing. The interpreter is the
one the module was built for (Python3_EXECUTABLE in BUILD/CMakeCache.txt).

Usage: bench/python_reader.py [--build DIR] [--records N] [--runs N] [--before PKG]
                              [--gzip] [--json OUT]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each child prints "seconds peak_kib rows base_kib frame_bytes": the peak
# resident memory of the run and before the call, and the size of the
# DataFrame made (0 for none).
CHILD = r"""
import os, resource, sys, time
what, path = sys.argv[1], sys.argv[2]
import reflexdb
import pandas
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
frame_bytes = 0
start = time.perf_counter()
if what == "tuples":
    rows = len(reflexdb.read(path)[1])
elif what in ("frame", "frame_jobs"):
    jobs = len(os.sched_getaffinity(0)) if what == "frame_jobs" else 1
    frame = reflexdb.read_pandas(path, jobs=jobs)
    rows = len(frame)
elif what == "frame_gzip":
    import gzip
    with gzip.open(path, "rb") as stream:
        frame = reflexdb.read_pandas(stream)
    rows = len(frame)
elif what == "read_csv":
    rows = len(pandas.read_csv(path))
elif what == "read_csv_typed":
    frame = pandas.read_csv(path, parse_dates=["date"], dtype={"quantity": "Int32"})
    rows = len(frame)
else:
    sys.exit("unknown measurement " + what)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
if what in ("frame", "frame_jobs", "frame_gzip"):
    frame_bytes = int(frame.memory_usage(deep=True).sum())
print(seconds, peak, rows, base, frame_bytes)
"""


def cached_python(build):
    """The interpreter the build's module is for."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"Python3_EXECUTABLE:[A-Z]+=(.*)", line.strip())
            if m:
                return m.group(1)
    return sys.executable


def ensure_database(build, records):
    data = os.path.join(build, "bench-data")
    os.makedirs(data, exist_ok=True)
    path = os.path.join(data, f"bench-{records}.rfx")
    generator = os.path.join(build, "bin", "make_bench_db")
    if not (os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(generator)):
        print(f"making {path} ({records} records)", flush=True)
        subprocess.run([generator, "--records", str(records), "-o", path + ".tmp"], check=True)
        os.replace(path + ".tmp", path)
    return path


def run_child(python, env, what, path):
    out = subprocess.run(
        [python, "-c", CHILD, what, path], env=env, capture_output=True, text=True
    )
    if out.returncode != 0:
        sys.exit(f"python_reader: {what} failed:\n{out.stderr}")
    seconds, kib, rows, base, frame_bytes = out.stdout.split()
    return float(seconds), int(kib), int(rows), int(base), int(frame_bytes)


def run_command(runstat, command):
    """`command` timed as a whole, its output thrown away."""
    with tempfile.NamedTemporaryFile("r", suffix=".txt") as report:
        with open(os.devnull, "wb") as devnull:
            subprocess.run([runstat, report.name] + command, stdout=devnull, check=True)
        seconds, kib, _ = report.read().split()
    return float(seconds), int(kib), None, 0, 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--before", metavar="PKG",
                        help="a folder holding another reflexdb package to time beside")
    parser.add_argument("--gzip", action="store_true",
                        help="also time a gzip stream of the file against gzip -dc")
    parser.add_argument("--json", metavar="OUT")
    args = parser.parse_args()
    build = os.path.abspath(args.build)

    subprocess.run(["cmake", "--build", build, "--target", "_reflexdb", "rfxdump",
                    "make_bench_db", "runstat"], check=True, stdout=subprocess.DEVNULL)
    python = cached_python(build)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    path = ensure_database(build, args.records)
    rfxdump = os.path.join(build, "bin", "rfxdump")
    runstat = os.path.join(build, "bin", "runstat")
    csv_path = path[: -len(".rfx")] + ".csv"
    if not (os.path.exists(csv_path) and os.path.getmtime(csv_path) >= os.path.getmtime(path)):
        with open(csv_path + ".tmp", "wb") as out:
            subprocess.run([rfxdump, "-f", "csv", path], stdout=out, check=True)
        os.replace(csv_path + ".tmp", csv_path)

    measurements = {
        "tuples": lambda: run_child(python, env, "tuples", path),
        "frame": lambda: run_child(python, env, "frame", path),
        "frame_jobs": lambda: run_child(python, env, "frame_jobs", path),
        "read_csv": lambda: run_child(python, env, "read_csv", csv_path),
        "read_csv_typed": lambda: run_child(python, env, "read_csv_typed", csv_path),
        "rfxdump_csv": lambda: run_command(runstat, [rfxdump, "-f", "csv", path]),
    }
    if args.gzip:
        packed = path + ".gz"
        if not (os.path.exists(packed) and os.path.getmtime(packed) >= os.path.getmtime(path)):
            with open(packed + ".tmp", "wb") as out:
                subprocess.run(["gzip", "-c", path], stdout=out, check=True)
            os.replace(packed + ".tmp", packed)
        measurements["frame_gzip"] = lambda: run_child(python, env, "frame_gzip", packed)
        measurements["gzip_dc"] = lambda: run_command(runstat, ["gzip", "-dc", packed])
    if args.before:
        before_env = dict(os.environ, PYTHONPATH=os.path.abspath(args.before))
        for what in ("tuples", "frame", "frame_jobs"):
            measurements[what + "_before"] = (
                lambda what=what: run_child(python, before_env, what, path))
    results = {name: [] for name in measurements}
    for round_ in range(args.runs + 1):
        for name, measure in measurements.items():
            seconds, kib, rows, base, frame_bytes = measure()
            if rows is not None and rows != args.records:
                sys.exit(f"python_reader: {name} read {rows} rows, not {args.records}")
            if round_ > 0:
                results[name].append((seconds, kib, base, frame_bytes))

    print(f"python: {python}; file: {path} ({os.path.getsize(path)} bytes), "
          f"CSV {os.path.getsize(csv_path)} bytes; runs: {args.runs}, taking turns")
    print(f"{'what':<18} {'median s':>9} {'min s':>7} {'peak MiB':>9} {'growth MiB':>11} "
          f"{'frame MiB':>10}")
    summary = {}
    for name, runs in results.items():
        times = [r[0] for r in runs]
        peak = max(r[1] for r in runs) / 1024
        growth = max(r[1] - r[2] for r in runs) / 1024
        frame = max(r[3] for r in runs) / 2**20
        summary[name] = {"median_s": statistics.median(times), "min_s": min(times),
                         "peak_mib": peak, "growth_mib": growth, "frame_mib": frame}
        print(f"{name:<18} {statistics.median(times):>9.3f} {min(times):>7.3f} {peak:>9.0f} "
              f"{growth:>11.0f} {frame:>10.0f}")
    pairs = [("frame", "read_csv"), ("frame_jobs", "read_csv"), ("frame", "read_csv_typed"),
             ("tuples", "rfxdump_csv")]
    if args.before:
        pairs += [("frame_before", "read_csv"), ("frame_jobs_before", "read_csv"),
                  ("frame_before", "read_csv_typed")]
    for a, b in pairs:
        ratio = summary[a]["median_s"] / summary[b]["median_s"]
        summary[f"{a}/{b}"] = ratio
        print(f"{a}/{b}: {ratio:.2f}")
    if args.gzip:
        ratio = summary["frame_gzip"]["median_s"] / (
            summary["gzip_dc"]["median_s"] + summary["frame"]["median_s"])
        summary["frame_gzip/(gzip_dc+frame)"] = ratio
        print(f"frame_gzip/(gzip_dc+frame): {ratio:.2f}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(summary, f, indent=2)


if __name__ == "__main__":
    main()
