#!/usr/bin/env bash
# Line and branch coverage of the whole test suite, from clang's
# source-based coverage (a build configured with -DRFX_COVERAGE=ON, as
# `make coverage` does). Every instrumented program and shared object the
# suite runs writes its own profile: the tests, rfxdump and the processes
# the end-to-end tests start, the filter each of them loads with dlopen, and
# the Python module in the interpreters the Python tests run
# (LLVM_PROFILE_FILE with %p, the process, and %m, the binary). The profiles
# are merged, and a table gives the lines and branches reached per folder of
# the project's own sources (src/filter, src/io, src/reflex, host,
# tools/rfxdump, python/src, examples), and in all; the report per file is
# left in BUILD_DIR/coverage/files.txt and the HTML pages in
# BUILD_DIR/coverage/html/.
#
# usage: tools/coverage.sh BUILD_DIR [JOBS]
# The checks of the build's own products (their run-time dependencies, the
# Debian packages, pip's wheel) are left out: the profile runtime is a
# dependency of every instrumented program, and they build products of
# their own. A test that fails under the instrumentation (one that limits
# the size of the files a process may write limits its profile too) is
# listed, and the figures are given all the same; the status is 1 only when
# no figures could be made.
set -uo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -ge 1 ]] && exit 0 || exit 2
fi
build=$(cd "$1" && pwd) || exit 2
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$build/coverage
profiles=$out/profiles

tool() {
    local name=$1 found
    for found in "$name" "$name-14" "$name-15" "$name-16"; do
        command -v "$found" >/dev/null && { echo "$found"; return; }
    done
    echo "coverage: $name not found (apt-get install llvm)" >&2
    exit 2
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

rm -rf "$out"
mkdir -p "$profiles"
# Some tests run rfxdump as another user (nobody): every one may write here.
chmod 1777 "$profiles"
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" \
    -E '^(abi_runtime_dependencies|install_debian_package|install_pip_wheel)$' \
    >"$out/ctest.log" 2>&1
tested=$?
grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Timeout|Exception)' "$out/ctest.log"

shopt -s nullglob
raw=("$profiles"/*.profraw)
if ((${#raw[@]} == 0)); then
    echo "coverage: no profiles were written; is $build configured with -DRFX_COVERAGE=ON?" >&2
    exit 2
fi
# A process that was killed (the tests send signals) may have left a profile
# cut short: it is skipped, with a warning in merge.log.
"$profdata" merge -sparse -failure-mode=all -o "$out/all.profdata" "${raw[@]}" \
    >"$out/merge.log" 2>&1 || { cat "$out/merge.log" >&2; exit 2; }

# Every instrumented ELF file of the build: executables, the filter, the
# Python modules.
objects=()
while IFS= read -r file; do
    if cmp -s -n 4 <(printf '\177ELF') "$file" &&
        "$cov" report -instr-profile="$out/all.profdata" "$file" >/dev/null 2>&1; then
        objects+=(-object "$file")
    fi
done < <(find "$build/bin" "$build/python" -type f \( -perm -u+x -o -name '*.so' \) 2>/dev/null | sort)
if ((${#objects[@]} == 0)); then
    echo "coverage: no instrumented program found in $build" >&2
    exit 2
fi
# The project's own sources only: not the tests, fuzz drivers, benchmarks
# and generated files.
ignore='(^/usr/|/tests/|/fuzz/|/bench/|/build[^/]*/)'
"$cov" report -instr-profile="$out/all.profdata" -ignore-filename-regex="$ignore" \
    "${objects[@]:1}" >"$out/files.txt" || exit 2
"$cov" export -summary-only -instr-profile="$out/all.profdata" -ignore-filename-regex="$ignore" \
    "${objects[@]:1}" >"$out/summary.json" || exit 2
"$cov" show -instr-profile="$out/all.profdata" -ignore-filename-regex="$ignore" \
    -format=html -output-dir="$out/html" "${objects[@]:1}" >/dev/null 2>&1

# The lines and branches of each file, added up per folder.
python3 - "$source_dir" "$out/summary.json" <<'PYTHON' | tee "$out/summary.txt"
import collections, json, os, sys

root, summary = sys.argv[1], sys.argv[2]
totals = collections.defaultdict(lambda: [0, 0, 0, 0])  # lines, covered, branches, covered


def folder(path):
    parts = os.path.relpath(path, root).split(os.sep)
    if parts[0] in ("src", "python", "tools"):
        return "/".join(parts[:2])
    return parts[0]


for data in json.load(open(summary))["data"]:
    for entry in data["files"]:
        lines, branches = entry["summary"]["lines"], entry["summary"]["branches"]
        for key in (folder(entry["filename"]), "all"):
            t = totals[key]
            t[0] += lines["count"]; t[1] += lines["covered"]
            t[2] += branches["count"]; t[3] += branches["covered"]


def share(covered, count):
    return "%.1f%%" % (100.0 * covered / count) if count else "-"


print("%-16s %8s %8s %8s %9s %8s %8s" % ("folder", "lines", "missed", "covered", "branches",
                                        "missed", "covered"))
for key in sorted(k for k in totals if k != "all" and totals[k][0]) + ["all"]:
    lines, covered, branches, reached = totals[key]
    print("%-16s %8d %8d %8s %9d %8d %8s" % (key, lines, lines - covered, share(covered, lines),
                                            branches, branches - reached, share(reached, branches)))
PYTHON
echo "coverage: per file in $out/files.txt, pages in $out/html/index.html"
((tested == 0)) || echo "coverage: some tests failed under the instrumentation; see $out/ctest.log"
exit 0
