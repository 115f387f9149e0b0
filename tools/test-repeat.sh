#!/usr/bin/env bash
# Runs the plain and the sanitizer suites again and again, to find the tests
# that fail by chance: one that waits on a time, or on where a signal lands,
# passes on an idle machine and fails now and then on a busy one. With a load
# (RFX_LOAD=1) one busy loop per core this process may use runs for the whole
# time, so that the tests are starved of CPU as on a loaded machine; the
# loops end when the script does, however it ends.
#
# usage: tools/test-repeat.sh ROUNDS JOBS BUILD_DIR ASAN_BUILD_DIR
# Environment: RFX_LOAD=1 for the load; RFX_SANITIZER_ENV, the sanitizers'
# settings for the second suite (the Makefile's); RFX_REPEAT_SUITES to run only some
# of "plain" and "asan" (default both); RFX_REPEAT_EXCLUDE, a ctest regular
# expression of tests to leave out (ctest -E).
#
# Each round runs the plain suite, then the sanitizer one, each with ctest -j
# JOBS. What ctest printed of a round with a failure is kept in
# BUILD_DIR/test-repeat/. At the end a table gives, per test that failed,
# how many of the rounds it failed in; the exit status is 1 if any failed.
set -uo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 ROUNDS JOBS BUILD_DIR ASAN_BUILD_DIR" >&2
    exit 2
fi
rounds=$1 jobs=$2 plain_dir=$3 asan_dir=$4
suites=${RFX_REPEAT_SUITES:-plain asan}
exclude=${RFX_REPEAT_EXCLUDE:-}
sanitizer_env=${RFX_SANITIZER_ENV:-ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1}
out=$plain_dir/test-repeat
rm -rf "$out" && mkdir -p "$out" || exit 2

load_pids=()
end_load() {
    local pid
    for pid in "${load_pids[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${load_pids[@]}"; do wait "$pid" 2> /dev/null; done
    load_pids=()
}
trap end_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "${RFX_LOAD:-0}" = 1 ]; then
    # nproc counts the cores this process may run on (taskset included).
    for _ in $(seq "$(nproc)"); do
        (trap - EXIT INT TERM; while :; do :; done) &
        load_pids+=($!)
    done
    echo "load: ${#load_pids[@]} busy loops, one per core"
fi

# suite_dir NAME: the build folder of a suite.
suite_dir() { if [ "$1" = asan ]; then echo "$asan_dir"; else echo "$plain_dir"; fi; }

# run_suite NAME ROUND: one ctest run; the names of the tests that failed
# are added to $out/NAME.failed, one a line.
run_suite() {
    local name=$1 round=$2 dir log start status
    dir=$(suite_dir "$name")
    log=$out/$name-$round.log
    start=$(date +%s)
    local settings=()
    [ "$name" = asan ] && read -ra settings <<< "$sanitizer_env"
    env "${settings[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
        ${exclude:+-E "$exclude"} > "$log" 2>&1
    status=$?
    echo "$(($(date +%s) - start))" >> "$out/$name.seconds"
    if [ $status -eq 0 ]; then
        rm -f "$log"
        echo "round $round $name: passed ($(tail -n 1 "$out/$name.seconds") s)"
        return
    fi
    # LastTestsFailed.log holds "NUMBER:NAME" for each test that failed.
    local failed=$dir/Testing/Temporary/LastTestsFailed.log
    if [ -s "$failed" ]; then
        cut -d: -f2- "$failed" | tee -a "$out/$name.failed" | sed "s/^/round $round $name: FAILED /"
    else
        echo "(the run itself)" >> "$out/$name.failed"
        echo "round $round $name: ctest failed with status $status, see $log"
    fi
}

for round in $(seq "$rounds"); do
    for name in $suites; do run_suite "$name" "$round"; done
done

echo
echo "== $rounds rounds, ctest -j $jobs, load: ${RFX_LOAD:-0}, cores: $(nproc) =="
failures=0
for name in $suites; do
    seconds=$(sort -n "$out/$name.seconds" | awk '{ a[NR] = $1 } END { print "from " a[1] " s (median " a[int((NR + 1) / 2)] " s) to " a[NR] " s" }')
    echo "$name: $(ctest --test-dir "$(suite_dir "$name")" -N ${exclude:+-E "$exclude"} | sed -n 's/^Total Tests: //p') tests a round; rounds took $seconds"
    if [ -s "$out/$name.failed" ]; then
        sort "$out/$name.failed" | uniq -c | sort -rn | awk -v n="$rounds" '{ c = $1; $1 = ""; printf "  FAILED %d of %d:%s\n", c, n, $0 }'
        failures=1
    else
        echo "  no test failed"
    fi
done
[ $failures -eq 0 ] && echo "all passed" || echo "logs of the failed rounds: $out/"
exit $failures
