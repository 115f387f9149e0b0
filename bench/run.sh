#!/usr/bin/env bash
# run.sh - runs the library's Google Benchmark programs from a build tree
# (`make bench` calls it after building). Extra arguments go to every
# program, e.g. --benchmark_filter=Stream or --benchmark_repetitions=5.
#
# Usage: bench/run.sh BUILD_DIR [BENCHMARK_ARGS...]
set -euo pipefail

if [ $# -lt 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
    echo "usage: bench/run.sh BUILD_DIR [BENCHMARK_ARGS...]" >&2
    [ $# -ge 1 ] && exit 0
    exit 2
fi
BIN="$1/bin"
shift
echo "machine: $(nproc) cores, $(uname -sr)"
for program in bench_structure bench_stream; do
    if [ ! -x "$BIN/$program" ]; then
        echo "run.sh: $BIN/$program is not built (cmake --build $(dirname "$BIN"))" >&2
        exit 1
    fi
    echo
    "$BIN/$program" --benchmark_counters_tabular=true "$@"
done
