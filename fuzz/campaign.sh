#!/usr/bin/env bash
# A long fuzz campaign, run by hand: each target runs MINUTES minutes (default
# 30) in libFuzzer's fork mode with FUZZ_JOBS workers (default 3), going on
# past findings. At the end:
# - every failing input (crash, leak, timeout, memory blow-up) is copied to
#   fuzz/regressions/TARGET-KIND-HASH, where smoke.sh and the ordinary test
#   suite replay it;
# - the new corpus entries are merged (-merge=1) with the kept corpus against
#   the seeds, and fuzz/corpus/TARGET keeps only the entries that reach code
#   the seeds do not (edges only, -use_counters=0, so the folder stays small);
# - the last status line (executions, coverage, features, corpus) is printed
#   and kept in BUILD_DIR/fuzz-campaign/TARGET.log.
#
# usage: fuzz/campaign.sh BUILD_DIR [MINUTES] [TARGET...]
# environment: FUZZ_JOBS (3), FUZZ_RSS_MB (2048), FUZZ_MAX_LEN (32768)
set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -ge 1 ]] && exit 0 || exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
minutes=${2:-30}
shift $(($# >= 2 ? 2 : 1))
targets=${*:-document failing_host reader}
jobs=${FUZZ_JOBS:-3}
rss_mb=${FUZZ_RSS_MB:-2048}
max_len=${FUZZ_MAX_LEN:-32768}
out=$build/fuzz-campaign

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$out" "$here/regressions"
rm -rf "$out/seeds"
"$build/bin/make_seeds" "$out/seeds" >/dev/null

run_target() {
    local target=$1
    local binary=$build/bin/fuzz_$target
    local work=$out/$target
    local kept=$here/corpus/$target
    mkdir -p "$work/corpus" "$work/artifacts" "$kept"

    "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -timeout=1 -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb" -max_len="$max_len" \
        -max_total_time=$((minutes * 60)) -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "$out/seeds/$target" "$kept" >"$out/$target.log" 2>&1 || true

    keep_findings "$target" "$work/artifacts"
    merge_corpus "$target" "$binary" "$work/corpus" "$kept"
    echo "campaign: $target: $(grep -E '#[0-9]+: cov:|DONE|cov:' "$out/$target.log" | tail -n 1)"
}

keep_findings() {
    local target=$1 artifacts=$2 file name
    for file in "$artifacts"/*; do
        [[ -f $file ]] || continue
        name=$(basename "$file")  # crash-HASH, timeout-HASH, leak-HASH, oom-HASH, slow-unit-HASH
        cp "$file" "$here/regressions/$target-$name"
        echo "campaign: $target: kept finding fuzz/regressions/$target-$name"
    done
}

# Keeps in fuzz/corpus/TARGET only what reaches edges the seeds do not.
merge_corpus() {
    local target=$1 binary=$2 work=$3 kept=$4
    local merged=$out/$target-merged
    rm -rf "$merged"
    mkdir -p "$merged"
    cp "$out/seeds/$target"/* "$merged/"
    "$binary" -merge=1 -use_counters=0 -timeout=1 -rss_limit_mb="$rss_mb" -max_len="$max_len" \
        "$merged" "$kept" "$work" >"$out/$target-merge.log" 2>&1 || {
        echo "campaign: $target: merge failed, corpus left as it was; see $out/$target-merge.log" >&2
        return
    }
    local fresh=$out/$target-fresh
    rm -rf "$fresh"
    mkdir -p "$fresh"
    for file in "$merged"/*; do
        [[ -e $out/seeds/$target/$(basename "$file") ]] || cp "$file" "$fresh/"
    done
    rm -rf "$kept"
    mv "$fresh" "$kept"
    echo "campaign: $target: fuzz/corpus/$target holds $(ls "$kept" | wc -l) entries"
}

pids=()
for target in $targets; do
    run_target "$target" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done
