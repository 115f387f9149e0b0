#!/usr/bin/env bash
# Builds the Debian packages twice, from copies of the tree in two folders of
# different names, with other time zones, locales and umasks, and checks that
# every package (the -dbgsym ones included) is byte for byte the same. Both
# builds take the same SOURCE_DATE_EPOCH, from debian/changelog, as
# dpkg-buildpackage sets it. The viewer page is built in each, as a package
# build builds it (with emscripten, when it is at hand). For each package that
# differs, the files in it that differ are named.
#
# Usage: tools/check-reproducible.sh OUTDIR    (make check-reproducible)
# The compiler runs RFX_JOBS jobs at once (default: all cores); the suite is
# not run (DEB_BUILD_OPTIONS=nocheck) unless DEB_BUILD_OPTIONS says otherwise.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
rm -rf "$out/first" "$out/second-build" "$out/unpacked"
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-nocheck}
unset RFX_VIEWER_PAGE  # each build makes its own page

build() {  # FOLDER TZ LOCALE UMASK
    (umask "$4" && TZ=$2 LC_ALL=$3 LANG=$3 "$here/build-debian-packages.sh" "$1") \
        > "$1.log" 2>&1 || { tail -n 40 "$1.log"; echo "FAIL: the build in $1 failed" >&2; exit 1; }
}
build "$out/first" UTC C.UTF-8 022
build "$out/second-build" Pacific/Kiritimati C 002

status=0
for deb in "$out"/first/*.deb; do
    name=$(basename "$deb")
    other=$out/second-build/$name
    [ -f "$other" ] || { echo "FAIL: only the first build made $name"; status=1; continue; }
    cmp -s "$deb" "$other" && { echo "same: $name"; continue; }
    echo "FAIL: $name differs"
    status=1
    for side in first second-build; do
        mkdir -p "$out/unpacked/$side/$name"
        dpkg-deb -R "$out/$side/$name" "$out/unpacked/$side/$name"
    done
    diff -rq "$out/unpacked/first/$name" "$out/unpacked/second-build/$name" || true
done
count=$(find "$out/second-build" -maxdepth 1 -name '*.deb' | wc -l)
[ "$count" -eq "$(find "$out/first" -maxdepth 1 -name '*.deb' | wc -l)" ] ||
    { echo "FAIL: the second build made $count packages"; status=1; }
[ $status -eq 0 ] && echo "every package of the two builds is the same"
exit $status
