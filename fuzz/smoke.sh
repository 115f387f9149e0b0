#!/usr/bin/env bash
# The fuzz smoke run of `make test`: replays every kept regression input, then
# runs every fuzz target of the build (BUILD_DIR/bin/fuzz_*) for FUZZ_SECONDS
# seconds (default 60) from its seeds and its kept corpus, FUZZ_JOBS targets
# at a time (default: one per core). However many targets there are, the
# fuzzing takes at most three times FUZZ_SECONDS: when the targets need more
# than three rounds, each one's time shrinks to fit. Each input has 1 second
# and a memory limit. Any crash, leak, sanitizer report, broken rule, timeout
# or memory blow-up fails the run; the input that caused it is left in
# BUILD_DIR/fuzz-smoke/TARGET/ and its path is printed. A replayed
# regression input has FUZZ_REPLAY_SECONDS (20) before it counts as a hang.
#
# usage: fuzz/smoke.sh BUILD_DIR      (a build configured with -DRFX_FUZZ=ON)
# environment: FUZZ_SECONDS (60), FUZZ_REPLAY_SECONDS (20), FUZZ_JOBS (cores),
#              FUZZ_RSS_MB (2048), FUZZ_MAX_LEN (32768), FUZZ_TARGETS (every
#              target of the build)
set -euo pipefail

if [[ $# -ne 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -eq 1 ]] && exit 0 || exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
# shellcheck source-path=SCRIPTDIR source=fuzz_common.sh
source "$here/fuzz_common.sh"
seconds=${FUZZ_SECONDS:-60}
replay_seconds=${FUZZ_REPLAY_SECONDS:-20}
out=$build/fuzz-smoke

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

read -r -a targets <<<"${FUZZ_TARGETS:-$(fuzz_targets | tr '\n' ' ')}"
require_targets smoke "${targets[@]}"

jobs=${FUZZ_JOBS:-$(core_count)}
((jobs > ${#targets[@]})) && jobs=${#targets[@]}
((jobs < 1)) && jobs=1
rounds=$(((${#targets[@]} + jobs - 1) / jobs))
each=$seconds
((rounds > 3)) && each=$((seconds * 3 / rounds))
((each < 1)) && each=1

rm -rf "$out"
mkdir -p "$out"
"$build/bin/make_seeds" "$out/seeds" >/dev/null

# Replays TARGET's kept failing inputs; returns 1 when one fails again.
replay_regressions() {
    local target=$1 work=$out/$1
    local regressions
    mapfile -t regressions < <(find "$here/regressions" -maxdepth 1 -type f \
                                    -name "${target}-*" 2>/dev/null | sort)
    ((${#regressions[@]} > 0)) || return 0
    echo "smoke: $target: replaying ${#regressions[@]} regression inputs"
    # A kept slow input takes a few seconds under the sanitizers on two busy
    # cores: the replay looks for crashes, broken rules and hangs, so it
    # allows more than the 1 second a fuzzed input has.
    if ! "$build/bin/fuzz_$target" -timeout="$replay_seconds" -rss_limit_mb="$rss_mb" \
            -malloc_limit_mb="$rss_mb" -artifact_prefix="$work/" "${regressions[@]}" \
            >"$work/regressions.log" 2>&1; then
        echo "smoke: $target: a regression input fails again; see $work/regressions.log" >&2
        tail -n 30 "$work/regressions.log" >&2
        return 1
    fi
}

# Fuzzes TARGET for $each seconds; prints what it found and leaves "ok" or
# "finding" in TARGET/status. Always returns 0, so the job pool goes on.
fuzz_target() {
    local target=$1 work=$out/$1
    local sources
    mapfile -t sources < <(seed_dirs "$target" "$out/seeds")
    [[ -d $here/corpus/$target ]] && sources+=("$here/corpus/$target")
    set_fuzz_options "$target"
    if "$build/bin/fuzz_$target" "${fuzz_options[@]}" -artifact_prefix="$work/" \
            -max_total_time="$each" -print_final_stats=1 "$work/corpus" "${sources[@]}" \
            >"$work/fuzz.log" 2>&1; then
        grep -E "DONE|stat::number_of_executed_units|stat::average_exec_per_sec" \
            "$work/fuzz.log" | sed "s/^/smoke: $target: /"
        echo ok >"$work/status"
    else
        echo "smoke: $target: FINDING; log $work/fuzz.log"
        grep -E "ERROR|broken rule|SUMMARY|Test unit written" "$work/fuzz.log" || true
        echo finding >"$work/status"
    fi
    return 0
}

status=0
fuzzed=()
for target in "${targets[@]}"; do
    mkdir -p "$out/$target/corpus"
    if replay_regressions "$target"; then
        fuzzed+=("$target")
    else
        status=1
    fi
done

echo "smoke: fuzzing ${#fuzzed[@]} targets for ${each}s each, $jobs at a time"
running=0
for target in "${fuzzed[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_target "$target" >"$out/$target/summary" 2>&1 &
    running=$((running + 1))
done
wait

for target in "${fuzzed[@]}"; do
    cat "$out/$target/summary"
    if [[ $(cat "$out/$target/status" 2>/dev/null) != ok ]]; then
        status=1
    fi
done

if ((status == 0)); then
    echo "smoke: every target ran clean"
fi
exit $status
