#!/usr/bin/env bash
# compare.sh - times rfxdump side by side with what a user would otherwise
# run for the same job: sqlite3 on an SQLite copy of the same table, and cat
# as the floor of reading the file's bytes at all.
#
# It builds what it needs (rfxdump, the library, the benchmark database
# generator and the runstat launcher), makes a database of one million
# records with the test writer (text, number, date, integer, text, memo),
# copies it into SQLite with `rfxdump --sqlite`, and then times, in one run
# and taking turns:
#   rfxdump -f csv FILE     against  sqlite3 -csv DB 'SELECT * FROM t'
#   rfxdump -f jsonl FILE   against  sqlite3 -json DB 'SELECT * FROM t'
#   cat FILE
# every one with its output sent to /dev/null. It prints the medians, the
# ratios rfxdump/sqlite3 and rfxdump/cat, and rfxdump's peak memory for the
# one-million-record file and for the largest file the data model holds.
#
# Usage: bench/compare.sh [--runs N] [--build DIR] [--data DIR] [--records N]
#                         [--big-records N] [--json OUT]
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
        "$BIN/make_bench_db" --records "$records" -o "$file.tmp"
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
    dumped=$(("$("$BIN/rfxdump" -f csv "$file" | wc -l)" - 1))
    [ "$dumped" = "$in_csv" ] || die "rfxdump prints $dumped CSV rows, sqlite3 $in_csv"
}

build
mkdir -p "$DATA"
FILE="$DATA/bench-$RECORDS.rfx"
DB="$DATA/bench-$RECORDS.db"
BIG="$DATA/bench-$BIG_RECORDS.rfx"
make_database "$RECORDS" "$FILE" "$DB"
make_database "$BIG_RECORDS" "$BIG" ""
check_same_rows "$FILE" "$DB" "$RECORDS"

echo
echo "machine: $(nproc) cores, $(uname -sr); $(sqlite3 --version | cut -d' ' -f1,2 | sed 's/^/sqlite3 /')"
echo "file: $(stat -c %s "$FILE") bytes, $RECORDS records; SQLite copy: $(stat -c %s "$DB") bytes"
echo "runs: $RUNS, taking turns, after one warm-up round"
echo
json_args=()
[ -n "$JSON_OUT" ] && json_args=(--json "$JSON_OUT")
# timeit.py splits each command as a shell would, so every path is quoted.
RFXDUMP=$(printf '%q' "$BIN/rfxdump")
QFILE=$(printf '%q' "$FILE")
QDB=$(printf '%q' "$DB")
QBIG=$(printf '%q' "$BIG")
python3 "$ROOT/bench/timeit.py" --runstat "$BIN/runstat" --runs "$RUNS" "${json_args[@]}" \
    --cmd rfxdump-csv "$RFXDUMP -f csv $QFILE" \
    --cmd sqlite3-csv "sqlite3 -csv $QDB 'SELECT * FROM t'" \
    --cmd rfxdump-jsonl "$RFXDUMP -f jsonl $QFILE" \
    --cmd sqlite3-json "sqlite3 -json $QDB 'SELECT * FROM t'" \
    --cmd cat "cat $QFILE" \
    --cmd rfxdump-csv-big "$RFXDUMP -f csv $QBIG" \
    --ratio rfxdump-csv/sqlite3-csv \
    --ratio rfxdump-jsonl/sqlite3-json \
    --ratio rfxdump-csv/cat \
    --ratio rfxdump-jsonl/cat
echo
echo "rfxdump-csv-big reads $BIG_RECORDS records ($(stat -c %s "$BIG") bytes): its peak"
echo "memory beside rfxdump-csv's shows whether memory stays flat as the file grows."
