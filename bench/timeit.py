#!/usr/bin/env python3
"""Times whole commands side by side and reports their medians, ratios and
peak memory.

Every command runs with its standard output sent to /dev/null, with no
shell in between, started by the small launcher `runstat` (built with the
benchmarks): forked from this interpreter, a command's peak resident size
would include the interpreter's own. The commands take turns within each round, so that a change in the
machine's load or clock during the run touches every command alike; one
warm-up round, not counted, brings the files into the page cache first.

A ratio A/B is reported twice: as median(A) / median(B), and paired, as
the median over the rounds of A's time / B's time in the same round, which
a change of the machine's load between rounds touches less.

Usage:
  timeit.py --runstat PATH [--runs N] [--json OUT] --cmd NAME 'ARGV' [--cmd NAME 'ARGV' ...]
            [--ratio NAME_A/NAME_B ...]

ARGV is split as a shell would split it (shlex), but never run by a shell.
"""

import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import tempfile


def run_once(runstat, argv):
    """Runs argv once through runstat; returns (wall seconds, peak resident KiB)."""
    with tempfile.NamedTemporaryFile("r", prefix="timeit-", suffix=".txt") as report:
        with open(os.devnull, "wb") as devnull:
            status = subprocess.call([runstat, report.name] + argv, stdout=devnull)
        line = report.read().split()
    if status != 0 or len(line) != 3:
        sys.exit(f"timeit: '{shlex.join(argv)}' failed with status {status}")
    return float(line[0]), int(line[1])


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runstat", required=True, metavar="PATH",
                        help="the runstat launcher built with the benchmarks")
    parser.add_argument("--runs", type=int, default=10, help="counted rounds (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted rounds first (default 1)")
    parser.add_argument("--cmd", nargs=2, action="append", metavar=("NAME", "ARGV"),
                        required=True, help="a command to time, under a short name")
    parser.add_argument("--ratio", action="append", default=[], metavar="A/B",
                        help="report median(A) / median(B) and the paired ratio")
    parser.add_argument("--json", metavar="OUT", help="also write the figures as JSON")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    names = [name for name, _ in args.cmd]
    if len(set(names)) != len(names):
        parser.error("command names must be unique")
    for ratio in args.ratio:
        parts = ratio.split("/")
        if len(parts) != 2 or not all(p in names for p in parts):
            parser.error(f"--ratio {ratio}: expected A/B with two command names")
    return args


def time_commands(runstat, commands, runs, warmup):
    """Runs the commands in turn, round after round; returns name -> samples."""
    samples = {name: [] for name, _ in commands}
    for round_no in range(warmup + runs):
        # Rotate the order each round so that no command always runs first.
        shift = round_no % len(commands)
        for name, argv in commands[shift:] + commands[:shift]:
            elapsed, peak_kib = run_once(runstat, argv)
            if round_no >= warmup:
                samples[name].append((elapsed, peak_kib))
    return samples


def summarize(samples):
    summary = {}
    for name, runs in samples.items():
        times = [t for t, _ in runs]
        summary[name] = {
            "median_s": statistics.median(times),
            "min_s": min(times),
            "max_s": max(times),
            "peak_rss_mib": max(p for _, p in runs) / 1024.0,
            "runs": len(runs),
        }
    return summary


def main():
    args = parse_args()
    commands = [(name, shlex.split(argv)) for name, argv in args.cmd]
    samples = time_commands(args.runstat, commands, args.runs, args.warmup)
    summary = summarize(samples)

    width = max(len(name) for name in summary)
    print(f"{'command':<{width}}  {'median s':>9}  {'min s':>8}  {'max s':>8}  {'peak MiB':>8}")
    for name, s in summary.items():
        print(f"{name:<{width}}  {s['median_s']:9.3f}  {s['min_s']:8.3f}  {s['max_s']:8.3f}"
              f"  {s['peak_rss_mib']:8.1f}")
    ratios, paired = {}, {}
    for ratio in args.ratio:
        a, b = ratio.split("/")
        ratios[ratio] = summary[a]["median_s"] / summary[b]["median_s"]
        paired[ratio] = statistics.median(
            ta / tb for (ta, _), (tb, _) in zip(samples[a], samples[b]))
        print(f"ratio {ratio}: {ratios[ratio]:.3f} (paired {paired[ratio]:.3f})")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"commands": summary, "ratios": ratios, "paired_ratios": paired,
                       "argv": {n: a for n, a in args.cmd}}, out, indent=2)


if __name__ == "__main__":
    main()
