#!/usr/bin/env bash
# A long fuzz campaign, run by hand: every fuzz target of the build
# (BUILD_DIR/bin/fuzz_*, or the TARGETs named) runs for MINUTES minutes
# (default 30), all at once, in libFuzzer's fork mode, going on past findings.
# The FUZZ_CORES cores (default: all) are shared out evenly among the targets,
# one worker each at the least. At the end:
# - every failing input (crash, leak, timeout, memory blow-up) is copied to
#   fuzz/regressions/TARGET-KIND-HASH, where smoke.sh and the ordinary test
#   suite replay it;
# - the new corpus entries are merged (-merge=1) with the kept corpus against
#   the seeds, and fuzz/corpus/TARGET keeps only the entries that reach code
#   the seeds do not (edges only, -use_counters=0, so the folder stays small);
# - a table gives, per target, its workers, executions, executions per second
#   and core, coverage (cov, ft), corpus size and findings; the logs stay in
#   BUILD_DIR/fuzz-campaign/.
#
# usage: fuzz/campaign.sh BUILD_DIR [MINUTES] [TARGET...]
# environment: FUZZ_CORES (cores), FUZZ_RSS_MB (2048), FUZZ_MAX_LEN (32768)
set -euo pipefail

if [[ $# -lt 1 || $1 == -h || $1 == --help ]]; then
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'
    [[ $# -ge 1 ]] && exit 0 || exit 2
fi

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
# shellcheck source-path=SCRIPTDIR source=fuzz_common.sh
source "$here/fuzz_common.sh"
minutes=${2:-30}
if [[ ! $minutes =~ ^[1-9][0-9]*$ ]]; then
    echo "campaign: MINUTES must be a whole number of minutes, not '$minutes'" >&2
    exit 2
fi
shift $(($# >= 2 ? 2 : 1))
if (($# > 0)); then
    targets=("$@")
else
    mapfile -t targets < <(fuzz_targets)
fi
require_targets campaign "${targets[@]}"
cores=${FUZZ_CORES:-$(core_count)}
out=$build/fuzz-campaign

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$out" "$here/regressions"
rm -rf "$out/seeds"
"$build/bin/make_seeds" "$out/seeds" >/dev/null

# The workers of the target at INDEX: the cores shared out evenly, the first
# targets taking one more while cores are left, one at the least.
workers_for() {
    local index=$1 count=${#targets[@]}
    local share=$((cores / count)) left=$((cores % count))
    ((index < left)) && share=$((share + 1))
    ((share < 1)) && share=1
    echo "$share"
}

run_target() {
    local target=$1 workers=$2
    local binary=$build/bin/fuzz_$target
    local work=$out/$target
    local kept=$here/corpus/$target
    local sources
    rm -rf "$work/artifacts"
    mkdir -p "$work/corpus" "$work/artifacts" "$kept"
    mapfile -t sources < <(seed_dirs "$target" "$out/seeds")
    set_fuzz_options "$target"

    "$binary" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        "${fuzz_options[@]}" -max_total_time=$((minutes * 60)) \
        -artifact_prefix="$work/artifacts/" "$work/corpus" "${sources[@]}" "$kept" \
        >"$out/$target.log" 2>&1 || true

    keep_findings "$target" "$work/artifacts"
    merge_corpus "$target" "$binary" "$work/corpus" "$kept" "${sources[@]}"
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
    shift 4
    local merged=$out/$target-merged seedfile
    rm -rf "$merged"
    mkdir -p "$merged"
    local dir
    for dir in "$@"; do
        cp "$dir"/* "$merged/" 2>/dev/null || true
    done
    ls "$merged" >"$out/$target-seed-names"
    "$binary" -merge=1 -use_counters=0 -timeout=1 -rss_limit_mb="$rss_mb" -max_len="$max_len" \
        "$merged" "$kept" "$work" >"$out/$target-merge.log" 2>&1 || {
        echo "campaign: $target: merge failed, corpus left as it was; see $out/$target-merge.log" >&2
        return
    }
    local fresh=$out/$target-fresh
    rm -rf "$fresh"
    mkdir -p "$fresh"
    for seedfile in "$merged"/*; do
        grep -qxF "$(basename "$seedfile")" "$out/$target-seed-names" || cp "$seedfile" "$fresh/"
    done
    rm -rf "$kept"
    mv "$fresh" "$kept"
    echo "campaign: $target: fuzz/corpus/$target holds $(find "$kept" -type f | wc -l) entries"
}

# One row of the closing table, from the last status line of the fork log:
# "#EXECS: cov: C ft: F corp: N exec/s R oom/timeout/crash: O/T/C time: Ss".
summary_row() {
    local target=$1 workers=$2 line
    line=$(grep -E '^#[0-9]+: cov:' "$out/$target.log" | tail -n 1 || true)
    local findings
    findings=$(find "$out/$target/artifacts" -type f 2>/dev/null | wc -l)
    if [[ -z $line ]]; then
        printf '%-14s %7s %12s %10s %6s %6s %6s %8s  %s\n' "$target" "$workers" "-" "-" "-" \
            "-" "-" "$findings" "no status line; see $out/$target.log"
        return
    fi
    local execs cov ft corp rate seconds per_core
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")
    cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$line")
    ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$line")
    corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$line")
    seconds=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$line")
    rate=$((execs / (seconds > 0 ? seconds : 1)))
    per_core=$((rate / workers))
    printf '%-14s %7s %12s %10s %6s %6s %6s %8s\n' "$target" "$workers" "$execs" \
        "$per_core" "$cov" "$ft" "$corp" "$findings"
}

echo "campaign: ${#targets[@]} targets on $cores cores for $minutes minutes"
pids=()
for index in "${!targets[@]}"; do
    run_target "${targets[$index]}" "$(workers_for "$index")" &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

printf '%-14s %7s %12s %10s %6s %6s %6s %8s\n' target workers executions "exec/s/core" \
    cov ft corpus findings
for index in "${!targets[@]}"; do
    summary_row "${targets[$index]}" "$(workers_for "$index")"
done
