#!/usr/bin/env bash
# Builds the Debian packages (debian/) with Debian's own tools, from a copy of
# the source tree, into OUTDIR: `dpkg-buildpackage -b -us -uc` in
# OUTDIR/source (removed again when the build succeeds), which leaves the
# .deb files, .buildinfo and .changes beside it, as Debian's tools do. The
# compiler runs RFX_JOBS jobs at once (default: all cores). The rfxdump
# package carries the viewer page: the one RFX_VIEWER_PAGE names when it is
# set (empty for none), else one debian/rules builds with emscripten; without
# emscripten the packages are built without it (build profile
# pkg.vs-rfx.noviewer).
#
# Usage: tools/build-debian-packages.sh OUTDIR      (make package)
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
# Only what an earlier run of this script left there is replaced.
rm -rf "$out/source" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
"$here/export-source.sh" "$out/source"
# A make that runs this one must not hand its jobs or flags to debian/rules.
unset MAKEFLAGS MFLAGS MAKELEVEL
profiles=()
if [ -n "${RFX_VIEWER_PAGE+set}" ]; then
    export RFX_VIEWER_PAGE
    profiles=(-Ppkg.vs-rfx.noviewer)  # given, so not built here
elif ! command -v emcc > /dev/null; then
    echo "$0: no emscripten (emcc): the rfxdump package is built without the viewer page" >&2
    profiles=(-Ppkg.vs-rfx.noviewer)
fi
(cd "$out/source" && dpkg-buildpackage -b -us -uc -j"${RFX_JOBS:-$(nproc)}" "${profiles[@]}")
rm -rf "$out/source"
ls "$out"/*.deb
