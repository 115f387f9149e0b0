#!/usr/bin/env bash
# The fuzz smoke run of `make test`: replays every kept regression input, then
# runs each fuzz target for FUZZ_SECONDS seconds (default 60) from the seed
# corpus and the kept corpus, with a per-input time limit of 1 second and a
# memory limit. Any crash, leak, sanitizer report, broken rule, timeout or
# memory blow-up fails the run; the input that caused it is left in
# BUILD_DIR/fuzz-smoke/ and its path is printed.
#
# usage: fuzz/smoke.sh BUILD_DIR      (a build configured with -DRFX_FUZZ=ON)
# environment: FUZZ_SECONDS (60), FUZZ_RSS_MB (2048), FUZZ_MAX_LEN (32768),
#              FUZZ_TARGETS ("document failing_host reader")
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -eq 1 ]] && exit 0 || exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
seconds=${FUZZ_SECONDS:-60}
rss_mb=${FUZZ_RSS_MB:-2048}
max_len=${FUZZ_MAX_LEN:-32768}
targets=${FUZZ_TARGETS:-document failing_host reader}
out=$build/fuzz-smoke

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

for target in $targets; do
    if [[ ! -x $build/bin/fuzz_$target ]]; then
        echo "smoke: $build/bin/fuzz_$target is missing; build with -DRFX_FUZZ=ON" >&2
        exit 2
    fi
done

rm -rf "$out"
mkdir -p "$out"
"$build/bin/make_seeds" "$out/seeds" >/dev/null

status=0
for target in $targets; do
    binary=$build/bin/fuzz_$target
    work=$out/$target
    mkdir -p "$work/corpus"
    common=(-timeout=1 -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb"
            -artifact_prefix="$work/")

    mapfile -t regressions < <(find "$here/regressions" -maxdepth 1 -type f \
                                    -name "${target}-*" 2>/dev/null | sort)
    if ((${#regressions[@]} > 0)); then
        echo "smoke: $target: replaying ${#regressions[@]} regression inputs"
        if ! "$binary" "${common[@]}" "${regressions[@]}" >"$work/regressions.log" 2>&1; then
            echo "smoke: $target: a regression input fails again; see $work/regressions.log" >&2
            tail -n 30 "$work/regressions.log" >&2
            status=1
            continue
        fi
    fi

    kept=()
    [[ -d $here/corpus/$target ]] && kept=("$here/corpus/$target")
    echo "smoke: $target: fuzzing for ${seconds}s"
    if ! "$binary" "${common[@]}" -max_len="$max_len" -max_total_time="$seconds" \
            -print_final_stats=1 "$work/corpus" "$out/seeds/$target" "${kept[@]}" \
            >"$work/fuzz.log" 2>&1; then
        echo "smoke: $target: FINDING; log $work/fuzz.log" >&2
        grep -E "ERROR|broken rule|SUMMARY|Test unit written" "$work/fuzz.log" >&2 || true
        status=1
        continue
    fi
    grep -E "DONE|stat::number_of_executed_units" "$work/fuzz.log" | sed "s/^/smoke: $target: /"
done

if ((status == 0)); then
    echo "smoke: every target ran clean"
fi
exit $status
