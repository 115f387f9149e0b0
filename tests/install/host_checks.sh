# What the checks of an installed tree and of the Debian packages ask alike of
# a host built against the filter's development files. Sourced by
# check_installed_tree.sh and check_debian_package.sh.

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

# links_no_filter PROGRAM: PROGRAM needs no libvs_rfx at load time; the
# filter is a plug-in, loaded with dlopen.
links_no_filter() {
    local needed
    needed=$(readelf -d "$1" | grep '(NEEDED)' || true)
    ! grep -q 'vs_rfx' <<< "$needed" || fail "$1 is linked to the filter: $needed"
}

# consumer_gives_filter BUILD FILTERDIR: the consumer project built in BUILD
# (tests/install/consumer) was given FILTERDIR/libvs_rfx.so by
# $<TARGET_FILE:vs_rfx::filter> and vs_rfx_FILTER, and FILTERDIR by
# vs_rfx_FILTER_DIR.
consumer_gives_filter() {
    local build=$1 filterdir target dir file
    filterdir=$(realpath "$2")
    { read -r target; read -r dir; read -r file; } < "$build/filter_path.txt"
    [ "$(realpath "$target")" = "$filterdir/libvs_rfx.so" ] ||
        fail "\$<TARGET_FILE:vs_rfx::filter> is '$target', not $filterdir/libvs_rfx.so"
    [ "$(realpath "$dir")" = "$filterdir" ] || fail "vs_rfx_FILTER_DIR is '$dir', not $filterdir"
    [ "$(realpath "$file")" = "$filterdir/libvs_rfx.so" ] ||
        fail "vs_rfx_FILTER is '$file', not $filterdir/libvs_rfx.so"
}
