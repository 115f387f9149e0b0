#!/usr/bin/env bash
# compare.sh - times rfxdump side by side with what a user would otherwise
# run for the same job: sqlite3 on an SQLite copy of the same table, and cat
# as the floor of reading the file's bytes at all.
#
# It builds what it needs (rfxdump, the library, the benchmark database
# generator and the runstat launcher), makes a database of one million
# records with the test writer (text, number, date, integer, text, memo),
# copies it into SQLite with `rfxdump --sqlite`, makes the same rows in 99
# data blocks of 300 to 32,767 records (the unequal table) and the largest
# file the data model holds, and then times, in one run and taking turns:
#   rfxdump -j 1 -f csv FILE    against  sqlite3 -csv DB 'SELECT * FROM t'
#   rfxdump -j 1 -f jsonl FILE  against  sqlite3 -json DB 'SELECT * FROM t'
#   rfxdump -j K -f csv FILE    for K = 2, 4, 8 and every core (-j N)
#   rfxdump -j N -f jsonl FILE
#   cat FILE
#   rfxdump -j 1 and -j N -f csv on the unequal table and the largest file
# every one with its output sent to /dev/null; and, writing to a file,
#   rfxdump -j N -f csv FILE > OUT  against  cp CSV OUT (the same CSV)
# It prints the machine's core count and load before and after, the
# medians, the ratios (of the medians, and paired within each round), and
# the peak memory, then the Python reader's figures when bench/
# python_reader.py is there.
#
# With --before DIR, the rfxdump of another build (DIR/bin/rfxdump, an
# earlier version, say) is timed in the same rounds on one thread and on
# --jobs threads, and the ratios of this build's times to its are printed.
#
# Usage: bench/compare.sh [--runs N] [--build DIR] [--data DIR] [--records N]
#                         [--big-records N] [--jobs N] [--json OUT] [--no-python]
#                         [--before DIR]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=build
DATA=
RUNS=10
RECORDS=1000000
# The most records a database holds: 99 data blocks of 32767 records each
# (a block's record count is a signed 16-bit value). Four million do not fit.
BIG_RECORDS=3243933
JSON_OUT=
JOBS=$(nproc)
PYTHON_READER=1
BEFORE=

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//'
}

die() {
    echo "compare.sh: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case "$1" in
        --runs) RUNS=${2:?}; shift 2 ;;
        --build) BUILD=${2:?}; shift 2 ;;
        --data) DATA=${2:?}; shift 2 ;;
        --records) RECORDS=${2:?}; shift 2 ;;
        --big-records) BIG_RECORDS=${2:?}; shift 2 ;;
        --json) JSON_OUT=${2:?}; shift 2 ;;
        --jobs) JOBS=${2:?}; shift 2 ;;
        --no-python) PYTHON_READER=; shift ;;
        --before) BEFORE=${2:?}; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done

cd "$ROOT"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
DATA=${DATA:-$BUILD/bench-data}
BIN="$BUILD/bin"

command -v sqlite3 >/dev/null || die "sqlite3 is not installed (apt-get install sqlite3)"
command -v python3 >/dev/null || die "python3 is not installed"

build() {
    if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRFX_WERROR=ON
    fi
    cmake --build "$BUILD" --target rfxdump make_bench_db runstat
}

# Makes FILE with N records, and its SQLite copy DB, unless both are already
# there and newer than the programs that make them. Each is written beside
# its name and moved into place, so an interrupted run leaves nothing half
# made under the name.
make_database() {
    local records=$1 file=$2 db=$3
    if [ -f "$file" ] && [ "$file" -nt "$BIN/make_bench_db" ]; then
        echo "using $file"
    else
        echo "making $file ($records records)"
        if [ "$records" = unequal ]; then
            "$BIN/make_bench_db" --unequal -o "$file.tmp"
        else
            "$BIN/make_bench_db" --records "$records" -o "$file.tmp"
        fi
        mv -f "$file.tmp" "$file"
    fi
    if [ -n "$db" ]; then
        if [ -f "$db" ] && [ "$db" -nt "$file" ] && [ "$db" -nt "$BIN/rfxdump" ]; then
            echo "using $db"
        else
            echo "making $db with rfxdump --sqlite"
            rm -f "$db.tmp"
            "$BIN/rfxdump" --sqlite "$db.tmp" --table t "$file"
            mv -f "$db.tmp" "$db"
        fi
    fi
}

# Both sides must see the same rows: the SQLite copy holds every record, and
# rfxdump prints one CSV line per record after its header.
check_same_rows() {
    local file=$1 db=$2 records=$3
    local in_db in_csv
    in_db=$(sqlite3 "$db" 'SELECT count(*) FROM t')
    in_csv=$(("$(sqlite3 -csv "$db" 'SELECT * FROM t' | wc -l)"))
    [ "$in_db" = "$records" ] || die "$db holds $in_db rows, not $records"
    local dumped
    dumped=$(("$("$BIN/rfxdump" -q -f csv "$file" | wc -l)" - 1))
    [ "$dumped" = "$in_csv" ] || die "rfxdump prints $dumped CSV rows, sqlite3 $in_csv"
}

build
mkdir -p "$DATA"
FILE="$DATA/bench-$RECORDS.rfx"
DB="$DATA/bench-$RECORDS.db"
BIG="$DATA/bench-$BIG_RECORDS.rfx"
make_database "$RECORDS" "$FILE" "$DB"
UNEQUAL="$DATA/bench-unequal.rfx"
make_database "$BIG_RECORDS" "$BIG" ""
make_database unequal "$UNEQUAL" ""
check_same_rows "$FILE" "$DB" "$RECORDS"
# The CSV that cp copies, and where both write theirs.
CSV="$DATA/bench-$RECORDS.csv"
"$BIN/rfxdump" -q -j 1 -f csv "$FILE" > "$CSV.tmp" && mv -f "$CSV.tmp" "$CSV"
OUT_DIR=$(mktemp -d "$DATA/out.XXXXXX")
trap 'rm -rf "$OUT_DIR"' EXIT

