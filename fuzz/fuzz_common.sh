# shellcheck shell=bash disable=SC2034,SC2154  # $here, $build and fuzz_options belong to the sourcing script
# What smoke.sh and campaign.sh share (sourced, not run): which fuzz targets a
# build holds, where each target's seeds and dictionary come from, and the
# libFuzzer options every run uses. A new target needs no edit here: an
# executable BUILD_DIR/bin/fuzz_NAME is target NAME, its corpus is
# fuzz/corpus/NAME, its seeds are what `make_seeds` writes for NAME and the
# files in fuzz/seeds/NAME, and its dictionary is fuzz/NAME.dict when there
# is one, fuzz/reflex.dict otherwise.
#
# Expects: $here (the fuzz/ folder) and $build (the build folder).

# The longest input the fuzzer makes. Memo blocks and block lookups start at
# an id times 512, so inputs shorter than this reach fewer of them (16 KB
# lost edges of the memo cell and the block lookup); the cost of a long input
# is bounded by the drivers' work budget and by the time scaling below.
max_len=${FUZZ_MAX_LEN:-32768}
rss_mb=${FUZZ_RSS_MB:-2048}

# Prints the names of the fuzz targets in the build, one a line, sorted.
fuzz_targets() {
    local binary
    for binary in "$build"/bin/fuzz_*; do
        [[ -x $binary && -f $binary ]] && basename "$binary" | sed 's/^fuzz_//'
    done | sort
}

# Exits with status 2 and a message prefixed by SCRIPT unless every TARGET
# named has its executable in the build (and at least one is named).
require_targets() {
    local script=$1 target
    shift
    if (($# == 0)); then
        echo "$script: no fuzz targets in $build/bin; build with -DRFX_FUZZ=ON" >&2
        exit 2
    fi
    for target in "$@"; do
        if [[ ! -x $build/bin/fuzz_$target ]]; then
            echo "$script: $build/bin/fuzz_$target is missing; build with -DRFX_FUZZ=ON" >&2
            exit 2
        fi
    done
}

# Prints the folders of seeds for TARGET that exist, one a line: the
# generated seeds in SEEDS_DIR/TARGET and the kept files in fuzz/seeds/TARGET.
seed_dirs() {
    local target=$1 seeds=$2 dir
    for dir in "$seeds/$target" "$here/seeds/$target"; do
        [[ -d $dir ]] && echo "$dir"
    done
    return 0
}

# Prints the dictionary TARGET fuzzes with.
dictionary_for() {
    local target=$1
    if [[ -f $here/$target.dict ]]; then
        echo "$here/$target.dict"
    else
        echo "$here/reflex.dict"
    fi
}

# Prints the number of cores, 2 when it cannot be found.
core_count() {
    nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2
}

# The options of every fuzzing run of TARGET, into the array fuzz_options:
# one second per input, the memory limit, the input length, the dictionary,
# and an input's share of the fuzzing that falls as its run time grows, so
# that the rare slow input (a file that declares tens of thousands of field
# entries) does not take the time of a thousand quick ones.
set_fuzz_options() {
    local target=$1
    fuzz_options=(-timeout=1 -rss_limit_mb="$rss_mb" -malloc_limit_mb="$rss_mb"
                  -max_len="$max_len" -dict="$(dictionary_for "$target")"
                  -entropic_scale_per_exec_time=1)
}
