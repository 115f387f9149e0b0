#!/usr/bin/env bash
# The installed tree, used the ways its users use it: `cmake --install` into a
# temporary prefix, then the minimal C host built against that prefix with
# pkg-config and with find_package(vs_rfx), both run on the sample; the
# installed rfxdump run on the sample; the installed Python module imported
# with only the prefix on its path (when the module is built); and the man
# page rendered without warnings and holding every option of rfxdump --help.
#
# Run by ctest (tests/install.cmake), which sets the environment: RFX_BUILD_DIR,
# RFX_SOURCE_DIR, RFX_SAMPLE, RFX_LIBDIR, RFX_BINDIR, RFX_INCLUDEDIR, RFX_MANDIR
# and RFX_FILTER_DIR (the install directories relative to the prefix), RFX_BUILT_LIBRARY,
# RFX_BUILT_RFXDUMP, RFX_BUILT_MINIMAL_HOST, RFX_VERSION, CC, CMAKE,
# CMAKE_GENERATOR, PKG_CONFIG, GROFF, and, when the Python module is built,
# RFX_PYTHON and RFX_PYTHON_INSTALL_DIR.
set -euo pipefail

# shellcheck source=tests/install/host_checks.sh
. "$(dirname "$0")/host_checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/rfx-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
sample=$RFX_SAMPLE
[ -s "$sample" ] || fail "no sample at $sample"

# --- install --------------------------------------------------------------
"$CMAKE" --install "$RFX_BUILD_DIR" --prefix "$prefix" > "$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install failed"; }
for f in "$RFX_FILTER_DIR/libvs_rfx.so" "$RFX_INCLUDEDIR/vs_rfx.h" "$RFX_BINDIR/rfxdump" \
         "$RFX_MANDIR/man1/rfxdump.1" "$RFX_LIBDIR/pkgconfig/vs_rfx.pc" \
         "$RFX_LIBDIR/cmake/vs_rfx/vs_rfxConfig.cmake" \
         "$RFX_LIBDIR/cmake/vs_rfx/vs_rfxConfigVersion.cmake"; do
    [ -f "$prefix/$f" ] || fail "cmake --install left out $f"
done
# A plug-in: nothing of it in the loader's library folder.
stray=$(find "$prefix/$RFX_LIBDIR" -maxdepth 1 -name 'libvs_rfx*')
[ -z "$stray" ] || fail "cmake --install put the filter into the library folder: $stray"
filterdir=$prefix/$RFX_FILTER_DIR
lib=$filterdir/libvs_rfx.so
# The build's checks of exported names and run-time dependencies hold for
# the installed file only if installing left it as it was built.
cmp -s "$RFX_BUILT_LIBRARY" "$lib" || fail "the installed libvs_rfx.so differs from the built one"
ok "installed the library (unchanged), header, rfxdump, man page, pkg-config and CMake files"

# What the build tree's own minimal host prints: the output every host
# built against the installed tree must give.
"$RFX_BUILT_MINIMAL_HOST" "$RFX_BUILT_LIBRARY" "$sample" > "$work/expected.tsv"
grep -q '^Anna Berg' "$work/expected.tsv" || fail "the built minimal host printed no records"

# --- pkg-config -------------------------------------------------------------
# Only the installed prefix is searched, so no other vs_rfx.pc can answer.
export PKG_CONFIG_LIBDIR=$prefix/$RFX_LIBDIR/pkgconfig PKG_CONFIG_PATH=
[ "$("$PKG_CONFIG" --modversion vs_rfx)" = "$RFX_VERSION" ] ||
    fail "pkg-config --modversion vs_rfx is not $RFX_VERSION"
filter=$("$PKG_CONFIG" --variable=filter vs_rfx)
[ "$(realpath "$filter")" = "$(realpath "$lib")" ] ||
    fail "pkg-config's filter variable '$filter' is not the installed library"
[ "$(realpath "$("$PKG_CONFIG" --variable=filterdir vs_rfx)")" = "$(realpath "$filterdir")" ] ||
    fail "pkg-config's filterdir is not the installed filter folder"
cp "$RFX_SOURCE_DIR/examples/minimal_host.c" "$work/"  # no header beside it
# shellcheck disable=SC2046  # the flags are meant to split
"$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror $("$PKG_CONFIG" --cflags vs_rfx) \
    "$work/minimal_host.c" -o "$work/host_pkgconfig" $("$PKG_CONFIG" --libs vs_rfx) -ldl ||
    fail "minimal_host.c does not build with pkg-config's flags"
links_no_filter "$work/host_pkgconfig"
# The host loads the filter by its path, and by the bare name with the
# filter folder on the loader's path, as a viewer may.
"$work/host_pkgconfig" "$filter" "$sample" > "$work/pc.tsv"
cmp -s "$work/expected.tsv" "$work/pc.tsv" || fail "the pkg-config host printed other records"
LD_LIBRARY_PATH=$filterdir "$work/host_pkgconfig" libvs_rfx.so "$sample" > "$work/pc_name.tsv"
cmp -s "$work/expected.tsv" "$work/pc_name.tsv" ||
    fail "dlopen(\"libvs_rfx.so\") on the installed filter folder printed other records"
