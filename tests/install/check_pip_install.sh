#!/usr/bin/env bash
# reflexdb as a Python user installs it, from a copy of the source tree: the
# build's stop when pybind11 is missing; a wheel built with `python3 -m build
# --wheel --no-isolation`, its tags and files, installed into a fresh virtual
# environment and imported there; the sdist, configured; then `pip install
# --no-build-isolation .` into another environment (with the system's
# site-packages, where scikit-build is), `pip show`, importlib.metadata, the
# version against the project's, and `pip uninstall`. No package index is
# asked (--no-index). pip's build reuses the wheel's CMake build folder
# (_skbuild) in the same copy, so the code is compiled once.
#
# Run by ctest (tests/install.cmake), which sets the environment:
# RFX_SOURCE_DIR, RFX_SAMPLE, RFX_VERSION, RFX_PYTHON (the interpreter to
# build for), CMAKE. The compiler runs RFX_JOBS jobs at once (default: the
# cores).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rfx-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CMAKE_BUILD_PARALLEL_LEVEL=${RFX_JOBS:-$(nproc)} PIP_NO_INDEX=1 \
    PIP_DISABLE_PIP_VERSION_CHECK=1
src=$work/src
"$RFX_SOURCE_DIR/tools/export-source.sh" "$src"
mkdir "$work/empty"  # a current folder with no reflexdb in it