echo
echo "machine: $(nproc) cores, $(uname -sr); $(sqlite3 --version | cut -d' ' -f1,2 | sed 's/^/sqlite3 /')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes)"
echo "file: $(stat -c %s "$FILE") bytes, $RECORDS records; SQLite copy: $(stat -c %s "$DB") bytes"
echo "unequal table: $(stat -c %s "$UNEQUAL") bytes, 99 blocks of 300 to 32767 records"
echo "CSV: $(stat -c %s "$CSV") bytes; -j N is -j $JOBS"
echo "runs: $RUNS, taking turns, after one warm-up round"
echo
json_args=()
[ -n "$JSON_OUT" ] && json_args=(--json "$JSON_OUT")
before_args=()
if [ -n "$BEFORE" ]; then
    [ -x "$BEFORE/bin/rfxdump" ] || die "no rfxdump in $BEFORE/bin"
    echo "before: $BEFORE/bin/rfxdump"
    QBEFORE=$(printf '%q' "$BEFORE/bin/rfxdump")
    before_args=(--cmd before-csv-j1 "$QBEFORE -q -j 1 -f csv $(printf '%q' "$FILE")"
        --cmd before-jsonl-j1 "$QBEFORE -q -j 1 -f jsonl $(printf '%q' "$FILE")"
        --cmd before-csv-jN "$QBEFORE -q -j $JOBS -f csv $(printf '%q' "$FILE")"
        --ratio csv-j1/before-csv-j1 --ratio jsonl-j1/before-jsonl-j1
        --ratio csv-jN/before-csv-jN)
fi
# timeit.py splits each command as a shell would, so every path is quoted.
RFXDUMP=$(printf '%q' "$BIN/rfxdump")
QFILE=$(printf '%q' "$FILE")
QDB=$(printf '%q' "$DB")
QBIG=$(printf '%q' "$BIG")
QUNEQUAL=$(printf '%q' "$UNEQUAL")
# Writing to a file goes through sh on both sides, so both pay the same.
QOUT=$(printf '%q' "$OUT_DIR")
QCSV=$(printf '%q' "$CSV")
TO_FILE="sh -c '\"\$0\" -q -j $JOBS -f csv \"\$1\" > \"\$2\"' $RFXDUMP $QFILE $QOUT/rfxdump.csv"
CP_FILE="sh -c 'cp \"\$0\" \"\$1\"' $QCSV $QOUT/cp.csv"
python3 "$ROOT/bench/timeit.py" --runstat "$BIN/runstat" --runs "$RUNS" "${json_args[@]}" \
    --cmd csv-j1 "$RFXDUMP -q -j 1 -f csv $QFILE" \
    --cmd sqlite3-csv "sqlite3 -csv $QDB 'SELECT * FROM t'" \
    --cmd jsonl-j1 "$RFXDUMP -q -j 1 -f jsonl $QFILE" \
    --cmd sqlite3-json "sqlite3 -json $QDB 'SELECT * FROM t'" \
    --cmd cat "cat $QFILE" \
    --cmd csv-j2 "$RFXDUMP -q -j 2 -f csv $QFILE" \
    --cmd csv-j4 "$RFXDUMP -q -j 4 -f csv $QFILE" \
    --cmd csv-j8 "$RFXDUMP -q -j 8 -f csv $QFILE" \
    --cmd csv-jN "$RFXDUMP -q -j $JOBS -f csv $QFILE" \
    --cmd jsonl-jN "$RFXDUMP -q -j $JOBS -f jsonl $QFILE" \
    --cmd csv-jN-to-file "$TO_FILE" \
    --cmd cp-csv-to-file "$CP_FILE" \
    --cmd unequal-csv-j1 "$RFXDUMP -q -j 1 -f csv $QUNEQUAL" \
    --cmd unequal-csv-jN "$RFXDUMP -q -j $JOBS -f csv $QUNEQUAL" \
    --cmd big-csv-j1 "$RFXDUMP -q -j 1 -f csv $QBIG" \
    --cmd big-csv-jN "$RFXDUMP -q -j $JOBS -f csv $QBIG" \
    --ratio csv-j1/sqlite3-csv \
    --ratio jsonl-j1/sqlite3-json \
    --ratio csv-jN/sqlite3-csv \
    --ratio jsonl-jN/sqlite3-json \
    --ratio csv-jN-to-file/cp-csv-to-file \
    --ratio csv-j1/cat \
    --ratio csv-j2/csv-j1 \
    --ratio csv-j4/csv-j1 \
    --ratio csv-j8/csv-j1 \
    --ratio csv-jN/csv-j1 \
    --ratio unequal-csv-jN/unequal-csv-j1 \
    "${before_args[@]}"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "big-* read $BIG_RECORDS records ($(stat -c %s "$BIG") bytes): their peak memory"
echo "beside csv-*'s shows whether memory stays flat as the file grows."
if [ -n "$PYTHON_READER" ] && [ -f "$ROOT/bench/python_reader.py" ] &&
    cmake --build "$BUILD" --target help 2>/dev/null | grep -q '_reflexdb'; then
    echo
    echo "The Python reader (bench/python_reader.py):"
    python3 "$ROOT/bench/python_reader.py" --build "$BUILD" --records "$RECORDS" --runs "$RUNS"
fi
