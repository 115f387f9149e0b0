#!/usr/bin/env bash
# The Debian packages `make package` builds (tools/build-debian-packages.sh,
# from debian/): the four packages and their fields, each one's files (the
# filter in its own folder, /usr/lib/<triplet>/vs-rfx, as a plug-in), lintian
# with no error or warning (every override with its reason), and, all four
# unpacked into a scratch root, the packaged rfxdump (and viewer page, when
# the build has one), a host built with the packaged pkg-config file and with
# the CMake package, neither linked to the filter, and the Python module,
# each reading the sample through the packaged filter.
#
# Run by ctest (tests/install.cmake), which sets the environment:
# RFX_SOURCE_DIR, RFX_SAMPLE, RFX_BUILT_LIBRARY, RFX_BUILT_RFXDUMP,
# RFX_BUILT_MINIMAL_HOST, RFX_VERSION, CC, CMAKE, CMAKE_GENERATOR, PKG_CONFIG,
# RFX_PYTHON, and RFX_VIEWER_PAGE when the build has the viewer page. The
# compiler runs RFX_JOBS jobs at once (default: the cores).
set -euo pipefail

# shellcheck source=tests/install/host_checks.sh
. "$(dirname "$0")/host_checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/rfx-debian.XXXXXX")
trap 'rm -rf "$work"' EXIT
out=$work/out
# The viewer page of this build, when it has one, rather than a second build
# of it (empty: none).
export RFX_VIEWER_PAGE=${RFX_VIEWER_PAGE:-}
# The package build's own run of the suite (dh_auto_test) is left out: this
# build has just run the same suite, and the package build would compile it
# once more, minutes on two cores.
export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
"$RFX_SOURCE_DIR/tools/build-debian-packages.sh" "$out" > "$work/build.log" 2>&1 ||
    { tail -n 60 "$work/build.log"; fail "the Debian package build failed"; }
grep -q "^Test project" "$work/build.log" && fail "the package build ran the suite despite nocheck"
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$RFX_VERSION
packages=(libvs-rfx libvs-rfx-dev rfxdump python3-reflexdb)

# --- the packages and their fields ------------------------------------------
(cd "$out" && ls -- *.deb) | grep -v -- '-dbgsym_' > "$work/debs"
printf '%s\n' "${packages[@]/%/_${version}_$arch.deb}" | sort | diff - <(sort "$work/debs") ||
    fail "the build made other packages than ${packages[*]} $version (< missing, > extra)"
