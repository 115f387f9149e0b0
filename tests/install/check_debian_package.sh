#!/usr/bin/env bash
# The Debian package `make package` builds: CPack run into a temporary folder,
# then the package's fields, its file list (dpkg-deb -c) and, unpacked
# elsewhere, its rfxdump and Python module reading the sample through its own
# filter.
#
# Run by ctest (tests/install.cmake), which sets the environment: RFX_BUILD_DIR,
# RFX_SAMPLE, RFX_LIBDIR, RFX_BINDIR, RFX_INCLUDEDIR, RFX_MANDIR (relative to
# the prefix), RFX_SOURCE_DIR, RFX_BUILT_RFXDUMP, RFX_VERSION, CPACK, and, when
# the Python module is built, RFX_PYTHON and RFX_PYTHON_INSTALL_DIR.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rfx-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$CPACK" --config "$RFX_BUILD_DIR/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "vs-rfx_${RFX_VERSION}_$arch.deb" ] || fail "package file is $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vs-rfx ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$RFX_VERSION" ] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
for needed in libc6 libsqlite3-0; do
    grep -qE "(^|, )$needed( |,|$)" <<< "$depends" || fail "Depends lacks $needed: $depends"
done
ok "package $(basename "$deb"): Depends: $depends"

# The files, exactly: nothing of the build (tests, benchmarks, test support)
# may come along. The Python module's files are its own helper's concern.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./||' | sort > "$work/files"
expected=$(printf '%s\n' "usr/$RFX_BINDIR/rfxdump" "usr/$RFX_LIBDIR/libvs_rfx.so" \
    "usr/$RFX_INCLUDEDIR/vs_rfx.h" "usr/$RFX_MANDIR/man1/rfxdump.1" \
    "usr/$RFX_LIBDIR/pkgconfig/vs_rfx.pc" "usr/$RFX_LIBDIR/cmake/vs_rfx/vs_rfxConfig.cmake" \
    "usr/$RFX_LIBDIR/cmake/vs_rfx/vs_rfxConfigVersion.cmake" \
    "usr/$RFX_LIBDIR/cmake/vs_rfx/vs_rfxTargets.cmake" \
    "usr/$RFX_LIBDIR/cmake/vs_rfx/vs_rfxTargets-"*.cmake | sort)
if [ -n "${RFX_PYTHON_INSTALL_DIR:-}" ]; then
    python_files=$(grep -c "^usr/$RFX_PYTHON_INSTALL_DIR/" "$work/files" || true)
    [ "$python_files" -gt 0 ] || fail "the package has no files in usr/$RFX_PYTHON_INSTALL_DIR"
    sed -i "\\|^usr/$RFX_PYTHON_INSTALL_DIR/|d" "$work/files"
fi
# The per-configuration targets file's name depends on the build type.
sed -i 's|\(vs_rfxTargets-\)[a-z]*\.cmake$|\1CONFIG.cmake|' "$work/files"
expected=${expected//vs_rfxTargets-\*.cmake/vs_rfxTargets-CONFIG.cmake}
diff <(echo "$expected" | sort) "$work/files" > "$work/diff" ||
    { cat "$work/diff"; fail "the package's files differ from the installed tree's (< missing, > extra)"; }
ok "package holds exactly the installed tree"

# Unpacked anywhere, its rfxdump finds the filter in its own tree.
dpkg-deb -x "$deb" "$work/root"
LD_DEBUG=files "$work/root/usr/$RFX_BINDIR/rfxdump" "$RFX_SAMPLE" > "$work/unpacked.txt" \
    2> "$work/ld_debug.txt" || fail "the packaged rfxdump failed"
grep -q "file=$work/root/.*libvs_rfx.so" "$work/ld_debug.txt" ||
    fail "the packaged rfxdump did not load the packaged libvs_rfx.so"
"$RFX_BUILT_RFXDUMP" "$RFX_SAMPLE" | cmp -s - "$work/unpacked.txt" ||
    fail "the packaged rfxdump prints the sample otherwise than the built one"
ok "packaged rfxdump, unpacked, prints the sample through the packaged filter"

if [ -n "${RFX_PYTHON_INSTALL_DIR:-}" ]; then
    (cd "$work" && PYTHONPATH=$work/root/usr/$RFX_PYTHON_INSTALL_DIR "$RFX_PYTHON" -S -s \
        "$RFX_SOURCE_DIR/tests/install/check_python_module.py" "$work/root" "$RFX_SAMPLE") ||
        fail "the packaged Python module, unpacked, does not import or read the sample"
    ok "packaged Python module, unpacked, reads the sample through the packaged filter"
fi