ok "minimal host built with pkg-config reads the sample, by path and by name"

# --- find_package -----------------------------------------------------------
"$CMAKE" -S "$RFX_SOURCE_DIR/tests/install/consumer" -B "$work/consumer" \
    -G "$CMAKE_GENERATOR" -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DRFX_EXAMPLE="$work/minimal_host.c" > "$work/consumer.log" 2>&1 &&
    "$CMAKE" --build "$work/consumer" >> "$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the find_package(vs_rfx) project does not build"; }
package_dir=$(sed -n 's/^vs_rfx_DIR:PATH=//p' "$work/consumer/CMakeCache.txt")
case "$package_dir" in
    "$prefix"/*) ;;
    *) fail "find_package(vs_rfx) found '$package_dir', not the installed package" ;;
esac
consumer_gives_filter "$work/consumer" "$filterdir"
links_no_filter "$work/consumer/minimal_host"
"$work/consumer/minimal_host" "$lib" "$sample" > "$work/cmake.tsv"
cmp -s "$work/expected.tsv" "$work/cmake.tsv" || fail "the find_package host printed other records"
ok "minimal host built with find_package(vs_rfx) reads the sample"

# --- rfxdump ----------------------------------------------------------------
rfxdump=$prefix/$RFX_BINDIR/rfxdump
# It must find the filter of its own installation, not any other.
LD_DEBUG=files "$rfxdump" "$sample" > "$work/installed.txt" 2> "$work/ld_debug.txt" ||
    fail "the installed rfxdump failed: $(grep -v '^ *[0-9]*:' "$work/ld_debug.txt")"
grep -q "file=$prefix/.*libvs_rfx.so" "$work/ld_debug.txt" ||
    fail "the installed rfxdump did not load the installed libvs_rfx.so"
"$RFX_BUILT_RFXDUMP" "$sample" > "$work/built.txt"
cmp -s "$work/built.txt" "$work/installed.txt" ||
    fail "the installed rfxdump prints the sample otherwise than the built one"
version=$("$rfxdump" --version) || fail "installed rfxdump --version failed"
[ "$(printf '%s\n' "$version" | head -n 1)" = "rfxdump $RFX_VERSION" ] ||
    fail "installed rfxdump --version"
printf '%s\n' "$version" | grep -q "^filter: $prefix/.*libvs_rfx.so$" ||
    fail "installed rfxdump --version names another filter: $version"
ok "installed rfxdump prints the sample through the installed filter"

# --- man page ---------------------------------------------------------------
page=$prefix/$RFX_MANDIR/man1/rfxdump.1
warnings=$("$GROFF" -man -ww -z "$page" 2>&1) || fail "groff failed on rfxdump.1: $warnings"
[ -z "$warnings" ] || fail "groff warns on rfxdump.1: $warnings"
grep -q "@PROJECT_VERSION@" "$page" && fail "the installed rfxdump.1 has no version filled in"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES; do
    grep -q "^\.SH \"\{0,1\}$section" "$page" || fail "rfxdump.1 has no $section section"
done
# Every option --help shows has an entry (a tag after .TP) in the page.
tags=$(awk 'prev == ".TP" { print } { prev = $1 }' "$page")
options=$("$rfxdump" --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed 's/^[ ,]*//' | sort -u)
[ -n "$options" ] || fail "no options in rfxdump --help"
for option in $options; do
    roff=${option//-/\\\\-}
    grep -qE "(^|[ \"])$roff([ =\"]|\\\\c|$)" <<< "$tags" ||
        fail "rfxdump.1 has no entry for $option (add one under OPTIONS in man/rfxdump.1)"
done
# And it describes no option that rfxdump does not have (any more).
for option in $(grep -oE '\\-(\\-)?[A-Za-z][A-Za-z\\-]*' <<< "$tags" | sed 's/\\-/-/g' | sort -u); do
    grep -qxF -- "$option" <<< "$options" ||
        fail "rfxdump.1 describes $option, which rfxdump --help does not show"
done
ok "man page renders without warnings and describes every option, and only those"

# --- Python module ----------------------------------------------------------
if [ -n "${RFX_PYTHON_INSTALL_DIR:-}" ]; then
    moddir=$prefix/$RFX_PYTHON_INSTALL_DIR
    [ -d "$moddir" ] || fail "no Python module folder $RFX_PYTHON_INSTALL_DIR in the prefix"
    (cd "$work" && PYTHONPATH=$moddir "$RFX_PYTHON" -S -s \
        "$RFX_SOURCE_DIR/tests/install/check_python_module.py" "$prefix" "$sample") \
        || fail "the installed Python module does not import or read the sample"
    ok "installed Python module imports with only the prefix on its path and reads the sample"
else
    echo "skip: the Python module is not built"
fi