deb() { echo "$out/$1_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
depends_on() {  # PACKAGE DEPENDENCY...: PACKAGE's Depends names each
    local package=$1 depends needed
    depends=$(field "$package" Depends)
    shift
    for needed; do
        grep -qF -- "$needed" <<< ", $depends," || fail "$package's Depends lacks '$needed': $depends"
    done
}
depends_on libvs-rfx ", libc6 "
depends_on libvs-rfx-dev ", libvs-rfx (= $version),"
depends_on rfxdump ", libvs-rfx (= $version)," ", libsqlite3-0 "
[ "$(field libvs-rfx Multi-Arch)" = same ] || fail "libvs-rfx is not Multi-Arch: same"
[ "$(field libvs-rfx Section)" = libs ] || fail "libvs-rfx's Section is $(field libvs-rfx Section)"
maintainer=$(field libvs-rfx Maintainer)
grep -qE '^[^<]+ <[^@ ]+@[^@ ]+\.[a-z]+>$' <<< "$maintainer" && ! grep -q localhost <<< "$maintainer" ||
    fail "Maintainer '$maintainer'"
read -r major minor ext_suffix < <("$RFX_PYTHON" -c '
import sys, sysconfig
print(sys.version_info[0], sys.version_info[1], sysconfig.get_config_var("EXT_SUFFIX"))')
depends_on python3-reflexdb ", libvs-rfx (= $version)," "python3 (<< $major.$((minor + 1)))" \
    "python3 (>= $major.$minor"
# The page holds emscripten's runtime, and its package says which.
if [ -n "$RFX_VIEWER_PAGE" ]; then
    built_using=$(field rfxdump Static-Built-Using)
    [ "$built_using" = "emscripten (= $(dpkg-query -W -f='${Version}' emscripten))" ] ||
        fail "rfxdump's Static-Built-Using is '$built_using'"
fi
ok "packages ${packages[*]} $version, with their dependencies"

# --- their files ------------------------------------------------------------
files() {  # PACKAGE: its files, without the copyright and changelog every one has
    local listing
    listing=$(dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./||')
    for doc in copyright changelog.gz; do
        grep -qx "usr/share/doc/$1/$doc" <<< "$listing" || fail "$1 has no /usr/share/doc/$1/$doc"
    done
    grep -v "^usr/share/doc/$1/\(copyright\|changelog.gz\)$" <<< "$listing" | sort
}
expect() {  # PACKAGE FILE...: PACKAGE holds exactly these files
    local package=$1
    shift
    diff <(printf '%s\n' "$@" | sort) <(files "$package") ||
        fail "$package's files differ (< missing, > extra)"
}
lib=usr/lib/$triplet
filterdir=$lib/vs-rfx
expect libvs-rfx "$filterdir/libvs_rfx.so"
expect libvs-rfx-dev usr/include/vs_rfx.h "$lib/pkgconfig/vs_rfx.pc" \
    "$lib/cmake/vs_rfx/vs_rfxConfig.cmake" "$lib/cmake/vs_rfx/vs_rfxConfigVersion.cmake"
rfxdump_files=(usr/bin/rfxdump usr/share/man/man1/rfxdump.1.gz usr/share/lintian/overrides/rfxdump)
[ -n "$RFX_VIEWER_PAGE" ] && rfxdump_files+=(usr/share/vs-rfx/rfxview.html)
expect rfxdump "${rfxdump_files[@]}"
# The package's own files (whatever else the package folder holds, such as
# type stubs) and nothing outside it; no filter of its own.
package_dir=usr/lib/python3/dist-packages/reflexdb
for needed in __init__.py "_reflexdb$ext_suffix"; do
    grep -qx "$package_dir/$needed" <(files python3-reflexdb) || fail "python3-reflexdb lacks $needed"
done
stray=$(files python3-reflexdb | grep -v "^$package_dir/" || true)
[ -z "$stray" ] || fail "python3-reflexdb holds files outside $package_dir: $stray"
files python3-reflexdb | grep -q "/libvs_rfx.so$" && fail "python3-reflexdb carries a filter of its own"
ok "each package holds its own files (rfxdump ${rfxdump_files[*]})"

# The copyright file as a machine reads it: every licence a Files paragraph
# names (the viewer page's runtime among them) has its text in a paragraph of
# its own.
dpkg-deb --fsys-tarfile "$(deb rfxdump)" | tar -xO ./usr/share/doc/rfxdump/copyright |
    "$RFX_PYTHON" -c '
import re, sys
paragraphs = [p for p in re.split(r"\n\s*\n", sys.stdin.read()) if p.strip()]
named, texts = set(), set()
for p in paragraphs:
    first = re.search(r"^License: *(.*)$", p, re.M)
    if not first:
        continue
    expression = first.group(1).strip()
    has_text = bool(re.search(r"^License:.*\n ", p, re.M))
    if re.search(r"^Files:", p, re.M):
        names = re.sub(r"[()]", " ", expression)
        named |= {n.strip() for n in re.split(r" and | or ", names)}
    if has_text:
        texts.add(expression)
missing = sorted(named - texts)
if missing:
    sys.exit("licences named without their text: " + ", ".join(missing))
' || fail "debian/copyright names a licence it does not give"
ok "debian/copyright gives the text of every licence it names"

# --- lintian ----------------------------------------------------------------
# Every override says why, in the comment line above it.
for overrides in "$RFX_SOURCE_DIR"/debian/*.lintian-overrides; do
    [ -e "$overrides" ] || continue  # none at all
    awk 'NF && !/^#/ && prev !~ /^#/ { print FILENAME ": no reason above: " $0; bad = 1 }
         { prev = $0 } END { exit bad }' "$overrides" || fail "an override without its reason"
done
lintian --fail-on error,warning --display-level ">=warning" "$out"/*.deb > "$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports errors or warnings"
ok "lintian: no error and no warning on $(find "$out" -name '*.deb' | wc -l) packages"

# --- installed into a scratch root -------------------------------------------
root=$work/root
for package in "${packages[@]}"; do
    dpkg-deb -x "$(deb "$package")" "$root"
done

LD_DEBUG=files "$root/usr/bin/rfxdump" "$RFX_SAMPLE" > "$work/rfxdump.txt" 2> "$work/ld_debug.txt" ||
    fail "the packaged rfxdump failed: $(grep -v '^ *[0-9]*:' "$work/ld_debug.txt")"
grep -q "file=$root/.*libvs_rfx.so" "$work/ld_debug.txt" ||
    fail "the packaged rfxdump did not load the packaged filter"
"$RFX_BUILT_RFXDUMP" "$RFX_SAMPLE" | cmp -s - "$work/rfxdump.txt" ||
    fail "the packaged rfxdump prints the sample otherwise than the built one"
ok "the packaged rfxdump prints the sample through the packaged filter"
# The filter's build stamp is the moment debian/changelog gives
# (SOURCE_DATE_EPOCH), not the moment of the build, so that the package is the
# same bytes from every build.
epoch=$(dpkg-parsechangelog -l "$RFX_SOURCE_DIR/debian/changelog" -STimestamp)
stamp=$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%b %e %Y %H:%M:%S')
"$root/usr/bin/rfxdump" -V | grep -qxF "  built $stamp" ||
    fail "the packaged filter's stamp is not $stamp: $("$root/usr/bin/rfxdump" -V | grep built)"
ok "the packaged filter's build stamp is the changelog's $stamp"
if [ -n "$RFX_VIEWER_PAGE" ]; then
    cmp -s "$RFX_VIEWER_PAGE" "$root/usr/share/vs-rfx/rfxview.html" ||
        fail "the packaged viewer page is not the built $RFX_VIEWER_PAGE"
    ok "the rfxdump package carries the viewer page"
fi

"$RFX_BUILT_MINIMAL_HOST" "$RFX_BUILT_LIBRARY" "$RFX_SAMPLE" > "$work/expected.tsv"
grep -q '^Anna Berg' "$work/expected.tsv" || fail "the built minimal host printed no records"
cp "$RFX_SOURCE_DIR/examples/minimal_host.c" "$work/"
# The file says where the packages put things (prefix /usr): the header is in
# the system's own folder, so pkg-config gives no flag at all, and the filter
# is in its folder. Here the packages lie in the scratch root, so the host is
# built with that root's include folder, as the system's would serve.
export PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig PKG_CONFIG_PATH=
[ "$("$PKG_CONFIG" --modversion vs_rfx)" = "$version" ] || fail "pkg-config --modversion vs_rfx"
for variable in prefix filterdir filter; do
    printf '%s=%s\n' "$variable" "$("$PKG_CONFIG" --variable="$variable" vs_rfx)"
done | diff <(printf '%s\n' prefix=/usr "filterdir=/$filterdir" "filter=/$filterdir/libvs_rfx.so") - ||
    fail "the packaged vs_rfx.pc names other places (< expected, > given)"
flags=$("$PKG_CONFIG" --cflags --libs vs_rfx)
[ -z "${flags// /}" ] || fail "pkg-config gives flags for the system's folders: $flags"
"$CC" -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$root/usr/include" \
    "$work/minimal_host.c" -o "$work/host_pkgconfig" -ldl ||
    fail "minimal_host.c does not build with the packaged header"
links_no_filter "$work/host_pkgconfig"
"$work/host_pkgconfig" "$root/$filterdir/libvs_rfx.so" "$RFX_SAMPLE" |
    cmp -s "$work/expected.tsv" - || fail "the pkg-config host printed other records"
ok "the packaged pkg-config file gives no flags and the filter's folder; a host reads the sample"

"$CMAKE" -S "$RFX_SOURCE_DIR/tests/install/consumer" -B "$work/consumer" -G "$CMAKE_GENERATOR" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
    -DRFX_EXAMPLE="$work/minimal_host.c" > "$work/consumer.log" 2>&1 &&
    "$CMAKE" --build "$work/consumer" >> "$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the find_package(vs_rfx) project does not build"; }
consumer_gives_filter "$work/consumer" "$root/$filterdir"
links_no_filter "$work/consumer/minimal_host"
"$work/consumer/minimal_host" "$root/$filterdir/libvs_rfx.so" "$RFX_SAMPLE" |
    cmp -s "$work/expected.tsv" - || fail "the find_package host printed other records"
ok "a host built with the packaged CMake package reads the sample"

# The module looks for the filter in the system's folder, /usr/lib/<triplet>/vs-rfx,
# which here lies in the scratch root.
(cd "$work" && PYTHONPATH=$root/usr/lib/python3/dist-packages "$RFX_PYTHON" -S -s \
    "$RFX_SOURCE_DIR/tests/install/check_python_module.py" "$root" "$RFX_SAMPLE" "/$filterdir") ||
    fail "the packaged Python module does not import or read the sample"
ok "the packaged Python module looks in /$filterdir and reads the sample through the packaged filter"
