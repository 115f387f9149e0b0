#!/usr/bin/env bash
# xlsx.sh - times rfxdump -f xlsx against rfxdump -f csv on the comparison
# tables of compare.sh (one million records, and the largest file the data
# model holds, 3,243,933 records), pinned with taskset:
#   on one core:      rfxdump -j 1 -f csv FILE   against  rfxdump -j 1 -f xlsx FILE
#   on --cores cores: rfxdump -j N -f csv FILE   against  rfxdump -j N -f xlsx FILE
# (N the number of those cores) and the same on the largest table, each with
# its output sent to /dev/null, and the one-core pair at one million records
# once more writing its file with -o, through bench/timeit.py (medians, ratios of
# the medians and paired within each round, peak memory of the command
# itself). Then it writes each workbook to a file and prints its size, and
# checks that the workbook of -j N holds the same sheets as that of -j 1.
#
# With --before DIR, the rfxdump of another build (DIR/bin/rfxdump, say the
# libxlsxwriter one) writes the workbooks too, once each, timed, for the
# sizes and times of before.
#
# The files are those of compare.sh, BUILD/bench-data/bench-N.rfx, made when
# missing.
#
# Usage: bench/xlsx.sh [--runs N] [--build DIR] [--core C] [--cores LIST]
#                      [--before DIR] [--json OUT]
#   --core C       the core of the one-thread rows (default 2)
#   --cores LIST   the cores of the -j N rows, as taskset -c takes them
#                  (default 2-5: N = 4)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=build
RUNS=5
CORE=2
CORES=2-5
BEFORE=
JSON_OUT=
RECORDS=1000000
BIG_RECORDS=3243933

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
}

die() {
    echo "xlsx.sh: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS=${2:?}; shift 2 ;;
        --build) BUILD=${2:?}; shift 2 ;;
        --core) CORE=${2:?}; shift 2 ;;
        --cores) CORES=${2:?}; shift 2 ;;
        --before) BEFORE=${2:?}; shift 2 ;;
        --json) JSON_OUT=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

cd "$ROOT"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
DATA=$BUILD/bench-data
BIN=$BUILD/bin
command -v taskset >/dev/null || die "taskset is not installed (util-linux)"

if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON
fi
cmake --build "$BUILD" --target rfxdump make_bench_db runstat
mkdir -p "$DATA"
for records in "$RECORDS" "$BIG_RECORDS"; do
    file="$DATA/bench-$records.rfx"
    if [ ! -f "$file" ] || [ "$BIN/make_bench_db" -nt "$file" ]; then
        echo "making $file ($records records)"
        "$BIN/make_bench_db" --records "$records" -o "$file.tmp"
        mv -f "$file.tmp" "$file"
    fi
done

# The -j of the rows on several cores: as many as taskset's list names.
JOBS=$(taskset -c "$CORES" nproc)
FILE=$DATA/bench-$RECORDS.rfx
BIG=$DATA/bench-$BIG_RECORDS.rfx
Q=$(printf '%q' "$BIN/rfxdump")
one="taskset -c $CORE $Q -q -j 1"
many="taskset -c $CORES $Q -q -j $JOBS"
QFILE=$(printf '%q' "$FILE")
QBIG=$(printf '%q' "$BIG")
WRITTEN=$DATA/xlsx-bench-out
mkdir -p "$WRITTEN"
QW=$(printf '%q' "$WRITTEN")

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); -j $JOBS on cores $CORES"
json_args=()
[ -n "$JSON_OUT" ] && json_args=(--json "$JSON_OUT")
python3 "$ROOT/bench/timeit.py" --runstat "$BIN/runstat" --runs "$RUNS" "${json_args[@]}" \
    --cmd csv-j1 "$one -f csv $QFILE" \
    --cmd xlsx-j1 "$one -f xlsx $QFILE" \
    --cmd csv-j1-o "$one -f csv -o $QW/out.csv $QFILE" \
    --cmd xlsx-j1-o "$one -f xlsx -o $QW/out.xlsx $QFILE" \
    --cmd csv-jN "$many -f csv $QFILE" \
    --cmd xlsx-jN "$many -f xlsx $QFILE" \
    --cmd big-csv-j1 "$one -f csv $QBIG" \
    --cmd big-xlsx-j1 "$one -f xlsx $QBIG" \
    --cmd big-csv-jN "$many -f csv $QBIG" \
    --cmd big-xlsx-jN "$many -f xlsx $QBIG" \
    --ratio xlsx-j1/csv-j1 --ratio xlsx-j1-o/csv-j1-o --ratio xlsx-jN/csv-jN --ratio xlsx-jN/xlsx-j1 \
    --ratio big-xlsx-j1/big-csv-j1 --ratio big-xlsx-jN/big-csv-jN
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$WRITTEN"

# The workbooks themselves: their sizes, and the sheets of -j N against -j 1.
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
size() { stat -c %s "$1"; }
for f in "$FILE" "$BIG"; do
    name=$(basename "$f" .rfx)
    taskset -c "$CORE" "$BIN/rfxdump" -q -j 1 -f xlsx -o "$OUT/$name-j1.xlsx" "$f"
    taskset -c "$CORES" "$BIN/rfxdump" -q -j "$JOBS" -f xlsx -o "$OUT/$name-jN.xlsx" "$f"
    same=$(python3 - "$OUT/$name-j1.xlsx" "$OUT/$name-jN.xlsx" <<'EOF'
import sys, zipfile
a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])
print("same" if [(i.filename, i.CRC, i.compress_size) for i in a.infolist()]
      == [(i.filename, i.CRC, i.compress_size) for i in b.infolist()] else "DIFFERENT")
EOF
)
    echo "$name: workbook $(size "$OUT/$name-j1.xlsx") bytes (-j $JOBS: $same)"
    if [ -n "$BEFORE" ]; then
        start=$(date +%s.%N)
        taskset -c "$CORE" "$BEFORE/bin/rfxdump" -q -j 1 -f xlsx -o "$OUT/$name-before.xlsx" "$f"
        end=$(date +%s.%N)
        echo "$name: before, workbook $(size "$OUT/$name-before.xlsx") bytes, -j 1 on one core" \
             "$(python3 -c "print(f'{$end - $start:.2f}')") s; size now / before:" \
             "$(python3 -c "print(f'{$(size "$OUT/$name-j1.xlsx") / $(size "$OUT/$name-before.xlsx"):.3f}')")"
        rm -f "$OUT/$name-before.xlsx"
    fi
    rm -f "$OUT/$name-j1.xlsx" "$OUT/$name-jN.xlsx"
done