# The installed package, imported in the environment VENV: from VENV, reading
# the sample through the filter inside the package.
check_import() {
    local venv=$1
    (cd "$work/empty" && "$venv/bin/python" \
        "$RFX_SOURCE_DIR/tests/install/check_python_module.py" "$venv" "$RFX_SAMPLE") ||
        fail "reflexdb installed in $(basename "$venv") does not import or read the sample"
    (cd "$work/empty" && "$venv/bin/python" -c '
import os, sys, reflexdb
with reflexdb.open(sys.argv[1]) as db:
    assert os.path.dirname(db.filter) == os.path.dirname(reflexdb.__file__), db.filter
' "$RFX_SAMPLE") || fail "reflexdb in $(basename "$venv") did not load the filter inside the package"
}

# --- without pybind11 -------------------------------------------------------
# The build stops, naming what is missing, rather than give a package without
# its module.
"$RFX_SOURCE_DIR/tools/export-source.sh" "$work/without"
(cd "$work/without" && CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON \
    "$RFX_PYTHON" -m build --wheel --no-isolation --outdir "$work/without-dist") \
    > "$work/without.log" 2>&1 && fail "the wheel was built without pybind11"
grep -q "reflexdb Python module cannot be built: pybind11 not found" "$work/without.log" ||
    { tail -n 30 "$work/without.log"; fail "the failed build does not say that pybind11 is missing"; }
[ -z "$(ls "$work/without-dist" 2> /dev/null)" ] || fail "a failed build left $(ls "$work/without-dist")"
ok "without pybind11 the build stops and says so"

# --- the wheel --------------------------------------------------------------
(cd "$src" && "$RFX_PYTHON" -m build --wheel --no-isolation --outdir "$work/dist") \
    > "$work/wheel.log" 2>&1 || { tail -n 60 "$work/wheel.log"; fail "python3 -m build --wheel failed"; }
wheels=("$work"/dist/*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "no single wheel: ${wheels[*]}"
wheel=${wheels[0]}
"$RFX_PYTHON" - "$wheel" "$RFX_VERSION" <<'PY' || fail "the wheel $(basename "$wheel") is not right"
import sys, sysconfig, zipfile
from packaging import tags
from packaging.utils import parse_wheel_filename

wheel, version = sys.argv[1], sys.argv[2]
name, wheel_version, _, wheel_tags = parse_wheel_filename(wheel.rsplit("/", 1)[-1])
assert (name, str(wheel_version)) == ("reflexdb", version), (name, wheel_version)
# A compiled module: the tag names this interpreter and its ABI, not py3-none-any.
supported = set(tags.sys_tags())
here = f"{tags.interpreter_name()}{tags.interpreter_version()}"
for tag in wheel_tags:
    assert tag in supported, f"{tag} does not fit this interpreter"
    assert tag.interpreter == here and tag.abi == here, tag
files = zipfile.ZipFile(wheel).namelist()
package = {f for f in files if not f.startswith(f"reflexdb-{version}.dist-info/")}
for needed in ("reflexdb/__init__.py", "reflexdb/libvs_rfx.so",
               "reflexdb/_reflexdb" + sysconfig.get_config_var("EXT_SUFFIX")):
    assert needed in package, f"{needed} missing from {sorted(package)}"
stray = sorted(f for f in package if not f.startswith("reflexdb/"))
assert not stray, f"files outside the package: {stray}"
metadata = zipfile.ZipFile(wheel).read(f"reflexdb-{version}.dist-info/METADATA").decode()
assert f"\nVersion: {version}\n" in metadata and "\nLicense: MIT\n" in metadata, metadata[:400]
PY
ok "wheel $(basename "$wheel"): its tags fit the interpreter, it holds the package and the filter"

"$RFX_PYTHON" -m venv "$work/fresh"
"$work/fresh/bin/pip" install -q "$wheel" > "$work/fresh.log" 2>&1 ||
    { cat "$work/fresh.log"; fail "pip install of the wheel into a fresh venv failed"; }
check_import "$work/fresh"
ok "the wheel installs into a fresh venv, imports and reads the sample"

# --- the source distribution -------------------------------------------------
# It holds all that the package's build needs: CMake configures it and ninja
# finds every input (ninja -n), without a second compilation.
(cd "$src" && "$RFX_PYTHON" -m build --sdist --no-isolation --outdir "$work/sdist") \
    > "$work/sdist.log" 2>&1 || { tail -n 40 "$work/sdist.log"; fail "python3 -m build --sdist failed"; }
mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$work/sdist/reflexdb-$RFX_VERSION.tar.gz" || fail "no sdist reflexdb-$RFX_VERSION.tar.gz"
"$CMAKE" -S "$work/unpacked/reflexdb-$RFX_VERSION" -B "$work/sdist-build" -G Ninja \
    -DRFX_PYTHON_PACKAGE=ON -DRFX_TESTS=OFF -DRFX_BENCH=OFF -DPython3_EXECUTABLE="$RFX_PYTHON" \
    > "$work/sdist-build.log" 2>&1 && ninja -C "$work/sdist-build" -n > /dev/null 2>> "$work/sdist-build.log" ||
    { tail -n 30 "$work/sdist-build.log"; fail "the sdist lacks what the package's build needs"; }
ok "the sdist holds what the package's build needs"
# The wheel's build made _skbuild/ in the same copy: none of it, and no
# compiled file, goes into the sdist.
stray=$(tar -tzf "$work/sdist/reflexdb-$RFX_VERSION.tar.gz" | grep -E '/_skbuild/|\.so$' || true)
[ -z "$stray" ] || fail "the sdist carries what a build made: $(head -n 5 <<< "$stray")"
ok "the sdist carries nothing a build made"

# --- pip install . ----------------------------------------------------------
venv=$work/venv
"$RFX_PYTHON" -m venv --system-site-packages "$venv"
(cd "$src" && "$venv/bin/pip" install --no-build-isolation .) > "$work/pip.log" 2>&1 ||
    { tail -n 60 "$work/pip.log"; fail "pip install --no-build-isolation . failed"; }
check_import "$venv"
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
show=$("$venv/bin/pip" show reflexdb) || fail "pip show reflexdb failed after pip install ."
for line in "Name: reflexdb" "Version: $RFX_VERSION" "Location: $site" "License: MIT"; do
    grep -qxF "$line" <<< "$show" || fail "pip show reflexdb has no '$line': $show"
done
versions=$(cd "$work/empty" && "$venv/bin/python" -c '
import importlib.metadata, reflexdb
print(importlib.metadata.version("reflexdb"), reflexdb.__version__)')
[ "$versions" = "$RFX_VERSION $RFX_VERSION" ] ||
    fail "metadata and __version__ are '$versions', the project's version is $RFX_VERSION"
ok "pip install . installs reflexdb $RFX_VERSION; pip show and importlib.metadata agree with __version__"

# No path of the build is compiled into the package (its install prefix is a
# folder in the copy, which any user who can write there would choose the
# code of); without its own filter it looks nowhere else.
leaked=$(grep -rlF -e "$src" -e _skbuild "$site/reflexdb" || true)
[ -z "$leaked" ] || fail "the installed package names the folder it was built in: $leaked"
mv "$site/reflexdb/libvs_rfx.so" "$work/moved-filter.so"
said=$(cd "$work/empty" && "$venv/bin/python" -c '
import sys, reflexdb
try:
    reflexdb.open(sys.argv[1])
except reflexdb.FilterError as e:
    print(e)
' "$RFX_SAMPLE")
mv "$work/moved-filter.so" "$site/reflexdb/libvs_rfx.so"
[ "$said" = "cannot find the filter libvs_rfx.so; looked in '$site/reflexdb/libvs_rfx.so' (give its path as filter=)" ] ||
    fail "without its own filter the package says: $said"
ok "no build path in the package: it loads the filter from its own folder and nowhere else"

"$venv/bin/pip" uninstall -y reflexdb > "$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "pip uninstall -y reflexdb failed"; }
left=$(cd "$site" && ls -d reflexdb* 2> /dev/null || true)
[ -z "$left" ] || fail "pip uninstall left behind: $left"
# The environment sees the system's site-packages, where Debian's
# python3-reflexdb may be: the venv's own copy is what must be gone, whatever
# the system holds.
"$venv/bin/pip" show reflexdb 2> /dev/null | grep -qxF "Location: $site" &&
    fail "pip show still finds reflexdb in the venv"
origin=$(cd "$work/empty" && "$venv/bin/python" -c '
import importlib.util
spec = importlib.util.find_spec("reflexdb")
print(spec.origin if spec else "")') || fail "the venv's Python cannot look for reflexdb"
case $origin in
"$site"/* | "$venv"/*) fail "reflexdb still imports from the venv after pip uninstall: $origin" ;;
esac
kept=${origin:+, the copy outside the venv stays: $origin}
ok "pip uninstall -y reflexdb removes every file it installed$kept"
