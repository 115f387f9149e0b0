#!/usr/bin/env bash
# tools/install-deps.sh against stand-ins for dpkg-query, apt-get and id on
# PATH: which packages each target asks for, silence when nothing is missing,
# the apt-get command and a failure without root, the install as root.
#
# Run by ctest (tests/install.cmake) as: check_install_deps.sh SCRIPT
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/rfx-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query: a package is installed when it is listed in $work/installed.
cat > "$work/bin/dpkg-query" <<STUB
#!/bin/sh
for last; do :; done
grep -qxF "\$last" "$work/installed" && echo "install ok installed" || exit 1
STUB
cat > "$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >> "$work/apt-get.log"
STUB
cat > "$work/bin/id" <<STUB
#!/bin/sh
echo "\$FAKE_UID"
STUB
chmod +x "$work/bin/"*

# Runs the script for target $1 as user id $2 with the packages of
# $work/installed; its standard error lands in $work/err, its status in $status.
run() {
    rm -f "$work/apt-get.log"
    status=0
    env -u RFX_NO_INSTALL_DEPS PATH="$work/bin:$PATH" FAKE_UID=$2 "$script" "$1" \
        > "$work/out" 2> "$work/err" || status=$?
    [ ! -s "$work/out" ] || fail "$1: printed on standard output: $(cat "$work/out")"
}
# The packages a target asks for: those it reports missing when none is there.
wanted() {
    : > "$work/installed"
    run "$1" 1000
    [ "$status" -eq 1 ] || fail "$1 without root and packages: status $status"
    sed -n 's/^install-deps: these Debian packages are missing: //p' "$work/err" | tr ' ' '\n' | sort
}

build=$(wanted build)
package=$(wanted package)
test=$(wanted test)
for p in cmake g++ libsqlite3-dev libgtest-dev pybind11-dev; do
    grep -qxF "$p" <<< "$build" || fail "build does not ask for $p"
done
for p in clang sqlite3 python3-pytest python3-pandas pkg-config dpkg-dev man-db groff-base; do
    grep -qxF "$p" <<< "$build" && fail "build (make demo) asks for the test-only $p"
    grep -qxF "$p" <<< "$test" || fail "test does not ask for $p"
done
grep -qxF dpkg-dev <<< "$package" || fail "package does not ask for dpkg-dev"
# make package runs dpkg-buildpackage, which refuses to start without every
# Build-Depends of debian/control: package asks for each (the viewer page's
# emscripten, left out by a build profile, is web's), by the name of the
# Debian package that provides it.
control=$(dirname "$script")/../debian/control
web=$(wanted web)
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$control" | sed '$d' |
    sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/[(<\[].*//; s/ //g' | sed '/^$/d' |
    sed 's/^debhelper-compat$/debhelper/; s/^dh-sequence-python3$/dh-python/')
[ -n "$build_depends" ] || fail "no Build-Depends read from $control"
for p in $build_depends; do
    grep -qxF "$p" <<< "$package" || grep -qxF "$p" <<< "$web" ||
        fail "debian/control build-depends on $p, which neither package nor web asks for"
done
ok "package (or web) asks for each of the $(wc -w <<< "$build_depends") Build-Depends"
[ -z "$(comm -23 <(echo "$build") <(echo "$package"))" ] || fail "package lacks some of build"
[ -z "$(comm -23 <(echo "$package") <(echo "$test"))" ] || fail "test lacks some of package"
grep -q "sudo apt-get install -y --no-install-recommends .*cmake" "$work/err" ||
    fail "without root, no apt-get command: $(cat "$work/err")"
[ ! -e "$work/apt-get.log" ] || fail "without root, apt-get was run"
ok "build asks for $(wc -l <<< "$build"), package $(wc -l <<< "$package"), test $(wc -l <<< "$test") packages"

# Everything there: nothing said, nothing run, as root or not.
echo "$test" > "$work/installed"
for uid in 0 1000; do
    run test "$uid"
    [ "$status" -eq 0 ] && [ ! -s "$work/err" ] && [ ! -e "$work/apt-get.log" ] ||
        fail "with every package there (uid $uid): status $status, $(cat "$work/err")"
done
ok "silent when nothing is missing"

# As root, exactly the missing ones are installed, and named first.
grep -vxF -e lintian -e clang <<< "$test" > "$work/installed"
run test 0
[ "$status" -eq 0 ] || fail "as root: status $status: $(cat "$work/err")"
grep -qx "install-deps: installing clang lintian" "$work/err" ||
    fail "as root, does not say what it installs: $(cat "$work/err")"
grep -qx "install -y -qq --no-install-recommends clang lintian" "$work/apt-get.log" ||
    fail "as root, apt-get was run as: $(cat "$work/apt-get.log")"
ok "as root installs only what is missing and says so"

run bogus 0
[ "$status" -eq 2 ] || fail "an unknown target gives status $status"
ok "an unknown target is a usage error"
