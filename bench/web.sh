#!/usr/bin/env bash
# web.sh - times the viewer page in headless Chromium on the comparison
# table of 3,243,933 records (about 200 MB, the largest file compare.sh
# makes): the first rows after choosing the file, a go-to of record
# 2,999,999, a search through every text, a CSV export against
# `rfxdump -f csv -j 1` (and its bytes against rfxdump's), and the page's
# peak memory (bench/web_bench.mjs).
#
# It builds what it needs (rfxdump and the table writer in BUILD, the page
# with `make web`), makes the table in DATA unless it is there, and installs
# puppeteer-core as tests/web/package-lock.json pins it (npm ci) in
# BUILD/bench-web.
#
# Usage: bench/web.sh [--runs N] [--build DIR] [--data DIR]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=build
DATA=
RUNS=3
RECORDS=3243933
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS=${2:?}; shift 2 ;;
        --build) BUILD=${2:?}; shift 2 ;;
        --data) DATA=${2:?}; shift 2 ;;
        -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "web.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
done
cd "$ROOT"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
DATA=${DATA:-$BUILD/bench-data}

[ -f "$BUILD/build.ninja" ] ||
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON
cmake --build "$BUILD" --target rfxdump make_bench_db
make --no-print-directory web
mkdir -p "$DATA"
table=$DATA/big.rfx
if [ ! -f "$table" ] || [ "$BUILD/bin/make_bench_db" -nt "$table" ]; then
    echo "making $table ($RECORDS records)"
    "$BUILD/bin/make_bench_db" --records "$RECORDS" -o "$table.tmp"
    mv -f "$table.tmp" "$table"
fi
driver=$BUILD/bench-web
mkdir -p "$driver"
cp tests/web/package.json tests/web/package-lock.json bench/web_bench.mjs "$driver/"
if ! cmp -s tests/web/package-lock.json "$driver/node_modules/.package-lock.json.source" 2>/dev/null; then
    (cd "$driver" && npm ci --no-audit --no-fund --loglevel=error)
    cp tests/web/package-lock.json "$driver/node_modules/.package-lock.json.source"
fi
node "$driver/web_bench.mjs" "$ROOT/build-web/rfxview.html" "$table" "$BUILD/bin/rfxdump" "$RUNS"
